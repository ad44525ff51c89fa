#pragma once

// What every console page shares: reading requests, writing answers, and the texts of times,
// people and leaves as the pages show them.

#include "console/accounts.h"
#include "console/templates.h"
#include "records.h"
#include "request.h"
#include "store.h"
#include "timeutil.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presentia::server::console {

std::map<std::string, std::string> parseQuery(std::string_view target);
std::optional<std::string> cookieValue(const Request &req, std::string_view name);
// Compares in constant time; an empty secret never matches.
bool sameSecret(const std::string &a, const std::string &b);
std::string cookie(const std::string &name, const std::string &value, const std::string &path, bool expire = false);

Answer html(int status, std::string body);
Answer redirect(const std::string &location);
// A download when downloadName is set, otherwise a cacheable static file.
Answer file(std::string contentType, std::string body, const std::string &downloadName = {});
Data sessionData(const ConsoleSession *who, const std::string &title);
Answer errorPage(int status, const std::string &message, const ConsoleSession *who);

// Query parameters: a missing or malformed id is "no such record" (404), a malformed day a 400.
std::int64_t idParam(const std::map<std::string, std::string> &q, const std::string &name);
std::optional<std::int64_t> optionalId(const std::map<std::string, std::string> &q, const std::string &name);
std::optional<Day> dayParam(const std::map<std::string, std::string> &q, const std::string &name);

Day addDays(const Day &d, int n);
// Minutes since the company's midnight of that instant's day.
int minuteOfDay(TimePoint t);
std::string localClock(TimePoint t);
std::string localDateTime(TimePoint t);
std::string employeeLabel(const Employee &e);

const char *leaveTypeName(int type);
std::string leaveSpan(const LeaveRow &l);
std::string leaveTimes(const LeaveRow &l);
std::string approvalText(const LeaveRow &l);
const char *leaveState(const LeaveRow &l);
bool pendingLeave(const LeaveRow &l);
bool touches(const LeaveRow &l, const std::string &first, const std::string &last);
std::string ago(TimePoint then, TimePoint now);
// The line shown after an action, from the page's "done" parameter.
std::string noticeText(const std::map<std::string, std::string> &q);

struct StatusOfDay {
    std::int64_t active = 0;
    std::int64_t idle = 0;
    std::optional<int> last;
    TimePoint lastAt;
};
StatusOfDay statusOn(Store &store, std::int64_t user, const std::string &day);

Employee employeeOr404(Store &store, std::int64_t id);
AuditEntry by(const ConsoleSession &who, const char *what);
List employeeOptions(const std::vector<Employee> &all, std::optional<std::int64_t> selected);

} // namespace presentia::server::console
