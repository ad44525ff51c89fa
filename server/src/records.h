#pragma once

#include "store.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace presentia::server {

// Minutes between office-in and office-out, rounded down; nothing while the record is open.
std::optional<std::int64_t> attendingMinutes(const AttendanceRow &row);
// Attending minutes less the part covered by approved specific-time leaves of that day
// (early outs and late arrivals lie outside the attended span by their nature).
std::optional<std::int64_t> workingMinutes(const AttendanceRow &row, const std::vector<LeaveRow> &leaves);

nlohmann::json userJson(const Employee &e);
nlohmann::json attendanceJson(const AttendanceRow &row, const std::vector<LeaveRow> &leaves);
nlohmann::json scheduleJson(const Employee &e, const Day &day);
nlohmann::json todayLeaveJson(const LeaveRow &leave);
nlohmann::json leaveJson(const LeaveRow &leave);
nlohmann::json frequencyJson(double minutes);

// True when `published` is a later version than `running` ("1.10" > "1.9" > "1.2.9").
bool isNewerVersion(const std::string &published, const std::string &running);

} // namespace presentia::server
