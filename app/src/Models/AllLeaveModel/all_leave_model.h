#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "Models/AllLeaveModel/all_leaves_data.h"
#include "Models/record_list.h"
#include "Support/json.h"

// The month's requests, in the order the service sent them.
struct AllLeavesModel {
    RecordList<AllLeavesData> data;

    // TypeError unless "data" is an array of valid records; FormatError on a bad date-time.
    static AllLeavesModel fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const AllLeavesModel &, const AllLeavesModel &) = default;
};

template<>
struct std::hash<AllLeavesModel> {
    std::size_t operator()(const AllLeavesModel &m) const noexcept;
};
