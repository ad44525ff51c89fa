#include "console/console.h"

#include "console/csv.h"
#include "console/templates.h"
#include "console/thumbnails.h"
#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "route_support.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <set>

namespace presentia::server::console {

namespace {

using namespace std::chrono_literals;

// A malformed escape leaves the text as it came; the page's own checks then refuse it.
std::string queryDecode(std::string_view s) { return percentDecode(s).value_or(std::string(s)); }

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

std::string cookie(const std::string &name, const std::string &value, const std::string &path, bool expire = false)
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

Answer file(std::string contentType, std::string body, const std::string &downloadName = {})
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

std::string leaveTimes(const LeaveRow &l)
{
    if (!l.from && !l.to)
        return "whole day";
    return (l.from ? localClock(*l.from) : std::string("?")) + " to " + (l.to ? localClock(*l.to) : std::string("?"));
}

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
    };
    const auto it = q.find("done");
    if (it == q.end())
        return {};
    const auto text = texts.find(it->second);
    return text == texts.end() ? std::string() : text->second;
}

struct StatusOfDay {
    std::int64_t active = 0;
    std::int64_t idle = 0;
    std::optional<int> last;
    TimePoint lastAt;
};

StatusOfDay statusOn(Store &store, std::int64_t user, const std::string &day)
{
    return store.transact([&](sql::Connection &db) {
        StatusOfDay s;
        auto st = db.prepare("SELECT active_reports, idle_reports, last_status, last_at FROM status_days "
                             "WHERE user_id = ? AND day = ?");
        st.bind(1, user).bind(2, day);
        if (st.step()) {
            s.active = st.integer(0);
            s.idle = st.integer(1);
            s.last = int(st.integer(2));
            s.lastAt = fromMillis(st.integer(3));
        }
        return s;
    });
}

struct HourCounts {
    std::int64_t active = 0;
    std::int64_t idle = 0;
};

std::array<HourCounts, 24> statusHoursOn(Store &store, std::int64_t user, const std::string &day)
{
    return store.transact([&](sql::Connection &db) {
        std::array<HourCounts, 24> hours{};
        auto st = db.prepare(
            "SELECT hour, active_reports, idle_reports FROM status_hours WHERE user_id = ? AND day = ?");
        st.bind(1, user).bind(2, day);
        while (st.step()) {
            const auto h = st.integer(0);
            if (h >= 0 && h < 24)
                hours[size_t(h)] = {st.integer(1), st.integer(2)};
        }
        return hours;
    });
}

struct Shot {
    std::int64_t id = 0;
    std::int64_t user = 0;
    std::string day;
    std::string file;
    std::string contentType;
    TimePoint at;
};

std::vector<Shot> shotsOn(Store &store, std::int64_t user, const std::string &day)
{
    return store.transact([&](sql::Connection &db) {
        std::vector<Shot> out;
        // Shown when taken: a screenshot sent again after an outage arrived later.
        auto st = db.prepare("SELECT id, user_id, day, file, content_type, COALESCE(taken_at, received_at)"
                             " FROM screenshots WHERE user_id = ? AND day = ?"
                             " ORDER BY COALESCE(taken_at, received_at), id");
        st.bind(1, user).bind(2, day);
        while (st.step())
            out.push_back(
                {st.integer(0), st.integer(1), st.text(2), st.text(3), st.text(4), fromMillis(st.integer(5))});
        return out;
    });
}

std::optional<Shot> shot(Store &store, std::int64_t id)
{
    return store.transact([&](sql::Connection &db) -> std::optional<Shot> {
        auto st = db.prepare("SELECT id, user_id, day, file, content_type, COALESCE(taken_at, received_at)"
                             " FROM screenshots WHERE id = ?");
        st.bind(1, id);
        if (!st.step())
            return std::nullopt;
        return Shot{st.integer(0), st.integer(1), st.text(2), st.text(3), st.text(4), fromMillis(st.integer(5))};
    });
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

} // namespace

