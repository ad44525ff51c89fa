#include "console/console.h"
#include "console/corrections.h"
#include "console/activity_view.h"
#include "console/page_support.h"
#include "console/payroll_export.h"
#include "console/scope.h"
#include "console/templates.h"
#include "forms.h"
#include "leave_policy.h"
#include "store_calendar.h"
#include "log.h"
#include "route_support.h"
#include "store_calendar.h"

#include <algorithm>

#include <algorithm>
#include <set>

namespace presentia::server::console {

// Today

namespace {

// The board's states, in the order of its counts; each count filters the list.
struct TodayState {
    const char *key;
    const char *label;
};
constexpr TodayState kTodayStates[] = {
    {"in", "In today"},     {"late", "Late"},     {"leave", "On leave"},
    {"due", "Not due yet"}, {"absent", "Absent"}, {"off", "Day off"},
};
constexpr size_t kTodayPageSize = 25;

bool nameMatches(const Employee &e, const std::string &needle)
{
    if (needle.empty())
        return true;
    const auto lower = [](std::string s) {
        for (auto &ch : s)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        return s;
    };
    const auto n = lower(needle);
    return lower(employeeLabel(e)).find(n) != std::string::npos || lower(e.email).find(n) != std::string::npos;
}

std::string todayLink(const std::string &show, const std::string &q, size_t page)
{
    std::string out = "/today?show=" + show;
    if (!q.empty()) {
        out += "&q=";
        static const char *hex = "0123456789ABCDEF";
        for (unsigned char ch : q) {
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-'
                || ch == '.' || ch == '_')
                out += char(ch);
            else
                out += std::string("%") + hex[ch >> 4] + hex[ch & 15];
        }
    }
    if (page > 1)
        out += "&page=" + std::to_string(page);
    return out;
}

} // namespace

