// The office console's doors: sign-in, sessions, the CSRF token, the security headers and who
// may use which page, over real HTTPS against the service's console listener.
#include "console_client.h"

#include "console/accounts.h"
#include "console/console.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>

using namespace presentia::server;
using namespace presentia::server::testing;
using namespace std::chrono_literals;

namespace {

// The accounts made by addStaff share this one password, so a refused sign-in comes from the
// address, the account's state or a deliberately altered password.
const QString kPassword = QStringLiteral("correct horse battery");

struct Staff {
    std::int64_t admin = 0, approver = 0, viewer = 0, disabled = 0;
};

// Writes the accounts straight through the running service's own Accounts object, so no console
// page is involved. The console pointer is used unchecked, so the harness must have been built
// with withConsole.
Staff addStaff(ServerHarness &h)
{
    auto &a = h.service().console()->accounts();
    Staff s;
    s.admin = a.addUser("admin@office.example", console::Role::Admin, kPassword.toStdString());
    s.approver = a.addUser("approver@office.example", console::Role::Approver, kPassword.toStdString());
    s.viewer = a.addUser("viewer@office.example", console::Role::Viewer, kPassword.toStdString());
    s.disabled = a.addUser("gone@office.example", console::Role::Admin, kPassword.toStdString());
    // The disabled account is an Admin with the right password. Its inactive state is therefore
    // the one thing that can make its sign-in fail.
    a.setActive(s.disabled, false);
    return s;
}

// Stores a one-day leave directly and returns the id the store gave it. The approval field is left
// at its default, which the tests rely on as "not yet approved", and the creation time comes from
// the harness clock.
std::int64_t pendingLeave(ServerHarness &h, std::int64_t user)
{
    LeaveRow l;
    l.userId = user;
    l.type = AdvanceLeave;
    l.day = l.endDay = "2024-05-06";
    l.reason = "family";
    l.createdAt = h.now();
    return h.store().addLeave(l).id;
}

// Reads the outcome from the store rather than from a page, so a test sees what was really saved.
// An id that is not in the list also gives false.
bool approved(ServerHarness &h, std::int64_t leave)
{
    for (const auto &l : h.store().allLeaves(std::nullopt, false))
        if (l.id == leave)
            return l.isApproved != 0;
    return false;
}

// The sign-in form fetched and posted from a loopback address of choice; the answer's status.
int signInFrom(int port, const char *from, const QByteArray &email, const QByteArray &password)
{
    RawTls form(port, caFile(), from);
    form.send("GET /signin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    static const QRegularExpression re(QStringLiteral("name=\"csrf\" value=\"([0-9a-f]+)\""));
    const auto token = re.match(QString::fromUtf8(form.answer().body)).captured(1).toUtf8();
    if (token.isEmpty())
        return 0;
    const QByteArray body = "csrf=" + token + "&email=" + QUrl::toPercentEncoding(email)
                            + "&password=" + QUrl::toPercentEncoding(password);
    RawTls post(port, caFile(), from);
    post.send("POST /signin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + QByteArray(console::kSignInCookie) + "=" + token
              + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return post.answer().status;
}

} // namespace

class TstConsoleAuth : public QObject {
    Q_OBJECT

private slots:
    void wrongSignInSaysOneThing_data();
    void wrongSignInSaysOneThing();
    void signInSetsAStrictCookieAndSignOutEndsIt();
    void withoutAValidSessionEveryPageSendsToSignIn_data();
    void withoutAValidSessionEveryPageSendsToSignIn();
    void disablingAnAccountEndsItsSessions();
    void signInFormNeedsItsOwnToken();
    void formsWithoutTheSessionTokenAreRefused_data();
    void formsWithoutTheSessionTokenAreRefused();
    void everyAnswerCarriesTheSecurityHeaders_data();
    void everyAnswerCarriesTheSecurityHeaders();
    void rolesDecideThePages_data();
    void rolesDecideThePages();
    void repeatedFailuresSlowSignInsDown_data();
    void repeatedFailuresSlowSignInsDown();
    void aStrangerCannotLockAnAccountOut();
    void aHashOfAnOlderCostIsRenewedAtSignIn();
    void consoleUserAddReadsThePasswordFromStandardInput_data();
    void consoleUserAddReadsThePasswordFromStandardInput();
};

