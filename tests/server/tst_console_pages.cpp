// What the office console's pages show and change: the Today board, the month grid and its
// CSV, leave approval, screenshots behind their audit log, employees and console users, with
// stored text always shown as text.
#include "console_client.h"

#include "activity.h"
#include "console/accounts.h"
#include "console/console.h"
#include "console/csv.h"
#include "crypto.h"

#include "jpeg_samples.h"

#include <QFile>
#include <QtTest>

#include <map>
#include <set>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

struct Fixture {
    ServerHarness h{withConsole};
    ConsoleClient admin{h.service().consolePort(), caFile()};

    Fixture()
    {
        auto &a = h.service().console()->accounts();
        a.addUser("admin@office.example", console::Role::Admin, kPassword.toStdString());
        a.addUser("approver@office.example", console::Role::Approver, kPassword.toStdString());
        a.addUser("viewer@office.example", console::Role::Viewer, kPassword.toStdString());
        if (admin.signIn("admin@office.example", kPassword).status != 303)
            qFatal("the admin cannot sign in");
    }
    std::unique_ptr<ConsoleClient> as(const QString &role)
    {
        auto c = std::make_unique<ConsoleClient>(h.service().consolePort(), caFile());
        if (c->signIn(role + "@office.example", kPassword).status != 303)
            qFatal("cannot sign in");
        return c;
    }
    std::int64_t employee(const std::string &name, int from = 9 * 60)
    {
        Employee e;
        e.name = name;
        e.email = name.substr(0, 8) + std::to_string(++count) + "@example.com";
        e.scheduleFrom = from;
        return h.store().addEmployee(e, sha256Hex(newUniqueId()), h.now());
    }
    TimePoint at(const char *localDateTime)
    {
        const auto saved = h.now();
        h.setCompanyNow(localDateTime);
        const auto t = h.now();
        h.setNow(saved);
        return t;
    }
    std::int64_t leave(std::int64_t user, int type, const std::string &day, const std::string &reason,
                       bool approve = false, const std::string &endDay = {})
    {
        LeaveRow l;
        l.userId = user;
        l.type = type;
        l.day = day;
        l.endDay = endDay.empty() ? day : endDay;
        l.reason = reason;
        l.createdAt = h.now();
        const auto id = h.store().addLeave(l).id;
        if (approve)
            h.store().approveLeave(id);
        return id;
    }
    int count = 0;
};

// A real JPEG of one grey, by the same library the service decodes with; progressive when asked.
QByteArray realJpeg(int width, int height, bool progressive = false)
{
    return encodeJpeg(std::vector<unsigned char>(std::size_t(width) * height * 3, 120), width, height, TJSAMP_420, 80,
                      progressive ? TJFLAG_PROGRESSIVE : 0);
}

std::vector<QByteArray> csvLines(const QByteArray &body)
{
    std::vector<QByteArray> out;
    for (const auto &line : body.split('\n'))
        if (!line.isEmpty())
            out.push_back(line);
    return out;
}

} // namespace

class TstConsolePages : public QObject {
    Q_OBJECT

private slots:
    void csvFieldsAreQuotedAndInert_data();
    void csvFieldsAreQuotedAndInert();
    void todayShowsWhoIsIn();
    void storedTextIsShownAsText_data();
    void storedTextIsShownAsText();
    void monthGridAndItsCsvAgree();
    void approvingMarksTheLeaveForTheClient();
    void decliningTakesTheRequestOffTheEmployeesComputer();
    void leavesCsvFollowsTheFilters();
    void tamperedFieldsChangeNothing_data();
    void tamperedFieldsChangeNothing();
    void screenshotsAreServedOnlyThroughTheAuditedRoute();
    void everyChangeIsAudited_data();
    void everyChangeIsAudited();
    void auditPageFiltersByWhoWhomAndWhat();
    void employeesCanBeManaged();
    void consoleUsersCanBeManaged();
    void everyPageNamesTheSignedInAccount_data();
    void lockPeriodsOfASpan_data();
    void lockPeriodsOfASpan();
    void screenshotsPageShowsLocksAndActiveShare();
    void everyPageNamesTheSignedInAccount();
};

void TstConsolePages::csvFieldsAreQuotedAndInert_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Office"
                           << "Office";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("formula") << "=HYPERLINK(\"x\")"
                             << "\"'=HYPERLINK(\"\"x\"\")\"";
    QTest::newRow("plus") << "+1+2"
                          << "'+1+2";
    QTest::newRow("minus") << "-2"
                           << "'-2";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\tx"
                         << "'\tx";
    QTest::newRow("carriage return") << "\rx"
                                     << "\"'\rx\"";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
    QTest::newRow("quotes") << "say \"hi\""
                            << "\"say \"\"hi\"\"\"";
    QTest::newRow("formula later in the text") << "a=b"
                                               << "a=b";
    QTest::newRow("utf-8") << "Zoë Ørsted"
                           << "Zoë Ørsted";
}

void TstConsolePages::csvFieldsAreQuotedAndInert()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(QString::fromStdString(console::csvField(text.toStdString())), field);
}

void TstConsolePages::todayShowsWhoIsIn()
{
    Fixture f;
    f.h.setCompanyNow("2024-05-02T12:00");
    const auto onTime = f.employee("On Time");
    const auto late = f.employee("Late Comer");
    const auto gone = f.employee("Gone Home");
    const auto away = f.employee("On Leave");
    const auto absent = f.employee("Not Here");
    f.h.store().officeIn(onTime, f.at("2024-05-02T08:55"), "1.0");
    f.h.store().officeIn(late, f.at("2024-05-02T09:40"), "1.0");
    f.h.store().officeIn(gone, f.at("2024-05-02T08:30"), "1.0");
    f.h.store().officeOut(gone, f.at("2024-05-02T11:15"));
    f.leave(away, AdvanceLeave, "2024-05-01", "trip", true, "2024-05-03");
    // A pending leave is not a leave yet.
    f.leave(absent, AdvanceLeave, "2024-05-02", "asked", false);
    const std::vector<TrackingPost> reports = {{.flag = true, .user = onTime, .at = f.at("2024-05-02T11:57")},
                                               {.flag = false, .user = late, .at = f.at("2024-05-02T11:30")}};
    f.h.store().commitTrackingBatch(reports, f.h.now());

    const auto page = f.admin.get("/today");
    QCOMPARE(page.status, 200);
    auto cell = [&](const char *what, std::int64_t id) {
        return page.testId(QStringLiteral("today-%1-%2").arg(what).arg(id));
    };
    QCOMPARE(cell("state", onTime), "In");
    QCOMPARE(cell("in", onTime), "08:55");
    QCOMPARE(cell("late", onTime), "");
    QCOMPARE(cell("status", onTime), "Active, 3 min ago");
    QCOMPARE(cell("state", late), "In");
    QCOMPARE(cell("late", late), "Late");
    QCOMPARE(cell("status", late), "Idle, 30 min ago");
    QCOMPARE(cell("state", gone), "Out");
    QCOMPARE(cell("out", gone), "11:15");
    QCOMPARE(cell("state", away), "On leave");
    QCOMPARE(cell("leave", away), "Advance leave");
    QCOMPARE(cell("state", absent), "Absent");
    QCOMPARE(cell("status", absent), "No reports today");
    // The minute refresh comes from a file, never an inline script.
    QVERIFY(page.text().contains("<script src=\"/static/today.js\" defer></script>"));
    QCOMPARE(f.admin.get("/static/today.js").status, 200);
}

