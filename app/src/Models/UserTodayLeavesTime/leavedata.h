#pragma once
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Models/date_time.h"
#include "Support/json.h"

// One of today's short leaves.
struct LeaveDataModel {
    qint64 type = 0; // type code, see LeaveType; an integer
    std::optional<DateTime> from;
    std::optional<DateTime> to; // also the one time of a late arrival or early out

    // TypeError on a missing, null or wrong-kind member ("type" must be an integer);
    // FormatError on a bad date-time.
    static LeaveDataModel fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const LeaveDataModel &, const LeaveDataModel &) = default;
};

template<>
struct std::hash<LeaveDataModel> {
    std::size_t operator()(const LeaveDataModel &d) const noexcept;
};
