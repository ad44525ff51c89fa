#include "console/activity_view.h"

#include "console/page_support.h"

#include <algorithm>

namespace presentia::server::console {

bool DayActivity::hourHasAny(int h) const
{
    const auto &r = hours[size_t(h)];
    return r.active || r.idle || lockedMinutes[size_t(h)];
}

std::string DayActivity::hourText(int h) const
{
    const auto &r = hours[size_t(h)];
    std::string out;
    if (const auto share = activePercent(r.active, r.idle))
        out = std::to_string(*share) + "% active (" + std::to_string(r.active) + " of "
              + std::to_string(r.active + r.idle) + (r.active + r.idle == 1 ? " report)" : " reports)");
    else
        out = "No reports";
    if (const int locked = lockedMinutes[size_t(h)]; locked > 0)
        out += ", " + durationText(std::chrono::minutes{locked}) + " locked";
    return out;
}

DayActivity dayActivity(Store &store, std::int64_t user, const Day &day, TimePoint now)
{
    DayActivity a;
    const auto text = dayText(day);
    a.hours = store.statusHours(user, text);
    const TimePoint start = companyMidnight(day);
    const TimePoint end = std::min(companyMidnight(addDays(day, 1)), std::max(start, now));
    a.locks = lockPeriods(store.screenEventsAround(user, start, end), start, end);
    a.lockedMinutes = lockedMinutesPerHour(a.locks, day);
    return a;
}

std::string dayActivityText(std::int64_t active, std::int64_t idle)
{
    const auto share = activePercent(active, idle);
    if (!share)
        return "No active or idle reports on this day.";
    return "Active " + std::to_string(*share) + "% of the reported time: " + std::to_string(active) + " active and "
           + std::to_string(idle) + " idle reports, one every 30 seconds.";
}

void setLocks(Data &d, const std::vector<LockPeriod> &locks)
{
    List periods;
    std::chrono::minutes all{0};
    for (const auto &p : locks) {
        const auto length = std::chrono::duration_cast<std::chrono::minutes>(p.to - p.from);
        all += length;
        Object o;
        o["text"] = p.open ? "Locked since " + localClock(p.from) + " (" + durationText(length) + " so far)"
                           : "Locked " + localClock(p.from) + " to " + localClock(p.to) + " (" + durationText(length)
                                 + ")";
        periods.push_back(o);
    }
    d.set("hasLocks", !locks.empty());
    d.set("locks", periods);
    d.set("lockSummary", locks.empty()
                             ? std::string("The screen was not locked on this day.")
                             : "Locked " + std::to_string(locks.size()) + (locks.size() == 1 ? " time, " : " times, ")
                                   + durationText(all) + " in all:");
}

} // namespace presentia::server::console