void TstConsolePages::storedTextIsShownAsText_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("leaves") << "/leaves";
    QTest::newRow("today") << "/today";
    QTest::newRow("month") << "/month?month=2024-05";
    QTest::newRow("day") << "/day?user=1&day=2024-05-06";
    QTest::newRow("employees") << "/employees";
}

void TstConsolePages::storedTextIsShownAsText()
{
    QFETCH(QString, path);
    Fixture f;
    const std::string evil = "<script>alert('x')</script>\"&";
    const auto id = f.employee(evil);
    QCOMPARE(id, 1);
    f.leave(id, AdvanceLeave, "2024-05-06", evil);
    const auto page = f.admin.get(path);
    QCOMPARE(page.status, 200);
    QVERIFY(!page.text().contains("<script>alert"));
    QVERIFY2(page.text().contains("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&quot;&amp;"),
             qPrintable(page.text()));
}

void TstConsolePages::monthGridAndItsCsvAgree()
{
    Fixture f;
    const auto id = f.employee("=cmd|' /C calc'!A0");
    f.h.store().officeIn(id, f.at("2024-05-02T09:30"), "1.0");
    f.h.store().officeOut(id, f.at("2024-05-02T17:30"));
    f.h.store().officeIn(id, f.at("2024-05-03T08:50"), "1.0");
    f.h.store().officeOut(id, f.at("2024-05-03T09:50"));
    f.leave(id, AdvanceLeave, "2024-05-06", "rest", true, "2024-05-07");
    f.leave(id, AdvanceLeave, "2024-05-09", "asked");

    const auto page = f.admin.get("/month?month=2024-05");
    QCOMPARE(page.status, 200);
    auto cell = [&](const char *day) { return page.testId(QStringLiteral("month-cell-%1-%2").arg(id).arg(day)); };
    QCOMPARE(cell("2024-05-02"), "480 L");
    QCOMPARE(cell("2024-05-03"), "60");
    QCOMPARE(cell("2024-05-06"), "V");
    QCOMPARE(cell("2024-05-07"), "V");
    QCOMPARE(cell("2024-05-09"), "P");
    QCOMPARE(cell("2024-05-10"), "-");
    QCOMPARE(page.testId(QStringLiteral("month-total-%1").arg(id)), "540");
    QVERIFY(page.text().contains(QStringLiteral("href=\"/day?user=%1&amp;day=2024-05-02\"").arg(id)));

    const auto csv = f.admin.get("/month.csv?month=2024-05");
    QCOMPARE(csv.status, 200);
    QVERIFY(csv.header("Content-Type").startsWith("text/csv"));
    QVERIFY(csv.header("Content-Disposition").contains("attachment"));
    // Records end with CRLF, and nothing else breaks a line.
    QVERIFY(csv.body.endsWith("\r\n"));
    QCOMPARE(csv.body.count('\n'), csv.body.count("\r\n"));
    const auto lines = csvLines(csv.body);
    QCOMPARE(lines.size(), size_t(2));
    const auto head = lines[0].trimmed().split(',');
    QCOMPARE(head.size(), 2 + 31 + 3);
    QCOMPARE(head[2], QByteArray("2024-05-01"));
    QCOMPARE(head.last(), QByteArray("Leave days"));
    const auto row = lines[1].trimmed().split(',');
    QCOMPARE(row.size(), head.size());
    // The name a spreadsheet would run is made inert.
    QCOMPARE(row[0], QByteArray("'=cmd|' /C calc'!A0"));
    QCOMPARE(row[3], QByteArray("480 L"));
    QCOMPARE(row[4], QByteArray("60"));
    QCOMPARE(row[7], QByteArray("V"));
    QCOMPARE(row[2 + 31], QByteArray("540"));
    QCOMPARE(row[2 + 32], QByteArray("1"));
    QCOMPARE(row[2 + 33], QByteArray("2"));
}

void TstConsolePages::approvingMarksTheLeaveForTheClient()
{
    Fixture f;
    const auto employee = f.h.addEmployee({}, "laptop-1");
    const auto id = f.leave(employee.id, AdvanceLeave, "2024-05-06", "wedding");
    auto approver = f.as("approver");
    const auto before = approver->get("/leaves");
    QVERIFY(before.text().contains(QStringLiteral("data-testid=\"approve-%1\"").arg(id)));
    // Pending: in the queue, and not repeated under the history.
    QVERIFY(before.text().contains(QStringLiteral("data-testid=\"pending-row-%1\"").arg(id)));
    QCOMPARE(before.testId(QStringLiteral("leave-state-%1").arg(id)), "<missing>");
    QVERIFY(before.text().contains(QStringLiteral("data-testid=\"decline-%1\"").arg(id)));
    QVERIFY(!before.text().contains("id=\"notice\""));
    const auto done = approver->post("/leaves/approve", {{"csrf", before.csrf()}, {"leave", QString::number(id)}});
    QCOMPARE(done.status, 303);
    QCOMPARE(done.header("Location"), QByteArray("/leaves?status=all&done=approved&undo=" + QByteArray::number(id)));
    const auto after = approver->get("/leaves?done=approved");
    QCOMPARE(after.testId(QStringLiteral("leave-state-%1").arg(id)), "Approved");
    QVERIFY(!after.text().contains(QStringLiteral("data-testid=\"approve-%1\"").arg(id)));
    QVERIFY(after.text().contains("The request was approved."));
    // The desktop client's own list reads it as approved.
    const auto list = f.h.post("/api/user-short-leaves", {{"month", "5"}, {"year", "2024"}}, employee.token);
    QCOMPARE(list.status, 200);
    QVERIFY2(list.body.contains("\"is_approved\":1"), list.body.constData());
    // A viewer sees the list but no way to approve.
    auto viewer = f.as("viewer");
    const auto other = f.leave(employee.id, SpecificTime, "2024-05-08", "dentist");
    QVERIFY(!viewer->get("/leaves").text().contains(QStringLiteral("approve-%1").arg(other)));
    QVERIFY(!viewer->get("/leaves").text().contains(QStringLiteral("decline-%1").arg(other)));
}