bool allows(unsigned roles, Role role)
{
    const unsigned bit = role == Role::Admin ? kAdmins : role == Role::Approver ? kApprovers : kViewers;
    return (roles & bit) != 0;
}

std::vector<std::pair<std::string, std::string>> consoleHeaders()
{
    return {
        {"Content-Security-Policy", "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
                                    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Strict-Transport-Security", "max-age=31536000"},
    };
}

const std::vector<Console::Page> &Console::pages()
{
    static const std::vector<Page> table = {
        {"GET", "/", 0},
        {"GET", "/signin", 0},
        {"POST", "/signin", 0},
        {"GET", "/static/console.css", 0},
        {"GET", "/static/today.js", 0},
        {"POST", "/signout", kStaff},
        {"GET", "/today", kStaff},
        {"GET", "/month", kStaff},
        {"GET", "/month.csv", kStaff},
        {"GET", "/day", kStaff},
        {"GET", "/leaves", kStaff},
        {"GET", "/leaves.csv", kStaff},
        {"POST", "/leaves/approve", kApproversAndAdmins},
        {"POST", "/leaves/decline", kApproversAndAdmins},
        {"GET", "/screenshots", kApproversAndAdmins},
        {"GET", "/screenshot", kApproversAndAdmins},
        {"GET", "/audit", kAdmins},
        {"GET", "/employees", kAdmins},
        {"POST", "/employees/schedule", kAdmins},
        {"POST", "/employees/frequency", kAdmins},
        {"POST", "/employees/unique-id", kAdmins},
        {"GET", "/employees/release", kAdmins},
        {"POST", "/employees/release", kAdmins},
        {"GET", "/users", kAdmins},
        {"POST", "/users/add", kAdmins},
        {"POST", "/users/disable", kAdmins},
        {"POST", "/users/role", kAdmins},
    };
    return table;
}

Console::Console(Store &store, const std::filesystem::path &dataDir, Clock clock, const ConsoleOptions &options)
    : store_(store), dataDir_(dataDir), clock_(std::move(clock)), accounts_(store, options.passwordCost, clock_),
      limiter_(options.signIn)
{
    routes();
}

void Console::add(const char *method, const char *path, Handler handler)
{
    const auto &table = pages();
    const auto it = std::find_if(table.begin(), table.end(), [&](const Page &p) {
        return std::string_view(p.method) == method && std::string_view(p.path) == path;
    });
    if (it == table.end() || it->roles == 0)
        throw std::logic_error(std::string("console route without roles: ") + path);
    const Page page = *it;
    router_.add(method, path,
                {false,
                 std::string_view(method) == "POST" ? kConsoleFormBytes : 0,
                 false,
                 [this, page, handler = std::move(handler)](const Request &req) { return run(req, page, handler); },
                 {},
                 {}});
}

Answer Console::run(const Request &req, const Page &page, const Handler &handler)
{
    std::optional<ConsoleSession> who;
    try {
        if (const auto token = cookieValue(req, kSessionCookie))
            who = accounts_.session(*token);
        if (!who)
            return redirect("/signin");
        if (!allows(page.roles, who->user.role))
            return errorPage(403, "Your role does not allow this page.", &*who);
        Context c{req, *who, parseQuery(req.target), nullptr};
        std::optional<Form> form;
        if (req.method == "POST") {
            form = Form::read(req);
            const auto sent = form->text("csrf");
            if (!sent || !sameSecret(*sent, who->csrf))
                return errorPage(403, "This form has expired. Open the page again and send it from there.", &*who);
            c.form = &*form;
        }
        return handler(c);
    } catch (const HttpError &e) {
        return errorPage(e.status() == 401 ? 403 : e.status(), e.what(), who ? &*who : nullptr);
    } catch (const AccountError &e) {
        return errorPage(422, e.what(), who ? &*who : nullptr);
    } catch (const std::exception &e) {
        logForClient(req.remoteAddress,
                     "console: failed " + printable(req.method) + " " + printable(req.path) + ": "
                         + printable(e.what()),
                     LogLevel::Error);
        return errorPage(500, "The console could not complete this. Please try again.", who ? &*who : nullptr);
    }
}

void Console::routes()
{
    router_.setFallback([this](const Request &req) {
        std::optional<ConsoleSession> who;
        if (const auto token = cookieValue(req, kSessionCookie))
            who = accounts_.session(*token);
        return errorPage(404, "There is no such page.", who ? &*who : nullptr);
    });
    router_.add("GET", "/", {false, 0, false, [](const Request &) { return redirect("/today"); }, {}, {}});
    router_.add("GET", "/signin",
                {false, 0, false, [this](const Request &req) { return signInPage(req, 200, {}); }, {}, {}});
    router_.add("POST", "/signin",
                {false,
                 kConsoleFormBytes,
                 false,
                 [this](const Request &req) {
                     try {
                         return signIn(req);
                     } catch (const HttpError &e) {
                         return signInPage(req, e.status() == 401 ? 400 : e.status(), e.what());
                     }
                 },
                 {},
                 {}});
    router_.add(
        "GET", "/static/console.css",
        {false, 0, false, [](const Request &) { return file("text/css; charset=utf-8", kStyleSheet); }, {}, {}});
    router_.add("GET", "/static/today.js",
                {false,
                 0,
                 false,
                 [](const Request &) { return file("text/javascript; charset=utf-8", kTodayScript); },
                 {},
                 {}});
    add("POST", "/signout", [this](Context &c) { return signOut(c); });
    add("GET", "/today", [this](Context &c) { return today(c); });
    add("GET", "/month", [this](Context &c) { return month(c, false); });
    add("GET", "/month.csv", [this](Context &c) { return month(c, true); });
    add("GET", "/day", [this](Context &c) { return day(c); });
    add("GET", "/leaves", [this](Context &c) { return leaves(c, false); });
    add("GET", "/leaves.csv", [this](Context &c) { return leaves(c, true); });
    add("POST", "/leaves/approve", [this](Context &c) { return approve(c); });
    add("POST", "/leaves/decline", [this](Context &c) { return decline(c); });
    add("GET", "/screenshots", [this](Context &c) { return screenshotsPage(c); });
    add("GET", "/screenshot", [this](Context &c) { return picture(c); });
    add("GET", "/audit", [this](Context &c) { return audit(c); });
    add("GET", "/employees", [this](Context &c) { return employeesPage(c); });
    add("POST", "/employees/schedule", [this](Context &c) { return employeeSchedule(c); });
    add("POST", "/employees/frequency", [this](Context &c) { return employeeFrequency(c); });
    add("POST", "/employees/unique-id", [this](Context &c) { return employeeUniqueId(c); });
    add("GET", "/employees/release", [this](Context &c) { return releaseConfirm(c); });
    add("POST", "/employees/release", [this](Context &c) { return release(c); });
    add("GET", "/users", [this](Context &c) { return usersPage(c); });
    add("POST", "/users/add", [this](Context &c) { return userAdd(c); });
    add("POST", "/users/disable", [this](Context &c) { return userDisable(c); });
    add("POST", "/users/role", [this](Context &c) { return userRole(c); });
}

// Sign-in and sign-out

Answer Console::signInPage(const Request &, int status, const std::string &error)
{
    // The sign-in form's token travels in a cookie of its own, so a form posted from elsewhere
    // cannot sign the browser in to someone else's account.
    const auto token = randomHex(16);
    auto d = sessionData(nullptr, "Sign in");
    d.set("signinCsrf", token);
    if (!error.empty())
        d.set("error", error);
    auto a = html(status, renderPage("signin", d));
    a.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, token, "/signin"));
    return a;
}

