#include "console/console.h"
#include "console/page_support.h"
#include "console/templates.h"
#include "console/csv.h"
#include "forms.h"
#include "leave_policy.h"
#include "store_calendar.h"
#include "log.h"
#include "route_support.h"

namespace presentia::server::console {

// Today

Answer Console::today(Context &c)
{
    const auto now = clock_();
    const auto day = companyDate(now);
    const auto text = dayText(day);
    const auto start = companyMidnight(day);
    const auto end = companyMidnight(addDays(day, 1));
    List rows;
    for (const auto &e : store_.employees()) {
        const auto records = store_.attendance(e.id, start, end);
        std::optional<TimePoint> firstIn, lastOut;
        bool open = false;
        for (const auto &r : records) {
            if (!firstIn || r.officeIn < *firstIn)
                firstIn = r.officeIn;
            if (!r.officeOut)
                open = true;
            else if (!lastOut || *r.officeOut > *lastOut)
                lastOut = r.officeOut;
        }
        std::vector<std::string> leaveNames;
        bool wholeDay = false;
        for (const auto &l : store_.leaves(e.id, text, text)) {
            if (!l.isApproved)
                continue;
            leaveNames.push_back(leaveTypeName(l.type));
            wholeDay = wholeDay || l.type == AdvanceLeave;
        }
        std::string state, stateClass;
        if (firstIn) {
            state = open ? "In" : "Out";
            stateClass = open ? "in" : "out";
        } else if (wholeDay) {
            state = "On leave";
            stateClass = "leave";
        } else {
            state = "Absent";
            stateClass = "absent";
        }
        std::string leave;
        for (const auto &n : leaveNames)
            leave += (leave.empty() ? "" : ", ") + n;
        const auto status = statusOn(store_, e.id, text);
        Object row;
        row["id"] = std::to_string(e.id);
        row["name"] = employeeLabel(e);
        row["email"] = e.email;
        row["in"] = firstIn ? localClock(*firstIn) : std::string("-");
        row["out"] = open || !lastOut ? std::string("-") : localClock(*lastOut);
        row["state"] = state;
        row["stateClass"] = stateClass;
        row["late"] = firstIn && *firstIn > companyTime(day, e.scheduleFrom);
        row["leave"] = leave;
        row["status"] = status.last
                            ? std::string(*status.last == 1 ? "Active" : "Idle") + ", " + ago(status.lastAt, now)
                            : std::string("No reports today");
        rows.push_back(row);
    }
    auto d = sessionData(&c.who, "Today");
    d.set("refresh", true);
    d.set("dayLabel", text);
    d.set("clock", localClock(now));
    d.set("rows", rows);
    return html(200, renderPage("today", d));
}

// Month

Answer Console::month(Context &c, bool csv)
{
    Day first = firstOfMonth(companyDate(clock_()));
    if (const auto it = c.query.find("month"); it != c.query.end() && !it->second.empty()) {
        const auto parsed = it->second.size() == 7 ? parseDayText(it->second + "-01") : std::nullopt;
        if (!parsed)
            throw HttpError(400, "The month must be written as YYYY-MM.");
        first = *parsed;
    }
    const auto next = firstOfNextMonth(first);
    const auto monthText = dayText(first).substr(0, 7);
    std::vector<Day> days;
    for (auto d = first; d != next; d = addDays(d, 1))
        days.push_back(d);
    const auto lastText = dayText(days.back());

    std::string out = csvRow([&] {
        std::vector<std::string> head = {csvField("Employee"), csvField("Email")};
        for (const auto &d : days)
            head.push_back(csvField(dayText(d)));
        head.push_back(csvField("Total minutes"));
        head.push_back(csvField("Late days"));
        head.push_back(csvField("Leave days"));
        return head;
    }());
    List rows;
    const auto calendar = loadWorkCalendar(store_);
    for (const auto &e : store_.employees()) {
        const auto records = store_.attendance(e.id, companyMidnight(first), companyMidnight(next));
        const auto leaves = store_.leaves(e.id, dayText(first), lastText);
        long long total = 0;
        int lateDays = 0, leaveDays = 0;
        List cells;
        std::vector<std::string> csvCells = {csvField(employeeLabel(e)), csvField(e.email)};
        for (const auto &d : days) {
            const auto text = dayText(d);
            long long minutes = 0;
            bool any = false;
            std::optional<TimePoint> firstIn;
            for (const auto &r : records) {
                if (companyDate(r.officeIn) != d)
                    continue;
                any = true;
                if (const auto m = attendingMinutes(r))
                    minutes += *m;
                if (!firstIn || r.officeIn < *firstIn)
                    firstIn = r.officeIn;
            }
            const bool late = firstIn && *firstIn > companyTime(d, e.scheduleFrom);
            bool approved = false, pending = false;
            for (const auto &l : leaves)
                if (touches(l, text, text) && !l.declined())
                    (l.isApproved ? approved : pending) = true;
            total += minutes;
            lateDays += late ? 1 : 0;
            std::string cellText = any ? std::to_string(minutes) : std::string();
            if (late)
                cellText += cellText.empty() ? "L" : " L";
            if (approved || pending)
                cellText += std::string(cellText.empty() ? "" : " ") + (approved ? "V" : "P");
            Object cell;
            cell["day"] = text;
            cell["text"] = cellText.empty() ? std::string("-") : cellText;
            cell["cls"] = late ? "late" : approved ? "leave" : pending ? "pending" : "";
            cells.push_back(cell);
            csvCells.push_back(csvField(cellText));
        }
        // Working days of whole-day leave: weekends and short leaves are not leave days.
        leaveDays = approvedLeaveDays(calendar, e, leaves, first, days.back());
        csvCells.push_back(csvNumber(total));
        csvCells.push_back(csvNumber(lateDays));
        csvCells.push_back(csvNumber(leaveDays));
        out += csvRow(csvCells);
        Object row;
        row["id"] = std::to_string(e.id);
        row["name"] = employeeLabel(e);
        row["cells"] = cells;
        row["total"] = std::to_string(total);
        row["lateDays"] = std::to_string(lateDays);
        row["leaveDays"] = std::to_string(leaveDays);
        rows.push_back(row);
    }
    if (csv) {
        auto e = by(c.who, "export");
        e.detail = "attendance of " + monthText;
        accounts_.audit(e);
        return file("text/csv; charset=utf-8", std::move(out), "attendance-" + monthText + ".csv");
    }
    List dayHeads;
    for (const auto &d : days) {
        Object o;
        o["label"] = std::to_string(unsigned(d.day()));
        dayHeads.push_back(o);
    }
    auto d = sessionData(&c.who, "Month " + monthText);
    d.set("month", monthText);
    d.set("prev", dayText(firstOfMonth(addDays(first, -1))).substr(0, 7));
    d.set("next", dayText(next).substr(0, 7));
    d.set("days", dayHeads);
    d.set("rows", rows);
    return html(200, renderPage("month", d));
}

Answer Console::day(Context &c)
{
    const auto e = employeeOr404(store_, idParam(c.query, "user"));
    const auto theDay = dayParam(c.query, "day").value_or(companyDate(clock_()));
    const auto text = dayText(theDay);
    List records;
    auto rows = store_.attendance(e.id, companyMidnight(addDays(theDay, -1)), companyMidnight(addDays(theDay, 2)));
    std::reverse(rows.begin(), rows.end());
    for (const auto &r : rows) {
        if (companyDate(r.officeIn) != theDay)
            continue;
        const auto minutes = attendingMinutes(r);
        Object o;
        o["in"] = localClock(r.officeIn);
        o["out"] = r.officeOut ? localDateTime(*r.officeOut) : std::string("still in");
        o["minutes"] = minutes ? std::to_string(*minutes) : std::string("-");
        o["closed"] = r.closedAutomatically ? "automatically" : r.officeOut ? "by the employee" : "open";
        records.push_back(o);
    }
    List leaves;
    for (const auto &l : store_.leaves(e.id, text, text)) {
        Object o;
        o["type"] = leaveTypeName(l.type);
        o["span"] = leaveSpan(l);
        o["times"] = leaveTimes(l);
        o["reason"] = l.reason;
        o["state"] = leaveState(l);
        leaves.push_back(o);
    }
    const auto status = statusOn(store_, e.id, text);
    auto d = sessionData(&c.who, employeeLabel(e) + " on " + text);
    d.set("userId", std::to_string(e.id));
    d.set("day", text);
    d.set("month", text.substr(0, 7));
    d.set("records", records);
    d.set("leaves", leaves);
    d.set("active", std::to_string(status.active));
    d.set("idle", std::to_string(status.idle));
    if (status.last)
        d.set("last", std::string(*status.last == 1 ? "active" : "idle") + " at " + localClock(status.lastAt));
    return html(200, renderPage("day", d));
}

} // namespace presentia::server::console
