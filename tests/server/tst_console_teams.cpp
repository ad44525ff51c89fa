// Teams in the office console: an account that is not an admin sees and decides only for the
// employees it manages, on every page and action; employees are added, renamed, moved and
// deactivated in the console, and a deactivated one no longer signs in but keeps their history.
#include "console_client.h"
#include "pg_cluster.h"

#include "console/accounts.h"
#include "console/console.h"
#include "crypto.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

struct Office {
    ServerHarness h;
    std::map<QString, std::int64_t> staff; // role name: console account
    explicit Office(std::function<void(ServiceOptions &)> adjust = withConsole) : h(std::move(adjust))
    {
        auto &a = h.service().console()->accounts();
        staff["admin"] = a.addUser("admin@office.example", console::Role::Admin, kPassword.toStdString());
        staff["approver"] = a.addUser("approver@office.example", console::Role::Approver, kPassword.toStdString());
        staff["viewer"] = a.addUser("viewer@office.example", console::Role::Viewer, kPassword.toStdString());
        staff["other approver"] = a.addUser("other@office.example", console::Role::Approver, kPassword.toStdString());
    }
    std::unique_ptr<ConsoleClient> as(const QString &role)
    {
        auto c = std::make_unique<ConsoleClient>(h.service().consolePort(), caFile());
        const auto email = role == "other approver" ? QStringLiteral("other@office.example") : role + "@office.example";
        if (c->signIn(email, kPassword).status != 303)
            qFatal("cannot sign in");
        return c;
    }
    std::int64_t pendingLeave(std::int64_t user, const std::string &day)
    {
        LeaveRow l;
        l.userId = user;
        l.type = AdvanceLeave;
        l.day = l.endDay = day;
        l.reason = "leave of " + std::to_string(user);
        l.createdAt = h.now();
        return h.store().addLeave(l).id;
    }
    std::int64_t screenshot(std::int64_t user)
    {
        ScreenshotRow r;
        r.userId = user;
        r.day = "2024-05-02";
        r.token = randomHex(16);
        r.file = "screenshots/" + r.token + ".png";
        r.originalName = "shot.png";
        r.bytes = 256;
        r.contentType = "image/png";
        r.receivedAt = h.now();
        QDir().mkpath(h.dataDir() + "/screenshots");
        QFile out(h.dataDir() + "/" + QString::fromStdString(r.file));
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write a screenshot");
        out.write(pngBytes(256));
        h.store().addScreenshots({r});
        return h.store().screenshots(user).front().id;
    }
};

// The engines the store runs on; PostgreSQL rows are skipped where it is not installed.
void engines()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

std::function<void(ServiceOptions &)> onEngine(const QString &engine)
{
    if (engine == "sqlite")
        return withConsole;
    std::string why;
    auto *cluster = PgCluster::shared(&why);
    if (!cluster)
        return {};
    const auto url = cluster->createDatabase();
    return [url](ServiceOptions &o) {
        withConsole(o);
        o.database = url;
    };
}

} // namespace

class TstConsoleTeams : public QObject {
    Q_OBJECT

private slots:
    void teamsDecideWhatEachAccountSees_data();
    void teamsDecideWhatEachAccountSees();
    void employeesAreAddedRenamedAndMoved_data() { engines(); }
    void employeesAreAddedRenamedAndMoved();
    void aDeactivatedEmployeeCannotSignInButKeepsTheirHistory_data() { engines(); }
    void aDeactivatedEmployeeCannotSignInButKeepsTheirHistory();
    void wrongEmployeeFormsChangeNothing_data();
    void wrongEmployeeFormsChangeNothing();
    void everyoneSwitchesTheirOwnMailAndAnAdminAnEmployees();
};

