#pragma once

// What the tracking reports say of a day as people read it: the share of reported time that was
// active, and the periods the screen was locked or the computer asleep.

#include "records.h"
#include "timeutil.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace presentia::server {

struct LockPeriod {
    TimePoint from;
    TimePoint to;
    // Still locked at `to`, the end of what is known (now, or the end of the day).
    bool open = false;
};

// The locked periods within [from, to), from screen events oldest first. An event before `from`
// says how the screen stood when the span began (a lock from the evening before); a second
// screen-off inside a lock, or a screen-on without one, changes nothing.
std::vector<LockPeriod> lockPeriods(const std::vector<ScreenEventRow> &events, TimePoint from, TimePoint to);

// Minutes of the periods within each company-local hour of `day`.
std::array<int, 24> lockedMinutesPerHour(const std::vector<LockPeriod> &periods, const Day &day);

// Active reports as a whole percentage of all reports; none when nothing was reported.
std::optional<int> activePercent(std::int64_t active, std::int64_t idle);

// "45 min", "1 h 05 min".
std::string durationText(std::chrono::minutes d);

} // namespace presentia::server
