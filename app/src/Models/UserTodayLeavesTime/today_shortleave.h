#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "Models/UserTodayLeavesTime/leavedata.h"
#include "Models/record_list.h"
#include "Support/json.h"

// Today's short leaves, in the order the service sent them.
struct TodayShortLeave {
    RecordList<LeaveDataModel> data;

    // TypeError unless "data" is an array of valid records; FormatError on a bad date-time.
    static TodayShortLeave fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const TodayShortLeave &, const TodayShortLeave &) = default;
};

template<>
struct std::hash<TodayShortLeave> {
    std::size_t operator()(const TodayShortLeave &m) const noexcept;
};