Answer Console::signIn(const Request &req)
{
    static const std::string kWrong = "The email or password is wrong.";
    const auto form = Form::read(req);
    const auto sent = form.text("csrf");
    const auto expected = cookieValue(req, kSignInCookie);
    if (!sent || !expected || !sameSecret(*sent, *expected))
        return signInPage(req, 403, "The sign-in form has expired. Please sign in again.");
    const auto email = normalizedEmail(form.text("email").value_or(""));
    const auto password = form.text("password").value_or("");
    // An account is held back only briefly, so a stranger's guesses cannot lock its owner out;
    // the address they come from is held back for long.
    using Limit = SignInLimiter;
    const auto account = email.substr(0, kMaxEmailLength);
    if (limiter_.wait(Limit::Address, req.remoteAddress) > 0ms || limiter_.wait(Limit::Id, account) > 0ms)
        return signInPage(req, 429, "Too many failed sign-ins. Please wait a little and try again.");
    const auto user = accounts_.checkPassword(email, password);
    if (!user) {
        limiter_.failed(Limit::Address, req.remoteAddress);
        limiter_.failed(Limit::Id, account);
        auditFailedSignIn(email, req.remoteAddress);
        return signInPage(req, 200, kWrong);
    }
    limiter_.succeeded(Limit::Id, account);
    const auto session = accounts_.startSession(user->id);
    logLine("console: " + printable(user->email) + " signed in");
    auto a = redirect("/today");
    a.headers.emplace_back("Set-Cookie", cookie(kSessionCookie, session.token, "/"));
    a.headers.emplace_back("Set-Cookie", cookie(kSignInCookie, "", "/signin", true));
    return a;
}