void TstConsoleAuth::wrongSignInSaysOneThing_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    // Differs from the real password by one trailing character, so a comparison that stopped at a
    // prefix would let it in.
    QTest::newRow("wrong password") << "admin@office.example"
                                    << "correct horse battery!";
    QTest::newRow("unknown account") << "nobody@office.example" << kPassword;
    // The password is right here, yet the answer must match that of an unknown address, so the
    // page does not reveal that the account exists.
    QTest::newRow("disabled account") << "gone@office.example" << kPassword;
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("address in other case, wrong password") << "ADMIN@office.example"
                                                           << "x";
}

// A refused sign-in shows the form again with status 200, while a successful one redirects with
// 303. The same sentence is demanded for each row, so the reason for the refusal cannot be read
// from the page.
void TstConsoleAuth::wrongSignInSaysOneThing()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    ServerHarness h(withConsole);
    addStaff(h);
    ConsoleClient browser(h.service().consolePort(), caFile());
    const auto page = browser.signIn(email, password);
    QCOMPARE(page.status, 200);
    QVERIFY(page.text().contains(QStringLiteral("id=\"signin-error\"")));
    QVERIFY(page.text().contains(QStringLiteral("The email or password is wrong.")));
    QVERIFY(!browser.cookies.contains(console::kSessionCookie));
    // Asks the service as well as the cookie jar: a redirect from /today confirms that no session
    // was opened.
    QCOMPARE(browser.get("/today").status, 303);
}

void TstConsoleAuth::signInSetsAStrictCookieAndSignOutEndsIt()
{
    ServerHarness h(withConsole);
    addStaff(h);
    ConsoleClient browser(h.service().consolePort(), caFile());
    // The address is matched whatever its case.
    const auto answer = browser.signIn("Admin@Office.example", kPassword);
    QCOMPARE(answer.status, 303);
    QCOMPARE(answer.header("Location"), QByteArray("/today"));
    // The cookie name is spelled out here, while the lookup below uses the constant. Changing the
    // constant alone would therefore fail this check.
    const auto setCookie = answer.header("Set-Cookie");
    QVERIFY2(setCookie.contains("presentia_console="), setCookie.constData());
    const auto session = std::find_if(answer.cookies.begin(), answer.cookies.end(),
                                      [](const QNetworkCookie &c) { return c.name() == console::kSessionCookie; });
    // QVERIFY leaves the test on failure, so the iterator is not dereferenced below when the
    // cookie is missing.
    QVERIFY(session != answer.cookies.end());
    // HttpOnly hides the cookie from page scripts, Secure keeps it off plain HTTP, and the Strict
    // policy stops browsers from attaching it to requests started by other sites.
    QVERIFY(session->isHttpOnly());
    QVERIFY(session->isSecure());
    QCOMPARE(session->sameSitePolicy(), QNetworkCookie::SameSite::Strict);
    QCOMPARE(session->path(), QStringLiteral("/"));
    // Copied before signing out, so it can be presented again whatever the sign-out does to the
    // client's own cookies.
    const auto oldCookie = browser.cookies[console::kSessionCookie];

    const auto today = browser.get("/today");
    QCOMPARE(today.status, 200);
    QVERIFY(today.text().contains("admin@office.example (admin)"));

    const auto out = browser.post("/signout", {{"csrf", today.csrf()}});
    QCOMPARE(out.status, 303);
    QCOMPARE(out.header("Location"), QByteArray("/signin"));
    // The old cookie, sent again by someone who kept it, opens nothing.
    browser.cookies[console::kSessionCookie] = oldCookie;
    // A redirect here means the session ended in the service itself and was not merely forgotten
    // by the browser.
    QCOMPARE(browser.get("/today").status, 303);
}

void TstConsoleAuth::withoutAValidSessionEveryPageSendsToSignIn_data()
{
    QTest::addColumn<QString>("cookie"); // "" none, "signed-in" a real one
    QTest::addColumn<int>("hoursLater");
    QTest::addColumn<QString>("path");
    QTest::newRow("no cookie") << "" << 0 << "/today";
    QTest::newRow("forged token") << QString(64, 'a') << 0 << "/month";
    QTest::newRow("malformed token") << "<script>" << 0 << "/leaves";
    // The session is genuine, and the harness clock is then moved 13 hours ahead of the sign-in.
    QTest::newRow("expired session") << "signed-in" << 13 << "/today";
    // No picture is stored in this test, so a redirect, rather than an answer about a missing
    // picture, shows that the session is checked first.
    QTest::newRow("picture route") << QString(64, 'b') << 0 << "/screenshot?id=1";
}

