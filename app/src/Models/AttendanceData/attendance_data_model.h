#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "Models/AttendanceData/attendace_data.h"
#include "Models/record_list.h"
#include "Support/json.h"

// The attendance list, in the order the service sent it.
struct AttendanceDataModel {
    RecordList<AttendanceData> attendaceData; // "data"

    // TypeError unless "data" is an array of valid records; FormatError on a bad date-time.
    static AttendanceDataModel fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const AttendanceDataModel &, const AttendanceDataModel &) = default;
};

template<>
struct std::hash<AttendanceDataModel> {
    std::size_t operator()(const AttendanceDataModel &m) const noexcept;
};
