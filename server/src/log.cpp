#include "log.h"

#include "timeutil.h"

#include <cstdio>
#include <mutex>

namespace presentia::server {

void logLine(const std::string &text)
{
    static std::mutex mutex;
    const auto stamp = isoUtc(systemNow());
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "%s %s\n", stamp.c_str(), text.c_str());
    std::fflush(stderr);
}

} // namespace presentia::server