Answer Console::today(Context &c)
{
    const auto now = clock_();
    const auto calendar = loadWorkCalendar(store_);
    const auto day = calendar.zone().dateOf(now);
    const auto text = dayText(day);
    const auto start = calendar.zone().midnight(day);
    const auto end = calendar.zone().midnight(addDays(day, 1));
    std::string show = "all";
    if (const auto it = c.query.find("show"); it != c.query.end() && !it->second.empty()) {
        show = it->second;
        const bool known = show == "all"
                           || std::any_of(std::begin(kTodayStates), std::end(kTodayStates),
                                          [&](const TodayState &st) { return show == st.key; });
        if (!known)
            throw HttpError(400, "There is no such state to show.");
    }
    std::string q;
    if (const auto it = c.query.find("q"); it != c.query.end()) {
        q = it->second.substr(0, 100);
        // A long search is cut at a whole character; anything else must be text as sent.
        if (it->second.size() > q.size())
            while (!q.empty() && !isValidUtf8(q))
                q.pop_back();
        if (!isValidUtf8(q))
            throw HttpError(400, "The search must be text.");
    }
    size_t page = 1;
    if (const auto it = c.query.find("page"); it != c.query.end() && !it->second.empty()) {
        if (it->second.size() > 6 || it->second.find_first_not_of("0123456789") != std::string::npos
            || std::stoul(it->second) == 0)
            throw HttpError(400, "The page must be a number from 1.");
        page = std::stoul(it->second);
    }

    std::map<std::int64_t, std::vector<LeaveRow>> pendingOf;
    for (const auto &l : store_.allLeaves(std::nullopt, true))
        if (touches(l, text, text))
            pendingOf[l.userId].push_back(l);

    // Grouped by team: departments in order of name, people without one last.
    auto people = presentEmployees(store_, c.who);
    std::stable_sort(people.begin(), people.end(), [](const Employee &a, const Employee &b) {
        return std::make_pair(a.department.empty(), a.department) < std::make_pair(b.department.empty(), b.department);
    });
    std::map<std::string, size_t> counts;
    std::map<std::string, size_t> perTeam; // of the people shown by the filter and search
    List rows;
    std::vector<std::string> rowTeams;
    size_t matching = 0;
    for (const auto &e : people) {
        if (!nameMatches(e, q))
            continue;
        const auto plan = calendar.plan(e, day);
        // Today's records, and a night shift begun yesterday that is still open.
        const auto records = store_.attendance(e.id, start - std::chrono::hours{24}, end);
        std::optional<TimePoint> firstIn, lastOut;
        bool open = false;
        for (const auto &r : records) {
            if (r.officeIn < start && r.officeOut)
                continue;
            if (!firstIn || r.officeIn < *firstIn)
                firstIn = r.officeIn;
            if (!r.officeOut)
                open = true;
            else if (!lastOut || *r.officeOut > *lastOut)
                lastOut = r.officeOut;
        }
        std::vector<std::string> leaveNames;
        bool wholeDay = false;
        std::optional<TimePoint> arrivesBy;
        for (const auto &l : store_.leaves(e.id, text, text)) {
            if (!l.isApproved || l.declined())
                continue;
            leaveNames.push_back(leaveTypeName(l.type));
            wholeDay = wholeDay || l.type == AdvanceLeave;
            if (l.type == Late && l.to)
                arrivesBy = l.to;
        }
        const auto due = calendar.dueBy(e, day);
        const bool late = firstIn && calendar.isLate(e, day, *firstIn);
        std::string state, stateClass, key, note;
        if (firstIn) {
            state = open ? "In" : "Out";
            stateClass = open ? "in" : "out";
            key = "in";
            if (plan.kind != DayKind::Working)
                note = "Overtime: a day off";
        } else if (wholeDay) {
            state = "On leave";
            stateClass = key = "leave";
        } else if (plan.kind == DayKind::Holiday) {
            state = "Holiday";
            stateClass = key = "off";
        } else if (plan.kind == DayKind::Rest) {
            state = "Rest day";
            stateClass = key = "off";
        } else if (due && now <= std::max(*due, arrivesBy.value_or(*due))) {
            state = "Not due yet";
            stateClass = key = "due";
            note = "Due by " + localClock(std::max(*due, arrivesBy.value_or(*due)));
        } else {
            state = "Absent";
            stateClass = key = "absent";
        }
        ++counts[key];
        if (late)
            ++counts["late"];
        if (show != "all" && show != key && !(show == "late" && late))
            continue;
        ++matching;
        ++perTeam[e.department];
        if (matching <= (page - 1) * kTodayPageSize || matching > page * kTodayPageSize)
            continue;
        std::string leave;
        for (const auto &n : leaveNames)
            leave += (leave.empty() ? "" : ", ") + n;
        List pending;
        for (const auto &l : pendingOf[e.id]) {
            Object o;
            o["leaveId"] = std::to_string(l.id);
            o["type"] = leaveTypeName(l.type);
            o["span"] = leaveSpan(l);
            o["times"] = leaveTimes(l);
            o["reason"] = l.reason;
            o["sent"] = ago(l.createdAt, now);
            pending.push_back(o);
        }
        const auto status = statusOn(store_, e.id, text);
        Object row;
        row["id"] = std::to_string(e.id);
        row["name"] = employeeLabel(e);
        row["email"] = e.email;
        row["in"] = firstIn ? localClock(*firstIn) : std::string("-");
        row["out"] = open || !lastOut ? std::string("-") : localClock(*lastOut);
        row["came"] = firstIn.has_value();
        row["left"] = !open && lastOut.has_value();
        row["state"] = state;
        row["stateClass"] = stateClass;
        row["note"] = note;
        row["late"] = late;
        row["schedule"] = plan.kind == DayKind::Holiday ? std::string("Holiday")
                          : plan.kind == DayKind::Rest  ? std::string("Rest day")
                                                        : hoursText(plan.hours);
        row["leave"] = leave;
        row["hasLeave"] = !leave.empty() || !pending.empty();
        row["pending"] = pending;
        row["status"] = status.last
                            ? std::string(*status.last == 1 ? "Active" : "Idle") + ", " + ago(status.lastAt, now)
                            : std::string("No reports today");
        rows.push_back(row);
        rowTeams.push_back(e.department);
    }
    // A team's heading above its first row on the page, with how many of it the list shows.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && rowTeams[i] == rowTeams[i - 1])
            continue;
        rows[i].set("teamStart", true);
        rows[i].set("team", rowTeams[i].empty() ? std::string("No department") : rowTeams[i]);
        rows[i].set("teamSize", std::to_string(perTeam[rowTeams[i]]));
    }
    List countList;
    for (const auto &st : kTodayStates) {
        Object o;
        o["key"] = st.key;
        o["label"] = st.label;
        o["count"] = std::to_string(counts[st.key]);
        o["href"] = todayLink(show == st.key ? "all" : st.key, q, 1);
        o["current"] = show == st.key;
        countList.push_back(o);
    }
    const size_t pages = std::max<size_t>(1, (matching + kTodayPageSize - 1) / kTodayPageSize);
    auto d = sessionData(&c.who, "Today");
    d.set("refresh", true);
    d.set("dayLabel", std::string(weekdayName(isoWeekday(day))) + " " + text);
    d.set("clock", localClock(now));
    if (const auto holiday = calendar.holidayOn(day))
        d.set("holiday", *holiday);
    d.set("counts", countList);
    d.set("show", show);
    d.set("filtered", show != "all");
    d.set("allHref", todayLink("all", q, 1));
    d.set("q", q);
    d.set("searched", !q.empty());
    d.set("rows", rows);
    d.set("matching", std::to_string(matching));
    if (pages > 1) {
        d.set("paged", true);
        d.set("page", std::to_string(page));
        d.set("pages", std::to_string(pages));
        if (page > 1)
            d.set("prevHref", todayLink(show, q, page - 1));
        if (page < pages)
            d.set("nextHref", todayLink(show, q, page + 1));
    }
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    return html(200, renderPage("today", d));
}