void TstConsoleAuth::withoutAValidSessionEveryPageSendsToSignIn()
{
    QFETCH(QString, cookie);
    QFETCH(int, hoursLater);
    QFETCH(QString, path);
    ServerHarness h(withConsole);
    addStaff(h);
    ConsoleClient browser(h.service().consolePort(), caFile());
    if (cookie == "signed-in") {
        QCOMPARE(browser.signIn("admin@office.example", kPassword).status, 303);
        // Proves that the page opens with this session before the clock moves, so the redirect
        // afterwards can be put down to the elapsed time.
        QCOMPARE(browser.get(path).status, 200);
    } else if (!cookie.isEmpty()) {
        browser.cookies[console::kSessionCookie] = cookie.toUtf8();
    }
    // Moves the service's clock instead of waiting. Rows with 0 hours leave the time as it was.
    h.setNow(h.now() + std::chrono::hours{hoursLater});
    const auto page = browser.get(path);
    QCOMPARE(page.status, 303);
    QCOMPARE(page.header("Location"), QByteArray("/signin"));
    // The sign-in page must itself open without a session, or a browser would be redirected in
    // circles. A stale or forged cookie is still in the jar for the rows that set one.
    const auto signin = browser.get("/signin");
    QCOMPARE(signin.status, 200);
    QVERIFY(signin.text().contains("id=\"signin-form\""));
}

// Two clients hold separate cookies, so the admin can switch the viewer off while the viewer's
// session is open. The viewer's page is fetched before and after with the same cookie, and the
// change must take effect on the very next request.
void TstConsoleAuth::disablingAnAccountEndsItsSessions()
{
    ServerHarness h(withConsole);
    const auto staff = addStaff(h);
    ConsoleClient admin(h.service().consolePort(), caFile());
    ConsoleClient viewer(h.service().consolePort(), caFile());
    QCOMPARE(admin.signIn("admin@office.example", kPassword).status, 303);
    QCOMPARE(viewer.signIn("viewer@office.example", kPassword).status, 303);
    QCOMPARE(viewer.get("/today").status, 200);
    const auto users = admin.get("/users");
    const auto done = admin.post("/users/disable",
                                 {{"csrf", users.csrf()}, {"user", QString::number(staff.viewer)}, {"active", "0"}});
    QCOMPARE(done.status, 303);
    QCOMPARE(viewer.get("/today").status, 303);
    // Status 200 is the sign-in form shown again, so the right password no longer opens a new
    // session either.
    QCOMPARE(viewer.signIn("viewer@office.example", kPassword).status, 200);
    QVERIFY(admin.get("/users").testId(QStringLiteral("user-state-%1").arg(staff.viewer)) == "Disabled");
}

void TstConsoleAuth::signInFormNeedsItsOwnToken()
{
    ServerHarness h(withConsole);
    addStaff(h);
    ConsoleClient browser(h.service().consolePort(), caFile());
    // A form posted from another site carries neither the form's cookie nor its token.
    const auto page = browser.post("/signin", {{"email", "admin@office.example"}, {"password", kPassword}});
    // The email and password are correct, so the refusal can come only from the missing form token
    // and cookie.
    QCOMPARE(page.status, 403);
    QVERIFY(!browser.cookies.contains(console::kSessionCookie));
}

void TstConsoleAuth::formsWithoutTheSessionTokenAreRefused_data()
{
    QTest::addColumn<QString>("token"); // "none", "wrong", "other" (another session's)
    QTest::newRow("no token") << "none";
    QTest::newRow("wrong token") << "wrong";
    QTest::newRow("another session's token") << "other";
}

void TstConsoleAuth::formsWithoutTheSessionTokenAreRefused()
{
    QFETCH(QString, token);
    ServerHarness h(withConsole);
    const auto staff = addStaff(h);
    const auto employee = h.addEmployee({}, "");
    h.store().setTeam(employee.id, "", staff.approver);
    const auto leave = pendingLeave(h, employee.id);
    ConsoleClient browser(h.service().consolePort(), caFile());
    ConsoleClient other(h.service().consolePort(), caFile());
    QCOMPARE(browser.signIn("approver@office.example", kPassword).status, 303);
    QCOMPARE(other.signIn("admin@office.example", kPassword).status, 303);
    Fields fields{{"leave", QString::number(leave)}};
    if (token == "wrong")
        fields.append({"csrf", QString(64, '0')});
    if (token == "other")
        fields.append({"csrf", other.get("/leaves").csrf()});
    const auto page = browser.post("/leaves/approve", fields);
    QCOMPARE(page.status, 403);
    QVERIFY(!approved(h, leave));
    // With its own token the same form goes through.
    const auto ok = browser.post("/leaves/approve",
                                 {{"leave", QString::number(leave)}, {"csrf", browser.get("/leaves").csrf()}});
    QCOMPARE(ok.status, 303);
    QVERIFY(approved(h, leave));
}

