#include "console/console.h"

#include "console/page_support.h"
#include "console/templates.h"
#include "holiday_import.h"
#include "crypto.h"
#include "log.h"
#include "route_support.h"

#include <algorithm>

namespace presentia::server::console {

using namespace std::chrono_literals;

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
        {"GET", "/month.xlsx", kStaff},
        {"POST", "/month/close", kAdmins},
        {"POST", "/month/reopen", kAdmins},
        {"GET", "/day", kStaff},
        {"POST", "/day/correct", kApproversAndAdmins},
        {"GET", "/leaves", kStaff},
        {"GET", "/leaves.csv", kStaff},
        {"POST", "/leaves/approve", kApproversAndAdmins},
        {"POST", "/leaves/decline", kApproversAndAdmins},
        {"POST", "/leaves/approve-many", kApproversAndAdmins},
        {"POST", "/leaves/undo", kApproversAndAdmins},
        {"GET", "/leaves/categories", kStaff},
        {"POST", "/leaves/categories/add", kAdmins},
        {"POST", "/leaves/categories/allowance", kAdmins},
        {"POST", "/leaves/categories/employee", kAdmins},
        {"GET", "/screenshots", kApproversAndAdmins},
        {"GET", "/screenshot", kApproversAndAdmins},
        {"GET", "/audit", kAdmins},
        {"GET", "/employees", kAdmins},
        {"POST", "/employees/schedule", kAdmins},
        {"GET", "/employees/week", kAdmins},
        {"POST", "/employees/week", kAdmins},
        {"POST", "/employees/frequency", kAdmins},
        {"POST", "/employees/unique-id", kAdmins},
        {"GET", "/employees/release", kAdmins},
        {"POST", "/employees/release", kAdmins},
        {"GET", "/holidays", kAdmins},
        {"POST", "/holidays/week", kAdmins},
        {"POST", "/holidays/add", kAdmins},
        {"POST", "/holidays/remove", kAdmins},
        {"POST", "/holidays/import", kAdmins},
        {"POST", "/employees/add", kAdmins},
        {"GET", "/employees/edit", kAdmins},
        {"POST", "/employees/edit", kAdmins},
        {"POST", "/employees/active", kAdmins},
        {"POST", "/employees/mail", kAdmins},
        {"GET", "/account", kStaff},
        {"POST", "/account/mail", kStaff},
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

void Console::add(const char *method, const char *path, Handler handler, size_t maxBodyBytes)
{
    const auto &table = pages();
    const auto it = std::find_if(table.begin(), table.end(), [&](const Page &p) {
        return std::string_view(p.method) == method && std::string_view(p.path) == path;
    });
    if (it == table.end() || it->roles == 0)
        throw std::logic_error(std::string("console route without roles: ") + path);
    const Page page = *it;
    router_.add(
        method, path,
        {.maxBody = std::string_view(method) == "POST" ? maxBodyBytes : 0,
         .action = [this, page, handler = std::move(handler)](const Request &req) { return run(req, page, handler); }});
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
    router_.add("GET", "/", {.action = [](const Request &) { return redirect("/today"); }});
    router_.add("GET", "/signin", {.action = [this](const Request &req) { return signInPage(req, 200, {}); }});
    router_.add("POST", "/signin", {.maxBody = kConsoleFormBytes, .action = [this](const Request &req) {
                                        try {
                                            return signIn(req);
                                        } catch (const HttpError &e) {
                                            return signInPage(req, e.status() == 401 ? 400 : e.status(), e.what());
                                        }
                                    }});
    router_.add("GET", "/static/console.css",
                {.action = [](const Request &) { return file("text/css; charset=utf-8", kStyleSheet); }});
    router_.add("GET", "/static/today.js",
                {.action = [](const Request &) { return file("text/javascript; charset=utf-8", kTodayScript); }});
    add("POST", "/signout", [this](Context &c) { return signOut(c); });
    add("GET", "/today", [this](Context &c) { return today(c); });
    add("GET", "/month", [this](Context &c) { return month(c, MonthAs::Page); });
    add("GET", "/month.csv", [this](Context &c) { return month(c, MonthAs::Csv); });
    add("GET", "/month.xlsx", [this](Context &c) { return month(c, MonthAs::Xlsx); });
    add("POST", "/month/close", [this](Context &c) { return closeMonth(c); });
    add("POST", "/month/reopen", [this](Context &c) { return reopenMonth(c); });
    add("GET", "/day", [this](Context &c) { return day(c); });
    add("POST", "/day/correct", [this](Context &c) { return correct(c); });
    add("GET", "/leaves", [this](Context &c) { return leaves(c, false); });
    add("GET", "/leaves.csv", [this](Context &c) { return leaves(c, true); });
    add("POST", "/leaves/approve", [this](Context &c) { return approve(c); });
    add("POST", "/leaves/decline", [this](Context &c) { return decline(c); });
    add("POST", "/leaves/approve-many", [this](Context &c) { return approveMany(c); });
    add("POST", "/leaves/undo", [this](Context &c) { return undoApproval(c); });
    add("GET", "/leaves/categories", [this](Context &c) { return leaveCategoriesPage(c); });
    add("POST", "/leaves/categories/add", [this](Context &c) { return leaveCategoryAdd(c); });
    add("POST", "/leaves/categories/allowance", [this](Context &c) { return leaveCategoryAllowance(c); });
    add("POST", "/leaves/categories/employee", [this](Context &c) { return employeeLeaveTerms(c); });
    add("GET", "/screenshots", [this](Context &c) { return screenshotsPage(c); });
    add("GET", "/screenshot", [this](Context &c) { return picture(c); });
    add("GET", "/audit", [this](Context &c) { return audit(c); });
    add("GET", "/employees", [this](Context &c) { return employeesPage(c); });
    add("POST", "/employees/schedule", [this](Context &c) { return employeeSchedule(c); });
    add("POST", "/employees/frequency", [this](Context &c) { return employeeFrequency(c); });
    add("GET", "/employees/week", [this](Context &c) { return employeeWeek(c); });
    add("POST", "/employees/week", [this](Context &c) { return employeeWeekSave(c); });
    add("GET", "/holidays", [this](Context &c) { return holidaysPage(c); });
    add("POST", "/holidays/week", [this](Context &c) { return holidaysWeek(c); });
    add("POST", "/holidays/add", [this](Context &c) { return holidayAdd(c); });
    add("POST", "/holidays/remove", [this](Context &c) { return holidayRemove(c); });
    // An iCalendar file is larger than the other forms.
    add(
        "POST", "/holidays/import", [this](Context &c) { return holidaysImport(c); }, kMaxIcsBytes + 64 * 1024);
    add("POST", "/employees/unique-id", [this](Context &c) { return employeeUniqueId(c); });
    add("GET", "/employees/release", [this](Context &c) { return releaseConfirm(c); });
    add("POST", "/employees/release", [this](Context &c) { return release(c); });
    add("POST", "/employees/add", [this](Context &c) { return employeeAdd(c); });
    add("GET", "/employees/edit", [this](Context &c) { return employeeEditPage(c); });
    add("POST", "/employees/edit", [this](Context &c) { return employeeEdit(c); });
    add("POST", "/employees/active", [this](Context &c) { return employeeActive(c); });
    add("POST", "/employees/mail", [this](Context &c) { return employeeMail(c); });
    add("GET", "/account", [this](Context &c) { return accountPage(c); });
    add("POST", "/account/mail", [this](Context &c) { return accountMail(c); });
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

} // namespace presentia::server::console
