#pragma once

// The working calendar's tables: the company's week and grace, public holidays, and the
// employees' own weekdays.

#include "sql.h"
#include "store.h"
#include "work_calendar.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace presentia::server {

// Every rule, or the rules that concern one employee (the company's and theirs).
CalendarRules loadCalendarRules(Store &store, std::optional<std::int64_t> employee = std::nullopt);
WorkCalendar loadWorkCalendar(Store &store, std::optional<std::int64_t> employee = std::nullopt);

void saveCompanyWeek(Store &store, const std::set<unsigned> &restWeekdays, int graceMinutes);

struct Holiday {
    Day day;
    std::string name;
};
// Adds or renames the holidays of those days, all or none.
void saveHolidays(Store &store, const std::vector<Holiday> &holidays);
bool removeHoliday(Store &store, const Day &day);

// An employee's own hours for one weekday; none returns the weekday to the company's week and
// the employee's usual hours.
void saveEmployeeWeekday(Store &store, std::int64_t employee, unsigned isoWeekday,
                         const std::optional<WeekdayHours> &hours);

} // namespace presentia::server