void TstConsolePages::decliningTakesTheRequestOffTheEmployeesComputer()
{
    Fixture f;
    f.h.setCompanyNow("2024-05-02T09:10");
    const auto employee = f.h.addEmployee({}, "laptop-1");
    const Fields late{{"from", ""}, {"to", "10:0"}, {"type", "3"}, {"reason", "Bus"}};
    const auto sent = f.h.post("/api/shortLeave", late, employee.token);
    QCOMPARE(sent.status, 200);
    const auto id = sent.json["id"].get<std::int64_t>();
    const auto trip = f.leave(employee.id, AdvanceLeave, "2024-05-09", "trip");
    auto approver = f.as("approver");
    const auto before = approver->get("/leaves");
    QVERIFY(before.text().contains(QStringLiteral("data-testid=\"decline-%1\"").arg(id)));
    const auto csrf = before.csrf();
    auto decline = [&](std::int64_t leave, const QString &note) {
        return approver->post("/leaves/decline", {{"csrf", csrf}, {"leave", QString::number(leave)}, {"note", note}});
    };
    // A decline says why.
    QCOMPARE(decline(id, "  ").status, 422);
    QCOMPARE(
        f.as("viewer")->post("/leaves/decline", {{"csrf", csrf}, {"leave", QString::number(id)}, {"note", "x"}}).status,
        403);
    QCOMPARE(decline(999, "No such").status, 404);
    QCOMPARE(f.h.store().allLeaves(employee.id, true).size(), size_t(2));

    const auto done = decline(id, "Please say so the evening <before>");
    QCOMPARE(done.status, 303);
    QCOMPARE(done.header("Location"), QByteArray("/leaves?status=all&done=declined"));
    const auto after = approver->get("/leaves?done=declined");
    QVERIFY(after.text().contains("The request was declined"));
    QVERIFY(!after.text().contains(QStringLiteral("data-testid=\"pending-row-%1\"").arg(id)));
    QCOMPARE(after.testId(QStringLiteral("leave-state-%1").arg(id)), "Declined");
    QCOMPARE(after.testId(QStringLiteral("leave-approval-%1").arg(id)),
             QStringLiteral("approver@office.example on 2024-05-02 09:10"));
    QCOMPARE(after.testId(QStringLiteral("leave-note-%1").arg(id)), "Please say so the evening &lt;before&gt;");
    QCOMPARE(approver->get("/leaves?status=declined").testId(QStringLiteral("leave-state-%1").arg(id)), "Declined");
    QCOMPARE(approver->get("/leaves?status=pending").testId(QStringLiteral("leave-state-%1").arg(id)), "<missing>");
    QVERIFY(approver->get("/leaves.csv?status=declined").body.contains(",Bus,Declined,"));

    // The employee's computer no longer lists it, and they may ask again.
    QCOMPARE(f.h.get("/api/user-today-short-leaves", employee.token).json["data"].size(), size_t(0));
    QCOMPARE(f.h.post("/api/user-short-leaves", {{"month", "5"}, {"year", "2024"}}, employee.token).json["data"].size(),
             size_t(1));
    QCOMPARE(f.h.post("/api/shortLeave", late, employee.token).status, 200);

    // A declined request is not approved afterwards, nor an approved one declined.
    const auto approveDeclined = approver->post("/leaves/approve", {{"csrf", csrf}, {"leave", QString::number(id)}});
    QCOMPARE(approveDeclined.status, 422);
    QCOMPARE(approver->get("/leaves").testId(QStringLiteral("leave-state-%1").arg(id)), "Declined");
    QCOMPARE(approver->post("/leaves/approve", {{"csrf", csrf}, {"leave", QString::number(trip)}}).status, 303);
    QCOMPARE(decline(trip, "Changed my mind").status, 422);
    QCOMPARE(approver->get("/leaves").testId(QStringLiteral("leave-state-%1").arg(trip)), "Approved");

    // A declined day is neither leave nor pending on the month and the day pages.
    const auto other = f.leave(employee.id, AdvanceLeave, "2024-05-13", "later");
    QCOMPARE(decline(other, "Busy week").status, 303);
    const auto month = approver->get("/month?month=2024-05");
    QCOMPARE(month.testId(QStringLiteral("month-cell-%1-2024-05-13").arg(employee.id)), "-");
    QCOMPARE(month.testId(QStringLiteral("month-cell-%1-2024-05-09").arg(employee.id)), "V");
    QVERIFY(approver->get(QStringLiteral("/day?user=%1&day=2024-05-13").arg(employee.id))
                .text()
                .contains("<td>Declined</td>"));
}

void TstConsolePages::leavesCsvFollowsTheFilters()
{
    Fixture f;
    const auto a = f.employee("Anna");
    const auto b = f.employee("Bert");
    f.leave(a, AdvanceLeave, "2024-05-06", "@evil(1)", true);
    f.leave(a, AdvanceLeave, "2024-06-10", "later");
    f.leave(b, Late, "2024-05-06", "bus, \"again\"");
    const auto csv = f.admin.get(QStringLiteral("/leaves.csv?status=all&from=2024-05-01&to=2024-05-31"));
    QCOMPARE(csv.status, 200);
    const auto lines = csvLines(csv.body);
    QCOMPARE(lines.size(), size_t(3));
    QVERIFY(csv.body.contains(",'@evil(1),Approved,"));
    QVERIFY(csv.body.contains(",\"bus, \"\"again\"\"\",Pending,"));
    QVERIFY(!csv.body.contains("later"));
    const auto onlyA = f.admin.get(QStringLiteral("/leaves.csv?status=pending&user=%1").arg(a));
    const auto linesA = csvLines(onlyA.body);
    QCOMPARE(linesA.size(), size_t(2));
    QVERIFY(linesA[1].contains("later"));
}