void Console::auditFailedSignIn(const std::string &email, const std::string &address)
{
    // The account tried, when there is one; a typed text that names none is not kept, since it
    // may be a password typed into the wrong field.
    AuditEntry e;
    e.what = "signin-failed";
    e.targetUser = accounts_.userIdByEmail(email);
    e.detail = "from " + address;
    accounts_.audit(e);
}

Answer Console::signOut(Context &c)
{
    accounts_.endSession(c.who.tokenHash);
    auto a = redirect("/signin");
    a.headers.emplace_back("Set-Cookie", cookie(kSessionCookie, "", "/", true));
    return a;
}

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
            leaveDays += approved ? 1 : 0;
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

// Screenshots

Answer Console::screenshotsPage(Context &c)
{
    const auto employees = store_.employees();
    std::optional<std::int64_t> user = optionalId(c.query, "user");
    if (!user && !employees.empty())
        user = employees.front().id;
    const auto theDay = dayParam(c.query, "day").value_or(companyDate(clock_()));
    const auto text = dayText(theDay);
    auto d = sessionData(&c.who, "Screenshots");
    d.set("employees", employeeOptions(employees, user));
    d.set("day", text);
    if (user) {
        const auto e = employeeOr404(store_, *user);
        const auto shots = shotsOn(store_, e.id, text);
        auto look = by(c.who, "day");
        look.employee = e.id;
        look.day = text;
        accounts_.audit(look);
        const auto activity = statusHoursOn(store_, e.id, text);
        List hours;
        // From the first hour with pictures or reports to the last.
        int firstHour = 24, lastHour = -1;
        for (const auto &s : shots) {
            const int h = std::clamp(minuteOfDay(s.at) / 60, 0, 23);
            firstHour = std::min(firstHour, h);
            lastHour = std::max(lastHour, h);
        }
        for (int h = 0; h < 24; ++h)
            if (activity[size_t(h)].active || activity[size_t(h)].idle) {
                firstHour = std::min(firstHour, h);
                lastHour = std::max(lastHour, h);
            }
        {
            for (int h = firstHour; h <= lastHour; ++h) {
                List slots;
                int inHour = 0;
                for (int slot = 0; slot < 6; ++slot) {
                    List inSlot;
                    for (const auto &s : shots) {
                        const int m = minuteOfDay(s.at);
                        if (std::clamp(m / 60, 0, 23) != h || (m % 60) / 10 != slot)
                            continue;
                        Object o;
                        o["shotId"] = std::to_string(s.id);
                        o["time"] = localClock(s.at);
                        o["thumb"] = s.contentType == "image/jpeg";
                        inSlot.push_back(o);
                        ++inHour;
                    }
                    Object so;
                    so["shots"] = inSlot;
                    slots.push_back(so);
                }
                Object ho;
                ho["hour"] = (h < 10 ? "0" : "") + std::to_string(h);
                ho["hourCount"] = std::to_string(inHour) + (inHour == 1 ? " picture" : " pictures");
                ho["hourActive"] = std::to_string(activity[size_t(h)].active);
                ho["hourIdle"] = std::to_string(activity[size_t(h)].idle);
                ho["slots"] = slots;
                hours.push_back(ho);
            }
        }
        const auto status = statusOn(store_, e.id, text);
        d.set("title", "Screenshots of " + employeeLabel(e));
        d.set("userId", std::to_string(e.id));
        d.set("prev", dayText(addDays(theDay, -1)));
        d.set("next", dayText(addDays(theDay, 1)));
        d.set("count", std::to_string(shots.size()) + (shots.size() == 1 ? " screenshot" : " screenshots"));
        d.set("active", std::to_string(status.active));
        d.set("idle", std::to_string(status.idle));
        d.set("hours", hours);
    }
    return html(200, renderPage("screenshots", d));
}

