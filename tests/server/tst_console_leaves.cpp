// The console's Leaves queue and leave balances: pending requests grouped for today, to come
// and passed, paged, with filters kept through every action, several approved at once, an
// approval undone within its window, and categories and balances on both engines, while the
// desktop client is answered as before.
#include "console_client.h"
#include "engine_rows.h"
#include "pg_cluster.h"

#include "console/accounts.h"
#include "console/console.h"
#include "crypto.h"
#include "store_calendar.h"

#include <QtTest>

#include <set>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

struct Fixture {
    ServerHarness h;
    ConsoleClient admin{h.service().consolePort(), caFile()};
    int count = 0;
    std::int64_t approverId = 0;

    explicit Fixture(const std::string &database = {})
        : h([&](ServiceOptions &o) {
              withConsole(o);
              if (!database.empty())
                  o.database = database;
          })
    {
        h.setCompanyNow("2027-01-04T10:00"); // a Monday
        auto &a = h.service().console()->accounts();
        a.addUser("admin@office.example", console::Role::Admin, kPassword.toStdString());
        approverId = a.addUser("approver@office.example", console::Role::Approver, kPassword.toStdString());
        a.addUser("second@office.example", console::Role::Approver, kPassword.toStdString());
        a.addUser("viewer@office.example", console::Role::Viewer, kPassword.toStdString());
        if (admin.signIn("admin@office.example", kPassword).status != 303)
            qFatal("the admin cannot sign in");
    }
    std::unique_ptr<ConsoleClient> as(const QString &who)
    {
        auto c = std::make_unique<ConsoleClient>(h.service().consolePort(), caFile());
        if (c->signIn(who + "@office.example", kPassword).status != 303)
            qFatal("cannot sign in");
        return c;
    }
    std::int64_t employee(const std::string &name)
    {
        Employee e;
        e.name = name;
        e.email = "person" + std::to_string(++count) + "@example.com";
        return inTeam(h.store().addEmployee(e, sha256Hex(newUniqueId()), h.now()));
    }
    // The approver decides for their team only.
    std::int64_t inTeam(std::int64_t employee)
    {
        h.store().setTeam(employee, "", approverId);
        return employee;
    }
    std::int64_t leave(std::int64_t user, int type, const std::string &day, const std::string &endDay = {},
                       std::optional<int> toMinute = {})
    {
        LeaveRow l;
        l.userId = user;
        l.type = type;
        l.day = day;
        l.endDay = endDay.empty() ? day : endDay;
        if (toMinute)
            l.to = companyTime(*parseDayText(day), *toMinute);
        l.reason = "reason " + std::to_string(++count);
        l.createdAt = h.now();
        const auto added = h.store().addLeave(l);
        if (added.result != Store::LeaveAdd::Recorded)
            qFatal("leave not recorded");
        return added.id;
    }
    bool pending(std::int64_t id)
    {
        for (const auto &l : h.store().allLeaves(std::nullopt, true))
            if (l.id == id)
                return true;
        return false;
    }
    size_t audited(const std::string &what)
    {
        size_t n = 0;
        for (const auto &row : h.service().console()->accounts().auditLog(500))
            n += row.what == what ? 1 : 0;
        return n;
    }
};

std::string dayAfter(const char *day, int n)
{
    return dayText(Day{std::chrono::sys_days{*parseDayText(day)} + std::chrono::days{n}});
}

QString row(std::int64_t id) { return QStringLiteral("data-testid=\"pending-row-%1\"").arg(id); }

Fields picked(const QString &csrf, const QString &back, const std::vector<std::int64_t> &ids)
{
    Fields f{{"csrf", csrf}, {"back", back}};
    for (const auto id : ids)
        f.push_back({QStringLiteral("leave.%1").arg(id), "1"});
    return f;
}

} // namespace

class TstConsoleLeaves : public QObject {
    Q_OBJECT

private slots:
    void queueIsGroupedAndSaysTimesAsPeopleDo();
    void queueAndHistoryArePaged();
    void filtersAreKeptAfterEachAction_data();
    void filtersAreKeptAfterEachAction();
    void severalAreApprovedAtOnce();
    void anApprovalCanBeUndoneForAFewSeconds_data();
    void anApprovalCanBeUndoneForAFewSeconds();
    void categoriesAndBalances_data() { engineRows(); }
    void categoriesAndBalances();
    void monthCountsWorkingDaysOfLeave();
};

