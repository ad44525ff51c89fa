// The office console over the PostgreSQL engine: its own tables come from its schema steps, and
// sign-in, sessions, approval, the audit log and the CSV read and write the same as on SQLite.
#include "console_client.h"
#include "pg_cluster.h"

#include "console/accounts.h"
#include "console/console.h"
#include "console/page_support.h"

#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;

// Holds a single scenario, whose later steps build on the rows that the earlier ones stored.
class TstConsolePostgresql : public QObject {
    Q_OBJECT

private slots:
    void theConsoleWorksOnPostgresql();
};

void TstConsolePostgresql::theConsoleWorksOnPostgresql()
{
    std::string why;
    auto *cluster = PgCluster::shared(&why);
    if (!cluster)
        QSKIP(why.c_str());
    const auto url = cluster->createDatabase();
    ServerHarness h([&](ServiceOptions &o) {
        withConsole(o);
        o.database = url;
    });
    auto &accounts = h.service().console()->accounts();
    accounts.addUser("admin@office.example", console::Role::Admin, "correct horse battery");
    QVERIFY_THROWS_EXCEPTION(console::AccountError,
                             accounts.addUser("ADMIN@office.example", console::Role::Viewer, "correct horse battery"));
    const auto employee = h.addEmployee({}, "laptop-1");
    LeaveRow l;
    l.userId = employee.id;
    l.type = AdvanceLeave;
    l.day = l.endDay = "2024-05-06";
    l.reason = "=trip";
    l.createdAt = h.now();
    const auto leave = h.store().addLeave(l).id;
    l.day = l.endDay = "2024-05-08";
    l.reason = "second trip";
    const auto declined = h.store().addLeave(l).id;

    ConsoleClient browser(h.service().consolePort(), caFile());
    QCOMPARE(browser.signIn("admin@office.example", "wrong password").status, 200);
    QCOMPARE(browser.signIn("admin@office.example", "correct horse battery").status, 303);
    const auto page = browser.get("/leaves");
    QCOMPARE(page.status, 200);
    QCOMPARE(browser.post("/leaves/approve", {{"csrf", page.csrf()}, {"leave", QString::number(leave)}}).status, 303);
    QCOMPARE(browser.get("/leaves").testId(QStringLiteral("leave-state-%1").arg(leave)), "Approved");
    // Declined: kept with its note for the console, gone from the employee's list, its days free.
    QCOMPARE(browser
                 .post("/leaves/decline",
                       {{"csrf", page.csrf()}, {"leave", QString::number(declined)}, {"note", "Busy week"}})
                 .status,
             303);
    QCOMPARE(browser.post("/leaves/approve", {{"csrf", page.csrf()}, {"leave", QString::number(declined)}}).status,
             422);
    QCOMPARE(browser.get("/leaves").testId(QStringLiteral("leave-note-%1").arg(declined)), "Busy week");
    QCOMPARE(h.post("/api/user-short-leaves", {{"month", "5"}, {"year", "2024"}}, employee.token).json["data"].size(),
             size_t(1));
    QCOMPARE(h.store().addLeave(l).result, Store::LeaveAdd::Recorded);
    QVERIFY(browser.get("/leaves.csv").body.contains(",'=trip,Approved,"));
    // Reports and a lock of yesterday (a day wholly past), read back as its share and lock periods.
    const auto yesterday = console::addDays(companyDate(h.now()), -1);
    const auto at = [&](int minute) { return companyTime(yesterday, minute); };
    std::vector<TrackingPost> tracked = {
        {.kind = TrackingPost::Kind::ScreenEvent, .flag = false, .user = employee.id, .at = at(1)},
        {.kind = TrackingPost::Kind::ScreenEvent, .flag = true, .user = employee.id, .at = at(16)},
        {.flag = true, .user = employee.id, .at = at(20)},
        {.flag = false, .user = employee.id, .at = at(21)}};
    h.store().commitTrackingBatch(tracked, h.now());
    const auto shots = browser.get(
        QStringLiteral("/screenshots?user=%1&day=%2").arg(employee.id).arg(QString::fromStdString(dayText(yesterday))));
    QCOMPARE(shots.status, 200);
    QVERIFY(shots.text().contains("<li>Locked 00:01 to 00:16 (15 min)</li>"));
    QCOMPARE(browser.get(QStringLiteral("/month?month=%1").arg(QString::fromStdString(dayText(yesterday).substr(0, 7))))
                 .testId(QStringLiteral("month-active-%1").arg(employee.id)),
             "50%");
    // The failed sign-in, the approval, the export and the day looked at, newest first.
    std::vector<std::string> kinds;
    for (const auto &row : accounts.auditLog(10))
        kinds.push_back(row.what);
    QCOMPARE(kinds, (std::vector<std::string>{"day", "export", "decline", "approve", "signin-failed"}));
    console::AuditFilter approvals;
    approvals.what = "approve";
    approvals.employee = employee.id;
    QCOMPARE(accounts.auditLog(approvals, 10).size(), size_t(1));
    // Newest first: the one sent again, the declined one, the approved one.
    const auto stored = h.store().allLeaves(employee.id, false);
    QCOMPARE(stored.size(), size_t(3));
    QCOMPARE(stored[2].id, leave);
    QCOMPARE(stored[2].approvedBy, std::optional<std::string>("admin@office.example"));
    QCOMPARE(stored[1].declinedBy, std::optional<std::string>("admin@office.example"));
    QCOMPARE(stored[1].declineNote, std::string("Busy week"));
    QCOMPARE(browser.get("/audit").status, 200);
    QCOMPARE(browser.get("/today").status, 200);
    QCOMPARE(browser.get("/month.csv").status, 200);
    QCOMPARE(browser.get("/month.xlsx").status, 200);

    // A correction of last month's forgotten office-out, then the month closed against more.
    const auto month = dayText(firstOfMonth(console::addDays(companyDate(h.now()), -40))).substr(0, 7);
    const auto day = month + "-10";
    const auto dayPage = browser.get(QStringLiteral("/day?user=%1&day=%2").arg(employee.id).arg(day.c_str()));
    QCOMPARE(dayPage.status, 200);
    const Fields correction = {{"csrf", dayPage.csrf()},
                               {"user", QString::number(employee.id)},
                               {"day", QString::fromStdString(day)},
                               {"in", "09:00"},
                               {"out", "17:15"},
                               {"reason", "Paper sheet"}};
    QCOMPARE(browser.post("/day/correct", correction).status, 303);
    QCOMPARE(browser.post("/month/close", {{"csrf", dayPage.csrf()}, {"month", QString::fromStdString(month)}}).status,
             303);
    const auto refused = browser.post("/day/correct", correction);
    QCOMPARE(refused.status, 422);
    QCOMPARE(h.store().corrections(employee.id, day, day).size(), size_t(1));
    kinds.clear();
    for (const auto &row : accounts.auditLog(3))
        kinds.push_back(row.what);
    QCOMPARE(kinds, (std::vector<std::string>{"month-close", "correction", "export"}));

    const auto users = browser.get("/users");
    QCOMPARE(browser
                 .post("/users/add", {{"csrf", users.csrf()},
                                      {"email", "viewer@office.example"},
                                      {"role", "viewer"},
                                      {"password", "another long secret"}})
                 .status,
             303);
    ConsoleClient viewer(h.service().consolePort(), caFile());
    QCOMPARE(viewer.signIn("viewer@office.example", "another long secret").status, 303);
    const auto id = accounts.checkPassword("viewer@office.example", "another long secret")->id;
    QCOMPARE(
        browser.post("/users/disable", {{"csrf", users.csrf()}, {"user", QString::number(id)}, {"active", "0"}}).status,
        303);
    QCOMPARE(viewer.get("/today").status, 303);
    QCOMPARE(browser.post("/signout", {{"csrf", users.csrf()}}).status, 303);
    QCOMPARE(browser.get("/today").status, 303);
}

QTEST_GUILESS_MAIN(TstConsolePostgresql)
#include "tst_console_postgresql.moc"