void TstConsolePages::tamperedFieldsChangeNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::newRow("approve an unknown leave") << "/leaves/approve"
                                              << "leave"
                                              << "999" << 404;
    QTest::newRow("approve a leave named in words") << "/leaves/approve"
                                                    << "leave"
                                                    << "1 OR 1=1" << 422;
    QTest::newRow("release an unknown employee") << "/employees/release"
                                                 << "user"
                                                 << "999" << 404;
    QTest::newRow("schedule of an unknown employee") << "/employees/schedule"
                                                     << "user"
                                                     << "999" << 404;
    QTest::newRow("frequency of an unknown employee") << "/employees/frequency"
                                                      << "user"
                                                      << "999" << 404;
    QTest::newRow("new ID for an unknown employee") << "/employees/unique-id"
                                                    << "user"
                                                    << "999" << 404;
    QTest::newRow("disable an unknown console user") << "/users/disable"
                                                     << "user"
                                                     << "999" << 404;
    QTest::newRow("release with a negative id") << "/employees/release"
                                                << "user"
                                                << "-1" << 422;
}

void TstConsolePages::tamperedFieldsChangeNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, status);
    Fixture f;
    const auto employee = f.h.addEmployee({}, "laptop-1");
    const auto leave = f.leave(employee.id, AdvanceLeave, "2024-05-06", "trip");
    const auto page = f.admin.post(
        path,
        {{"csrf", f.admin.get("/today").csrf()}, {field, value}, {"from", "08:00"}, {"to", "16:00"}, {"minutes", "3"}});
    QCOMPARE(page.status, status);
    const auto e = f.h.store().employee(employee.id);
    QVERIFY(e->laptopId.has_value());
    QCOMPARE(e->scheduleFrom, kDefaultScheduleFrom);
    QCOMPARE(e->frequency, kDefaultFrequencyMinutes);
    QCOMPARE(f.h.store().allLeaves(std::nullopt, true).size(), size_t(1));
    QCOMPARE(f.h.store().allLeaves(std::nullopt, true)[0].id, leave);
    // The employee can still use the service with the old token.
    QCOMPARE(f.h.get("/api/user-schedule", employee.token).status, 200);
}

