#pragma once

#include "timeutil.h"

#include <chrono>

namespace presentia::server {

struct Employee;
class WorkCalendar;

// How long after its day's scheduled end a record left open closes by itself, by default: long
// enough for an office-out after midnight from a late shift.
inline constexpr std::chrono::hours kDefaultAutoCloseMargin{8};
// The desktop client treats an office-in younger than this as still open, whatever its day; a
// record never closes by itself before its client would let it be closed.
inline constexpr std::chrono::hours kClientOpenShift{16};

// The end of the shift that begins on `day` by the working calendar (the next morning for one
// across midnight); on a day off, the end of the employee's usual hours.
TimePoint scheduledEnd(const WorkCalendar &calendar, const Employee &e, const Day &day);

// When a record opened at `officeIn` and left open closes by itself, and the office-out it then
// gets: the scheduled end of its day (never before the office-in), for a person to correct.
struct AutoClose {
    TimePoint at;
    TimePoint officeOut;
};
AutoClose autoClose(const WorkCalendar &calendar, const Employee &e, TimePoint officeIn, std::chrono::minutes margin);

} // namespace presentia::server
