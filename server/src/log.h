#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace presentia::server {

// How much a line matters, as syslog and the journal rank it.
enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

// One line on standard error. Under the journal (JOURNAL_STREAM names standard error) it
// carries the journal's priority prefix and no time stamp of its own, the journal keeps one;
// elsewhere the UTC time stands in front. Callers never pass tokens, unique IDs or keys.
void logLine(const std::string &text, LogLevel level = LogLevel::Info);
inline void logError(const std::string &text) { logLine(text, LogLevel::Error); }
inline void logWarning(const std::string &text) { logLine(text, LogLevel::Warning); }

// Whether standard error goes to the journal; read again on every call (tests change it).
bool loggingToJournal();

// Lets one line per key (a client's address) through per period: a failing database or a
// misbehaving client must not bury the log. Safe from any thread.
class LogThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit LogThrottle(std::chrono::seconds period = std::chrono::seconds(60), Clock clock = {});

    // True when a line for `key` may be written now; `suppressed` then tells how many were held
    // back since the last one.
    bool allow(const std::string &key, size_t *suppressed = nullptr);

private:
    struct Entry {
        std::chrono::steady_clock::time_point last;
        size_t held = 0;
    };
    std::chrono::steady_clock::duration period_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

// A line about one client, at most once per client and minute (the count held back is added).
void logForClient(const std::string &client, const std::string &text, LogLevel level);

// Text from outside as one line of a log or a listing: control characters (line breaks and tabs
// included) and backslashes are written as escapes, so nobody can add or split lines or columns.
std::string printable(std::string_view text);

} // namespace presentia::server
