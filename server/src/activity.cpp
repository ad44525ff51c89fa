#include "activity.h"

#include <algorithm>

namespace presentia::server {

using std::chrono::minutes;

std::vector<LockPeriod> lockPeriods(const std::vector<ScreenEventRow> &events, TimePoint from, TimePoint to)
{
    std::vector<LockPeriod> out;
    bool locked = false;
    TimePoint since = from;
    for (const auto &e : events) {
        if (e.at >= to)
            break;
        if (!e.screenOn) {
            if (!locked)
                since = std::max(e.at, from);
            locked = true;
            continue;
        }
        if (locked && e.at > from)
            out.push_back({since, e.at, false});
        locked = false;
    }
    if (locked && since < to)
        out.push_back({since, to, true});
    return out;
}

std::array<int, 24> lockedMinutesPerHour(const std::vector<LockPeriod> &periods, const Day &day)
{
    std::array<int, 24> out{};
    const TimePoint midnight = companyMidnight(day);
    for (size_t h = 0; h < out.size(); ++h) {
        const TimePoint start = midnight + std::chrono::hours{h};
        const TimePoint end = start + std::chrono::hours{1};
        std::chrono::milliseconds locked{0};
        for (const auto &p : periods) {
            const TimePoint a = std::max(p.from, start);
            const TimePoint b = std::min(p.to, end);
            if (b > a)
                locked += b - a;
        }
        // Rounded to the nearest minute, so a full hour reads 60 and a few seconds read 0.
        out[h] = int((locked.count() + 30'000) / 60'000);
    }
    return out;
}

std::optional<int> activePercent(std::int64_t active, std::int64_t idle)
{
    const std::int64_t all = active + idle;
    if (active < 0 || idle < 0 || all == 0)
        return std::nullopt;
    return int((active * 100 + all / 2) / all);
}

std::string durationText(minutes d)
{
    const auto m = std::max<std::int64_t>(0, d.count());
    if (m < 60)
        return std::to_string(m) + " min";
    const auto rest = m % 60;
    return std::to_string(m / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) + " min";
}

} // namespace presentia::server