// Month

Answer Console::month(Context &c, MonthAs as)
{
    const auto now = clock_();
    Day first = firstOfMonth(companyDate(now));
    if (const auto it = c.query.find("month"); it != c.query.end() && !it->second.empty()) {
        const auto parsed = it->second.size() == 7 ? parseDayText(it->second + "-01") : std::nullopt;
        if (!parsed)
            throw HttpError(400, "The month must be written as YYYY-MM.");
        first = *parsed;
    }
    // A record left open past its time is shown as it will stay: closed, for a person to correct.
    store_.closeStale(now);
    auto m = payrollMonth(store_, first);
    std::erase_if(m.people, [&](const PayrollPerson &p) { return !maySee(c.who, p.employee); });
    // The share of the month's reports that said active, beside the hours.
    const auto monthReports = store_.statusTotals(dayText(first), dayText(addDays(firstOfNextMonth(first), -1)));
    if (as != MonthAs::Page) {
        auto e = by(c.who, "export");
        const bool csv = as == MonthAs::Csv;
        e.detail = std::string(csv ? "CSV" : "XLSX") + " of the attendance of " + m.month;
        auto body = csv ? payrollCsv(m) : payrollXlsx(m, dataDir_);
        accounts_.audit(e);
        return csv ? file("text/csv; charset=utf-8", std::move(body), "attendance-" + m.month + ".csv")
                   : file("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", std::move(body),
                          "attendance-" + m.month + ".xlsx");
    }
    List dayHeads;
    for (size_t i = 0; i < m.days.size(); ++i) {
        Object o;
        o["weekday"] = weekdayLabel(m.days[i]);
        o["label"] = std::to_string(unsigned(m.days[i].day()));
        o["rest"] = bool(m.companyDayOff[i]);
        o["holiday"] = m.holidays[i];
        o["isHoliday"] = !m.holidays[i].empty();
        dayHeads.push_back(o);
    }
    List categories;
    for (const auto &name : m.categories) {
        Object o;
        o["name"] = name;
        categories.push_back(o);
    }
    List rows;
    for (const auto &p : m.people) {
        const auto id = std::to_string(p.employee.id);
        List cells;
        for (const auto &d : p.days) {
            List flags;
            auto flag = [&](const char *mark, const std::string &meaning, const char *cls) {
                Object f;
                f["mark"] = mark;
                f["meaning"] = meaning;
                f["cls"] = cls;
                flags.push_back(f);
            };
            if (d.lateMinutes > 0)
                flag("L", "late by " + std::to_string(d.lateMinutes) + " min", "late");
            if (!d.leave.empty())
                flag("V", d.leave, "leave");
            if (d.leavePending)
                flag("P", "leave pending", "pending");
            if (d.closedAutomatically)
                flag("A", "closed automatically", "auto");
            if (d.corrected)
                flag("C", "corrected", "corrected");
            Object cell;
            cell["day"] = d.date;
            cell["hours"] = d.attended ? decimalHours(d.workedMinutes) : std::string("-");
            cell["stillIn"] = d.stillIn;
            cell["rest"] = !d.workingDay;
            cell["flags"] = flags;
            cell["flagged"] = !flags.empty();
            cells.push_back(cell);
        }
        List leaveDays;
        for (const auto &name : m.categories) {
            Object o;
            const auto it = p.leaveDays.find(name);
            o["days"] = std::to_string(it == p.leaveDays.end() ? 0 : it->second);
            o["category"] = name;
            leaveDays.push_back(o);
        }
        Object row;
        row["id"] = id;
        row["name"] = employeeLabel(p.employee);
        row["cells"] = cells;
        row["worked"] = decimalHours(p.workedMinutes);
        row["expected"] = decimalHours(p.expectedMinutes);
        row["late"] = std::to_string(p.lateMinutes);
        const auto reports = monthReports.find(p.employee.id);
        const auto share = reports == monthReports.end() ? std::nullopt
                                                         : activePercent(reports->second.active, reports->second.idle);
        row["active"] = share ? std::to_string(*share) + "%" : std::string("-");
        row["leaveDays"] = leaveDays;
        row["auto"] = std::to_string(p.closedAutomatically);
        row["corrected"] = std::to_string(p.corrected);
        rows.push_back(row);
    }
    auto d = sessionData(&c.who, "Month " + m.month);
    d.set("month", m.month);
    d.set("prev", dayText(firstOfMonth(addDays(first, -1))).substr(0, 7));
    d.set("next", dayText(firstOfNextMonth(first)).substr(0, 7));
    d.set("days", dayHeads);
    d.set("categories", categories);
    d.set("rows", rows);
    if (const auto closed = store_.closedMonth(m.month)) {
        d.set("closed", true);
        d.set("closedBy", closed->closedBy);
        d.set("closedAt", localDateTime(closed->closedAt));
    } else {
        d.set("closed", false);
        d.set("ended", now >= companyMidnight(firstOfNextMonth(first)));
    }
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    return html(200, renderPage("month", d));
}