void TstConsoleLeaves::queueIsGroupedAndSaysTimesAsPeopleDo()
{
    Fixture f;
    const auto sana = f.employee("Sana Iqbal");
    const auto omar = f.employee("Omar Khan");
    const auto account = f.h.addEmployee({}, "laptop-9");
    f.inTeam(account.id);
    // Sent in this order; the queue shows today's first, then the days to come, then the past.
    const auto older = f.leave(omar, AdvanceLeave, "2026-12-28");
    const auto upcomingLate = f.leave(sana, AdvanceLeave, "2027-01-08", "2027-01-11");
    const auto upcomingSoon = f.leave(omar, AdvanceLeave, "2027-01-05");
    const auto wholeToday = f.leave(sana, AdvanceLeave, "2027-01-04");
    // Through the service, as the desktop client sends them.
    const auto late = f.h.post("/api/shortLeave", {{"from", ""}, {"to", "10:24"}, {"type", "3"}, {"reason", "Bus"}},
                               account.token);
    QCOMPARE(late.status, 200);
    const auto early = f.h.post("/api/shortLeave", {{"from", ""}, {"to", "15:30"}, {"type", "1"}, {"reason", "Kid"}},
                                account.token);
    QCOMPARE(early.status, 200);
    const auto lateId = late.json["id"].get<std::int64_t>();
    const auto earlyId = early.json["id"].get<std::int64_t>();
    const auto page = f.admin.get("/leaves");
    QCOMPARE(page.status, 200);
    const auto text = page.text();
    const std::vector<std::int64_t> order = {wholeToday, lateId, earlyId, upcomingSoon, upcomingLate, older};
    for (size_t i = 1; i < order.size(); ++i)
        QVERIFY2(text.indexOf(row(order[i - 1])) < text.indexOf(row(order[i])), qPrintable(QString::number(i)));
    QVERIFY(text.indexOf("data-testid=\"group-today\"") < text.indexOf(row(wholeToday)));
    QVERIFY(text.indexOf("data-testid=\"group-upcoming\"") < text.indexOf(row(upcomingSoon)));
    QVERIFY(text.indexOf("data-testid=\"group-upcoming\"") > text.indexOf(row(earlyId)));
    QVERIFY(text.indexOf("data-testid=\"group-older\"") > text.indexOf(row(upcomingLate)));
    QCOMPARE(page.testId(QStringLiteral("pending-when-%1").arg(lateId)), "arrives 10:24");
    QCOMPARE(page.testId(QStringLiteral("pending-when-%1").arg(earlyId)), "leaves at 15:30");
    QCOMPARE(page.testId(QStringLiteral("pending-when-%1").arg(wholeToday)), "all day");
    QCOMPARE(page.testId(QStringLiteral("pending-days-%1").arg(upcomingLate)), "8 January to 11 January");
    QCOMPARE(page.testId(QStringLiteral("pending-days-%1").arg(older)), "28 December 2026");
    QVERIFY(!text.contains("? to"));
    QVERIFY(!text.contains("00:00 to 00:00"));
    // Each button names its row.
    QVERIFY(text.contains(QStringLiteral("aria-label=\"Approve Sana Iqbal's leave of 4 January\"")));
    QVERIFY(text.contains(QStringLiteral("Select Sana Iqbal")));
    // Pending rows are not repeated under the history.
    for (const auto id : order)
        QCOMPARE(page.testId(QStringLiteral("leave-state-%1").arg(id)), "<missing>");
    QVERIFY(text.contains("6 waiting."));
}

