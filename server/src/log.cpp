#include "log.h"

#include "timeutil.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace presentia::server {

bool loggingToJournal()
{
    // The journal's own check: the variable names the device and inode of the stream it gave us,
    // so a child whose standard error was redirected elsewhere writes plain lines again.
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
        return false;
    struct stat st {};
    return ::fstat(2, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void logLine(const std::string &text, LogLevel level)
{
    static std::mutex mutex;
    const bool journal = loggingToJournal();
    const auto stamp = journal ? std::string() : isoUtc(systemNow());
    std::lock_guard lock(mutex);
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", int(level), text.c_str());
    else if (level == LogLevel::Info)
        std::fprintf(stderr, "%s %s\n", stamp.c_str(), text.c_str());
    else
        std::fprintf(stderr, "%s %s: %s\n", stamp.c_str(), level == LogLevel::Error ? "error" : "warning",
                     text.c_str());
    std::fflush(stderr);
}

LogThrottle::LogThrottle(std::chrono::seconds period, Clock clock)
    : period_(period), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{}

bool LogThrottle::allow(const std::string &key, size_t *suppressed)
{
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    // Clients long quiet are forgotten, so the map stays as small as the set of recent ones.
    if (entries_.size() > 4096)
        for (auto it = entries_.begin(); it != entries_.end();)
            it = now - it->second.last >= period_ ? entries_.erase(it) : std::next(it);
    auto [it, fresh] = entries_.try_emplace(key, Entry{now, 0});
    if (fresh) {
        if (suppressed)
            *suppressed = 0;
        return true;
    }
    if (now - it->second.last < period_) {
        ++it->second.held;
        return false;
    }
    if (suppressed)
        *suppressed = it->second.held;
    it->second = Entry{now, 0};
    return true;
}

void logForClient(const std::string &client, const std::string &text, LogLevel level)
{
    static LogThrottle throttle;
    size_t held = 0;
    if (!throttle.allow(client, &held))
        return;
    logLine(held ? text + " (" + std::to_string(held) + " more like it held back)" : text, level);
}

std::string printable(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace presentia::server