void TstConsolePages::screenshotsAreServedOnlyThroughTheAuditedRoute()
{
    Fixture f;
    f.h.setCompanyNow("2024-05-02T15:00");
    const auto id = f.employee("Watched");
    const QByteArray picture = pngBytes(2048, 'z');
    const QByteArray jpeg = realJpeg(1280, 720);
    // 704 bytes that claim 16384 x 8192 progressive pixels: no thumbnail, and no decode of it.
    const QByteArray bomb = withFrameSize(realJpeg(64, 64, true), 16384, 8192);
    QVERIFY(!jpeg.isEmpty() && !bomb.isEmpty());
    std::vector<ScreenshotRow> rows;
    const std::vector<std::tuple<const char *, QByteArray, const char *>> made = {
        {"2024-05-02T10:05", picture, "png"}, {"2024-05-02T10:17", jpeg, "jpg"}, {"2024-05-02T12:41", bomb, "jpg"}};
    for (const auto &[when, bytes, extension] : made) {
        ScreenshotRow r;
        r.userId = id;
        r.day = "2024-05-02";
        r.token = randomHex(16);
        r.file = "screenshots/" + std::to_string(id) + "/2024-05-02/" + r.token + "." + extension;
        r.originalName = std::string("shot.") + extension;
        r.bytes = bytes.size();
        r.contentType = std::string(extension) == "png" ? "image/png" : "image/jpeg";
        r.receivedAt = f.at(when);
        QVERIFY(QDir().mkpath(f.h.dataDir() + "/screenshots/" + QString::number(id) + "/2024-05-02"));
        QFile out(f.h.dataDir() + "/" + QString::fromStdString(r.file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        rows.push_back(r);
    }
    f.h.store().addScreenshots(rows);
    auto shots = f.h.store().screenshots(id);
    QCOMPARE(shots.size(), size_t(3));
    // In the order made: the PNG, the JPEG, the bomb.
    std::sort(shots.begin(), shots.end(), [](const auto &a, const auto &b) { return a.receivedAt < b.receivedAt; });
    // Reports of an hour without pictures (13:00) still get their row.
    std::vector<TrackingPost> reports;
    for (const auto &[when, active] : {std::pair{"2024-05-02T10:02", true},
                                       {"2024-05-02T10:32", true},
                                       {"2024-05-02T10:45", false},
                                       {"2024-05-02T13:10", false}})
        reports.push_back({.flag = active, .user = id, .at = f.at(when)});
    f.h.store().commitTrackingBatch(reports, f.h.now());

    auto approver = f.as("approver");
    const auto page = approver->get(QStringLiteral("/screenshots?user=%1&day=2024-05-02").arg(id));
    QCOMPARE(page.status, 200);
    QVERIFY(page.text().contains("data-testid=\"shots-hour-10\""));
    QVERIFY(page.text().contains("data-testid=\"shots-hour-11\""));
    QVERIFY(page.text().contains("data-testid=\"shots-hour-12\""));
    QVERIFY(page.text().contains("data-testid=\"shots-hour-13\""));
    QVERIFY(!page.text().contains("data-testid=\"shots-hour-14\""));
    QVERIFY(page.text().contains("data-testid=\"shots-activity-10\">67% active (2 of 3 reports)<"));
    QVERIFY(page.text().contains("data-testid=\"shots-activity-12\">No reports<"));
    QVERIFY(page.text().contains("data-testid=\"shots-activity-13\">0% active (0 of 1 report)<"));
    QVERIFY(page.text().contains("3 screenshots on 2024-05-02. Active 50% of the reported time: 2 active and 2 idle "
                                 "reports, one every 30 seconds."));
    QVERIFY(page.text().contains("The screen was not locked on this day."));
    for (const auto &s : shots)
        QVERIFY(page.text().contains(QStringLiteral("data-testid=\"shot-%1\"").arg(s.id)));
    // A PNG has no small copy: its slot links the picture without asking for one.
    QCOMPARE(page.testId(QStringLiteral("shot-%1").arg(shots[0].id)), QStringLiteral("No preview"));
    QVERIFY(page.text().contains(QStringLiteral("src=\"/screenshot?id=%1&amp;size=thumb\"").arg(shots[1].id)));
    QVERIFY(!page.text().contains(QStringLiteral("src=\"/screenshot?id=%1&amp;size=thumb\"").arg(shots[0].id)));
    QVERIFY(page.text().contains(QStringLiteral("href=\"/screenshots?user=%1&amp;day=2024-05-01\"").arg(id)));

    const auto full = approver->get(QStringLiteral("/screenshot?id=%1").arg(shots[0].id));
    QCOMPARE(full.status, 200);
    QCOMPARE(full.body, picture);
    QCOMPARE(full.header("Content-Type"), QByteArray("image/png"));
    QCOMPARE(full.header("X-Content-Type-Options"), QByteArray("nosniff"));
    const auto thumb = approver->get(QStringLiteral("/screenshot?id=%1&size=thumb").arg(shots[1].id));
    QCOMPARE(thumb.status, 200);
    QCOMPARE(thumb.header("Content-Type"), QByteArray("image/jpeg"));
    QVERIFY(thumb.body.startsWith("\xFF\xD8") && thumb.body.size() < jpeg.size());
    // No thumbnail (not a JPEG, or a header no screen has): 404, never the original instead.
    QCOMPARE(approver->get(QStringLiteral("/screenshot?id=%1&size=thumb").arg(shots[0].id)).status, 404);
    QCOMPARE(approver->get(QStringLiteral("/screenshot?id=%1&size=thumb").arg(shots[2].id)).status, 404);

    // A viewer gets neither the page nor the picture; an unknown id is simply not there.
    auto viewer = f.as("viewer");
    QCOMPARE(viewer->get(QStringLiteral("/screenshot?id=%1").arg(shots[0].id)).status, 403);
    QCOMPARE(viewer->get(QStringLiteral("/screenshot?id=%1&size=thumb").arg(shots[1].id)).status, 403);
    QCOMPARE(viewer->get(QStringLiteral("/screenshots?user=%1").arg(id)).status, 403);
    QCOMPARE(approver->get("/screenshot?id=999").status, 404);
    QCOMPARE(approver->get("/screenshot?id=../../presentia.db").status, 404);

    // Every picture served is in the log with its size; refusals served nothing and are not.
    const auto audit = f.admin.get("/audit");
    QCOMPARE(audit.status, 200);
    const auto log = f.h.service().console()->accounts().auditLog(100);
    QCOMPARE(log.size(), size_t(3));
    QCOMPARE(log[0].what, std::string("picture"));
    QCOMPARE(log[0].detail, std::string("thumb"));
    QCOMPARE(log[0].screenshot, std::optional<std::int64_t>(shots[1].id));
    QCOMPARE(log[1].what, std::string("picture"));
    QCOMPARE(log[1].detail, std::string("full"));
    QCOMPARE(log[1].screenshot, std::optional<std::int64_t>(shots[0].id));
    QCOMPARE(log[1].viewer, std::string("approver@office.example"));
    QCOMPARE(log[1].employee, std::optional<std::int64_t>(id));
    QCOMPARE(log[2].what, std::string("day"));
    QCOMPARE(log[2].day, std::string("2024-05-02"));
    QVERIFY(audit.text().contains("approver@office.example"));
    QVERIFY(audit.text().contains(QStringLiteral("Full screenshot #%1").arg(shots[0].id)));
    QVERIFY(audit.text().contains(QStringLiteral("Thumbnail of screenshot #%1").arg(shots[1].id)));
}

void TstConsolePages::everyChangeIsAudited_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("what");
    // Whom the line names: "employee", "user" (a console account) or "nobody".
    QTest::addColumn<QString>("whom");
    QTest::addColumn<QString>("detail");
    QTest::newRow("approval") << "approve"
                              << "approve"
                              << "employee"
                              << "leave ";
    QTest::newRow("schedule") << "schedule"
                              << "schedule"
                              << "employee"
                              << "09:00-18:00 to 08:30-17:00";
    QTest::newRow("frequency") << "frequency"
                               << "frequency"
                               << "employee"
                               << "10 to 2.5 minutes";
    QTest::newRow("new unique ID") << "unique-id"
                                   << "unique-id"
                                   << "employee"
                                   << "";
    QTest::newRow("release") << "release"
                             << "release"
                             << "employee"
                             << "";
    QTest::newRow("console user added") << "user-add"
                                        << "user-add"
                                        << "user"
                                        << "viewer";
    QTest::newRow("console user disabled") << "user-disable"
                                           << "user-active"
                                           << "user"
                                           << "disabled";
    QTest::newRow("role changed") << "user-role"
                                  << "user-role"
                                  << "user"
                                  << "admin";
    QTest::newRow("leave declined") << "decline"
                                    << "decline"
                                    << "employee"
                                    << "leave 1: Not that week";
    QTest::newRow("month CSV") << "month.csv"
                               << "export"
                               << "nobody"
                               << "attendance of 2024-05";
    QTest::newRow("leaves CSV") << "leaves.csv"
                                << "export"
                                << "employee"
                                << "leaves (pending, 2024-05-01 to any day)";
    QTest::newRow("failed sign-in of an account") << "wrong-password"
                                                  << "signin-failed"
                                                  << "user"
                                                  << "from 127.0.0.1";
    QTest::newRow("failed sign-in naming nobody") << "unknown-account"
                                                  << "signin-failed"
                                                  << "nobody"
                                                  << "from 127.0.0.1";
}

void TstConsolePages::everyChangeIsAudited()
{
    QFETCH(QString, action);
    QFETCH(QString, what);
    QFETCH(QString, whom);
    QFETCH(QString, detail);
    Fixture f;
    f.h.setCompanyNow("2024-05-02T15:00");
    const auto employee = f.h.addEmployee({}, "laptop-1");
    const auto leave = f.leave(employee.id, AdvanceLeave, "2024-05-06", "wedding");
    auto &accounts = f.h.service().console()->accounts();
    const auto approverId = accounts.userIdByEmail("approver@office.example").value();
    const auto adminId = accounts.userIdByEmail("admin@office.example").value();
    const auto before = accounts.auditLog(100).size();
    const auto csrf = f.admin.get("/employees").csrf();
    const auto user = QString::number(employee.id);
    int status = 0;
    if (action == "approve")
        status = f.admin.post("/leaves/approve", {{"csrf", csrf}, {"leave", QString::number(leave)}}).status;
    else if (action == "decline")
        status = f.admin
                     .post("/leaves/decline",
                           {{"csrf", csrf}, {"leave", QString::number(leave)}, {"note", "Not that week"}})
                     .status;
    else if (action == "schedule")
        status = f.admin
                     .post("/employees/schedule", {{"csrf", csrf}, {"user", user}, {"from", "08:30"}, {"to", "17:00"}})
                     .status;
    else if (action == "frequency")
        status = f.admin.post("/employees/frequency", {{"csrf", csrf}, {"user", user}, {"minutes", "2.5"}}).status;
    else if (action == "unique-id")
        status = f.admin.post("/employees/unique-id", {{"csrf", csrf}, {"user", user}}).status;
    else if (action == "release")
        status = f.admin.post("/employees/release", {{"csrf", csrf}, {"user", user}}).status;
    else if (action == "user-add")
        status = f.admin
                     .post("/users/add", {{"csrf", csrf},
                                          {"email", "added@office.example"},
                                          {"role", "viewer"},
                                          {"password", "another long secret"}})
                     .status;
    else if (action == "user-disable")
        status = f.admin
                     .post("/users/disable", {{"csrf", csrf}, {"user", QString::number(approverId)}, {"active", "0"}})
                     .status;
    else if (action == "user-role")
        status = f.admin.post("/users/role", {{"csrf", csrf}, {"user", QString::number(approverId)}, {"role", "admin"}})
                     .status;
    else if (action == "month.csv")
        status = f.admin.get("/month.csv?month=2024-05").status;
    else if (action == "leaves.csv")
        status = f.admin.get(QStringLiteral("/leaves.csv?status=pending&user=%1&from=2024-05-01").arg(user)).status;
    else if (action == "wrong-password")
        status = ConsoleClient(f.h.service().consolePort(), caFile())
                     .signIn("approver@office.example", "not the password")
                     .status;
    else if (action == "unknown-account")
        status = ConsoleClient(f.h.service().consolePort(), caFile())
                     .signIn("my secret password", "not the password")
                     .status;
    QVERIFY2(status == 200 || status == 303, qPrintable(QString::number(status)));

    const auto log = accounts.auditLog(100);
    QCOMPARE(log.size(), before + 1);
    const auto &row = log.front();
    QCOMPARE(QString::fromStdString(row.what), what);
    QVERIFY2(QString::fromStdString(row.detail).startsWith(detail), row.detail.c_str());
    QCOMPARE(row.viewer, std::string(what == "signin-failed" ? "" : "admin@office.example"));
    QCOMPARE(row.at, f.h.now());
    if (whom == "employee")
        QCOMPARE(row.employee, std::optional<std::int64_t>(employee.id));
    else
        QVERIFY(!row.employee);
    if (whom == "user")
        QCOMPARE(row.targetUser,
                 std::string(action == "user-add" ? "added@office.example" : "approver@office.example"));
    else
        QVERIFY(row.targetUser.empty());
    // A text that names no account is not kept: it may be a password typed in the wrong field.
    QVERIFY(!f.admin.get("/audit").text().contains("my secret password"));
    // The same line through the page's filter of its kind and of who did it.
    const auto byKind = f.admin.get(QStringLiteral("/audit?what=%1").arg(what));
    QVERIFY(byKind.text().contains(QStringLiteral("data-testid=\"audit-row-%1\"").arg(row.id)));
    const auto byAdmin = f.admin.get(QStringLiteral("/audit?who=%1").arg(adminId));
    QCOMPARE(byAdmin.text().contains(QStringLiteral("data-testid=\"audit-row-%1\"").arg(row.id)),
             what != "signin-failed");

    if (action == "approve") {
        // Who approved and when is kept with the leave itself and shown with it.
        const auto stored = f.h.store().allLeaves(employee.id, false).front();
        QCOMPARE(stored.approvedBy, std::optional<std::string>("admin@office.example"));
        QCOMPARE(stored.approvedAt, std::optional<TimePoint>(f.h.now()));
        QCOMPARE(f.admin.get("/leaves").testId(QStringLiteral("leave-approval-%1").arg(leave)),
                 QStringLiteral("admin@office.example on 2024-05-02 15:00"));
        // Approving again keeps the first approval.
        f.h.setCompanyNow("2024-05-02T16:00");
        QCOMPARE(f.admin.post("/leaves/approve", {{"csrf", csrf}, {"leave", QString::number(leave)}}).status, 303);
        QCOMPARE(f.h.store().allLeaves(employee.id, false).front().approvedAt, stored.approvedAt);
    }
    if (action == "decline") {
        const auto stored = f.h.store().allLeaves(employee.id, false).front();
        QCOMPARE(stored.declinedBy, std::optional<std::string>("admin@office.example"));
        QCOMPARE(stored.declinedAt, std::optional<TimePoint>(f.h.now()));
        QCOMPARE(stored.declineNote, std::string("Not that week"));
    }
}

void TstConsolePages::auditPageFiltersByWhoWhomAndWhat()
{
    Fixture f;
    const auto anna = f.employee("Anna");
    const auto bob = f.employee("Bob");
    auto &accounts = f.h.service().console()->accounts();
    const auto admin = accounts.userIdByEmail("admin@office.example").value();
    const auto approver = accounts.userIdByEmail("approver@office.example").value();
    const auto viewer = accounts.userIdByEmail("viewer@office.example").value();
    auto line = [&](std::int64_t who, std::optional<std::int64_t> employee, std::optional<std::int64_t> account,
                    const char *what) {
        console::AuditEntry e;
        e.consoleUser = who;
        e.employee = employee;
        e.targetUser = account;
        e.what = what;
        accounts.audit(e);
        return accounts.auditLog(1).front().id;
    };
    const auto a1 = line(admin, anna, std::nullopt, "schedule");
    const auto a2 = line(approver, anna, std::nullopt, "day");
    const auto a3 = line(approver, bob, std::nullopt, "picture");
    const auto a4 = line(admin, std::nullopt, viewer, "user-role");
    const auto a5 = line(admin, bob, std::nullopt, "schedule");
    const std::vector<std::int64_t> all = {a1, a2, a3, a4, a5};
    const std::vector<std::pair<QString, std::vector<std::int64_t>>> cases = {
        {QStringLiteral("/audit"), all},
        {QStringLiteral("/audit?who=%1").arg(approver), {a2, a3}},
        {QStringLiteral("/audit?whom=e%1").arg(anna), {a1, a2}},
        {QStringLiteral("/audit?whom=u%1").arg(viewer), {a4}},
        {QStringLiteral("/audit?what=schedule"), {a1, a5}},
        {QStringLiteral("/audit?who=%1&what=schedule&whom=e%2").arg(admin).arg(bob), {a5}},
        {QStringLiteral("/audit?who=%1&what=picture").arg(admin), {}},
    };
    for (const auto &[path, expected] : cases) {
        const auto page = f.admin.get(path);
        QCOMPARE(page.status, 200);
        for (const auto id : all)
            QVERIFY2(page.text().contains(QStringLiteral("data-testid=\"audit-row-%1\"").arg(id))
                         == (std::find(expected.begin(), expected.end(), id) != expected.end()),
                     qPrintable(path + " row " + QString::number(id)));
    }
    // The filters offered, with the chosen ones selected.
    const auto page = f.admin.get(QStringLiteral("/audit?who=%1&whom=e%2").arg(approver).arg(anna));
    QVERIFY(
        page.text().contains(QStringLiteral("<option value=\"%1\" selected>approver@office.example").arg(approver)));
    QVERIFY(page.text().contains(QStringLiteral("<option value=\"e%1\" selected>").arg(anna)));
    // Anything else in a filter is refused rather than ignored.
    for (const auto *bad : {"/audit?whom=x1", "/audit?whom=e", "/audit?what=drop", "/audit?who=-1"})
        QCOMPARE(f.admin.get(QString::fromLatin1(bad)).status, bad == std::string("/audit?who=-1") ? 404 : 400);
    // Only admins read the log.
    QCOMPARE(f.as("approver")->get("/audit").status, 403);
}

void TstConsolePages::employeesCanBeManaged()
{
    Fixture f;
    const auto employee = f.h.addEmployee({}, "laptop-1");
    f.h.store().setAppVersion(employee.id, "2.4.1", f.h.now());
    auto page = f.admin.get("/employees");
    QCOMPARE(page.testId(QStringLiteral("device-%1").arg(employee.id)), "Bound");
    QCOMPARE(page.testId(QStringLiteral("version-%1").arg(employee.id)), "2.4.1");
    const auto csrf = page.csrf();

    // Releasing asks first, then unbinds and ends the employee's sessions.
    const auto confirm = f.admin.get(QStringLiteral("/employees/release?user=%1").arg(employee.id));
    QCOMPARE(confirm.status, 200);
    QVERIFY(confirm.text().contains("id=\"release-form\""));
    QVERIFY(f.h.store().employee(employee.id)->laptopId.has_value());
    QCOMPARE(f.admin.post("/employees/release", {{"csrf", csrf}, {"user", QString::number(employee.id)}}).status, 303);
    QVERIFY(!f.h.store().employee(employee.id)->laptopId.has_value());
    QCOMPARE(f.h.get("/api/user-schedule", employee.token).status, 401);
    QCOMPARE(f.admin.get("/employees").testId(QStringLiteral("device-%1").arg(employee.id)), "Not bound");

    QCOMPARE(f.admin
                 .post("/employees/schedule",
                       {{"csrf", csrf}, {"user", QString::number(employee.id)}, {"from", "08:30"}, {"to", "17:00"}})
                 .status,
             303);
    QCOMPARE(f.h.store().employee(employee.id)->scheduleFrom, 8 * 60 + 30);
    QCOMPARE(f.admin
                 .post("/employees/schedule",
                       {{"csrf", csrf}, {"user", QString::number(employee.id)}, {"from", "17:00"}, {"to", "17:00"}})
                 .status,
             422);
    QCOMPARE(
        f.admin.post("/employees/frequency", {{"csrf", csrf}, {"user", QString::number(employee.id)}, {"minutes", "5"}})
            .status,
        303);
    QCOMPARE(f.h.store().employee(employee.id)->frequency, 5.0);

    // A new unique ID is shown once and signs in; the old one no longer does.
    const auto fresh = f.admin.post("/employees/unique-id", {{"csrf", csrf}, {"user", QString::number(employee.id)}});
    QCOMPARE(fresh.status, 200);
    QCOMPARE(fresh.header("Cache-Control"), QByteArray("no-store"));
    const auto uniqueId = fresh.testId("new-unique-id");
    const QRegularExpression re(QStringLiteral("id=\"new-unique-id\">([A-Z0-9-]+)<"));
    const auto shown = re.match(fresh.text()).captured(1);
    QVERIFY2(!shown.isEmpty(), qPrintable(fresh.text()));
    QVERIFY(!f.h.signIn(shown.toStdString(), "laptop-2").isEmpty());
    QVERIFY(f.h.signIn(employee.uniqueId, "laptop-2").isEmpty());
    QVERIFY(!f.admin.get("/employees").text().contains(shown));
    Q_UNUSED(uniqueId);
}

void TstConsolePages::consoleUsersCanBeManaged()
{
    Fixture f;
    auto page = f.admin.get("/users");
    const auto csrf = page.csrf();
    QCOMPARE(f.admin
                 .post("/users/add", {{"csrf", csrf},
                                      {"email", "new@office.example"},
                                      {"role", "approver"},
                                      {"password", "another long secret"}})
                 .status,
             303);
    QCOMPARE(f.admin
                 .post("/users/add", {{"csrf", csrf},
                                      {"email", "NEW@office.example"},
                                      {"role", "viewer"},
                                      {"password", "another long secret"}})
                 .status,
             422);
    QCOMPARE(f.admin
                 .post("/users/add",
                       {{"csrf", csrf}, {"email", "short@office.example"}, {"role", "viewer"}, {"password", "short"}})
                 .status,
             422);
    QCOMPARE(
        f.admin
            .post(
                "/users/add",
                {{"csrf", csrf}, {"email", "x@office.example"}, {"role", "owner"}, {"password", "another long secret"}})
            .status,
        422);
    ConsoleClient added(f.h.service().consolePort(), caFile());
    QCOMPARE(added.signIn("new@office.example", "another long secret").status, 303);
    QCOMPARE(added.get("/leaves").status, 200);
    QCOMPARE(added.get("/employees").status, 403);

    const auto id = *f.h.service().console()->accounts().checkPassword("new@office.example", "another long secret");
    QCOMPARE(f.admin.post("/users/role", {{"csrf", csrf}, {"user", QString::number(id.id)}, {"role", "admin"}}).status,
             303);
    // The new role counts from the next request on.
    QCOMPARE(added.get("/employees").status, 200);
    // An admin cannot lock themselves out.
    const auto self = f.h.service().console()->accounts().checkPassword("admin@office.example",
                                                                        kPassword.toStdString());
    QCOMPARE(
        f.admin.post("/users/disable", {{"csrf", csrf}, {"user", QString::number(self->id)}, {"active", "0"}}).status,
        422);
    QCOMPARE(f.admin.get("/today").status, 200);
}

void TstConsolePages::everyPageNamesTheSignedInAccount_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Every page of the console's own table; downloads and forms that only redirect show no header.
    const std::map<std::string, QString> queries = {{"/day", "?user=1&day=2024-05-06"},
                                                    {"/screenshots", "?user=1&day=2024-05-06"},
                                                    {"/employees/release", "?user=1"},
                                                    {"/employees/week", "?user=1"}};
    const std::set<std::string> pagesAfterPost = {"/employees/unique-id"};
    for (const auto &p : console::Console::pages()) {
        const std::string path = p.path;
        if (p.roles == 0 || path.ends_with(".csv") || path == "/screenshot")
            continue;
        if (std::string_view(p.method) == "POST" && !pagesAfterPost.count(path))
            continue;
        const auto it = queries.find(path);
        QTest::addRow("%s %s", p.method, p.path)
            << "admin" << p.method << QString::fromStdString(path) + (it == queries.end() ? QString() : it->second)
            << 200;
    }
    QTest::newRow("refused page") << "approver"
                                  << "GET"
                                  << "/audit" << 403;
    QTest::newRow("unknown page") << "viewer"
                                  << "GET"
                                  << "/no-such-page" << 404;
    QTest::newRow("refused form") << "admin"
                                  << "POST"
                                  << "/employees/schedule" << 422;
}

