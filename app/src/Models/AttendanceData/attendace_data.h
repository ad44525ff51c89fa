#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Models/date_time.h"
#include "Models/number.h"
#include "Support/json.h"

// One attendance record: an office-in with its office-out.
struct AttendanceData {
    Number id;
    Number userId; // "user_id"
    DateTime officeIn;
    DateTime createdAt;                // "created_at"; its date is the record's day
    std::optional<DateTime> officeOut; // none while still in the office
    std::optional<Number> totalAttendingMins;
    std::optional<Number> totalWorkingMins;

    // TypeError on a missing, null or wrong-kind member; FormatError on a bad date-time.
    static AttendanceData fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const AttendanceData &, const AttendanceData &) = default;
};

template<>
struct std::hash<AttendanceData> {
    std::size_t operator()(const AttendanceData &a) const noexcept;
};
