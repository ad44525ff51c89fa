#include "records.h"

#include <algorithm>
#include <cmath>

namespace presentia::server {

using nlohmann::json;

namespace {

json optionalTime(const std::optional<TimePoint> &t) { return t ? json(isoUtc(*t)) : json(nullptr); }

json optionalText(const std::optional<std::string> &t) { return t ? json(*t) : json(nullptr); }

std::int64_t coveredMillis(TimePoint from, TimePoint to, const std::vector<LeaveRow> &leaves)
{
    std::vector<std::pair<TimePoint, TimePoint>> spans;
    for (const auto &l : leaves) {
        if (l.type != SpecificTime || l.isApproved == 0 || !l.from || !l.to)
            continue;
        const auto a = std::max(from, *l.from);
        const auto b = std::min(to, *l.to);
        if (a < b)
            spans.emplace_back(a, b);
    }
    std::sort(spans.begin(), spans.end());
    std::int64_t total = 0;
    std::optional<std::pair<TimePoint, TimePoint>> current;
    for (const auto &s : spans) {
        if (current && s.first <= current->second) {
            current->second = std::max(current->second, s.second);
            continue;
        }
        if (current)
            total += (current->second - current->first).count();
        current = s;
    }
    if (current)
        total += (current->second - current->first).count();
    return total;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

bool allDigits(const std::string &s)
{
    return !s.empty() && s.size() < 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::int64_t> attendingMinutes(const AttendanceRow &row)
{
    if (!row.officeOut)
        return std::nullopt;
    return std::chrono::floor<std::chrono::minutes>(*row.officeOut - row.officeIn).count();
}

std::optional<std::int64_t> workingMinutes(const AttendanceRow &row, const std::vector<LeaveRow> &leaves)
{
    if (!row.officeOut)
        return std::nullopt;
    const auto attended = (*row.officeOut - row.officeIn).count();
    const auto covered = coveredMillis(row.officeIn, *row.officeOut, leaves);
    return (attended - covered) / 60000;
}

json userJson(const Employee &e)
{
    return json{{"id", e.id}, {"email", e.email}, {"name", optionalText(e.name)}, {"father", optionalText(e.father)}};
}

json attendanceJson(const AttendanceRow &row, const std::vector<LeaveRow> &leaves)
{
    const auto attending = attendingMinutes(row);
    const auto working = workingMinutes(row, leaves);
    return json{{"id", row.id},
                {"user_id", row.userId},
                {"officeIn", isoUtc(row.officeIn)},
                {"created_at", isoUtc(row.createdAt)},
                {"officeOut", optionalTime(row.officeOut)},
                {"totalAttendingMins", attending ? json(*attending) : json(nullptr)},
                {"totalWorkingMins", working ? json(*working) : json(nullptr)}};
}

json scheduleJson(const Employee &e, const Day &day)
{
    return json{{"from", isoUtc(companyTime(day, e.scheduleFrom))}, {"to", isoUtc(companyTime(day, e.scheduleTo))}};
}

json todayLeaveJson(const LeaveRow &l)
{
    return json{{"type", l.type}, {"from", optionalTime(l.from)}, {"to", optionalTime(l.to)}};
}

json leaveJson(const LeaveRow &l)
{
    const auto day = parseDayText(l.day);
    return json{{"created_at", isoUtc(l.createdAt)},
                {"type", l.type},
                {"date", day ? json(isoUtc(companyMidnight(*day))) : json(nullptr)},
                {"from", optionalTime(l.from)},
                {"to", optionalTime(l.to)},
                {"is_approved", l.isApproved}};
}

json frequencyJson(double minutes)
{
    if (std::floor(minutes) == minutes && std::abs(minutes) < 1e9)
        return json{{"frequency", std::int64_t(minutes)}};
    return json{{"frequency", minutes}};
}

bool isNewerVersion(const std::string &published, const std::string &running)
{
    const auto a = split(published, '.');
    const auto b = split(running, '.');
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "0";
        const std::string y = i < b.size() ? b[i] : "0";
        if (allDigits(x) && allDigits(y)) {
            const auto nx = std::stoll(x), ny = std::stoll(y);
            if (nx != ny)
                return nx > ny;
        } else if (x != y) {
            return x > y;
        }
    }
    return false;
}

} // namespace presentia::server
