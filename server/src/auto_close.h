#pragma once

#include "timeutil.h"

#include <chrono>

namespace presentia::server {

struct Employee;

// How long after its day's scheduled end a record left open closes by itself, by default: long
// enough for an office-out after midnight from a late shift.
inline constexpr std::chrono::hours kDefaultAutoCloseMargin{8};
// The desktop client treats an office-in younger than this as still open, whatever its day; a
// record never closes by itself before its client would let it be closed.
inline constexpr std::chrono::hours kClientOpenShift{16};

// The end of `day`'s working hours by the employee's schedule; the next morning when the
// schedule crosses midnight.
TimePoint scheduledEnd(const Employee &e, const Day &day);

// When a record opened at `officeIn` and left open closes by itself, and the office-out it then
// gets: the scheduled end of its day (never before the office-in), for a person to correct.
struct AutoClose {
    TimePoint at;
    TimePoint officeOut;
};
AutoClose autoClose(const Employee &e, TimePoint officeIn, std::chrono::minutes margin);

} // namespace presentia::server
