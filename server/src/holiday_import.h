#pragma once

// Public holidays read from an iCalendar file (RFC 5545), as calendar programs and public
// holiday feeds export them: each VEVENT's DTSTART day (a date or a date-time), the days up
// to its DTEND, and its SUMMARY as the name.

#include "store_calendar.h"

#include <string>
#include <string_view>
#include <vector>

namespace presentia::server {

inline constexpr size_t kMaxIcsBytes = 512 * 1024;
inline constexpr size_t kMaxIcsEvents = 2000;
inline constexpr int kMaxHolidayDays = 31;     // of one event
inline constexpr size_t kMaxHolidayName = 200; // characters kept of a SUMMARY

struct HolidayImport {
    std::vector<Holiday> holidays; // in the file's order; empty when `error` says why
    std::string error;
    // Events with a repetition rule: only the day they name is taken, not their later years.
    size_t repeating = 0;
};

// All or nothing: the first problem found rejects the file, naming its line.
HolidayImport readIcsHolidays(std::string_view bytes);

} // namespace presentia::server