void TstConsoleTeams::teamsDecideWhatEachAccountSees_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("expected");
    // What a route gives for the employee: for a list, 1 when the employee is in it and 0 when
    // not; for a page of theirs or an action, the status. Teams: "own" (managed by the signed-in
    // account), "other" (by another account), "none" (no manager).
    const QList<std::tuple<QString, QList<int>>> routes = {
        // route: viewer own, other, none; approver own, other, none; admin own, other, none
        {"today", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"month", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"month.csv", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"day", {200, 404, 404, 200, 404, 404, 200, 200, 200}},
        {"leaves", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"leaves of one employee", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"leaves.csv", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"employee choice on leaves", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"approve", {403, 403, 403, 303, 404, 404, 303, 303, 303}},
        {"decline", {403, 403, 403, 303, 404, 404, 303, 303, 303}},
        {"approve several", {403, 403, 403, 303, 404, 404, 303, 303, 303}},
        {"correct a day", {403, 403, 403, 303, 404, 404, 303, 303, 303}},
        {"balances", {1, 0, 0, 1, 0, 0, 1, 1, 1}},
        {"screenshots", {403, 403, 403, 200, 404, 404, 200, 200, 200}},
        {"screenshot", {403, 403, 403, 200, 404, 404, 200, 200, 200}},
        {"employee choice on screenshots", {403, 403, 403, 1, 0, 0, 1, 1, 1}},
    };
    const QStringList roles = {"viewer", "approver", "admin"};
    const QStringList teams = {"own", "other", "none"};
    for (const auto &[route, expected] : routes)
        for (int r = 0; r < 3; ++r)
            for (int t = 0; t < 3; ++t)
                QTest::addRow("%s, %s team, %s", qPrintable(roles[r]), qPrintable(teams[t]), qPrintable(route))
                    << roles[r] << teams[t] << route << expected[r * 3 + t];
}

void TstConsoleTeams::teamsDecideWhatEachAccountSees()
{
    QFETCH(QString, role);
    QFETCH(QString, team);
    QFETCH(QString, route);
    QFETCH(int, expected);
    Office o;
    o.h.setCompanyNow("2024-05-02T12:00");
    // One employee in the team asked about, and one in every other, so a list is never empty.
    std::map<QString, std::int64_t> ids;
    for (const auto &t : {"own", "other", "none"}) {
        Employee e;
        e.name = std::string("Member of ") + t;
        e.email = std::string(t) + "-member@example.com";
        ids[t] = o.h.store().addEmployee(e, sha256Hex(newUniqueId()), o.h.now());
    }
    o.h.store().setTeam(ids["own"], "Sales", o.staff[role]);
    o.h.store().setTeam(ids["other"], "Sales", o.staff["other approver"]);
    const auto id = ids[team];
    const auto leave = o.pendingLeave(id, "2024-05-06");
    const auto shot = o.screenshot(id);
    auto client = o.as(role);
    const auto email = QString::fromStdString(o.h.store().employee(id)->email);
    const auto csrf = client->get("/account").csrf();

    int got = -1;
    auto listed = [&](const QString &path, const QString &testId) {
        const auto page = client->get(path);
        QCOMPARE(page.status, 200);
        got = page.testId(testId) != "<missing>" ? 1 : 0;
    };
    auto contains = [&](const QString &path, const QString &text) {
        const auto page = client->get(path);
        if (page.status != 200)
            got = page.status;
        else
            got = page.text().contains(text) ? 1 : 0;
    };
    if (route == "today")
        listed("/today", QStringLiteral("today-state-%1").arg(id));
    else if (route == "month")
        listed("/month?month=2024-05", QStringLiteral("month-row-%1").arg(id));
    else if (route == "month.csv")
        contains("/month.csv?month=2024-05", email);
    else if (route == "day")
        got = client->get(QStringLiteral("/day?user=%1&day=2024-05-02").arg(id)).status;
    else if (route == "leaves")
        listed("/leaves", QStringLiteral("pending-reason-%1").arg(leave));
    else if (route == "leaves of one employee")
        listed(QStringLiteral("/leaves?user=%1").arg(id), QStringLiteral("pending-reason-%1").arg(leave));
    else if (route == "leaves.csv")
        contains("/leaves.csv", QStringLiteral("leave of %1").arg(id));
    else if (route == "employee choice on leaves")
        contains("/leaves", QStringLiteral("<option value=\"%1\"").arg(id));
    else if (route == "approve")
        got = client->post("/leaves/approve", {{"csrf", csrf}, {"leave", QString::number(leave)}}).status;
    else if (route == "decline")
        got = client->post("/leaves/decline", {{"csrf", csrf}, {"leave", QString::number(leave)}, {"note", "No"}})
                  .status;
    else if (route == "approve several")
        got = client->post("/leaves/approve-many", {{"csrf", csrf}, {QStringLiteral("leave.%1").arg(leave), "1"}})
                  .status;
    else if (route == "correct a day")
        got = client
                  ->post("/day/correct", {{"csrf", csrf},
                                          {"user", QString::number(id)},
                                          {"day", "2024-05-01"},
                                          {"in", "09:00"},
                                          {"out", "17:00"},
                                          {"reason", "Forgot to office in"}})
                  .status;
    else if (route == "balances")
        listed("/leaves/categories", QStringLiteral("default-category-%1").arg(id));
    else if (route == "screenshots")
        got = client->get(QStringLiteral("/screenshots?user=%1&day=2024-05-02").arg(id)).status;
    else if (route == "screenshot")
        got = client->get(QStringLiteral("/screenshot?id=%1").arg(shot)).status;
    else if (route == "employee choice on screenshots")
        contains("/screenshots?day=2024-05-02", QStringLiteral("<option value=\"%1\"").arg(id));
    QCOMPARE(got, expected);
    // A refused decision leaves the request pending.
    if (route == "correct a day")
        QCOMPARE(o.h.store().allAttendance(id).size(), size_t(expected == 303 ? 1 : 0));
    if (route == "approve" || route == "decline" || route == "approve several") {
        const auto stored = o.h.store().allLeaves(id, false).front();
        QCOMPARE(stored.isApproved != 0 || stored.declined(), expected == 303);
    }
}