Answer Console::picture(Context &c)
{
    const auto s = shot(store_, idParam(c.query, "id"));
    if (!s)
        throw HttpError(404, "There is no such screenshot.");
    const auto original = dataDir_ / s->file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(original, ec))
        throw HttpError(404, "The screenshot's file is gone.");
    Answer a;
    a.contentType = s->contentType;
    a.file = original;
    a.headers.emplace_back("Cache-Control", "private, no-store");
    const auto size = c.query.find("size");
    const bool thumb = size != c.query.end() && size->second == "thumb";
    if (thumb) {
        // Never the original in its place: what is served is what the log says was served.
        const auto small = thumbnailFor(original);
        if (!small)
            throw HttpError(404, "This screenshot has no thumbnail.");
        a.file = *small;
        a.contentType = "image/jpeg";
    }
    // Written before the answer leaves: a look that cannot be logged is not served.
    auto look = by(c.who, "picture");
    look.employee = s->user;
    look.day = s->day;
    look.screenshot = s->id;
    look.detail = thumb ? "thumb" : "full";
    accounts_.audit(look);
    return a;
}

Answer Console::audit(Context &c)
{
    const auto employees = store_.employees();
    const auto users = accounts_.users();
    std::map<std::int64_t, std::string> names;
    for (const auto &e : employees)
        names[e.id] = employeeLabel(e) + " (" + e.email + ")";
    AuditFilter filter;
    filter.consoleUser = optionalId(c.query, "who");
    // Whom: an employee ("e12") or a console account ("u3").
    std::string whom;
    if (const auto it = c.query.find("whom"); it != c.query.end() && !it->second.empty()) {
        whom = it->second;
        const auto digits = whom.substr(1);
        if ((whom[0] != 'e' && whom[0] != 'u') || digits.empty() || digits.size() > 18
            || digits.find_first_not_of("0123456789") != std::string::npos)
            throw HttpError(400, "The person must be an employee or a console user.");
        (whom[0] == 'e' ? filter.employee : filter.targetUser) = std::stoll(digits);
    }
    const auto &kinds = auditKinds();
    std::map<std::string, std::string> kindLabels;
    for (const auto &k : kinds)
        kindLabels[k.what] = k.label;
    if (const auto it = c.query.find("what"); it != c.query.end() && !it->second.empty()) {
        if (!kindLabels.count(it->second))
            throw HttpError(400, "There is no such kind of entry.");
        filter.what = it->second;
    }
    List rows;
    for (const auto &r : accounts_.auditLog(filter, 1000)) {
        Object o;
        o["id"] = std::to_string(r.id);
        o["at"] = localDateTime(r.at);
        o["viewer"] = r.viewer.empty() ? std::string("nobody signed in") : r.viewer;
        std::string subject;
        if (r.employee) {
            const auto it = names.find(*r.employee);
            subject = it == names.end() ? "#" + std::to_string(*r.employee) : it->second;
        }
        if (!r.targetUser.empty())
            subject += (subject.empty() ? "" : ", ") + std::string("console user ") + r.targetUser;
        o["employee"] = subject.empty() ? std::string("-") : subject;
        const auto label = kindLabels.find(r.what);
        std::string what = label == kindLabels.end() ? r.what : label->second;
        if (r.what == "picture")
            what = (r.detail == "thumb" ? "Thumbnail of screenshot #" : "Full screenshot #")
                   + std::to_string(r.screenshot.value_or(0));
        else if (!r.detail.empty())
            what += ": " + r.detail;
        o["what"] = what;
        o["day"] = r.day;
        rows.push_back(o);
    }
    List who;
    for (const auto &u : users) {
        Object o;
        o["id"] = std::to_string(u.id);
        o["label"] = u.email;
        o["selected"] = filter.consoleUser && *filter.consoleUser == u.id;
        who.push_back(o);
    }
    List whomOptions;
    for (const auto &e : employees) {
        Object o;
        o["value"] = "e" + std::to_string(e.id);
        o["label"] = employeeLabel(e) + " (" + e.email + ")";
        o["selected"] = whom == "e" + std::to_string(e.id);
        whomOptions.push_back(o);
    }
    for (const auto &u : users) {
        Object o;
        o["value"] = "u" + std::to_string(u.id);
        o["label"] = "Console user " + u.email;
        o["selected"] = whom == "u" + std::to_string(u.id);
        whomOptions.push_back(o);
    }
    List whatOptions;
    for (const auto &k : kinds) {
        Object o;
        o["value"] = k.what;
        o["label"] = k.label;
        o["selected"] = filter.what && *filter.what == k.what;
        whatOptions.push_back(o);
    }
    auto d = sessionData(&c.who, "Audit log");
    d.set("rows", rows);
    d.set("whoOptions", who);
    d.set("whomOptions", whomOptions);
    d.set("whatOptions", whatOptions);
    return html(200, renderPage("audit", d));
}

