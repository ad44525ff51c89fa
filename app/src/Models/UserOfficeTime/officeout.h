#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "Models/date_time.h"
#include "Support/json.h"

// The user's working hours for the day.
struct OfficeOutTimeModel {
    DateTime from; // an office-in after this is late
    DateTime to;   // an office-out before this is early

    // TypeError on a missing, null or wrong-kind member; FormatError on a bad date-time.
    static OfficeOutTimeModel fromJson(const Json &obj);
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const OfficeOutTimeModel &, const OfficeOutTimeModel &) = default;
};

template<>
struct std::hash<OfficeOutTimeModel> {
    std::size_t operator()(const OfficeOutTimeModel &m) const noexcept;
};