void TstConsoleAuth::everyAnswerCarriesTheSecurityHeaders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("sign-in page") << QByteArray("GET") << "/signin" << QByteArray() << 200;
    QTest::newRow("page") << QByteArray("GET") << "/today" << QByteArray() << 200;
    QTest::newRow("style sheet") << QByteArray("GET") << "/static/console.css" << QByteArray() << 200;
    QTest::newRow("unknown page") << QByteArray("GET") << "/nothing-here" << QByteArray() << 404;
    // The body is 65536 bytes and holds no form token. Expecting 413 instead of 403 means that the
    // size is judged before the token.
    QTest::newRow("oversized form") << QByteArray("POST") << "/users/add" << QByteArray(64 * 1024, 'a') << 413;
}

void TstConsoleAuth::everyAnswerCarriesTheSecurityHeaders()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    ServerHarness h(withConsole);
    addStaff(h);
    ConsoleClient browser(h.service().consolePort(), caFile());
    // Signing in first lets /today answer 200 instead of redirecting, and lets the oversized form
    // come from an account that may add users.
    QCOMPARE(browser.signIn("admin@office.example", kPassword).status, 303);
    const auto page = browser.send(method, path, body,
                                   body.isEmpty() ? QByteArray() : "application/x-www-form-urlencoded");
    QCOMPARE(page.status, status);
    const auto csp = page.header("Content-Security-Policy");
    QVERIFY2(csp.contains("script-src 'self'"), csp.constData());
    QVERIFY(csp.contains("frame-ancestors 'none'"));
    // Searches the whole policy, so inline styles may not be allowed by it either.
    QVERIFY(!csp.contains("unsafe-inline"));
    QCOMPARE(page.header("X-Content-Type-Options"), QByteArray("nosniff"));
    // No inline script anywhere in what the console renders.
    QVERIFY(!page.text().contains("<script>"));
}

void TstConsoleAuth::rolesDecideThePages_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    const QList<std::tuple<QString, QByteArray, QString, int, int, int>> table = {
        // path, viewer, approver, admin
        {"", "GET", "/today", 200, 200, 200},
        {"", "GET", "/month", 200, 200, 200},
        {"", "GET", "/month.csv", 200, 200, 200},
        {"", "GET", "/month.xlsx", 200, 200, 200},
        // Allowed, then refused for the month the form lacks.
        {"", "POST", "/month/close", 403, 403, 422},
        {"", "POST", "/month/reopen", 403, 403, 422},
        {"", "POST", "/day/correct", 403, 422, 422},
        {"", "GET", "/leaves", 200, 200, 200},
        {"", "POST", "/leaves/approve", 403, 303, 303},
        {"", "POST", "/leaves/approve-many", 403, 422, 422},
        {"", "POST", "/leaves/undo", 403, 422, 422},
        {"", "GET", "/leaves/categories", 200, 200, 200},
        {"", "POST", "/leaves/categories/add", 403, 403, 422},
        {"", "POST", "/leaves/categories/employee", 403, 403, 422},
        {"", "GET", "/screenshots", 403, 200, 200},
        {"", "GET", "/audit", 403, 403, 200},
        {"", "GET", "/employees", 403, 403, 200},
        {"", "GET", "/employees/edit?user=1", 403, 403, 200},
        {"", "POST", "/employees/active", 403, 403, 303},
        {"", "POST", "/employees/mail", 403, 403, 303},
        {"", "GET", "/account", 200, 200, 200},
        {"", "POST", "/employees/release", 403, 403, 303},
        {"", "POST", "/employees/frequency", 403, 403, 303},
        {"", "GET", "/users", 403, 403, 200},
        {"", "POST", "/users/role", 403, 403, 303},
    };
    for (const auto &[unused, method, path, viewer, approver, admin] : table) {
        QTest::newRow(qPrintable("viewer " + method + " " + path)) << "viewer" << method << path << viewer;
        QTest::newRow(qPrintable("approver " + method + " " + path)) << "approver" << method << path << approver;
        QTest::newRow(qPrintable("admin " + method + " " + path)) << "admin" << method << path << admin;
    }
}

