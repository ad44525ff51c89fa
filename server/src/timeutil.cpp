#include "timeutil.h"

#include <cstdio>

namespace presentia::server {

using namespace std::chrono;

TimePoint systemNow() { return time_point_cast<Millis>(system_clock::now()); }

std::int64_t toMillis(TimePoint t) { return t.time_since_epoch().count(); }

TimePoint fromMillis(std::int64_t ms) { return TimePoint{Millis{ms}}; }

std::string isoUtc(TimePoint t)
{
    const auto dayStart = floor<days>(t);
    const Day d{dayStart};
    const hh_mm_ss<Millis> tod{t - dayStart};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%06ldZ", int(d.year()), unsigned(d.month()),
                  unsigned(d.day()), long(tod.hours().count()), long(tod.minutes().count()),
                  long(tod.seconds().count()), long(tod.subseconds().count() * 1000));
    return buf;
}

Day companyDate(TimePoint t) { return Day{floor<days>(t + kCompanyUtcOffset)}; }

std::string dayText(const Day &d)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

namespace {

bool digitsAt(std::string_view s, size_t pos, size_t count, int &out)
{
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

std::optional<Day> dateAt(std::string_view s)
{
    int y = 0, m = 0, d = 0;
    if (!digitsAt(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2, m) || s[7] != '-'
        || !digitsAt(s, 8, 2, d))
        return std::nullopt;
    const Day day{year{y}, month{unsigned(m)}, std::chrono::day{unsigned(d)}};
    if (!day.ok())
        return std::nullopt;
    return day;
}

} // namespace

std::optional<Day> parseDayText(std::string_view text)
{
    if (text.size() != 10)
        return std::nullopt;
    return dateAt(text);
}

TimePoint companyMidnight(const Day &d) { return time_point_cast<Millis>(sys_days{d} - kCompanyUtcOffset); }

TimePoint companyTime(const Day &d, int minuteOfDay) { return companyMidnight(d) + minutes{minuteOfDay}; }

Day firstOfMonth(const Day &d) { return Day{d.year(), d.month(), std::chrono::day{1}}; }

Day firstOfNextMonth(const Day &d)
{
    const year_month next = year_month{d.year(), d.month()} + months{1};
    return Day{next.year(), next.month(), std::chrono::day{1}};
}

std::optional<int> parseClockTime(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return std::nullopt;
    const auto minutePart = text.substr(colon + 1);
    if (minutePart.empty() || minutePart.size() > 2)
        return std::nullopt;
    int h = 0, m = 0;
    if (!digitsAt(text, 0, colon, h) || !digitsAt(minutePart, 0, minutePart.size(), m))
        return std::nullopt;
    if (h > 23 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

std::string clockText(int minuteOfDay)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
    return buf;
}

std::optional<Day> parseLeaveDay(std::string_view text)
{
    const auto date = dateAt(text);
    if (!date)
        return std::nullopt;
    if (text.size() == 10)
        return date;
    // Date and time: "T" or a space, HH:MM, optional :SS and fraction, optional zone.
    if (text[10] != 'T' && text[10] != ' ')
        return std::nullopt;
    int hh = 0, mm = 0, ss = 0;
    if (!digitsAt(text, 11, 2, hh) || text.size() < 16 || text[13] != ':' || !digitsAt(text, 14, 2, mm) || hh > 23
        || mm > 59)
        return std::nullopt;
    size_t pos = 16;
    if (pos < text.size() && text[pos] == ':') {
        if (!digitsAt(text, pos + 1, 2, ss) || ss > 59)
            return std::nullopt;
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            const size_t start = pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
                ++pos;
            if (pos == start || pos - start > 9)
                return std::nullopt;
        }
    }
    if (pos == text.size())
        return date; // local time of the client: the date is the day
    const auto local = sys_days{*date} + hours{hh} + minutes{mm} + seconds{ss};
    minutes offset{0};
    if (text[pos] == 'Z' && pos + 1 == text.size()) {
        offset = minutes{0};
    } else if (text[pos] == '+' || text[pos] == '-') {
        int oh = 0, om = 0;
        const auto zone = text.substr(pos + 1);
        const bool parsed = (zone.size() == 5 && zone[2] == ':' && digitsAt(zone, 0, 2, oh) && digitsAt(zone, 3, 2, om))
                            || (zone.size() == 4 && digitsAt(zone, 0, 2, oh) && digitsAt(zone, 2, 2, om))
                            || (zone.size() == 2 && digitsAt(zone, 0, 2, oh));
        if (!parsed || oh > 23 || om > 59)
            return std::nullopt;
        offset = minutes{oh * 60 + om};
        if (text[pos] == '-')
            offset = -offset;
    } else {
        return std::nullopt;
    }
    return companyDate(time_point_cast<Millis>(local - offset));
}

} // namespace presentia::server