void TstConsoleLeaves::queueAndHistoryArePaged()
{
    Fixture f;
    const auto a = f.employee("Anna");
    std::vector<std::int64_t> pending, decided;
    for (int i = 0; i < int(console::kPendingPerPage) + 3; ++i)
        pending.push_back(f.leave(a, AdvanceLeave, dayAfter("2027-02-01", i)));
    for (int i = 0; i < int(console::kHistoryPerPage) + 2; ++i) {
        decided.push_back(f.leave(a, AdvanceLeave, dayAfter("2026-03-01", i)));
        f.h.store().approveLeave(decided.back());
    }
    const auto first = f.admin.get("/leaves");
    const auto text = first.text();
    QVERIFY(text.contains(row(pending.front())));
    QVERIFY(text.contains(row(pending[console::kPendingPerPage - 1])));
    QVERIFY(!text.contains(row(pending[console::kPendingPerPage])));
    QVERIFY(text.contains("id=\"pending-next\""));
    QVERIFY(text.contains("id=\"history-next\""));
    QVERIFY(!text.contains("id=\"pending-prev\""));
    // The newest decisions first; the oldest on the next page.
    QVERIFY(first.testId(QStringLiteral("leave-state-%1").arg(decided.back())) == "Approved");
    QCOMPARE(first.testId(QStringLiteral("leave-state-%1").arg(decided.front())), "<missing>");
    const auto second = f.admin.get("/leaves?status=all&pending=2&page=2");
    QVERIFY(second.text().contains(row(pending[console::kPendingPerPage])));
    QVERIFY(second.text().contains(row(pending.back())));
    QVERIFY(!second.text().contains(row(pending.front())));
    QCOMPARE(second.testId(QStringLiteral("leave-state-%1").arg(decided.front())), "Approved");
    QVERIFY(second.text().contains("id=\"pending-prev\""));
    QVERIFY(!second.text().contains("id=\"pending-next\""));
    // A page past the end shows the last one; a page that is no number is refused.
    QVERIFY(f.admin.get("/leaves?pending=99").text().contains(row(pending.back())));
    QCOMPARE(f.admin.get("/leaves?pending=0").status, 400);
    QCOMPARE(f.admin.get("/leaves?page=x").status, 400);
}

void TstConsoleLeaves::filtersAreKeptAfterEachAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("done");
    QTest::newRow("approve") << "/leaves/approve"
                             << "approved";
    QTest::newRow("decline") << "/leaves/decline"
                             << "declined";
    QTest::newRow("approve several") << "/leaves/approve-many"
                                     << "approved-many";
}

void TstConsoleLeaves::filtersAreKeptAfterEachAction()
{
    QFETCH(QString, action);
    QFETCH(QString, done);
    Fixture f;
    const auto a = f.employee("Anna");
    const auto id = f.leave(a, AdvanceLeave, "2027-01-12");
    auto approver = f.as("approver");
    const auto page = approver->get(QStringLiteral("/leaves?status=all&user=%1&from=2027-01-01&to=2027-01-31").arg(a));
    const auto back = QStringLiteral("status=all&user=%1&from=2027-01-01&to=2027-01-31&pending=2").arg(a);
    auto send = [&](const QString &sentBack) {
        auto fields = picked(page.csrf(), sentBack, {id});
        fields.push_back({"leave", QString::number(id)});
        fields.push_back({"note", "Busy week"});
        return approver->post(action, fields);
    };
    // A "back" that is not the page's own query is refused before anything changes.
    QCOMPARE(send("status=all&user=1%20OR%201").status, 404);
    QCOMPARE(send("status=all\r\nSet-Cookie: x=1").status, 422);
    QCOMPARE(send("status=everything").status, 400);
    QVERIFY(f.pending(id));
    const auto answer = send(back);
    QCOMPARE(answer.status, 303);
    const auto location = QString::fromUtf8(answer.header("Location"));
    QVERIFY2(location.startsWith("/leaves?" + back + "&done=" + done), qPrintable(location));
    QVERIFY(!f.pending(id));
    // The page it leads to keeps the filters in its form.
    const auto after = approver->get(location);
    QCOMPARE(after.status, 200);
    QVERIFY(after.text().contains(QStringLiteral("<option value=\"%1\" selected>").arg(a)));
    QVERIFY(after.text().contains("name=\"from\" value=\"2027-01-01\""));
}

