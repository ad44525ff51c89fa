#pragma once

// A day's activity as the day and screenshots pages show it: the active share of each hour's
// reports, the minutes locked in it, and the periods the screen was locked.

#include "activity.h"
#include "console/templates.h"
#include "store.h"

#include <array>

namespace presentia::server::console {

struct DayActivity {
    std::array<Store::HourReports, 24> hours{};
    std::array<int, 24> lockedMinutes{};
    std::vector<LockPeriod> locks;

    bool hourHasAny(int h) const;
    // "80% active (8 of 10 reports), 12 min locked"; "No reports" where none came.
    std::string hourText(int h) const;
};

// Up to `now` on the day that is still running.
DayActivity dayActivity(Store &store, std::int64_t user, const Day &day, TimePoint now);

// "Active 75% of the reported time: 3 active and 1 idle reports, one every 30 seconds."
std::string dayActivityText(std::int64_t active, std::int64_t idle);

// Sets "lockSummary", "hasLocks" and "locks" (each with its "text").
void setLocks(Data &d, const std::vector<LockPeriod> &locks);

} // namespace presentia::server::console
