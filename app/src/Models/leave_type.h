#pragma once
#include <optional>
#include <string>

// The kind of a request sent to the attendance service; the value is its type code.
enum class LeaveType { EARLY_OUT = 1, SPECIFIC_TIME, LATE, ADVANCE_LEAVES };

inline int leaveTypeCode(LeaveType t) { return static_cast<int>(t); }

inline std::optional<LeaveType> leaveTypeFromCode(long long code)
{
    if (code < 1 || code > 4)
        return std::nullopt;
    return static_cast<LeaveType>(code);
}

// "LeaveType.LATE"
inline std::string toString(LeaveType t)
{
    switch (t) {
    case LeaveType::EARLY_OUT:
        return "LeaveType.EARLY_OUT";
    case LeaveType::SPECIFIC_TIME:
        return "LeaveType.SPECIFIC_TIME";
    case LeaveType::LATE:
        return "LeaveType.LATE";
    case LeaveType::ADVANCE_LEAVES:
        return "LeaveType.ADVANCE_LEAVES";
    }
    return "LeaveType." + std::to_string(static_cast<int>(t));
}
