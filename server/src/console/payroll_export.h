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
    // From the shift's start, when the calendar counts the arrival late (past its grace) and no
    // late arrival of the day was approved.
    int lateMinutes = 0;
    bool lateApproved = false;
    // The category of the day's approved leave: a whole day's, else a short leave's or a late
    // arrival's (they take hours of it).
    std::string leave;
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
    // Per day, as the company's week and holidays have it: a day off, and a holiday's name.
    std::vector<bool> companyDayOff;
    std::vector<std::string> holidays;
    std::vector<PayrollPerson> people;
    // Every category with leave days in the month, in name order.
    std::vector<std::string> categories;
};

// Hours, expected hours, working days and lateness by the working calendar.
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
