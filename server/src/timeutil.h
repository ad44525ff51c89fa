#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace presentia::server {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::sys_time<Millis>;
using Day = std::chrono::year_month_day;

// Every "now" of the service comes from here, so tests can move the date and time.
using Clock = std::function<TimePoint()>;
TimePoint systemNow();

// The company works on UTC+5. Answers carry UTC instants; the desktop client adds these
// five hours to every date-time it reads, so schedules and leave times are company-local.
inline constexpr std::chrono::minutes kCompanyUtcOffset{5 * 60};

std::int64_t toMillis(TimePoint t);
TimePoint fromMillis(std::int64_t ms);

// "2024-05-02T04:10:00.000000Z"
std::string isoUtc(TimePoint t);

Day companyDate(TimePoint t);
std::string dayText(const Day &d); // "2024-05-02"
std::optional<Day> parseDayText(std::string_view text);
TimePoint companyMidnight(const Day &d);
TimePoint companyTime(const Day &d, int minuteOfDay);
Day firstOfMonth(const Day &d);
Day firstOfNextMonth(const Day &d);

// "9:5", "09:05" and "14:15" give minutes of the day; anything else gives nothing.
std::optional<int> parseClockTime(std::string_view text);
std::string clockText(int minuteOfDay); // "09:05"

// A leave day as the client sends it: "2024-05-02", "2024-05-02T00:00:00.000", optionally with
// "Z" or a numeric offset (then the instant's company-local date is the day).
std::optional<Day> parseLeaveDay(std::string_view text);

} // namespace presentia::server