void TstConsolePages::everyPageNamesTheSignedInAccount()
{
    QFETCH(QString, role);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    Fixture f;
    // The employee the pages are about has an e-mail of their own, which must stay out of the header.
    const auto employee = f.employee("Someone Else");
    QCOMPARE(employee, 1);
    f.leave(employee, AdvanceLeave, "2024-05-06", "trip");
    auto client = role == "admin" ? nullptr : f.as(role);
    auto &who = client ? *client : f.admin;
    const auto page = method == "GET"
                          ? who.get(path)
                          : who.post(
                              path,
                              {{"csrf", who.get("/today").csrf()}, {"user", "1"}, {"from", "17:00"}, {"to", "17:00"}});
    QCOMPARE(page.status, status);
    QCOMPARE(page.testId("signed-in"), QStringLiteral("%1@office.example (%1)").arg(role));
}

void TstConsolePages::lockPeriodsOfASpan_data()
{
    // Events as "HH:MM+" (screen on) or "HH:MM-" (off) on 2024-05-02, "-1d HH:MM-" the day before;
    // the span is 08:00 to 18:00; periods as "from-to" with "*" for one still open at the end.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("periods");
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("one lock") << QStringList{"12:30-", "12:45+"} << QStringList{"12:30-12:45"};
    QTest::newRow("locked the evening before") << QStringList{"-1d 22:00-", "08:20+"} << QStringList{"08:00-08:20"};
    QTest::newRow("unlocked before the span")
        << QStringList{"07:00-", "07:30+", "09:00-", "09:05+"} << QStringList{"09:00-09:05"};
    QTest::newRow("still locked at the end") << QStringList{"17:10-"} << QStringList{"17:10-18:00*"};
    QTest::newRow("a second off inside a lock")
        << QStringList{"10:00-", "10:20-", "10:30+"} << QStringList{"10:00-10:30"};
    QTest::newRow("an on without an off") << QStringList{"10:00+", "11:00-", "11:01+"} << QStringList{"11:00-11:01"};
    QTest::newRow("events after the span") << QStringList{"17:50-", "18:30+"} << QStringList{"17:50-18:00*"};
}

