#include "console/console.h"
#include "console/page_support.h"
#include "console/templates.h"
#include "console/csv.h"
#include "forms.h"
#include "log.h"
#include "route_support.h"

namespace presentia::server::console {

// Leaves

Answer Console::leaves(Context &c, bool csv)
{
    std::string status = "all";
    if (const auto it = c.query.find("status"); it != c.query.end() && !it->second.empty()) {
        if (it->second != "all" && it->second != "pending" && it->second != "approved" && it->second != "declined")
            throw HttpError(400, "The state must be pending, approved, declined or all.");
        status = it->second;
    }
    const auto user = optionalId(c.query, "user");
    const auto from = dayParam(c.query, "from");
    const auto to = dayParam(c.query, "to");
    const auto first = from ? dayText(*from) : std::string("0000-00-00");
    const auto last = to ? dayText(*to) : std::string("9999-99-99");

    const auto employees = store_.employees();
    std::map<std::int64_t, const Employee *> byId;
    for (const auto &e : employees)
        byId[e.id] = &e;
    auto who = [&](std::int64_t id) {
        const auto it = byId.find(id);
        return it == byId.end() ? "#" + std::to_string(id) : employeeLabel(*it->second);
    };
    const auto all = store_.allLeaves(user, false);
    auto matches = [&](const LeaveRow &l) { return touches(l, first, last); };

    std::string out = csvRow({csvField("Leave"), csvField("Employee"), csvField("Email"), csvField("Type"),
                              csvField("First day"), csvField("Last day"), csvField("Times"), csvField("Reason"),
                              csvField("State"), csvField("Sent"), csvField("Approved or declined by"),
                              csvField("Decline note")});
    List pending, history;
    // Oldest first: the request waiting longest is at the top.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const auto &l = *it;
        if (!pendingLeave(l) || !matches(l))
            continue;
        std::string overlaps;
        for (const auto &o : all)
            if (o.id != l.id && o.userId == l.userId && !o.declined() && touches(o, l.day, l.endDay))
                overlaps += (overlaps.empty() ? "" : "; ") + std::string(leaveTypeName(o.type)) + " " + leaveSpan(o)
                            + (o.isApproved ? " (approved)" : " (pending)");
        Object row;
        row["id"] = std::to_string(l.id);
        row["employee"] = who(l.userId);
        row["type"] = leaveTypeName(l.type);
        row["span"] = leaveSpan(l);
        row["times"] = leaveTimes(l);
        row["reason"] = l.reason;
        row["overlaps"] = overlaps.empty() ? std::string("none") : overlaps;
        row["sent"] = localDateTime(l.createdAt);
        pending.push_back(row);
    }
    for (const auto &l : all) {
        const std::string state = leaveState(l);
        if (!matches(l) || (status != "all" && !iequals(status, state)))
            continue;
        Object row;
        row["id"] = std::to_string(l.id);
        row["employee"] = who(l.userId);
        row["type"] = leaveTypeName(l.type);
        row["span"] = leaveSpan(l);
        row["times"] = leaveTimes(l);
        row["reason"] = l.reason;
        row["state"] = state;
        row["approval"] = approvalText(l);
        row["note"] = l.declineNote;
        row["sent"] = localDateTime(l.createdAt);
        history.push_back(row);
        const auto it = byId.find(l.userId);
        out += csvRow({csvNumber(l.id), csvField(who(l.userId)), csvField(it == byId.end() ? "" : it->second->email),
                       csvField(leaveTypeName(l.type)), csvField(l.day), csvField(l.endDay), csvField(leaveTimes(l)),
                       csvField(l.reason), csvField(state), csvField(localDateTime(l.createdAt)),
                       csvField(approvalText(l)), csvField(l.declineNote)});
    }
    if (csv) {
        auto e = by(c.who, "export");
        e.employee = user;
        e.detail = "leaves (" + status + ", " + (from ? dayText(*from) : std::string("any day")) + " to "
                   + (to ? dayText(*to) : std::string("any day")) + ")";
        accounts_.audit(e);
        return file("text/csv; charset=utf-8", std::move(out), "leaves.csv");
    }

    List statuses;
    for (const auto &[value, label] : std::vector<std::pair<std::string, std::string>>{
             {"all", "All"}, {"pending", "Pending"}, {"approved", "Approved"}, {"declined", "Declined"}}) {
        Object o;
        o["value"] = value;
        o["label"] = label;
        o["selected"] = value == status;
        statuses.push_back(o);
    }
    std::string query = "status=" + status;
    if (user)
        query += "&user=" + std::to_string(*user);
    if (from)
        query += "&from=" + dayText(*from);
    if (to)
        query += "&to=" + dayText(*to);
    auto d = sessionData(&c.who, "Leaves");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("statuses", statuses);
    d.set("employees", employeeOptions(employees, user));
    d.set("from", from ? dayText(*from) : std::string());
    d.set("to", to ? dayText(*to) : std::string());
    d.set("query", query);
    d.set("pending", pending);
    d.set("history", history);
    return html(200, renderPage("leaves", d));
}

Answer Console::approve(Context &c)
{
    const auto id = c.form->requiredInteger("leave", 1, kMaxId);
    const auto decided = store_.approveLeave(id, c.who.user.email, clock_());
    if (decided.result == Store::LeaveDecision::Unknown)
        throw HttpError(404, "There is no such leave request.");
    if (decided.result == Store::LeaveDecision::Declined)
        throw HttpError(422, "This request was declined; the employee may send it again.");
    auto e = by(c.who, "approve");
    e.employee = decided.userId;
    e.detail = "leave " + std::to_string(id);
    accounts_.audit(e);
    logLine("console: " + printable(c.who.user.email) + " approved leave " + std::to_string(id));
    return redirect("/leaves?done=approved");
}

Answer Console::decline(Context &c)
{
    const auto id = c.form->requiredInteger("leave", 1, kMaxId);
    const auto note = c.form->required("note", kMaxDeclineNote, true);
    const auto decided = store_.declineLeave(id, c.who.user.email, note, clock_());
    if (decided.result == Store::LeaveDecision::Unknown)
        throw HttpError(404, "There is no such leave request.");
    if (decided.result == Store::LeaveDecision::Approved)
        throw HttpError(422, "This request is approved already: the employee's computer shows it as approved.");
    auto e = by(c.who, "decline");
    e.employee = decided.userId;
    e.detail = "leave " + std::to_string(id) + ": " + note;
    accounts_.audit(e);
    logLine("console: " + printable(c.who.user.email) + " declined leave " + std::to_string(id));
    return redirect("/leaves?done=declined");
}

} // namespace presentia::server::console