void TstConsoleLeaves::severalAreApprovedAtOnce()
{
    Fixture f;
    const auto a = f.employee("Anna");
    const auto b = f.employee("Bert");
    const auto one = f.leave(a, AdvanceLeave, "2027-01-12");
    const auto two = f.leave(b, Late, "2027-01-04", {}, 10 * 60 + 30);
    const auto declined = f.leave(b, AdvanceLeave, "2027-01-20");
    const auto untouched = f.leave(a, AdvanceLeave, "2027-01-22");
    QCOMPARE(f.h.store().declineLeave(declined, "x", "no", f.h.now()).result, Store::LeaveDecision::Done);
    auto approver = f.as("approver");
    const auto page = approver->get("/leaves");
    QVERIFY(page.text().contains(QStringLiteral("form=\"bulk-approve\" name=\"leave.%1\"").arg(one)));
    // Without the form's token, or as a viewer, nothing is approved.
    auto noToken = picked("", "status=all", {one, two});
    QCOMPARE(approver->post("/leaves/approve-many", noToken).status, 403);
    auto viewer = f.as("viewer");
    QCOMPARE(viewer->post("/leaves/approve-many", picked(viewer->get("/leaves").csrf(), "", {one})).status, 403);
    QCOMPARE(approver->post("/leaves/approve-many", picked(page.csrf(), "", {})).status, 422);
    QCOMPARE(approver->post("/leaves/approve-many", picked(page.csrf(), "", {one, 9999})).status, 404);
    QVERIFY(f.pending(one) && f.pending(two));
    const auto done = approver->post("/leaves/approve-many", picked(page.csrf(), "status=all", {one, two, declined}));
    QCOMPARE(done.status, 303);
    QCOMPARE(done.header("Location"), QByteArray("/leaves?status=all&done=approved-many&undo=")
                                          + QByteArray::number(one) + "," + QByteArray::number(two));
    QVERIFY(!f.pending(one) && !f.pending(two));
    QVERIFY(f.pending(untouched));
    // The declined one stays declined; each approval has its own audit line.
    const auto after = approver->get(QString::fromUtf8(done.header("Location")));
    QCOMPARE(after.testId(QStringLiteral("leave-state-%1").arg(declined)), "Declined");
    QVERIFY(after.text().contains("2 requests were approved."));
    QCOMPARE(f.audited("approve"), size_t(2));
    // Each counts in its employee's default category.
    QCOMPARE(after.testId(QStringLiteral("leave-category-%1").arg(one)), "Annual");
    QCOMPARE(after.testId(QStringLiteral("leave-category-%1").arg(two)), "Annual");
}

void TstConsoleLeaves::anApprovalCanBeUndoneForAFewSeconds_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<int>("status");
    const int window = int(console::kApprovalUndoWindow.count());
    QTest::newRow("at once") << "approver" << 0 << 303;
    QTest::newRow("at the window's end") << "approver" << window << 303;
    QTest::newRow("a second too late") << "approver" << window + 1 << 422;
    QTest::newRow("another approver") << "second" << 1 << 422;
}

void TstConsoleLeaves::anApprovalCanBeUndoneForAFewSeconds()
{
    QFETCH(QString, who);
    QFETCH(int, secondsLater);
    QFETCH(int, status);
    Fixture f;
    const auto account = f.h.addEmployee({}, "laptop-3");
    f.inTeam(account.id);
    const auto id = f.leave(account.id, AdvanceLeave, "2027-01-12");
    auto approver = f.as("approver");
    const auto page = approver->get("/leaves?status=all&user=" + QString::number(account.id));
    const auto approved = approver->post("/leaves/approve",
                                         {{"csrf", page.csrf()},
                                          {"leave", QString::number(id)},
                                          {"back", QStringLiteral("status=all&user=%1").arg(account.id)}});
    QCOMPARE(approved.status, 303);
    const auto notice = approver->get(QString::fromUtf8(approved.header("Location")));
    QVERIFY(notice.text().contains("id=\"undo-form\""));
    QVERIFY(notice.text().contains(QStringLiteral("name=\"leave.%1\"").arg(id)));
    // The client reads it as approved meanwhile.
    auto isApproved = [&] {
        const auto list = f.h.post("/api/user-short-leaves", {{"month", "1"}, {"year", "2027"}}, account.token);
        return list.json["data"][0]["is_approved"].get<int>();
    };
    QCOMPARE(isApproved(), 1);
    f.h.setNow(f.h.now() + std::chrono::seconds(secondsLater));
    // Past the window the page no longer offers it.
    QCOMPARE(approver->get(QString::fromUtf8(approved.header("Location"))).text().contains("id=\"undo-form\""),
             secondsLater <= int(console::kApprovalUndoWindow.count()));
    const auto other = who == "approver" ? nullptr : f.as(who);
    auto &client = other ? *other : *approver;
    const auto undo = client.post("/leaves/undo", picked(client.get("/leaves").csrf(),
                                                         QStringLiteral("status=all&user=%1").arg(account.id), {id}));
    QCOMPARE(undo.status, status);
    if (status == 303) {
        QCOMPARE(undo.header("Location"),
                 QByteArray("/leaves?status=all&user=") + QByteArray::number(account.id) + "&done=undone");
        QVERIFY(f.pending(id));
        QCOMPARE(isApproved(), 0);
        QCOMPARE(f.audited("undo-approve"), size_t(1));
        QVERIFY(approver->get("/leaves").text().contains(row(id)));
    } else {
        QVERIFY(!f.pending(id));
        QCOMPARE(isApproved(), 1);
        QCOMPARE(f.audited("undo-approve"), size_t(0));
    }
}