// Employees

Answer Console::employeesPage(Context &c)
{
    List rows;
    for (const auto &e : store_.employees()) {
        Object o;
        o["id"] = std::to_string(e.id);
        o["name"] = employeeLabel(e);
        o["email"] = e.email;
        o["from"] = clockText(e.scheduleFrom);
        o["to"] = clockText(e.scheduleTo);
        o["frequency"] = frequencyJson(e.frequency)["frequency"].dump();
        o["device"] = e.laptopId ? "Bound" : "Not bound";
        o["bound"] = e.laptopId.has_value();
        o["version"] = e.appVersion.value_or("-");
        rows.push_back(o);
    }
    auto d = sessionData(&c.who, "Employees");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("rows", rows);
    return html(200, renderPage("employees", d));
}

Answer Console::employeeSchedule(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    const auto from = parseClockTime(c.form->required("from", 5));
    const auto to = parseClockTime(c.form->required("to", 5));
    if (!from || !to)
        throw HttpError(422, "The schedule times must be written as HH:MM.");
    if (*from >= *to)
        throw HttpError(422, "The schedule must start before it ends.");
    EmployeeChanges changes;
    changes.scheduleFrom = *from;
    changes.scheduleTo = *to;
    if (!store_.updateEmployee(e.id, changes))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "schedule");
    entry.employee = e.id;
    entry.detail = clockText(e.scheduleFrom) + "-" + clockText(e.scheduleTo) + " to " + clockText(*from) + "-"
                   + clockText(*to);
    accounts_.audit(entry);
    return redirect("/employees?done=schedule");
}