void TstConsolePages::lockPeriodsOfASpan()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, periods);
    const Day day{std::chrono::year{2024}, std::chrono::May, std::chrono::day{2}};
    const auto clock = [&](const QString &hhmm, const Day &d) {
        return companyTime(d, hhmm.left(2).toInt() * 60 + hhmm.mid(3, 2).toInt());
    };
    std::vector<ScreenEventRow> rows;
    for (QString e : events) {
        Day d = day;
        if (e.startsWith("-1d ")) {
            d = Day{std::chrono::sys_days{day} - std::chrono::days{1}};
            e = e.mid(4);
        }
        rows.push_back({0, 1, e.endsWith('+'), clock(e, d)});
    }
    QStringList got;
    for (const auto &p : lockPeriods(rows, clock("08:00", day), clock("18:00", day)))
        got << QString::fromStdString(clockText(int((p.from - companyMidnight(day)) / std::chrono::minutes{1})) + "-"
                                      + clockText(int((p.to - companyMidnight(day)) / std::chrono::minutes{1})))
                   + (p.open ? "*" : "");
    QCOMPARE(got, periods);
}

void TstConsolePages::screenshotsPageShowsLocksAndActiveShare()
{
    Fixture f;
    f.h.setCompanyNow("2024-05-02T15:00");
    const auto id = f.employee("Locked");
    std::vector<TrackingPost> tracked;
    for (const auto &[when, on] : {std::pair{"2024-05-01T22:00", false},
                                   {"2024-05-02T08:10", true},
                                   {"2024-05-02T12:30", false},
                                   {"2024-05-02T12:45", true},
                                   {"2024-05-02T14:50", false}})
        tracked.push_back({.kind = TrackingPost::Kind::ScreenEvent, .flag = on, .user = id, .at = f.at(when)});
    for (const auto &[when, active] : {std::pair{"2024-05-02T12:05", true},
                                       {"2024-05-02T12:06", true},
                                       {"2024-05-02T12:07", true},
                                       {"2024-05-02T12:50", false}})
        tracked.push_back({.flag = active, .user = id, .at = f.at(when)});
    f.h.store().commitTrackingBatch(tracked, f.h.now());

    const auto page = f.as("approver")->get(QStringLiteral("/screenshots?user=%1&day=2024-05-02").arg(id)).text();
    QVERIFY2(page.contains("Locked 3 times, 8 h 35 min in all:"), qPrintable(page));
    QVERIFY(page.contains("<li>Locked 00:00 to 08:10 (8 h 10 min)</li>"));
    QVERIFY(page.contains("<li>Locked 12:30 to 12:45 (15 min)</li>"));
    // Now is 15:00: the last lock is still going.
    QVERIFY(page.contains("<li>Locked since 14:50 (10 min so far)</li>"));
    QVERIFY(page.contains("data-testid=\"shots-activity-00\">No reports, 1 h 00 min locked<"));
    QVERIFY(page.contains("data-testid=\"shots-activity-12\">75% active (3 of 4 reports), 15 min locked<"));
    QVERIFY(page.contains("data-testid=\"shots-activity-14\">No reports, 10 min locked<"));
    QVERIFY(!page.contains("data-testid=\"shots-hour-15\""));
    QVERIFY(page.contains("Active 75% of the reported time"));
}

QTEST_GUILESS_MAIN(TstConsolePages)
#include "tst_console_pages.moc"
