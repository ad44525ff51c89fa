#pragma once

// The working calendar: which days an employee is due, from when to when, how long a grace
// an arrival has before it counts as late, and which worked minutes are overtime.

#include "store.h"
#include "timeutil.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace presentia::server {

// The zone in which days and shift times are told: a fixed offset (the company's, UTC+5) or a
// zone with daylight-saving time, by its IANA name.
class CalendarZone {
public:
    static CalendarZone fixed(std::chrono::minutes offsetFromUtc);
    // Throws std::invalid_argument for a name the zone database does not know.
    static CalendarZone named(const std::string &ianaName);
    static const CalendarZone &company();

    Day dateOf(TimePoint t) const;
    // The wall-clock time `minuteOfDay` of that day. A time skipped by a clock change is read
    // as the same distance after the change; a time that happens twice is its first time.
    TimePoint at(const Day &d, int minuteOfDay) const;
    TimePoint midnight(const Day &d) const { return at(d, 0); }
    // Minutes since the wall clock's midnight.
    int minuteOfDay(TimePoint t) const;

private:
    struct Named;
    std::chrono::minutes offset_{0};
    std::shared_ptr<const Named> named_;
};

// ISO weekday numbers: 1 Monday ... 7 Sunday.
unsigned isoWeekday(const Day &d);

// One weekday of an employee's week. A shift whose end is not after its start ends the next day.
struct WeekdayHours {
    bool works = true;
    int from = kDefaultScheduleFrom;
    int to = kDefaultScheduleTo;
};

// Everything the calendar rules read, as stored: the company's week, its public holidays and
// each employee's own weekdays where they differ.
struct CalendarRules {
    // Weekdays nobody is due unless their own week says so.
    std::set<unsigned> restWeekdays = {6, 7};
    // Minutes after the start of a shift before an arrival counts as late.
    int graceMinutes = 0;
    std::map<std::string, std::string> holidays; // "YYYY-MM-DD" -> name
    // Per employee, per ISO weekday: overrides the company's week and the employee's hours.
    std::map<std::int64_t, std::map<unsigned, WeekdayHours>> employeeWeeks;
};

inline constexpr int kMaxGraceMinutes = 240;
// The desktop client asks for a late reason this long after the schedule's `from`.
inline constexpr std::chrono::minutes kDesktopLateAllowance{16};

struct ShiftWindow {
    TimePoint start;
    TimePoint end;
};

enum class DayKind { Working, Rest, Holiday };

struct DayPlan {
    DayKind kind = DayKind::Working;
    std::string holiday; // its name on a holiday
    WeekdayHours hours;  // the hours a working day has
};

// Worked minutes of one day, split into what the day's schedule expects and the rest.
struct WorkedSplit {
    std::int64_t regular = 0;
    std::int64_t overtime = 0;
};

class WorkCalendar {
public:
    explicit WorkCalendar(CalendarRules rules = {}, CalendarZone zone = CalendarZone::company());

    const CalendarRules &rules() const { return rules_; }
    const CalendarZone &zone() const { return zone_; }

    DayPlan plan(const Employee &e, const Day &day) const;
    bool isWorkingDay(const Employee &e, const Day &day) const;
    std::optional<std::string> holidayOn(const Day &day) const;
    // The shift that begins on `day`; none on a rest day or a holiday.
    std::optional<ShiftWindow> shiftWindow(const Employee &e, const Day &day) const;
    // Real minutes of that shift, so a night across a clock change counts an hour more or less.
    std::int64_t expectedMinutes(const Employee &e, const Day &day) const;
    // Working days in [first, last]; 0 when last is before first.
    int workingDaysBetween(const Employee &e, const Day &first, const Day &last) const;
    // Until when an arrival on `day` is on time; none on a day off.
    std::optional<TimePoint> dueBy(const Employee &e, const Day &day) const;
    bool isLate(const Employee &e, const Day &day, TimePoint firstIn) const;
    // On a day off everything worked is overtime; on a working day what passes the expected.
    WorkedSplit classifyWorked(const Employee &e, const Day &day, std::int64_t workedMinutes) const;

    // The day whose shift `now` falls in: yesterday while its shift past midnight still runs.
    Day shiftDayAt(const Employee &e, TimePoint now) const;
    // The schedule the desktop client is answered for `day`. It asks for a late reason after
    // `from` plus 16 minutes and for an early-out reason before `to`, so a day off gets a `from`
    // 16 minutes before its end and a `to` at its start: neither is ever asked.
    ShiftWindow desktopSchedule(const Employee &e, const Day &day) const;

private:
    CalendarRules rules_;
    CalendarZone zone_;
};

// Hours of a weekday as typed: both "HH:MM"; an end not after the start ends the next day, an
// end equal to the start is refused (a shift of no length or of a whole day is a slip).
struct HoursCheck {
    std::optional<WeekdayHours> hours;
    std::string error;
};
HoursCheck checkHours(std::string_view from, std::string_view to);

// "09:00-18:00", "22:00-06:00 (ends the next day)".
std::string hoursText(const WeekdayHours &h);
const char *weekdayName(unsigned isoWeekday);

} // namespace presentia::server
