#include "holiday_import.h"

#include "forms.h"

#include <algorithm>
#include <optional>

namespace presentia::server {

namespace {

struct IcsLine {
    size_t number = 0; // of the first physical line
    std::string text;
};

struct IcsProperty {
    std::string name;   // upper case
    std::string params; // upper case, ";"-separated, without the leading ";"
    std::string value;
};

std::string icsUpper(std::string s)
{
    for (auto &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

// Lines unfolded: a line that begins with a space or a tab continues the one before.
std::vector<IcsLine> icsUnfold(std::string_view bytes)
{
    std::vector<IcsLine> lines;
    size_t number = 0;
    size_t pos = 0;
    while (pos < bytes.size()) {
        auto end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            end = bytes.size();
        auto line = bytes.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number;
        pos = end + 1;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            lines.back().text.append(line.substr(1));
            continue;
        }
        if (line.empty())
            continue;
        lines.push_back({number, std::string(line)});
    }
    return lines;
}

std::optional<IcsProperty> icsReadProperty(const std::string &line)
{
    // The value starts after the first colon outside a quoted parameter value.
    bool quoted = false;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    const auto head = line.substr(0, colon);
    const auto semi = head.find(';');
    IcsProperty p;
    p.name = icsUpper(head.substr(0, semi));
    p.params = semi == std::string::npos ? std::string() : icsUpper(head.substr(semi + 1));
    p.value = line.substr(colon + 1);
    return p;
}

std::string icsText(const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            out += n == 'n' || n == 'N' ? ' ' : n;
            continue;
        }
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    // Trimmed, inner runs of spaces kept as typed.
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    // Cut at a whole UTF-8 character.
    size_t chars = 0, i = 0;
    for (; i < out.size(); ++i) {
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && ++chars > kMaxHolidayName)
            break;
    }
    return out.substr(0, i);
}

bool icsDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "20240501", "20240501T090000", "20240501T090000Z": the day it names; a UTC time's day is the
// company's day of that instant.
std::optional<Day> icsDay(const std::string &value)
{
    if (value.size() < 8 || !icsDigits(std::string_view(value).substr(0, 8)))
        return std::nullopt;
    const auto date = parseDayText(value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2));
    if (!date)
        return std::nullopt;
    if (value.size() == 8)
        return date;
    const std::string_view rest = std::string_view(value).substr(8);
    if (rest.size() < 7 || rest[0] != 'T' || !icsDigits(rest.substr(1, 6)))
        return std::nullopt;
    const int h = std::stoi(std::string(rest.substr(1, 2))), m = std::stoi(std::string(rest.substr(3, 2))),
              s = std::stoi(std::string(rest.substr(5, 2)));
    if (h > 23 || m > 59 || s > 60)
        return std::nullopt;
    if (rest.size() == 7)
        return date;
    if (rest.size() == 8 && rest[7] == 'Z') {
        using namespace std::chrono;
        return companyDate(time_point_cast<Millis>(sys_days{*date} + hours{h} + minutes{m} + seconds{s}));
    }
    return std::nullopt;
}

std::string icsAtLine(size_t number) { return "Line " + std::to_string(number) + ": "; }

} // namespace

HolidayImport readIcsHolidays(std::string_view bytes)
{
    HolidayImport out;
    const auto fail = [&](std::string why) {
        out.holidays.clear();
        out.repeating = 0;
        out.error = std::move(why);
        return out;
    };
    if (bytes.size() > kMaxIcsBytes)
        return fail("The file is larger than 512 KiB; a holiday calendar is far smaller.");
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (!isValidUtf8(bytes) || bytes.find('\0') != std::string_view::npos)
        return fail("The file is not text in UTF-8, so it is not an iCalendar file.");
    const auto lines = icsUnfold(bytes);
    if (lines.empty() || icsUpper(lines.front().text) != "BEGIN:VCALENDAR")
        return fail("This is not an iCalendar file: it does not begin with BEGIN:VCALENDAR.");

    bool inEvent = false, ended = false;
    size_t eventLine = 0, events = 0;
    std::optional<Day> start, end;
    std::string name;
    for (const auto &line : lines) {
        const auto p = icsReadProperty(line.text);
        if (!p)
            return fail(icsAtLine(line.number) + "this line is not an iCalendar property (NAME:value).");
        const auto value = icsUpper(p->value);
        if (p->name == "BEGIN" && value == "VEVENT") {
            if (inEvent)
                return fail(icsAtLine(line.number) + "an event begins inside the event of line "
                            + std::to_string(eventLine) + ".");
            inEvent = true;
            eventLine = line.number;
            start.reset();
            end.reset();
            name.clear();
            if (++events > kMaxIcsEvents)
                return fail("The file holds more than " + std::to_string(kMaxIcsEvents) + " events.");
            continue;
        }
        if (p->name == "END" && value == "VEVENT") {
            if (!inEvent)
                return fail(icsAtLine(line.number) + "END:VEVENT without its BEGIN:VEVENT.");
            inEvent = false;
            if (!start)
                return fail(icsAtLine(eventLine) + "the event has no DTSTART, so its day is not known.");
            using namespace std::chrono;
            auto last = end && sys_days{*end} > sys_days{*start} ? Day{sys_days{*end} - days{1}} : *start;
            if ((sys_days{last} - sys_days{*start}).count() >= kMaxHolidayDays)
                return fail(icsAtLine(eventLine) + "the event lasts more than " + std::to_string(kMaxHolidayDays)
                            + " days; that is no public holiday.");
            for (auto d = sys_days{*start}; d <= sys_days{last}; d += days{1})
                out.holidays.push_back({Day{d}, name.empty() ? std::string("Holiday") : name});
            continue;
        }
        if (p->name == "END" && value == "VCALENDAR") {
            ended = true;
            break;
        }
        if (!inEvent)
            continue;
        if (p->name == "DTSTART" || p->name == "DTEND") {
            const auto d = icsDay(p->value);
            if (!d)
                return fail(icsAtLine(line.number) + "the " + p->name + " \"" + icsText(p->value).substr(0, 40)
                            + "\" is not a date (YYYYMMDD or YYYYMMDDTHHMMSS).");
            (p->name == "DTSTART" ? start : end) = d;
        } else if (p->name == "SUMMARY") {
            name = icsText(p->value);
        } else if (p->name == "RRULE") {
            ++out.repeating;
        }
    }
    if (inEvent)
        return fail(icsAtLine(eventLine) + "the event is not closed by END:VEVENT.");
    if (!ended)
        return fail("The file ends without END:VCALENDAR; it may have been cut short.");
    if (out.holidays.empty())
        return fail("The file holds no events, so there is no holiday to import.");
    return out;
}

} // namespace presentia::server