void TstConsoleAuth::rolesDecideThePages()
{
    QFETCH(QString, role);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    ServerHarness h(withConsole);
    const auto staff = addStaff(h);
    const auto employee = h.addEmployee({}, "laptop-7");
    // In the approver's team: whom a role may see is another table's matter.
    h.store().setTeam(employee.id, "", staff.approver);
    const auto leave = pendingLeave(h, employee.id);
    ConsoleClient browser(h.service().consolePort(), caFile());
    QCOMPARE(browser.signIn(role + "@office.example", kPassword).status, 303);
    ConsolePage page;
    if (method == "GET") {
        page = browser.get(path);
    } else {
        const auto csrf = browser.get("/today").csrf();
        page = browser.post(path, {{"csrf", csrf},
                                   {"leave", QString::number(leave)},
                                   {"user", QString::number(path.startsWith("/users") ? staff.viewer : employee.id)},
                                   {"minutes", "5"},
                                   {"role", "approver"}});
    }
    QCOMPARE(page.status, status);
    if (status == 403) {
        // Refused means untouched.
        QVERIFY(!approved(h, leave));
        QVERIFY(h.store().employee(employee.id)->laptopId.has_value());
        QCOMPARE(h.store().employee(employee.id)->frequency, 10.0);
        QVERIFY(h.store().employee(employee.id)->active);
        QVERIFY(h.store().employee(employee.id)->mailDecisions);
        QCOMPARE(h.service().console()->accounts().user(staff.viewer)->role, console::Role::Viewer);
    }
}

void TstConsoleAuth::repeatedFailuresSlowSignInsDown_data()
{
    QTest::addColumn<bool>("perAccount");
    QTest::newRow("one account guessed at") << true;
    QTest::newRow("many accounts guessed at from one address") << false;
}

// One limit is set to 3 and the other to 100, so just one of them can be reached in a row. With
// perAccount the three failures hit one account; without it they are spread over x0, x1 and x2,
// which have one failure each but share an address.
void TstConsoleAuth::repeatedFailuresSlowSignInsDown()
{
    QFETCH(bool, perAccount);
    ServerHarness h([&](ServiceOptions &o) {
        // Runs first so that the limits set below are the ones that remain.
        withConsole(o);
        o.console.signIn.freePerId = perAccount ? 3 : 100;
        o.console.signIn.freePerAddress = perAccount ? 100 : 3;
        o.console.signIn.firstDelay = std::chrono::minutes{10};
    });
    addStaff(h);
    ConsoleClient attacker(h.service().consolePort(), caFile());
    // Three free failures...
    for (int i = 0; i < 3; ++i) {
        const auto account = perAccount ? QStringLiteral("admin@office.example")
                                        : QStringLiteral("x%1@office.example").arg(i);
        QCOMPARE(attacker.signIn(account, "guess " + QString::number(i)).status, 200);
    }
    // ...then even the right password waits, without telling whether it was right.
    const auto waiting = attacker.signIn("admin@office.example", kPassword);
    // In the address row the admin account has had no failures of its own, yet it is held back
    // because the requests come from the same address.
    QCOMPARE(waiting.status, 429);
    QVERIFY(waiting.text().contains("Too many failed sign-ins"));
    QVERIFY(!attacker.cookies.contains(console::kSessionCookie));
    // Another account is held back only when the address is.
    QCOMPARE(attacker.signIn("viewer@office.example", kPassword).status, perAccount ? 303 : 429);
}

void TstConsoleAuth::aStrangerCannotLockAnAccountOut()
{
    LimiterClock clock;
    ServerHarness h([&](ServiceOptions &o) {
        withConsole(o);
        o.console.signIn.now = clock.source();
    });
    addStaff(h);
    const int port = h.service().consolePort();
    // What an owner may be kept waiting by a stranger's guesses.
    constexpr auto ownerWait = 30s;
    // A stranger guesses at the admin's password from one address, waiting out each hold of the
    // account, until the address is held back for longer than that.
    int wrong = 0;
    bool addressHeld = false;
    for (int i = 0; i < 60 && !addressHeld; ++i) {
        int status = signInFrom(port, "127.0.0.2", "admin@office.example", "guess");
        if (status == 429) {
            clock.advance(ownerWait);
            status = signInFrom(port, "127.0.0.2", "admin@office.example", "guess");
            addressHeld = status == 429;
        }
        if (!addressHeld) {
            QCOMPARE(status, 200);
            ++wrong;
        }
    }
    QVERIFY(addressHeld);
    QVERIFY2(wrong >= 20, QByteArray::number(wrong));
    // That address stays held back, whatever account it tries...
    QCOMPARE(signInFrom(port, "127.0.0.2", "viewer@office.example", kPassword.toUtf8()), 429);
    // ...while the owner, from elsewhere, waits no longer than the account's short hold.
    ConsoleClient owner(port, caFile());
    auto page = owner.signIn("admin@office.example", kPassword);
    if (page.status == 429) {
        clock.advance(ownerWait);
        page = owner.signIn("admin@office.example", kPassword);
    }
    QCOMPARE(page.status, 303);
}

