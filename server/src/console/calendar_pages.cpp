#include "console/console.h"
#include "console/page_support.h"
#include "console/templates.h"
#include "forms.h"
#include "holiday_import.h"
#include "log.h"
#include "route_support.h"
#include "store_calendar.h"

namespace presentia::server::console {

namespace {

// What a weekday row of an employee's week holds, as stored or as typed.
struct WeekRow {
    std::string mode = "company"; // company, works, rest
    std::string from;
    std::string to;
};

Data weekData(const ConsoleSession &who, const Employee &e, const CalendarRules &rules,
              const std::map<unsigned, WeekRow> &rows, const std::string &usualFrom, const std::string &usualTo)
{
    List days;
    for (unsigned wd = 1; wd <= 7; ++wd) {
        const auto &r = rows.at(wd);
        Object o;
        o["wd"] = std::to_string(wd);
        o["name"] = weekdayName(wd);
        o["company"] = r.mode == "company";
        o["works"] = r.mode == "works";
        o["rest"] = r.mode == "rest";
        o["from"] = r.from;
        o["to"] = r.to;
        o["companyText"] = rules.restWeekdays.count(wd) ? std::string("rest day") : "usual hours";
        days.push_back(o);
    }
    auto d = sessionData(&who, employeeLabel(e) + "'s week");
    d.set("employeesCurrent", true);
    d.set("id", std::to_string(e.id));
    d.set("name", employeeLabel(e));
    d.set("from", usualFrom);
    d.set("to", usualTo);
    d.set("days", days);
    return d;
}

std::map<unsigned, WeekRow> storedWeek(const Employee &e, const CalendarRules &rules)
{
    std::map<unsigned, WeekRow> rows;
    const auto own = rules.employeeWeeks.find(e.id);
    for (unsigned wd = 1; wd <= 7; ++wd) {
        WeekRow r{"company", clockText(e.scheduleFrom), clockText(e.scheduleTo)};
        if (own != rules.employeeWeeks.end()) {
            if (const auto h = own->second.find(wd); h != own->second.end()) {
                r.mode = h->second.works ? "works" : "rest";
                if (h->second.works) {
                    r.from = clockText(h->second.from);
                    r.to = clockText(h->second.to);
                }
            }
        }
        rows[wd] = r;
    }
    return rows;
}

std::string weekDetail(const std::map<unsigned, std::optional<WeekdayHours>> &week)
{
    std::string out;
    for (const auto &[wd, h] : week) {
        if (!h)
            continue;
        out += (out.empty() ? "" : ", ") + std::string(weekdayName(wd)) + " " + hoursText(*h);
    }
    return out.empty() ? std::string("the company's week") : out;
}

int yearParam(const std::map<std::string, std::string> &q, int fallback)
{
    const auto it = q.find("year");
    if (it == q.end() || it->second.empty())
        return fallback;
    if (it->second.size() != 4 || it->second.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(400, "The year must be written as YYYY.");
    return std::stoi(it->second);
}

} // namespace

// An employee's week

Answer Console::employeeWeek(Context &c)
{
    const auto e = employeeOr404(store_, idParam(c.query, "user"));
    const auto rules = loadCalendarRules(store_, e.id);
    auto d = weekData(c.who, e, rules, storedWeek(e, rules), clockText(e.scheduleFrom), clockText(e.scheduleTo));
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    return html(200, renderPage("week", d));
}

Answer Console::employeeWeekSave(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    std::map<unsigned, WeekRow> typed;
    std::map<unsigned, std::optional<WeekdayHours>> week;
    std::string error;
    for (unsigned wd = 1; wd <= 7; ++wd) {
        const auto n = std::to_string(wd);
        WeekRow r;
        r.mode = c.form->text("mode" + n).value_or("company");
        r.from = c.form->text("from" + n).value_or("").substr(0, 5);
        r.to = c.form->text("to" + n).value_or("").substr(0, 5);
        typed[wd] = r;
        if (r.mode == "company") {
            week[wd] = std::nullopt;
        } else if (r.mode == "rest") {
            week[wd] = WeekdayHours{false, 0, 0};
        } else if (r.mode == "works") {
            const auto check = checkHours(r.from, r.to);
            if (!check.hours && error.empty())
                error = std::string(weekdayName(wd)) + ": " + check.error;
            week[wd] = check.hours;
        } else {
            throw HttpError(400, "A weekday follows the company's week, works or rests.");
        }
    }
    const auto rules = loadCalendarRules(store_, e.id);
    if (!error.empty()) {
        // Everything typed stays on the page, beside what was wrong with it.
        auto d = weekData(c.who, e, rules, typed, clockText(e.scheduleFrom), clockText(e.scheduleTo));
        d.set("weekError", error);
        return html(422, renderPage("week", d));
    }
    for (const auto &[wd, h] : week)
        saveEmployeeWeekday(store_, e.id, wd, h);
    auto entry = by(c.who, "schedule");
    entry.employee = e.id;
    entry.detail = "week: " + weekDetail(week);
    accounts_.audit(entry);
    return redirect("/employees/week?user=" + std::to_string(e.id) + "&done=schedule");
}

// The usual hours, from the employees' list or from the employee's week. A mistake comes back
// on the employee's week with what was typed.
Answer Console::employeeSchedule(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    const auto fromText = c.form->required("from", 5);
    const auto toText = c.form->required("to", 5);
    const auto check = checkHours(fromText, toText);
    if (!check.hours) {
        const auto rules = loadCalendarRules(store_, e.id);
        auto d = weekData(c.who, e, rules, storedWeek(e, rules), fromText, toText);
        d.set("usualError", check.error);
        return html(422, renderPage("week", d));
    }
    EmployeeChanges changes;
    changes.scheduleFrom = check.hours->from;
    changes.scheduleTo = check.hours->to;
    if (!store_.updateEmployee(e.id, changes))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "schedule");
    entry.employee = e.id;
    entry.detail = hoursText({true, e.scheduleFrom, e.scheduleTo}) + " to " + hoursText(*check.hours);
    accounts_.audit(entry);
    if (c.form->text("back").value_or("") == "week")
        return redirect("/employees/week?user=" + std::to_string(e.id) + "&done=schedule");
    return redirect("/employees?done=schedule");
}

// Holidays and the company's week

namespace {

Data holidaysData(const ConsoleSession &who, const CalendarRules &rules, int year)
{
    List week;
    for (unsigned wd = 1; wd <= 7; ++wd) {
        Object o;
        o["wd"] = std::to_string(wd);
        o["name"] = weekdayName(wd);
        o["rest"] = rules.restWeekdays.count(wd) > 0;
        week.push_back(o);
    }
    List holidays;
    const auto prefix = std::to_string(year) + "-";
    for (const auto &[text, name] : rules.holidays) {
        if (text.rfind(prefix, 0) != 0)
            continue;
        const auto day = parseDayText(text);
        if (!day)
            continue;
        Object o;
        o["day"] = text;
        o["weekday"] = weekdayName(isoWeekday(*day));
        o["name"] = name;
        holidays.push_back(o);
    }
    auto d = sessionData(&who, "Holidays and working week");
    d.set("week", week);
    d.set("grace", std::to_string(rules.graceMinutes));
    d.set("year", std::to_string(year));
    d.set("prevYear", std::to_string(year - 1));
    d.set("nextYear", std::to_string(year + 1));
    d.set("holidays", holidays);
    return d;
}

} // namespace

Answer Console::holidaysPage(Context &c)
{
    const int year = yearParam(c.query, int(companyDate(clock_()).year()));
    auto d = holidaysData(c.who, loadCalendarRules(store_), year);
    const auto done = c.query.find("done");
    if (done != c.query.end() && done->second == "imported") {
        const auto count = c.query.find("count");
        const auto n = count == c.query.end() ? std::string("the") : count->second.substr(0, 6);
        std::string text = "Imported " + n + " holiday days.";
        if (const auto rep = c.query.find("repeating"); rep != c.query.end() && rep->second != "0")
            text += " " + rep->second.substr(0, 6)
                    + " of the events repeat every year: each was taken on the day it names only; import the "
                      "calendar of a later year for its days.";
        d.set("notice", text);
    } else if (done != c.query.end() && done->second == "calendar") {
        d.set("notice", std::string("The calendar was saved."));
    }
    return html(200, renderPage("holidays", d));
}

Answer Console::holidaysWeek(Context &c)
{
    std::set<unsigned> rest;
    for (unsigned wd = 1; wd <= 7; ++wd)
        if (c.form->text("rest" + std::to_string(wd)).has_value())
            rest.insert(wd);
    const auto grace = int(c.form->requiredInteger("grace", 0, kMaxGraceMinutes));
    saveCompanyWeek(store_, rest, grace);
    std::string days;
    for (const auto wd : rest)
        days += (days.empty() ? "" : ", ") + std::string(weekdayName(wd));
    auto entry = by(c.who, "calendar");
    entry.detail = "rest days " + (days.empty() ? std::string("none") : days) + ", grace " + std::to_string(grace)
                   + " minutes";
    accounts_.audit(entry);
    return redirect("/holidays?done=calendar");
}

Answer Console::holidayAdd(Context &c)
{
    const auto day = parseDayText(c.form->required("day", 10));
    if (!day)
        throw HttpError(422, "The day must be written as YYYY-MM-DD.");
    const auto name = c.form->required("name", kMaxHolidayName);
    saveHolidays(store_, {{*day, name}});
    auto entry = by(c.who, "calendar");
    entry.detail = "holiday " + dayText(*day) + " " + name;
    accounts_.audit(entry);
    return redirect("/holidays?year=" + std::to_string(int(day->year())) + "&done=calendar");
}

Answer Console::holidayRemove(Context &c)
{
    const auto day = parseDayText(c.form->required("day", 10));
    if (!day)
        throw HttpError(422, "The day must be written as YYYY-MM-DD.");
    if (!removeHoliday(store_, *day))
        throw HttpError(404, "There is no holiday on that day.");
    auto entry = by(c.who, "calendar");
    entry.detail = "holiday " + dayText(*day) + " removed";
    accounts_.audit(entry);
    return redirect("/holidays?year=" + std::to_string(int(day->year())) + "&done=calendar");
}

Answer Console::holidaysImport(Context &c)
{
    const auto files = c.form->files("file");
    HolidayImport read;
    if (files.size() != 1)
        read.error = "Choose one iCalendar file (.ics) to import.";
    else
        read = readIcsHolidays(files.front().content);
    if (!read.error.empty()) {
        auto d = holidaysData(c.who, loadCalendarRules(store_), int(companyDate(clock_()).year()));
        d.set("importError", read.error);
        return html(422, renderPage("holidays", d));
    }
    saveHolidays(store_, read.holidays);
    auto entry = by(c.who, "calendar");
    entry.detail = "imported " + std::to_string(read.holidays.size()) + " holiday days";
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " imported " + std::to_string(read.holidays.size())
            + " holiday days");
    return redirect("/holidays?year=" + std::to_string(int(read.holidays.front().day.year()))
                    + "&done=imported&count=" + std::to_string(read.holidays.size())
                    + (read.repeating ? "&repeating=" + std::to_string(read.repeating) : std::string()));
}

} // namespace presentia::server::console
