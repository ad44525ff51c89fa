#include "work_calendar.h"

#include <unicode/ucal.h>

#include <stdexcept>

namespace presentia::server {

using namespace std::chrono;

// ICU's calendars are not shared between threads: each conversion opens its own.
struct CalendarZone::Named {
    std::u16string id;

    struct Cal {
        UCalendar *cal = nullptr;
        ~Cal()
        {
            if (cal)
                ucal_close(cal);
        }
    };

    void open(Cal &c) const
    {
        UErrorCode status = U_ZERO_ERROR;
        c.cal = ucal_open(id.data(), int32_t(id.size()), "en_US", UCAL_GREGORIAN, &status);
        if (U_FAILURE(status) || !c.cal)
            throw std::runtime_error("the time zone could not be opened");
        ucal_setAttribute(c.cal, UCAL_REPEATED_WALL_TIME, UCAL_WALLTIME_FIRST);
        ucal_setAttribute(c.cal, UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_LAST);
    }
};

namespace {

std::u16string utf16(const std::string &ascii)
{
    std::u16string out;
    for (unsigned char c : ascii)
        out.push_back(char16_t(c));
    return out;
}

} // namespace

CalendarZone CalendarZone::fixed(minutes offsetFromUtc)
{
    CalendarZone z;
    z.offset_ = offsetFromUtc;
    return z;
}

CalendarZone CalendarZone::named(const std::string &ianaName)
{
    for (unsigned char c : ianaName)
        if (c < 0x20 || c > 0x7e)
            throw std::invalid_argument("a time zone name is plain ASCII");
    const auto id = utf16(ianaName);
    UChar canonical[128];
    UBool system = false;
    UErrorCode status = U_ZERO_ERROR;
    ucal_getCanonicalTimeZoneID(id.data(), int32_t(id.size()), canonical, 128, &system, &status);
    if (ianaName.empty() || U_FAILURE(status) || !system)
        throw std::invalid_argument("unknown time zone " + ianaName);
    CalendarZone z;
    z.named_ = std::make_shared<const Named>(Named{id});
    return z;
}

const CalendarZone &CalendarZone::company()
{
    static const CalendarZone zone = fixed(kCompanyUtcOffset);
    return zone;
}

Day CalendarZone::dateOf(TimePoint t) const
{
    if (!named_)
        return Day{floor<days>(t + offset_)};
    Named::Cal c;
    named_->open(c);
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(c.cal, UDate(toMillis(t)), &status);
    const int y = ucal_get(c.cal, UCAL_EXTENDED_YEAR, &status);
    const int m = ucal_get(c.cal, UCAL_MONTH, &status) + 1;
    const int d = ucal_get(c.cal, UCAL_DATE, &status);
    if (U_FAILURE(status))
        throw std::runtime_error("a date could not be read in the time zone");
    return Day{year{y}, month{unsigned(m)}, day{unsigned(d)}};
}

int CalendarZone::minuteOfDay(TimePoint t) const
{
    if (!named_) {
        const auto local = t + offset_;
        return int(floor<minutes>(local - floor<days>(local)).count());
    }
    Named::Cal c;
    named_->open(c);
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(c.cal, UDate(toMillis(t)), &status);
    const int h = ucal_get(c.cal, UCAL_HOUR_OF_DAY, &status);
    const int m = ucal_get(c.cal, UCAL_MINUTE, &status);
    if (U_FAILURE(status))
        throw std::runtime_error("a time could not be read in the time zone");
    return h * 60 + m;
}

TimePoint CalendarZone::at(const Day &d, int minuteOfDay) const
{
    if (!named_)
        return time_point_cast<Millis>(sys_days{d} - offset_ + minutes{minuteOfDay});
    Named::Cal c;
    named_->open(c);
    UErrorCode status = U_ZERO_ERROR;
    ucal_clear(c.cal);
    ucal_setDateTime(c.cal, int(d.year()), int(unsigned(d.month())) - 1, int(unsigned(d.day())), minuteOfDay / 60,
                     minuteOfDay % 60, 0, &status);
    const UDate ms = ucal_getMillis(c.cal, &status);
    if (U_FAILURE(status))
        throw std::runtime_error("a time could not be placed in the time zone");
    return fromMillis(std::int64_t(ms));
}

unsigned isoWeekday(const Day &d) { return weekday{sys_days{d}}.iso_encoding(); }

WorkCalendar::WorkCalendar(CalendarRules rules, CalendarZone zone) : rules_(std::move(rules)), zone_(std::move(zone)) {}

std::optional<std::string> WorkCalendar::holidayOn(const Day &day) const
{
    const auto it = rules_.holidays.find(dayText(day));
    if (it == rules_.holidays.end())
        return std::nullopt;
    return it->second;
}

DayPlan WorkCalendar::plan(const Employee &e, const Day &day) const
{
    DayPlan p;
    if (auto name = holidayOn(day)) {
        p.kind = DayKind::Holiday;
        p.holiday = std::move(*name);
        return p;
    }
    const auto wd = isoWeekday(day);
    if (const auto own = rules_.employeeWeeks.find(e.id); own != rules_.employeeWeeks.end()) {
        if (const auto hours = own->second.find(wd); hours != own->second.end()) {
            p.kind = hours->second.works ? DayKind::Working : DayKind::Rest;
            p.hours = hours->second;
            return p;
        }
    }
    if (rules_.restWeekdays.count(wd)) {
        p.kind = DayKind::Rest;
        return p;
    }
    p.hours = WeekdayHours{true, e.scheduleFrom, e.scheduleTo};
    return p;
}

bool WorkCalendar::isWorkingDay(const Employee &e, const Day &day) const
{
    return plan(e, day).kind == DayKind::Working;
}

std::optional<ShiftWindow> WorkCalendar::shiftWindow(const Employee &e, const Day &day) const
{
    const auto p = plan(e, day);
    if (p.kind != DayKind::Working)
        return std::nullopt;
    const auto start = zone_.at(day, p.hours.from);
    const auto endDay = p.hours.to > p.hours.from ? day : Day{sys_days{day} + days{1}};
    return ShiftWindow{start, zone_.at(endDay, p.hours.to)};
}

std::int64_t WorkCalendar::expectedMinutes(const Employee &e, const Day &day) const
{
    const auto w = shiftWindow(e, day);
    return w ? floor<minutes>(w->end - w->start).count() : 0;
}

int WorkCalendar::workingDaysBetween(const Employee &e, const Day &first, const Day &last) const
{
    int count = 0;
    for (auto d = sys_days{first}; d <= sys_days{last}; d += days{1})
        count += isWorkingDay(e, Day{d}) ? 1 : 0;
    return count;
}

std::optional<TimePoint> WorkCalendar::dueBy(const Employee &e, const Day &day) const
{
    const auto w = shiftWindow(e, day);
    if (!w)
        return std::nullopt;
    return w->start + minutes{rules_.graceMinutes};
}

bool WorkCalendar::isLate(const Employee &e, const Day &day, TimePoint firstIn) const
{
    const auto due = dueBy(e, day);
    return due && firstIn > *due;
}

WorkedSplit WorkCalendar::classifyWorked(const Employee &e, const Day &day, std::int64_t workedMinutes) const
{
    const auto worked = std::max<std::int64_t>(0, workedMinutes);
    if (!isWorkingDay(e, day))
        return {0, worked};
    const auto expected = expectedMinutes(e, day);
    return {std::min(worked, expected), std::max<std::int64_t>(0, worked - expected)};
}

Day WorkCalendar::shiftDayAt(const Employee &e, TimePoint now) const
{
    const auto today = zone_.dateOf(now);
    const Day yesterday{sys_days{today} - days{1}};
    if (const auto w = shiftWindow(e, yesterday); w && now < w->end)
        return yesterday;
    return today;
}

ShiftWindow WorkCalendar::desktopSchedule(const Employee &e, const Day &day) const
{
    if (const auto w = shiftWindow(e, day)) {
        // A grace longer than the client's own allowance moves its question later to match;
        // a shorter one cannot move it earlier than the start.
        const auto grace = minutes{rules_.graceMinutes};
        return {w->start + std::max(minutes{0}, grace - kDesktopLateAllowance), w->end};
    }
    const Day next{sys_days{day} + days{1}};
    return {zone_.midnight(next) - kDesktopLateAllowance, zone_.midnight(day)};
}

HoursCheck checkHours(std::string_view from, std::string_view to)
{
    HoursCheck c;
    const auto f = parseClockTime(from);
    const auto t = parseClockTime(to);
    if (!f || !t) {
        c.error = "The schedule times must be written as HH:MM.";
        return c;
    }
    if (*f == *t) {
        c.error = "The schedule must not start and end at the same time.";
        return c;
    }
    c.hours = WeekdayHours{true, *f, *t};
    return c;
}

std::string hoursText(const WeekdayHours &h)
{
    if (!h.works)
        return "rest day";
    auto text = clockText(h.from) + "-" + clockText(h.to);
    if (h.to <= h.from)
        text += " (ends the next day)";
    return text;
}

const char *weekdayName(unsigned isoWeekday)
{
    static const char *const kNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    return isoWeekday >= 1 && isoWeekday <= 7 ? kNames[isoWeekday - 1] : "";
}

} // namespace presentia::server