void TstConsoleTeams::employeesAreAddedRenamedAndMoved()
{
    QFETCH(QString, engine);
    const auto adjust = onEngine(engine);
    if (!adjust)
        QSKIP("PostgreSQL 15 is not installed");
    Office o(adjust);
    auto admin = o.as("admin");
    auto approver = o.as("approver");
    const auto csrf = admin->get("/employees").csrf();

    // Added with a team: the unique ID is shown once and signs the desktop client in.
    const auto added = admin->post("/employees/add", {{"csrf", csrf},
                                                      {"name", "  Sana Iqbal "},
                                                      {"email", "Sana@Example.com"},
                                                      {"department", "Sales"},
                                                      {"manager", QString::number(o.staff["approver"])}});
    QCOMPARE(added.status, 200);
    const QRegularExpression re(QStringLiteral("id=\"new-unique-id\">([A-Z0-9-]+)<"));
    const auto uniqueId = re.match(added.text()).captured(1);
    QVERIFY2(!uniqueId.isEmpty(), qPrintable(added.text()));
    QVERIFY(!o.h.signIn(uniqueId.toStdString(), "laptop-1").isEmpty());
    const auto employees = o.h.store().employees();
    QCOMPARE(employees.size(), size_t(1));
    const auto e = employees.front();
    QCOMPARE(e.name, std::optional<std::string>("Sana Iqbal"));
    QCOMPARE(e.email, std::string("sana@example.com"));
    QCOMPARE(e.department, std::string("Sales"));
    QCOMPARE(e.managerId, std::optional<std::int64_t>(o.staff["approver"]));
    const auto list = admin->get("/employees");
    QCOMPARE(list.testId(QStringLiteral("department-%1").arg(e.id)), "Sales");
    QCOMPARE(list.testId(QStringLiteral("manager-%1").arg(e.id)), "approver@office.example");
    QVERIFY(approver->get("/today").testId(QStringLiteral("today-state-%1").arg(e.id)) != "<missing>");
    QCOMPARE(approver->get("/account").testId("team-size"), "1");

    // Renamed and moved to another manager: the first approver no longer sees them.
    const auto edit = admin->get(QStringLiteral("/employees/edit?user=%1").arg(e.id));
    QCOMPARE(edit.status, 200);
    QVERIFY(edit.text().contains("value=\"Sana Iqbal\""));
    QCOMPARE(admin
                 ->post("/employees/edit", {{"csrf", csrf},
                                            {"user", QString::number(e.id)},
                                            {"name", "Sana Iqbal-Khan"},
                                            {"email", "sana.khan@example.com"},
                                            {"department", "Support"},
                                            {"manager", QString::number(o.staff["other approver"])}})
                 .status,
             303);
    const auto moved = *o.h.store().employee(e.id);
    QCOMPARE(moved.name, std::optional<std::string>("Sana Iqbal-Khan"));
    QCOMPARE(moved.email, std::string("sana.khan@example.com"));
    QCOMPARE(moved.department, std::string("Support"));
    QCOMPARE(moved.managerId, std::optional<std::int64_t>(o.staff["other approver"]));
    QCOMPARE(approver->get("/today").testId(QStringLiteral("today-state-%1").arg(e.id)), "<missing>");
    QCOMPARE(approver->get(QStringLiteral("/day?user=%1").arg(e.id)).status, 404);
    QVERIFY(o.as("other approver")->get("/today").testId(QStringLiteral("today-state-%1").arg(e.id)) != "<missing>");
    // No manager: admins only.
    QCOMPARE(admin
                 ->post("/employees/edit", {{"csrf", csrf},
                                            {"user", QString::number(e.id)},
                                            {"name", "Sana Iqbal-Khan"},
                                            {"email", "sana.khan@example.com"},
                                            {"department", ""},
                                            {"manager", ""}})
                 .status,
             303);
    QCOMPARE(o.h.store().employee(e.id)->managerId, std::nullopt);
    QCOMPARE(o.as("other approver")->get("/today").testId(QStringLiteral("today-state-%1").arg(e.id)), "<missing>");
    // Each change is in the audit log with what it changed.
    std::vector<std::string> details;
    for (const auto &row : o.h.service().console()->accounts().auditLog(10))
        if (row.what == "employee-edit" || row.what == "employee-add")
            details.push_back(row.detail);
    QCOMPARE(details, (std::vector<std::string>{
                          "department Support to -; manager other@office.example to -",
                          "name Sana Iqbal to Sana Iqbal-Khan; email sana@example.com to sana.khan@example.com; "
                          "department Sales to Support; manager approver@office.example to other@office.example",
                          "department Sales"}));
}

