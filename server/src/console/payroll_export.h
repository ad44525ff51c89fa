#pragma once

// The month as payroll reads it: per person and day the first office-in, the last office-out,
// the hours worked and expected, late minutes, leave and the marks a person should look at;
// totals per person; and the same as a long CSV and an XLSX workbook.

#include "store.h"
#include "timeutil.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace presentia::server::console {

// Where the working calendar and the leave categories are read. Until they come from their own
// modules, a working day is Monday to Friday on the employee's schedule and a leave's category
// is its type.
int payrollExpectedMinutes(const Employee &e, const Day &day);
bool payrollWorkingDay(const Employee &e, const Day &day);
std::string payrollLeaveCategory(const LeaveRow &leave);

struct PayrollDay {
    Day day;
    std::string date;    // "2024-05-02"
    std::string weekday; // "Thu"
    bool workingDay = true;
    bool attended = false; // at least one record
    bool stillIn = false;  // a record without office-out
    std::optional<TimePoint> firstIn;
    std::optional<TimePoint> lastOut;
    std::int64_t workedMinutes = 0;
    int expectedMinutes = 0;
    // After the schedule's start, on a working day, unless a late arrival was approved.
    int lateMinutes = 0;
    bool lateApproved = false;
    std::string leave; // the category of an approved leave of the day
    bool leavePending = false;
    bool closedAutomatically = false;
    bool corrected = false;
};

struct PayrollPerson {
    Employee employee;
    std::vector<PayrollDay> days;
    std::int64_t workedMinutes = 0;
    std::int64_t expectedMinutes = 0;
    std::int64_t lateMinutes = 0;
    // Working days of approved whole-day leave, per category.
    std::map<std::string, int> leaveDays;
    int closedAutomatically = 0;
    int corrected = 0;
};

struct PayrollMonth {
    Day first;
    std::string month; // "2024-05"
    std::vector<Day> days;
    std::vector<PayrollPerson> people;
    // Every category with leave days in the month, in name order.
    std::vector<std::string> categories;
};

PayrollMonth payrollMonth(Store &store, const Day &firstOfMonth);

// 495 minutes: "8.25".
std::string decimalHours(std::int64_t minutes);
const char *weekdayLabel(const Day &day);

// One row per person and day, with a header row.
std::string payrollCsv(const PayrollMonth &month);
// The same rows on a "Days" sheet and the totals on a "Totals" sheet; the file is made in
// `scratch` and removed once read.
std::string payrollXlsx(const PayrollMonth &month, const std::filesystem::path &scratch);

} // namespace presentia::server::console
