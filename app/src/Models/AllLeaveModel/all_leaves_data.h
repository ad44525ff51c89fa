#pragma once
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Models/date_time.h"
#include "Models/number.h"
#include "Support/json.h"

// One leave, late or early-out request of the month, as the service reports it.
struct AllLeavesData {
    DateTime createdAt; // "created_at"
    Number type;        // type code, see LeaveType; any number is accepted
    DateTime date;      // the day the request is for
    std::optional<DateTime> from;
    std::optional<DateTime> to;
    qint64 isApproved = 0; // "is_approved": 0 pending, anything else approved

    bool approved() const { return isApproved != 0; }

    // TypeError on a missing, null or wrong-kind member ("is_approved" must be an integer);
    // FormatError on a bad date-time.
    static AllLeavesData fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const AllLeavesData &, const AllLeavesData &) = default;
};

template<>
struct std::hash<AllLeavesData> {
    std::size_t operator()(const AllLeavesData &d) const noexcept;
};