void TstConsoleLeaves::categoriesAndBalances()
{
    QFETCH(QString, engine);
    std::string database;
    if (engine == "postgresql") {
        std::string why;
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        database = cluster->createDatabase();
    }
    Fixture f(database);
    const auto account = f.h.addEmployee({}, "laptop-5");
    f.inTeam(account.id);
    const auto user = account.id;
    auto categoriesPage = f.admin.get("/leaves/categories");
    QCOMPARE(categoriesPage.status, 200);
    const auto csrf = categoriesPage.csrf();
    const auto cats = f.h.store().leaveCategories();
    QCOMPARE(cats.size(), size_t(4));
    const auto annual = cats[0].id, sick = cats[1].id;
    // An admin adds a category and gives this employee terms of their own.
    QCOMPARE(f.admin.post("/leaves/categories/add", {{"csrf", csrf}, {"name", "Study"}, {"allowance", "3"}}).status,
             303);
    QCOMPARE(f.admin.post("/leaves/categories/add", {{"csrf", csrf}, {"name", "study"}, {"allowance", "3"}}).status,
             422);
    QCOMPARE(f.admin.post("/leaves/categories/add", {{"csrf", csrf}, {"name", "Long"}, {"allowance", "400"}}).status,
             422);
    QCOMPARE(f.as("approver")->post("/leaves/categories/add", {{"csrf", csrf}, {"name", "Mine"}}).status, 403);
    const auto study = f.h.store().leaveCategories().back().id;
    QCOMPARE(f.admin
                 .post("/leaves/categories/employee", {{"csrf", csrf},
                                                       {"user", QString::number(user)},
                                                       {"category", QString::number(annual)},
                                                       {"allowance", "10"}})
                 .status,
             303);
    QCOMPARE(f.admin
                 .post("/leaves/categories/allowance",
                       {{"csrf", csrf}, {"category", QString::number(sick)}, {"allowance", "6"}})
                 .status,
             303);
    QCOMPARE(f.audited("leave-policy"), size_t(3));

    // Monday 11 to Friday 15 January and the weekend after, with a public holiday on the Tuesday:
    // four working days.
    saveHolidays(f.h.store(), {{*parseDayText("2027-01-12"), "Founders' day"}});
    const auto week = f.h.post("/api/shortLeave",
                               {{"start_date", "2027-01-11T00:00:00.000"},
                                {"end_date", "2027-01-17T00:00:00.000"},
                                {"type", "4"},
                                {"reason", "Trip"}},
                               account.token);
    QCOMPARE(week.status, 200);
    const auto weekId = week.json["id"].get<std::int64_t>();
    const auto late = f.h.post("/api/shortLeave", {{"from", ""}, {"to", "10:30"}, {"type", "3"}, {"reason", "Bus"}},
                               account.token);
    const auto lateId = late.json["id"].get<std::int64_t>();
    const auto declined = f.h.post("/api/shortLeave", {{"date", "2027-01-19T00:00:00.000"}}, account.token);
    const auto declinedId = declined.json["id"].get<std::int64_t>();
    const auto before = f.admin.get("/leaves");
    QCOMPARE(before.testId(QStringLiteral("pending-cost-%1").arg(weekId)), "4 working days");
    QCOMPARE(before.testId(QStringLiteral("pending-cost-%1").arg(lateId)), "1 h 30 min");
    QCOMPARE(before.testId(QStringLiteral("balance-before-%1").arg(weekId)), "10 days");
    QCOMPARE(before.testId(QStringLiteral("balance-after-%1").arg(weekId)), "6 days");
    QCOMPARE(before.testId(QStringLiteral("balance-after-%1").arg(lateId)), "9 days 7 h 30 min");

    // Declined: never counted, never listed for the client.
    QCOMPARE(f.admin
                 .post("/leaves/decline",
                       {{"csrf", before.csrf()}, {"leave", QString::number(declinedId)}, {"note", "Busy"}})
                 .status,
             303);
    QCOMPARE(
        f.admin
            .post("/leaves/approve",
                  {{"csrf", before.csrf()}, {"leave", QString::number(weekId)}, {"category", QString::number(annual)}})
            .status,
        303);
    QCOMPARE(
        f.admin
            .post("/leaves/approve",
                  {{"csrf", before.csrf()}, {"leave", QString::number(lateId)}, {"category", QString::number(study)}})
            .status,
        303);
    QCOMPARE(f.admin
                 .post("/leaves/approve",
                       {{"csrf", before.csrf()}, {"leave", QString::number(lateId)}, {"category", "9999"}})
                 .status,
             422);
    const auto balances = f.admin.get("/leaves/categories?year=2027");
    QCOMPARE(balances.testId(QStringLiteral("balance-%1-%2").arg(user).arg(annual)), "6 days left of 10");
    QCOMPARE(balances.testId(QStringLiteral("used-%1-%2").arg(user).arg(annual)), "4 working days taken");
    QCOMPARE(balances.testId(QStringLiteral("balance-%1-%2").arg(user).arg(sick)), "6 days left of 6");
    QCOMPARE(balances.testId(QStringLiteral("balance-%1-%2").arg(user).arg(study)), "2 days 7 h 30 min left of 3");
    QCOMPARE(balances.testId(QStringLiteral("balance-%1-%2").arg(user).arg(cats[3].id)), "no limit");
    QCOMPARE(f.admin.get("/leaves/categories?year=2026").testId(QStringLiteral("balance-%1-%2").arg(user).arg(annual)),
             "10 days left of 10");
    QCOMPARE(f.admin.get("/leaves").testId(QStringLiteral("leave-category-%1").arg(weekId)), "Annual");
    QVERIFY(f.admin.get("/leaves.csv").body.contains(",Study\r\n"));

    // The desktop client is answered as before: the same members, the declined request gone.
    const auto list = f.h.post("/api/user-short-leaves", {{"month", "1"}, {"year", "2027"}}, account.token);
    QCOMPARE(list.status, 200);
    QCOMPARE(list.json.size(), size_t(1));
    QCOMPARE(list.json["data"].size(), size_t(2));
    std::set<std::int64_t> types;
    for (const auto &l : list.json["data"]) {
        std::set<std::string> keys;
        for (const auto &[k, v] : l.items())
            keys.insert(k);
        QCOMPARE(keys, (std::set<std::string>{"created_at", "type", "date", "from", "to", "is_approved"}));
        QCOMPARE(l["is_approved"].get<int>(), 1);
        types.insert(l["type"].get<std::int64_t>());
    }
    QCOMPARE(types, (std::set<std::int64_t>{3, 4}));
    const auto today = f.h.get("/api/user-today-short-leaves", account.token);
    QCOMPARE(today.json["data"].size(), size_t(1));
    QCOMPARE(today.json["data"][0].size(), size_t(3));
    QCOMPARE(today.json["data"][0]["type"].get<int>(), 3);
    // The employee's default category then takes what the approver leaves unsaid.
    QCOMPARE(f.admin
                 .post("/leaves/categories/employee", {{"csrf", csrf},
                                                       {"user", QString::number(user)},
                                                       {"category", QString::number(sick)},
                                                       {"default", "1"}})
                 .status,
             303);
    const auto sickDay = f.h.post("/api/shortLeave", {{"date", "2027-01-20T00:00:00.000"}}, account.token);
    const auto sickId = sickDay.json["id"].get<std::int64_t>();
    const auto queue = f.admin.get("/leaves");
    QVERIFY(queue.text().contains(QStringLiteral("<option value=\"%1\" selected>Sick</option>").arg(sick)));
    QCOMPARE(f.admin.post("/leaves/approve", {{"csrf", queue.csrf()}, {"leave", QString::number(sickId)}}).status, 303);
    QCOMPARE(f.admin.get("/leaves").testId(QStringLiteral("leave-category-%1").arg(sickId)), "Sick");
    QCOMPARE(f.admin.get("/leaves/categories").testId(QStringLiteral("default-category-%1").arg(user)), "Sick");
}

void TstConsoleLeaves::monthCountsWorkingDaysOfLeave()
{
    Fixture f;
    const auto a = f.employee("Anna");
    // Friday 8 to Monday 11 January, Wednesday 13 and a short leave: three working days.
    f.h.store().approveLeave(f.leave(a, AdvanceLeave, "2027-01-08", "2027-01-11"));
    f.h.store().approveLeave(f.leave(a, AdvanceLeave, "2027-01-13"));
    f.h.store().approveLeave(f.leave(a, SpecificTime, "2027-01-14"));
    f.leave(a, AdvanceLeave, "2027-01-15"); // pending
    const auto month = f.admin.get("/month?month=2027-01");
    QCOMPARE(month.status, 200);
    // In the employee's default category, the first.
    QCOMPARE(month.testId(QStringLiteral("month-leave-%1-Annual").arg(a)), "3");
}

QTEST_GUILESS_MAIN(TstConsoleLeaves)
#include "tst_console_leaves.moc"