void TstConsoleAuth::aHashOfAnOlderCostIsRenewedAtSignIn()
{
    // The service hashes with two passes over 16384 bytes, while the second Accounts object below
    // uses one pass over 8192. Both work on the same store, so the service meets a hash cheaper
    // than its own setting.
    ServerHarness h([](ServiceOptions &o) {
        withConsole(o);
        o.console.passwordCost = {2, 16384};
    });
    console::Accounts cheaper(h.store(), {1, 8192}, [&] { return h.now(); });
    cheaper.addUser("old@office.example", console::Role::Viewer, kPassword.toStdString());
    // Reads the column afresh on each call, so it can be used before and after the sign-in. A
    // missing row gives an empty string, which fails the prefix checks.
    auto storedHash = [&] {
        return h.store().transact([](sql::Connection &db) {
            auto st = db.prepare("SELECT password_hash FROM console_users WHERE email = ?");
            st.bind(1, "old@office.example");
            return st.step() ? st.text(0) : std::string();
        });
    };
    // The encoded hash states memory in KiB, so 8192 bytes appears as m=8 and 16384 as m=16, with
    // t as the number of passes. Comparing the position with 0 requires the text at the very
    // start.
    QVERIFY2(storedHash().find("$argon2id$v=19$m=8,t=1,") == 0, storedHash().c_str());
    ConsoleClient browser(h.service().consolePort(), caFile());
    // Sign-in is the moment when the plain password is at hand, which a new hash needs, since the
    // old one cannot be turned back into it.
    QCOMPARE(browser.signIn("old@office.example", kPassword).status, 303);
    QVERIFY2(storedHash().find("$argon2id$v=19$m=16,t=2,") == 0, storedHash().c_str());
    // The renewed hash still takes the same password.
    ConsoleClient again(h.service().consolePort(), caFile());
    QCOMPARE(again.signIn("old@office.example", kPassword).status, 303);
}

void TstConsoleAuth::consoleUserAddReadsThePasswordFromStandardInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("stdinText");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("approver") << QStringList{"--email", "hr@office.example", "--role", "approver"}
                              << QByteArray("long enough secret\n") << 0;
    QTest::newRow("unknown role") << QStringList{"--email", "hr@office.example", "--role", "root"}
                                  << QByteArray("long enough secret\n") << 2;
    QTest::newRow("short password") << QStringList{"--email", "hr@office.example", "--role", "viewer"}
                                    << QByteArray("short\n") << 2;
    QTest::newRow("nothing on standard input")
        << QStringList{"--email", "hr@office.example", "--role", "viewer"} << QByteArray() << 2;
}

// Runs the real server program on an empty data folder, then opens the same database from the test
// to see what the command left behind. The password travels through standard input and is not
// among the arguments.
void TstConsoleAuth::consoleUserAddReadsThePasswordFromStandardInput()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, stdinText);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QProcess p;
    p.start(PRESENTIA_SERVER_BIN, QStringList{"console-user-add", "--data", dir.path()} + args);
    QVERIFY(p.waitForStarted());
    p.write(stdinText);
    // Ends the child's input once the written bytes have gone out. Without it, a command given
    // nothing to read could wait for input until the timeout.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), exitCode);
    // The password never appears in what the command prints.
    QVERIFY(!p.readAllStandardOutput().contains("secret"));
    Store store(databasePath(dir.path().toStdString()));
    console::Accounts accounts(store, {}, systemNow);
    // The password is checked without the newline that was sent, so the command must have dropped
    // the line ending before hashing.
    const auto user = accounts.checkPassword("hr@office.example", "long enough secret");
    // Ties the account to the exit code in both directions: success must leave a working account,
    // and a refusal with code 2 must leave none that accepts this password.
    QCOMPARE(user.has_value(), exitCode == 0);
    if (user)
        QCOMPARE(user->role, console::Role::Approver);
}

// Creates a QCoreApplication, which gives the network classes an event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TstConsoleAuth)
#include "tst_console_auth.moc"
