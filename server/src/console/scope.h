#pragma once

// Whom a console account may see and act on. An admin: every employee. Anyone else: their team,
// the employees whose manager they are. Every page and action asks here.

#include "console/accounts.h"
#include "store.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace presentia::server::console {

bool maySee(const ConsoleSession &who, const Employee &e);
// Deactivated employees included: their history stays visible.
std::vector<Employee> visibleEmployees(Store &store, const ConsoleSession &who);
// Only those still active: whom a board of today expects.
std::vector<Employee> presentEmployees(Store &store, const ConsoleSession &who);
// The employee, or 404 "no such employee" when unknown or outside the account's teams.
Employee visibleEmployeeOr404(Store &store, const ConsoleSession &who, std::int64_t id);
// Throws the same 404 unless the account may see this employee.
void requireVisible(Store &store, const ConsoleSession &who, std::int64_t employeeId);
// Every leave of the employees the account may see (of one of them when `user` is given),
// newest first.
std::vector<LeaveRow> visibleLeaves(Store &store, const ConsoleSession &who, std::optional<std::int64_t> user);
// Throws 404 "no such leave request" unless the leave exists and is of a visible employee.
void requireVisibleLeave(Store &store, const ConsoleSession &who, std::int64_t leaveId);

} // namespace presentia::server::console
