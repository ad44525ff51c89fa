#pragma once

// How much leave a request takes and how much an employee has left: whole days count the
// working days of the employee's calendar, short leaves and late arrivals count their minutes,
// and a category's balance is its yearly allowance less what approved requests took.

#include "store.h"
#include "timeutil.h"
#include "work_calendar.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace presentia::server {

// Minutes of the employee's usual working day, by which hours of short leave become days.
int workingDayMinutes(const Employee &e);

// What one request takes: working days for a whole-day leave, minutes for the others.
struct LeaveUse {
    int days = 0;
    int minutes = 0;
    LeaveUse &operator+=(const LeaveUse &o)
    {
        days += o.days;
        minutes += o.minutes;
        return *this;
    }
};
// Within the calendar year `year` (a leave across New Year counts in each year its part).
// Whole days count the working days of the employee's calendar; short leaves the minutes of that
// day's hours they cover (none on a day off).
LeaveUse leaveUse(const WorkCalendar &calendar, const Employee &e, const LeaveRow &l, int year);

// Working days of approved whole-day leave in [first, last]; a day two requests share counts once.
int approvedLeaveDays(const WorkCalendar &calendar, const Employee &e, const std::vector<LeaveRow> &leaves,
                      const Day &first, const Day &last);

struct CategoryBalance {
    LeaveCategory category;
    std::optional<int> allowanceDays; // the employee's own, else the company's; none: no limit
    LeaveUse used;                    // by approved requests of the year
    // Minutes of leave left at the employee's working day; none without an allowance.
    std::optional<long long> leftMinutes(int dayMinutes) const;
};

// One employee's categories, terms and approved requests, over a calendar that outlives it.
class LeaveBook {
public:
    LeaveBook(const WorkCalendar &calendar, Employee employee, std::vector<LeaveCategory> categories,
              const std::vector<LeaveAllowance> &terms, std::map<std::int64_t, std::int64_t> categoryOf);

    const Employee &employee() const { return employee_; }
    // The employee's default category, else the first (annual leave).
    std::optional<std::int64_t> defaultCategory() const;
    // The category a leave counts in: the one it was approved in, else the default.
    std::optional<std::int64_t> categoryOf(const LeaveRow &l) const;
    // Every category's balance for the year; declined and pending requests take nothing.
    std::vector<CategoryBalance> balances(const std::vector<LeaveRow> &leaves, int year) const;
    std::optional<CategoryBalance> balance(std::int64_t category, const std::vector<LeaveRow> &leaves, int year) const;

private:
    const WorkCalendar *calendar_;
    Employee employee_;
    std::vector<LeaveCategory> categories_;
    std::map<std::int64_t, LeaveAllowance> terms_;
    std::map<std::int64_t, std::int64_t> categoryOf_;
};

// "3 days", "1 day 2 h 30 min", "45 min", "2 days over" for a negative amount.
std::string leaveAmountText(long long minutes, int dayMinutes);
std::string leaveUseText(const LeaveUse &use);

// When, as the person would say it: "all day", "arrives 10:24", "leaves at 15:30",
// "away 11:00 to 13:00".
std::string leaveWhen(const LeaveRow &l);
// "4 January", with the year when it is not `today`'s: "30 December 2023".
std::string dayPhrase(const std::string &day, const Day &today);
// "4 January", or "4 January to 6 January" for several days.
std::string leaveDaysPhrase(const LeaveRow &l, const Day &today);

} // namespace presentia::server