Answer Console::employeeFrequency(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    const auto text = c.form->required("minutes", 12);
    double minutes = 0;
    try {
        size_t used = 0;
        minutes = std::stod(text, &used);
        if (used != text.size())
            minutes = 0;
    } catch (const std::exception &) {
        minutes = 0;
    }
    if (!(minutes >= 1 && minutes <= 1440))
        throw HttpError(422, "The frequency must be a number of minutes from 1 to 1440.");
    if (!store_.setFrequency(e.id, minutes))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "frequency");
    entry.employee = e.id;
    entry.detail = frequencyJson(e.frequency)["frequency"].dump() + " to " + frequencyJson(minutes)["frequency"].dump()
                   + " minutes";
    accounts_.audit(entry);
    return redirect("/employees?done=frequency");
}

Answer Console::employeeUniqueId(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    const auto id = newUniqueId();
    if (!store_.setUniqueIdHash(e.id, sha256Hex(id)))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "unique-id");
    entry.employee = e.id;
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " gave employee " + std::to_string(e.id) + " a new unique ID");
    auto d = sessionData(&c.who, "New unique ID");
    d.set("name", employeeLabel(e));
    d.set("email", e.email);
    d.set("uniqueId", id);
    return html(200, renderPage("uniqueid", d));
}

Answer Console::releaseConfirm(Context &c)
{
    const auto e = employeeOr404(store_, idParam(c.query, "user"));
    auto d = sessionData(&c.who, "Release the computer");
    d.set("id", std::to_string(e.id));
    d.set("name", employeeLabel(e));
    d.set("email", e.email);
    return html(200, renderPage("release", d));
}

Answer Console::release(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    if (!store_.releaseDevice(id))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "release");
    entry.employee = id;
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " released the computer of employee " + std::to_string(id));
    return redirect("/employees?done=released");
}

// Console users

Answer Console::usersPage(Context &c)
{
    List rows;
    for (const auto &u : accounts_.users()) {
        Object o;
        o["id"] = std::to_string(u.id);
        o["email"] = u.email;
        o["role"] = roleName(u.role);
        o["state"] = u.active ? "Active" : "Disabled";
        o["editable"] = u.id != c.who.user.id;
        o["toggleValue"] = u.active ? "0" : "1";
        o["toggleLabel"] = u.active ? "Disable" : "Enable";
        List roles;
        for (const auto r : {Role::Viewer, Role::Approver, Role::Admin}) {
            Object ro;
            ro["value"] = roleName(r);
            ro["selected"] = r == u.role;
            roles.push_back(ro);
        }
        o["roles"] = roles;
        rows.push_back(o);
    }
    auto d = sessionData(&c.who, "Console users");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("rows", rows);
    return html(200, renderPage("users", d));
}

Answer Console::userAdd(Context &c)
{
    const auto role = parseRole(c.form->text("role").value_or(""));
    if (!role)
        throw HttpError(422, "The role must be admin, approver or viewer.");
    const auto email = c.form->text("email").value_or("");
    const auto password = c.form->text("password").value_or("");
    const auto id = accounts_.addUser(email, *role, password);
    auto entry = by(c.who, "user-add");
    entry.targetUser = id;
    entry.detail = roleName(*role);
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " added console user " + std::to_string(id));
    return redirect("/users?done=user-added");
}

Answer Console::userDisable(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    const bool active = c.form->text("active").value_or("0") == "1";
    if (id == c.who.user.id)
        throw HttpError(422, "You cannot disable your own account.");
    if (!accounts_.setActive(id, active))
        throw HttpError(404, "There is no such console user.");
    auto entry = by(c.who, "user-active");
    entry.targetUser = id;
    entry.detail = active ? "enabled" : "disabled";
    accounts_.audit(entry);
    return redirect("/users?done=user-changed");
}

Answer Console::userRole(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    const auto role = parseRole(c.form->text("role").value_or(""));
    if (!role)
        throw HttpError(422, "The role must be admin, approver or viewer.");
    if (id == c.who.user.id)
        throw HttpError(422, "You cannot change your own role.");
    if (!accounts_.setRole(id, *role))
        throw HttpError(404, "There is no such console user.");
    auto entry = by(c.who, "user-role");
    entry.targetUser = id;
    entry.detail = roleName(*role);
    accounts_.audit(entry);
    return redirect("/users?done=user-changed");
}

} // namespace presentia::server::console