void TstConsoleTeams::aDeactivatedEmployeeCannotSignInButKeepsTheirHistory()
{
    QFETCH(QString, engine);
    const auto adjust = onEngine(engine);
    if (!adjust)
        QSKIP("PostgreSQL 15 is not installed");
    Office o(adjust);
    o.h.setCompanyNow("2024-05-02T10:00");
    const auto employee = o.h.addEmployee({}, "laptop-1");
    o.h.store().setTeam(employee.id, "Sales", o.staff["approver"]);
    QCOMPARE(o.h.post("/api/officeIn", {{"version", "1.0"}}, employee.token).status, 200);
    const auto leave = o.pendingLeave(employee.id, "2024-05-06");
    auto admin = o.as("admin");
    const auto csrf = admin->get("/employees").csrf();
    QCOMPARE(admin->post("/employees/active", {{"csrf", csrf}, {"user", QString::number(employee.id)}, {"active", "0"}})
                 .status,
             303);
    QCOMPARE(admin->get("/employees").testId(QStringLiteral("employee-state-%1").arg(employee.id)), "Deactivated");

    // Signed out at once, and the sign-in is answered as for an ID never given out.
    const auto after = o.h.get("/api/user-schedule", employee.token);
    QCOMPARE(after.status, 401);
    QCOMPARE(after.message(), std::string("Unauthenticated."));
    const auto again = o.h.post("/api/login",
                                {{"userKey", QString::fromStdString(employee.uniqueId)}, {"laptopID", "laptop-1"}});
    const auto unknown = o.h.post("/api/login", {{"userKey", "NEVER-GIVEN-OUT-1234"}, {"laptopID", "laptop-1"}});
    QCOMPARE(again.status, 422);
    QCOMPARE(again.status, unknown.status);
    QCOMPARE(again.msg(), unknown.msg());
    QCOMPARE(again.body, unknown.body);

    // Kept in the history (month, day, leaves) for the team, gone from today's board.
    auto approver = o.as("approver");
    QVERIFY(approver->get("/month?month=2024-05")
                .text()
                .contains(QStringLiteral("data-testid=\"month-row-%1\"").arg(employee.id)));
    QCOMPARE(approver->get(QStringLiteral("/day?user=%1&day=2024-05-02").arg(employee.id)).status, 200);
    QVERIFY(approver->get("/leaves").testId(QStringLiteral("pending-reason-%1").arg(leave)) != "<missing>");
    QCOMPARE(approver->get("/today").testId(QStringLiteral("today-state-%1").arg(employee.id)), "<missing>");
    QCOMPARE(o.h.store()
                 .attendance(employee.id, o.h.now() - std::chrono::hours(24), o.h.now() + std::chrono::hours(1))
                 .size(),
             size_t(1));

    // Reactivated: the same unique ID signs in again.
    QCOMPARE(admin->post("/employees/active", {{"csrf", csrf}, {"user", QString::number(employee.id)}, {"active", "1"}})
                 .status,
             303);
    QVERIFY(!o.h.signIn(employee.uniqueId, "laptop-1").isEmpty());
    std::vector<std::string> details;
    for (const auto &row : o.h.service().console()->accounts().auditLog(10))
        if (row.what == "employee-active")
            details.push_back(row.detail);
    QCOMPARE(details, (std::vector<std::string>{"reactivated", "deactivated"}));
}

