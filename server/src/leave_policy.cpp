#include "leave_policy.h"

#include <algorithm>
#include <set>

namespace presentia::server {

namespace {

using std::chrono::sys_days;

constexpr int kLeaveMinutesPerDay = 24 * 60;

int leaveMinuteOfDay(TimePoint t)
{
    return int(std::chrono::duration_cast<std::chrono::minutes>(t - companyMidnight(companyDate(t))).count());
}

// The hours' start and end as minutes from the start's midnight; the end is past the start when
// the shift runs over midnight.
std::pair<int, int> leaveShiftBounds(int from, int to) { return {from, to > from ? to : to + kLeaveMinutesPerDay}; }

// A moment of the working day as minutes from the shift's midnight.
int leaveOnShift(const std::pair<int, int> &bounds, TimePoint t)
{
    const auto [start, end] = bounds;
    int m = leaveMinuteOfDay(t);
    if (end > kLeaveMinutesPerDay && m < start && m + kLeaveMinutesPerDay <= end)
        m += kLeaveMinutesPerDay;
    return m;
}

std::optional<std::pair<Day, Day>> leaveDaySpan(const LeaveRow &l)
{
    const auto first = parseDayText(l.day);
    const auto last = parseDayText(l.endDay.empty() ? l.day : l.endDay);
    if (!first || !last)
        return std::nullopt;
    return std::pair{*first, *last};
}

bool approvedWholeDays(const LeaveRow &l) { return l.type == AdvanceLeave && l.isApproved && !l.declined(); }

std::string leaveCountText(long long n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char *const kLeaveMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

} // namespace

int workingDayMinutes(const Employee &e)
{
    const auto [start, end] = leaveShiftBounds(e.scheduleFrom, e.scheduleTo);
    return std::max(1, end - start);
}

LeaveUse leaveUse(const WorkCalendar &calendar, const Employee &e, const LeaveRow &l, int year)
{
    LeaveUse use;
    const auto days = leaveDaySpan(l);
    if (!days)
        return use;
    const Day yearFirst{std::chrono::year{year}, std::chrono::January, std::chrono::day{1}};
    const Day yearLast{std::chrono::year{year}, std::chrono::December, std::chrono::day{31}};
    if (l.type == AdvanceLeave) {
        const auto first = std::max(sys_days{days->first}, sys_days{yearFirst});
        const auto last = std::min(sys_days{days->second}, sys_days{yearLast});
        if (first <= last)
            use.days = calendar.workingDaysBetween(e, Day{first}, Day{last});
        return use;
    }
    if (days->first.year() != std::chrono::year{year} || !l.to)
        return use;
    const auto plan = calendar.plan(e, days->first);
    if (plan.kind != DayKind::Working)
        return use;
    const auto bounds = leaveShiftBounds(plan.hours.from, plan.hours.to);
    const auto [start, end] = bounds;
    const int to = leaveOnShift(bounds, *l.to);
    int minutes = 0;
    if (l.type == Late)
        minutes = std::min(to, end) - start;
    else if (l.type == EarlyOut)
        minutes = end - std::max(to, start);
    else if (l.type == SpecificTime && l.from)
        minutes = std::min(to, end) - std::max(leaveOnShift(bounds, *l.from), start);
    use.minutes = std::max(0, minutes);
    return use;
}

int approvedLeaveDays(const WorkCalendar &calendar, const Employee &e, const std::vector<LeaveRow> &leaves,
                      const Day &first, const Day &last)
{
    std::set<sys_days> days;
    for (const auto &l : leaves) {
        const auto span = leaveDaySpan(l);
        if (!approvedWholeDays(l) || !span)
            continue;
        for (auto d = std::max(sys_days{span->first}, sys_days{first});
             d <= std::min(sys_days{span->second}, sys_days{last}); d += std::chrono::days{1})
            if (calendar.isWorkingDay(e, Day{d}))
                days.insert(d);
    }
    return int(days.size());
}

std::optional<long long> CategoryBalance::leftMinutes(int dayMinutes) const
{
    if (!allowanceDays)
        return std::nullopt;
    return (static_cast<long long>(*allowanceDays) - used.days) * dayMinutes - used.minutes;
}

LeaveBook::LeaveBook(const WorkCalendar &calendar, Employee employee, std::vector<LeaveCategory> categories,
                     const std::vector<LeaveAllowance> &terms, std::map<std::int64_t, std::int64_t> categoryOf)
    : calendar_(&calendar), employee_(std::move(employee)), categories_(std::move(categories)),
      categoryOf_(std::move(categoryOf))
{
    for (const auto &t : terms)
        if (t.userId == employee_.id)
            terms_[t.categoryId] = t;
}

std::optional<std::int64_t> LeaveBook::defaultCategory() const
{
    for (const auto &[id, t] : terms_)
        if (t.isDefault)
            return id;
    if (categories_.empty())
        return std::nullopt;
    return categories_.front().id;
}

std::optional<std::int64_t> LeaveBook::categoryOf(const LeaveRow &l) const
{
    if (const auto it = categoryOf_.find(l.id); it != categoryOf_.end())
        return it->second;
    return defaultCategory();
}

std::vector<CategoryBalance> LeaveBook::balances(const std::vector<LeaveRow> &leaves, int year) const
{
    std::vector<CategoryBalance> out;
    for (const auto &c : categories_) {
        CategoryBalance b;
        b.category = c;
        const auto t = terms_.find(c.id);
        b.allowanceDays = t != terms_.end() && t->second.allowanceDays ? t->second.allowanceDays : c.allowanceDays;
        out.push_back(b);
    }
    for (const auto &l : leaves) {
        if (l.userId != employee_.id || !l.isApproved || l.declined())
            continue;
        const auto category = categoryOf(l);
        for (auto &b : out)
            if (category && b.category.id == *category)
                b.used += leaveUse(*calendar_, employee_, l, year);
    }
    return out;
}

std::optional<CategoryBalance> LeaveBook::balance(std::int64_t category, const std::vector<LeaveRow> &leaves,
                                                  int year) const
{
    for (const auto &b : balances(leaves, year))
        if (b.category.id == category)
            return b;
    return std::nullopt;
}

std::string leaveAmountText(long long minutes, int dayMinutes)
{
    if (minutes < 0)
        return leaveAmountText(-minutes, dayMinutes) + " over";
    const long long days = minutes / dayMinutes;
    const long long rest = minutes % dayMinutes;
    std::string out;
    if (days > 0 || rest == 0)
        out = leaveCountText(days, "day", "days");
    if (rest >= 60)
        out += (out.empty() ? "" : " ") + std::to_string(rest / 60) + " h";
    if (rest % 60)
        out += (out.empty() ? "" : " ") + std::to_string(rest % 60) + " min";
    return out;
}

std::string leaveUseText(const LeaveUse &use)
{
    std::string out;
    if (use.days || !use.minutes)
        out = leaveCountText(use.days, "working day", "working days");
    if (use.minutes) {
        std::string hours;
        if (use.minutes >= 60)
            hours = std::to_string(use.minutes / 60) + " h";
        if (use.minutes % 60)
            hours += (hours.empty() ? "" : " ") + std::to_string(use.minutes % 60) + " min";
        out += (out.empty() ? "" : " and ") + hours;
    }
    return out;
}

std::string leaveWhen(const LeaveRow &l)
{
    switch (l.type) {
    case AdvanceLeave:
        return "all day";
    case Late:
        return l.to ? "arrives " + clockText(leaveMinuteOfDay(*l.to)) : std::string("arrives late");
    case EarlyOut:
        return l.to ? "leaves at " + clockText(leaveMinuteOfDay(*l.to)) : std::string("leaves early");
    default:
        if (l.from && l.to)
            return "away " + clockText(leaveMinuteOfDay(*l.from)) + " to " + clockText(leaveMinuteOfDay(*l.to));
        if (l.to)
            return "away until " + clockText(leaveMinuteOfDay(*l.to));
        return "all day";
    }
}

std::string dayPhrase(const std::string &day, const Day &today)
{
    const auto d = parseDayText(day);
    if (!d)
        return day;
    std::string out = std::to_string(unsigned(d->day())) + " " + kLeaveMonthNames[unsigned(d->month()) - 1];
    if (d->year() != today.year())
        out += " " + std::to_string(int(d->year()));
    return out;
}

std::string leaveDaysPhrase(const LeaveRow &l, const Day &today)
{
    if (l.endDay.empty() || l.endDay == l.day)
        return dayPhrase(l.day, today);
    return dayPhrase(l.day, today) + " to " + dayPhrase(l.endDay, today);
}

} // namespace presentia::server
