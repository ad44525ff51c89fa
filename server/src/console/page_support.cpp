#include "console/page_support.h"

#include "console/console.h"

#include "leave_policy.h"

#include "route_support.h"

#include <openssl/crypto.h>

namespace presentia::server::console {

namespace {

// A malformed escape leaves the text as it came; the page's own checks then refuse it.
std::string queryDecode(std::string_view s) { return percentDecode(s).value_or(std::string(s)); }

} // namespace

std::map<std::string, std::string> parseQuery(std::string_view target)
{
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string_view::npos)
        return out;
    auto rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty())
            continue;
        const auto eq = pair.find('=');
        // The first value of a name counts; later copies are ignored.
        out.emplace(queryDecode(pair.substr(0, eq)),
                    eq == std::string_view::npos ? "" : queryDecode(pair.substr(eq + 1)));
    }
    return out;
}

std::optional<std::string> cookieValue(const Request &req, std::string_view name)
{
    for (const auto &[key, value] : req.headers) {
        if (!iequals(key, "Cookie"))
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto semi = rest.find(';');
            auto pair = trimBlanks(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
            const auto eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name)
                return std::string(pair.substr(eq + 1));
        }
    }
    return std::nullopt;
}

bool sameSecret(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie(const std::string &name, const std::string &value, const std::string &path, bool expire)
{
    return name + "=" + value + "; Path=" + path + "; HttpOnly; Secure; SameSite=Strict"
           + (expire ? "; Max-Age=0" : "");
}

Answer html(int status, std::string body)
{
    Answer a;
    a.status = status;
    a.contentType = "text/html; charset=utf-8";
    a.body = std::move(body);
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

Answer redirect(const std::string &location)
{
    Answer a;
    a.status = 303;
    a.contentType = "text/plain; charset=utf-8";
    a.headers.emplace_back("Location", location);
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

Answer file(std::string contentType, std::string body, const std::string &downloadName)
{
    Answer a;
    a.contentType = std::move(contentType);
    a.body = std::move(body);
    if (!downloadName.empty()) {
        a.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + downloadName + "\"");
        a.headers.emplace_back("Cache-Control", "no-store");
    } else {
        a.headers.emplace_back("Cache-Control", "max-age=300");
    }
    return a;
}

Data sessionData(const ConsoleSession *who, const std::string &title)
{
    Data d;
    d.set("title", title);
    if (who) {
        d.set("who", true);
        // Named apart from the pages' own "email", which is often the employee's.
        d.set("account", who->user.email);
        d.set("role", roleName(who->user.role));
        d.set("csrf", who->csrf);
        d.set("isAdmin", who->user.role == Role::Admin);
        d.set("canScreens", allows(kApproversAndAdmins, who->user.role));
        d.set("canApprove", allows(kApproversAndAdmins, who->user.role));
    } else {
        d.set("who", false);
    }
    return d;
}

Answer errorPage(int status, const std::string &message, const ConsoleSession *who)
{
    auto d = sessionData(who, status == 403 ? "Not allowed" : status == 404 ? "Not found" : "Not done");
    d.set("message", message);
    return html(status, renderPage("error", d));
}

std::int64_t idParam(const std::map<std::string, std::string> &q, const std::string &name)
{
    const auto it = q.find(name);
    if (it == q.end() || it->second.empty() || it->second.size() > 18
        || it->second.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(404, "There is no such record.");
    return std::stoll(it->second);
}

std::optional<std::int64_t> optionalId(const std::map<std::string, std::string> &q, const std::string &name)
{
    const auto it = q.find(name);
    if (it == q.end() || it->second.empty())
        return std::nullopt;
    return idParam(q, name);
}

std::optional<Day> dayParam(const std::map<std::string, std::string> &q, const std::string &name)
{
    const auto it = q.find(name);
    if (it == q.end() || it->second.empty())
        return std::nullopt;
    auto d = parseDayText(it->second);
    if (!d || it->second.size() != 10)
        throw HttpError(400, "The day must be written as YYYY-MM-DD.");
    return d;
}

Day addDays(const Day &d, int n) { return Day{std::chrono::sys_days{d} + std::chrono::days{n}}; }

int minuteOfDay(TimePoint t)
{
    return int(std::chrono::duration_cast<std::chrono::minutes>(t - companyMidnight(companyDate(t))).count());
}

std::string localClock(TimePoint t) { return clockText(minuteOfDay(t)); }

std::string localDateTime(TimePoint t) { return dayText(companyDate(t)) + " " + localClock(t); }

std::string employeeLabel(const Employee &e) { return e.name && !e.name->empty() ? *e.name : e.email; }

const char *leaveTypeName(int type)
{
    switch (type) {
    case EarlyOut:
        return "Early out";
    case SpecificTime:
        return "Specific time";
    case Late:
        return "Late arrival";
    case AdvanceLeave:
        return "Advance leave";
    default:
        return "Other";
    }
}

std::string leaveSpan(const LeaveRow &l) { return l.day == l.endDay ? l.day : l.day + " to " + l.endDay; }

std::string leaveTimes(const LeaveRow &l) { return leaveWhen(l); }

// Who approved or declined a leave and when; leaves approved before this was kept say only that.
std::string approvalText(const LeaveRow &l)
{
    if (l.declined())
        return l.declinedBy.value_or("not recorded") + " on " + localDateTime(*l.declinedAt);
    if (!l.isApproved)
        return {};
    if (!l.approvedBy)
        return "not recorded";
    return *l.approvedBy + (l.approvedAt ? " on " + localDateTime(*l.approvedAt) : std::string());
}

const char *leaveState(const LeaveRow &l) { return l.declined() ? "Declined" : l.isApproved ? "Approved" : "Pending"; }

bool pendingLeave(const LeaveRow &l) { return !l.isApproved && !l.declined(); }

bool touches(const LeaveRow &l, const std::string &first, const std::string &last)
{
    return l.day <= last && l.endDay >= first;
}

std::string ago(TimePoint then, TimePoint now)
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - then).count();
    if (minutes < 1)
        return "just now";
    if (minutes < 60)
        return std::to_string(minutes) + " min ago";
    if (minutes < 48 * 60)
        return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min ago";
    return std::to_string(minutes / (24 * 60)) + " days ago";
}

std::string noticeText(const std::map<std::string, std::string> &q)
{
    static const std::map<std::string, std::string> texts = {
        {"approved", "The request was approved."},
        {"declined", "The request was declined; the employee's computer no longer lists it."},
        {"schedule", "The schedule was saved."},
        {"frequency", "The screenshot frequency was saved."},
        {"released", "The computer was released; the employee's sessions have ended."},
        {"user-added", "The console user was added."},
        {"user-changed", "The console user was changed."},
        {"corrected", "The correction was saved and written to the audit log."},
        {"month-closed", "The month is closed: its records no longer change."},
        {"month-reopened", "The month is open again: its records can be corrected."},
        {"employee-changed", "The employee was saved."},
        {"deactivated", "The employee was deactivated: signed out, and their unique ID no longer signs in."},
        {"reactivated", "The employee was reactivated: their unique ID signs in again."},
        {"mail-changed", "The e-mail choices were saved."},
    };
    const auto it = q.find("done");
    if (it == q.end())
        return {};
    const auto text = texts.find(it->second);
    return text == texts.end() ? std::string() : text->second;
}

StatusOfDay statusOn(Store &store, std::int64_t user, const std::string &day)
{
    StatusOfDay s;
    if (const auto row = store.statusDay(user, day)) {
        s.active = row->activeReports;
        s.idle = row->idleReports;
        s.last = row->lastStatus;
        s.lastAt = row->lastAt;
    }
    return s;
}

Employee employeeOr404(Store &store, std::int64_t id)
{
    auto e = store.employee(id);
    if (!e)
        throw HttpError(404, "There is no such employee.");
    return *e;
}

// An audit line of what the signed-in person did.
AuditEntry by(const ConsoleSession &who, const char *what)
{
    AuditEntry e;
    e.consoleUser = who.user.id;
    e.what = what;
    return e;
}

// The employee pickers of the pages.
List employeeOptions(const std::vector<Employee> &all, std::optional<std::int64_t> selected)
{
    List out;
    for (const auto &e : all) {
        Object o;
        o["id"] = std::to_string(e.id);
        o["label"] = employeeLabel(e) + " (" + e.email + ")";
        o["selected"] = selected && *selected == e.id;
        out.push_back(o);
    }
    return out;
}

} // namespace presentia::server::console