void TstConsoleTeams::wrongEmployeeFormsChangeNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::newRow("add without a name") << "/employees/add"
                                        << "name"
                                        << " " << 422;
    QTest::newRow("add with an email that is not one") << "/employees/add"
                                                       << "email"
                                                       << "no-at-sign" << 422;
    QTest::newRow("add with two addresses") << "/employees/add"
                                            << "email"
                                            << "a@example.com,b@example.com" << 422;
    QTest::newRow("add with a line break in the email") << "/employees/add"
                                                        << "email"
                                                        << "a@example.com\r\nBcc: x@example.com" << 422;
    QTest::newRow("add under an unknown manager") << "/employees/add"
                                                  << "manager"
                                                  << "999" << 422;
    QTest::newRow("add under a manager named in words") << "/employees/add"
                                                        << "manager"
                                                        << "1 OR 1=1" << 422;
    QTest::newRow("edit an unknown employee") << "/employees/edit"
                                              << "user"
                                              << "999" << 404;
    QTest::newRow("edit under an unknown manager") << "/employees/edit"
                                                   << "manager"
                                                   << "999" << 422;
    QTest::newRow("deactivate an unknown employee") << "/employees/active"
                                                    << "user"
                                                    << "999" << 404;
    QTest::newRow("mail of an unknown employee") << "/employees/mail"
                                                 << "user"
                                                 << "999" << 404;
}

void TstConsoleTeams::wrongEmployeeFormsChangeNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, status);
    Office o;
    const auto employee = o.h.addEmployee({}, "laptop-1");
    const auto before = *o.h.store().employee(employee.id);
    auto admin = o.as("admin");
    Fields fields{{"csrf", admin->get("/employees").csrf()},
                  {"user", QString::number(employee.id)},
                  {"name", "New Name"},
                  {"email", "new@example.com"},
                  {"department", "Sales"},
                  {"manager", QString::number(o.staff["approver"])},
                  {"active", "0"},
                  {"on", "0"}};
    for (auto &f : fields)
        if (f.first == field)
            f.second = value;
    QCOMPARE(admin->post(path, fields).status, status);
    const auto after = o.h.store().employees();
    QCOMPARE(after.size(), size_t(1));
    QCOMPARE(after.front().name, before.name);
    QCOMPARE(after.front().email, before.email);
    QCOMPARE(after.front().managerId, before.managerId);
    QVERIFY(after.front().active);
    QVERIFY(after.front().mailDecisions);
}

void TstConsoleTeams::everyoneSwitchesTheirOwnMailAndAnAdminAnEmployees()
{
    Office o;
    const auto employee = o.h.addEmployee({}, "");
    auto &accounts = o.h.service().console()->accounts();
    auto viewer = o.as("viewer");
    const auto page = viewer->get("/account");
    QCOMPARE(page.status, 200);
    // A viewer approves nothing, so is offered only the digest.
    QVERIFY(!page.text().contains("data-testid=\"mail-requests\""));
    QVERIFY(page.text().contains("data-testid=\"mail-digest\" checked"));
    QCOMPARE(viewer->post("/account/mail", {{"csrf", page.csrf()}}).status, 303);
    QVERIFY(!accounts.user(o.staff["viewer"])->mailDigest);
    QVERIFY(accounts.user(o.staff["approver"])->mailDigest);
    auto approver = o.as("approver");
    const auto mine = approver->get("/account");
    QVERIFY(mine.text().contains("data-testid=\"mail-requests\" checked"));
    QCOMPARE(approver->post("/account/mail", {{"csrf", mine.csrf()}, {"digest", "on"}}).status, 303);
    QVERIFY(!accounts.user(o.staff["approver"])->mailRequests);
    QVERIFY(accounts.user(o.staff["approver"])->mailDigest);
    QVERIFY(approver->get("/account").text().contains("data-testid=\"mail-digest\" checked"));

    // Only an admin switches an employee's.
    QCOMPARE(approver->post("/employees/mail", {{"csrf", mine.csrf()}, {"user", QString::number(employee.id)}}).status,
             403);
    QVERIFY(o.h.store().employee(employee.id)->mailDecisions);
    auto admin = o.as("admin");
    const auto csrf = admin->get("/employees").csrf();
    QCOMPARE(
        admin->post("/employees/mail", {{"csrf", csrf}, {"user", QString::number(employee.id)}, {"on", "0"}}).status,
        303);
    QVERIFY(!o.h.store().employee(employee.id)->mailDecisions);
    QCOMPARE(admin->get("/employees").testId(QStringLiteral("mail-%1").arg(employee.id)), "Off");
}

QTEST_GUILESS_MAIN(TstConsoleTeams)
#include "tst_console_teams.moc"