Answer Console::day(Context &c)
{
    const auto e = visibleEmployeeOr404(store_, c.who, idParam(c.query, "user"));
    const auto now = clock_();
    const auto theDay = dayParam(c.query, "day").value_or(companyDate(now));
    const auto text = dayText(theDay);
    store_.closeStale(now);
    const bool closed = store_.closedMonth(text.substr(0, 7)).has_value();
    const bool canCorrect = allows(kApproversAndAdmins, c.who.user.role) && !closed;
    std::set<std::int64_t> corrected;
    List history;
    for (const auto &k : store_.corrections(e.id, text, text)) {
        corrected.insert(k.attendanceId);
        Object o;
        o["at"] = localDateTime(k.at);
        o["by"] = k.by;
        o["oldIn"] = k.oldIn ? correctionClock(theDay, k.oldIn) : std::string("none (added)");
        o["newIn"] = correctionClock(theDay, k.newIn);
        o["oldOut"] = k.oldIn ? correctionClock(theDay, k.oldOut) + (k.oldClosedAutomatically ? " (automatic)" : "")
                              : std::string("none (added)");
        o["newOut"] = correctionClock(theDay, k.newOut);
        o["reason"] = k.reason;
        history.push_back(o);
    }
    List records;
    auto rows = store_.attendance(e.id, companyMidnight(addDays(theDay, -1)), companyMidnight(addDays(theDay, 2)));
    std::reverse(rows.begin(), rows.end());
    for (const auto &r : rows) {
        if (companyDate(r.officeIn) != theDay)
            continue;
        const auto minutes = attendingMinutes(r);
        Object o;
        o["id"] = std::to_string(r.id);
        o["in"] = localClock(r.officeIn);
        o["out"] = correctionClock(theDay, r.officeOut);
        o["inValue"] = localClock(r.officeIn);
        o["outValue"] = r.officeOut ? localClock(*r.officeOut) : std::string();
        o["hours"] = minutes ? decimalHours(*minutes) : std::string("-");
        o["closed"] = r.closedAutomatically   ? "closed automatically"
                      : corrected.count(r.id) ? "corrected"
                      : r.officeOut           ? "by the employee"
                                              : "still in";
        o["auto"] = r.closedAutomatically;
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
    d.set("weekday", weekdayLabel(theDay));
    d.set("month", text.substr(0, 7));
    d.set("records", records);
    d.set("history", history);
    d.set("canCorrect", canCorrect);
    d.set("monthClosed", closed);
    d.set("leaves", leaves);
    d.set("activity", dayActivityText(status.active, status.idle));
    if (status.last)
        d.set("last", std::string(*status.last == 1 ? "active" : "idle") + " at " + localClock(status.lastAt));
    const auto activity = dayActivity(store_, e.id, theDay, now);
    setLocks(d, activity.locks);
    List hours;
    for (int h = 0; h < 24; ++h) {
        if (!activity.hourHasAny(h))
            continue;
        Object o;
        o["hour"] = (h < 10 ? "0" : "") + std::to_string(h);
        o["text"] = activity.hourText(h);
        hours.push_back(o);
    }
    d.set("hasHours", !hours.empty());
    d.set("hours", hours);
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    return html(200, renderPage("day", d));
}

} // namespace presentia::server::console
