// What the office console's pages show and change: the Today board, the month grid and its
// CSV, leave approval, screenshots behind their audit log, employees and console users, with
// stored text always shown as text.
#include "console_client.h"

#include "activity.h"
#include "console/accounts.h"
#include "console/console.h"
#include "console/csv.h"
#include "store_calendar.h"
#include "crypto.h"

#include "jpeg_samples.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

// The seeded accounts share this password, so Fixture::as can sign in under each role with nothing
// but the role's name.
const QString kPassword = QStringLiteral("correct horse battery");

struct Fixture {
    ServerHarness h{withConsole};
    // Has to be declared after h: members are built in order of declaration, and this one asks the
    // running service for its port. Destruction goes the other way round, so the client is gone
    // before the server.
    ConsoleClient admin{h.service().consolePort(), caFile()};

    Fixture()
    {
        auto &a = h.service().console()->accounts();
        a.addUser("admin@office.example", console::Role::Admin, kPassword.toStdString());
        approverId = a.addUser("approver@office.example", console::Role::Approver, kPassword.toStdString());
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
    // Puts the employee in the approver's team.
    void managedByTheApprover(std::int64_t employee) { h.store().setTeam(employee, "Sales", approverId); }
    int count = 0;
    std::int64_t approverId = 0;
};

// A real JPEG of one grey, by the same library the service decodes with; progressive when asked.
QByteArray realJpeg(int width, int height, bool progressive = false)
{
    return encodeJpeg(std::vector<unsigned char>(std::size_t(width) * height * 3, 120), width, height, TJSAMP_420, 80,
                      progressive ? TJFLAG_PROGRESSIVE : 0);
}

// Splits on LF and drops empty pieces, such as the one after the final line end: "a\r\nb\r\n"
// gives "a\r" and "b\r". The CR stays on, so callers trim before they split into fields. A quoted
// field holding a line break would be cut in two, so the tests using this keep such text out.
std::vector<QByteArray> csvLines(const QByteArray &body)
{
    std::vector<QByteArray> out;
    for (const auto &line : body.split('\n'))
        if (!line.isEmpty())
            out.push_back(line);
    return out;
}

// The text of the element with this id.
QString byId(const ConsolePage &page, const QString &id)
{
    const QRegularExpression re(QStringLiteral(" id=\"%1\"[^>]*>(.*?)</").arg(QRegularExpression::escape(id)));
    const auto m = re.match(page.text());
    return m.hasMatch() ? m.captured(1) : QStringLiteral("<missing>");
}

// The marks of a month cell, without their markup.
QString flagsOf(const ConsolePage &page, const QString &id)
{
    const QRegularExpression re(
        QStringLiteral("data-testid=\"%1\"[^>]*>(.*?)</span>").arg(QRegularExpression::escape(id)));
    const auto m = re.match(page.text());
    if (!m.hasMatch())
        return {};
    return m.captured(1).remove(QRegularExpression(QStringLiteral("<[^>]*>")));
}

// A workbook as openpyxl reads it (tests/server/read_xlsx.py).
nlohmann::json readXlsx(const QByteArray &bytes)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("book.xlsx")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the workbook");
    file.close();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(PRESENTIA_SOURCE_DIR "/tests/server/read_xlsx.py"), file.fileName()});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        qFatal("openpyxl could not read the workbook: %s", python.readAllStandardError().constData());
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString());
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
    void monthIsWhatPayrollReads();
    void monthFollowsTheWorkingCalendar();
    void aCorrectionChangesTheDayAndTheMonth();
    void correctionsRefused_data();
    void correctionsRefused();
    void closingAMonthIsForAdmins();
    void leavesOfAClosedMonthWaitForItsReopening();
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

// Two rules meet in these rows. Text that starts with =, +, -, @, a tab or a carriage return gets
// an apostrophe in front; text with a comma, a quote or a line break is wrapped in quotes, with
// inner quotes doubled.
void TstConsolePages::csvFieldsAreQuotedAndInert_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Office"
                           << "Office";
    QTest::newRow("empty") << ""
                           << "";
    // Both rules at once: the apostrophe goes inside the quotes, as part of the value, and the two
    // quotes around x are doubled.
    QTest::newRow("formula") << "=HYPERLINK(\"x\")"
                             << "\"'=HYPERLINK(\"\"x\"\")\"";
    QTest::newRow("plus") << "+1+2"
                          << "'+1+2";
    // A plain negative number gets the apostrophe as well, since the rule looks at the first
    // character and not at what follows.
    QTest::newRow("minus") << "-2"
                           << "'-2";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\tx"
                         << "'\tx";
    // Unlike the tab, a carriage return also breaks a line, so this field needs the quotes in
    // addition to the apostrophe.
    QTest::newRow("carriage return") << "\rx"
                                     << "\"'\rx\"";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
    QTest::newRow("quotes") << "say \"hi\""
                            << "\"say \"\"hi\"\"\"";
    // An equals sign past the first character leaves the text as it was.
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

// Pages that print an employee's name. The dates in the paths match the leave the test files for 6
// May 2024, so the result does not depend on the clock.
void TstConsolePages::storedTextIsShownAsText_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("leaves") << "/leaves";
    QTest::newRow("today") << "/today";
    QTest::newRow("month") << "/month?month=2024-05";
    // The employee's id is written out because these rows are made before a server exists; the
    // test checks that its first employee does get id 1.
    QTest::newRow("day") << "/day?user=1&day=2024-05-06";
    QTest::newRow("employees") << "/employees";
}

void TstConsolePages::storedTextIsShownAsText()
{
    QFETCH(QString, path);
    Fixture f;
    // Holds the five characters that matter in HTML text and attributes: <, >, the apostrophe, the
    // double quote and &. One string therefore shows whether each of them is escaped.
    const std::string evil = "<script>alert('x')</script>\"&";
    const auto id = f.employee(evil);
    QCOMPARE(id, 1);
    // The same text serves as the reason of the leave, so a page that prints reasons is tested
    // with it too.
    f.leave(id, AdvanceLeave, "2024-05-06", evil);
    const auto page = f.admin.get(path);
    QCOMPARE(page.status, 200);
    // Looks for the opening tag together with alert, since a page may carry a script tag of its
    // own, as the Today board does.
    QVERIFY(!page.text().contains("<script>alert"));
    QVERIFY2(page.text().contains("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;&quot;&amp;"),
             qPrintable(page.text()));
}

void TstConsolePages::monthIsWhatPayrollReads()
{
    Fixture f;
    const auto id = f.employee("=cmd|' /C calc'!A0");
    auto &store = f.h.store();
    auto shift = [&](const char *in, const char *out) {
        store.officeIn(id, f.at(in), "1.0");
        if (out)
            store.officeOut(id, f.at(out));
    };
    shift("2024-05-02T09:30", "2024-05-02T17:30"); // Thursday, late by 30 minutes
    shift("2024-05-03T08:50", "2024-05-03T09:50");
    // Approved as sick leave; the late arrival below in the employee's default category.
    const auto sick = f.leave(id, AdvanceLeave, "2024-05-06", "flu", false, "2024-05-07");
    for (const auto &c : store.leaveCategories())
        if (c.name == "Sick")
            store.approveLeaveIn(sick, "approver@office.example", f.h.now(), c.id);
    shift("2024-05-08T10:15", "2024-05-08T18:30"); // late, with the late arrival approved
    f.leave(id, Late, "2024-05-08", "dentist", true);
    f.leave(id, AdvanceLeave, "2024-05-09", "asked");
    shift("2024-05-10T09:00", nullptr);            // the office-out forgotten
    shift("2024-05-11T10:00", "2024-05-11T12:00"); // Saturday
    QCOMPARE(store
                 .correctAttendance(id, std::nullopt, f.at("2024-05-13T09:00"), f.at("2024-05-13T12:00"),
                                    "Client was broken", "admin@office.example", f.at("2024-05-14T09:00"))
                 .result,
             Store::Correct::Done);
    f.h.setCompanyNow("2024-05-20T12:00");
    const auto admin = f.as("admin");

    const auto page = admin->get("/month?month=2024-05");
    QCOMPARE(page.status, 200);
    auto cell = [&](const char *day) { return page.testId(QStringLiteral("month-cell-%1-%2").arg(id).arg(day)); };
    auto flags = [&](const char *day) { return flagsOf(page, QStringLiteral("month-flags-%1-%2").arg(id).arg(day)); };
    QCOMPARE(cell("2024-05-02"), "8.00");
    QCOMPARE(flags("2024-05-02"), "L");
    QCOMPARE(cell("2024-05-03"), "1.00");
    QCOMPARE(flags("2024-05-03"), "");
    QCOMPARE(cell("2024-05-06"), "-");
    QCOMPARE(flags("2024-05-06"), "V");
    QCOMPARE(flags("2024-05-07"), "V");
    // An approved late arrival is no longer marked late.
    QCOMPARE(cell("2024-05-08"), "8.25");
    QCOMPARE(flags("2024-05-08"), "V");
    QCOMPARE(flags("2024-05-09"), "P");
    // Closed by itself at the schedule's end, for a person to correct.
    QCOMPARE(cell("2024-05-10"), "9.00");
    QCOMPARE(flags("2024-05-10"), "A");
    QCOMPARE(cell("2024-05-11"), "2.00");
    QCOMPARE(cell("2024-05-13"), "3.00");
    QCOMPARE(flags("2024-05-13"), "C");
    QCOMPARE(cell("2024-05-14"), "-");
    QCOMPARE(page.testId(QStringLiteral("month-worked-%1").arg(id)), "31.25");
    QCOMPARE(page.testId(QStringLiteral("month-expected-%1").arg(id)), "207.00"); // 23 weekdays of 9 hours
    QCOMPARE(page.testId(QStringLiteral("month-late-%1").arg(id)), "30");
    QCOMPARE(page.testId(QStringLiteral("month-auto-%1").arg(id)), "1");
    QCOMPARE(page.testId(QStringLiteral("month-corrected-%1").arg(id)), "1");
    QVERIFY(page.text().contains("<th scope=\"col\">Sick days</th>"));
    QVERIFY(page.text().contains("<th scope=\"col\"><span class=\"wd\">Thu</span> 2</th>"));
    QVERIFY(page.text().contains("<th scope=\"col\" class=\"rest\"><span class=\"wd\">Sat</span> 4</th>"));
    QVERIFY(page.text().contains(QStringLiteral("href=\"/day?user=%1&amp;day=2024-05-02\"").arg(id)));

    const auto csv = admin->get("/month.csv?month=2024-05");
    QCOMPARE(csv.status, 200);
    QVERIFY(csv.header("Content-Type").startsWith("text/csv"));
    QVERIFY(csv.header("Content-Disposition").contains("attachment"));
    // Records end with CRLF, and nothing else breaks a line.
    QVERIFY(csv.body.endsWith("\r\n"));
    QCOMPARE(csv.body.count('\n'), csv.body.count("\r\n"));
    const auto lines = csvLines(csv.body);
    // One row per person and day.
    QCOMPARE(lines.size(), size_t(1 + 31));
    const QList<QByteArray> head = {"Employee",
                                    "Email",
                                    "Date",
                                    "Weekday",
                                    "In",
                                    "Out",
                                    "Hours",
                                    "Expected hours",
                                    "Late minutes",
                                    "Leave category",
                                    "Leave pending",
                                    "Closed automatically",
                                    "Corrected"};
    QCOMPARE(lines[0].trimmed().split(','), head);
    std::map<QByteArray, QList<QByteArray>> byDate;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto row = lines[i].trimmed().split(',');
        QCOMPARE(row.size(), head.size());
        // The name a spreadsheet would run is made inert.
        QCOMPARE(row[0], QByteArray("'=cmd|' /C calc'!A0"));
        // Numbers only in the number columns, always present.
        for (int c : {6, 7, 8}) {
            bool number = false;
            row[c].toDouble(&number);
            QVERIFY2(number, row[c].constData());
        }
        byDate[row[2]] = row;
    }
    using Row = QList<QByteArray>;
    const QByteArray email = byDate["2024-05-02"][1];
    QCOMPARE(byDate["2024-05-02"].mid(2),
             (Row{"2024-05-02", "Thu", "09:30", "17:30", "8.00", "9.00", "30", "", "", "", ""}));
    QCOMPARE(byDate["2024-05-04"].mid(2), (Row{"2024-05-04", "Sat", "", "", "0.00", "0.00", "0", "", "", "", ""}));
    QCOMPARE(byDate["2024-05-06"].mid(2), (Row{"2024-05-06", "Mon", "", "", "0.00", "9.00", "0", "Sick", "", "", ""}));
    QCOMPARE(byDate["2024-05-08"].mid(2),
             (Row{"2024-05-08", "Wed", "10:15", "18:30", "8.25", "9.00", "0", "Annual", "", "", ""}));
    QCOMPARE(byDate["2024-05-09"].mid(2), (Row{"2024-05-09", "Thu", "", "", "0.00", "9.00", "0", "", "yes", "", ""}));
    QCOMPARE(byDate["2024-05-10"].mid(2),
             (Row{"2024-05-10", "Fri", "09:00", "18:00", "9.00", "9.00", "0", "", "", "yes", ""}));
    QCOMPARE(byDate["2024-05-13"].mid(2),
             (Row{"2024-05-13", "Mon", "09:00", "12:00", "3.00", "9.00", "0", "", "", "", "yes"}));
    QVERIFY(email.endsWith("@example.com"));

    // The workbook, read by openpyxl: numbers as numbers, dates as dates, times as times.
    const auto xlsx = admin->get("/month.xlsx?month=2024-05");
    QCOMPARE(xlsx.status, 200);
    QVERIFY(xlsx.header("Content-Type").startsWith("application/vnd.openxmlformats-officedocument.spreadsheetml"));
    QVERIFY(xlsx.header("Content-Disposition").contains("attendance-2024-05.xlsx"));
    const auto book = readXlsx(xlsx.body);
    QCOMPARE(book["sheets"], nlohmann::json({"Days", "Totals"}));
    const auto &days = book["Days"];
    QCOMPARE(days["freeze"], nlohmann::json("B2"));
    QCOMPARE(days["rows"].size(), size_t(1 + 31));
    QCOMPARE(days["rows"][0].size(), size_t(head.size()));
    for (size_t c = 0; c < days["rows"][0].size(); ++c)
        QCOMPARE(QByteArray::fromStdString(days["rows"][0][c]["v"].get<std::string>()), head[int(c)]);
    const auto &may2 = days["rows"][2];
    auto kindAndValue = [](const nlohmann::json &cell) {
        return QString::fromStdString(cell["t"].get<std::string>() + " " + cell["v"].dump());
    };
    QCOMPARE(kindAndValue(may2[0]), QStringLiteral("text \"=cmd|' /C calc'!A0\""));
    QCOMPARE(kindAndValue(may2[2]), QStringLiteral("date \"2024-05-02\""));
    QCOMPARE(kindAndValue(may2[3]), QStringLiteral("text \"Thu\""));
    QCOMPARE(kindAndValue(may2[4]), QStringLiteral("time \"09:30\""));
    QCOMPARE(kindAndValue(may2[5]), QStringLiteral("time \"17:30\""));
    QCOMPARE(kindAndValue(may2[6]), QStringLiteral("number 8"));
    QCOMPARE(kindAndValue(may2[8]), QStringLiteral("number 30"));
    QCOMPARE(kindAndValue(days["rows"][8][6]), QStringLiteral("number 8.25"));
    QCOMPARE(kindAndValue(days["rows"][10][11]), QStringLiteral("text \"yes\""));
    const auto &totals = book["Totals"];
    QCOMPARE(totals["freeze"], nlohmann::json("B2"));
    QCOMPARE(totals["rows"].size(), size_t(2));
    QStringList totalRow;
    for (size_t c = 0; c < totals["rows"][1].size(); ++c)
        totalRow.push_back(QString::fromStdString(totals["rows"][0][c]["v"].get<std::string>()) + "="
                           + kindAndValue(totals["rows"][1][c]));
    QCOMPARE(totalRow[2], QStringLiteral("Worked hours=number 31.25"));
    QCOMPARE(totalRow[3], QStringLiteral("Expected hours=number 207"));
    QCOMPARE(totalRow[4], QStringLiteral("Late minutes=number 30"));
    QCOMPARE(totalRow[5], QStringLiteral("Leave days: Sick=number 2"));
    QCOMPARE(totalRow[6], QStringLiteral("Closed automatically=number 1"));
    QCOMPARE(totalRow[7], QStringLiteral("Corrected=number 1"));
}

void TstConsolePages::monthFollowsTheWorkingCalendar()
{
    Fixture f;
    const auto id = f.employee("Hana");
    auto &store = f.h.store();
    saveCompanyWeek(store, {6, 7}, 10);
    saveHolidays(store, {{*parseDayText("2024-05-01"), "Labour Day"}});
    store.officeIn(id, f.at("2024-05-01T10:00"), "1.0"); // a holiday, the office-out forgotten
    store.officeIn(id, f.at("2024-05-02T09:08"), "1.0"); // within the grace
    store.officeOut(id, f.at("2024-05-02T17:00"));
    store.officeIn(id, f.at("2024-05-03T09:20"), "1.0"); // late from the shift's start
    store.officeOut(id, f.at("2024-05-03T17:00"));
    f.h.setCompanyNow("2024-05-06T12:00");
    const auto admin = f.as("admin");
    const auto page = admin->get("/month?month=2024-05");
    auto cell = [&](const char *day) { return page.testId(QStringLiteral("month-cell-%1-%2").arg(id).arg(day)); };
    auto flags = [&](const char *day) { return flagsOf(page, QStringLiteral("month-flags-%1-%2").arg(id).arg(day)); };
    // Closed by itself at the end of the employee's usual hours, though no shift was due.
    QCOMPARE(cell("2024-05-01"), "8.00");
    QCOMPARE(flags("2024-05-01"), "A");
    QCOMPARE(flags("2024-05-02"), "");
    QCOMPARE(flags("2024-05-03"), "L");
    QCOMPARE(page.testId(QStringLiteral("month-late-%1").arg(id)), "20");
    QCOMPARE(page.testId(QStringLiteral("month-expected-%1").arg(id)), "198.00"); // 22 working days
    QVERIFY(
        page.text().contains("<th scope=\"col\" class=\"rest\" title=\"Labour Day\"><span class=\"wd\">Wed</span> 1"));
    const auto lines = csvLines(admin->get("/month.csv?month=2024-05").body);
    QCOMPARE(lines[1].split(',').mid(2, 7),
             (QList<QByteArray>{"2024-05-01", "Wed", "10:00", "18:00", "8.00", "0.00", "0"}));
}

void TstConsolePages::aCorrectionChangesTheDayAndTheMonth()
{
    Fixture f;
    const auto id = f.employee("Dana");
    f.managedByTheApprover(id);
    f.h.store().officeIn(id, f.at("2024-05-02T09:40"), "1.0");
    f.h.setCompanyNow("2024-05-03T10:00");
    const auto dayPath = QStringLiteral("/day?user=%1&day=2024-05-02").arg(id);
    const auto approver = f.as("approver");
    const auto before = approver->get(dayPath);
    QCOMPARE(before.status, 200);
    const auto record = f.h.store().allAttendance(id).front();
    QVERIFY(record.closedAutomatically);
    const auto rid = QString::number(record.id);
    QCOMPARE(before.testId("record-out-" + rid), "18:00");
    QCOMPARE(before.testId("record-closed-" + rid), "closed automatically");
    QCOMPARE(flagsOf(approver->get("/month?month=2024-05"), QStringLiteral("month-flags-%1-2024-05-02").arg(id)), "LA");

    // A late shift's real end, after midnight, with the reason.
    const auto sent = approver->post("/day/correct", {{"csrf", before.csrf()},
                                                      {"user", QString::number(id)},
                                                      {"day", "2024-05-02"},
                                                      {"record", rid},
                                                      {"in", "09:00"},
                                                      {"out", "01:30"},
                                                      {"reason", "Release night, <b>see</b> ticket"}});
    QCOMPARE(sent.status, 303);
    const auto after = approver->get(dayPath + "&done=corrected");
    QCOMPARE(byId(after, "notice"), "The correction was saved and written to the audit log.");
    QCOMPARE(after.testId("record-in-" + rid), "09:00");
    QCOMPARE(after.testId("record-out-" + rid), "01:30 the next day");
    QCOMPARE(after.testId("record-hours-" + rid), "16.50");
    QCOMPARE(after.testId("record-closed-" + rid), "corrected");
    QVERIFY(after.text().contains("<td>09:40 to 09:00</td><td>18:00 (automatic) to 01:30 the next day</td>"
                                  "<td>Release night, &lt;b&gt;see&lt;/b&gt; ticket</td>"));
    const auto month = approver->get("/month?month=2024-05");
    QCOMPARE(month.testId(QStringLiteral("month-cell-%1-2024-05-02").arg(id)), "16.50");
    QCOMPARE(flagsOf(month, QStringLiteral("month-flags-%1-2024-05-02").arg(id)), "C");
    // What the employee's computer is told follows: the record is closed at its real end.
    const auto stored = f.h.store().allAttendance(id).front();
    QCOMPARE(stored.officeOut, std::optional<TimePoint>(f.at("2024-05-03T01:30")));

    const auto log = f.h.service().console()->accounts().auditLog(1);
    QCOMPARE(log.front().what, std::string("correction"));
    QCOMPARE(log.front().viewer, std::string("approver@office.example"));
    QCOMPARE(log.front().employee, std::optional<std::int64_t>(id));
    QCOMPARE(log.front().day, std::string("2024-05-02"));
    QCOMPARE(log.front().detail, std::string("office in 09:40 to 09:00, office out 18:00 (automatic) to 01:30 the "
                                             "next day; reason: Release night, <b>see</b> ticket"));
    // A viewer sees the day without the forms and cannot send one.
    const auto viewer = f.as("viewer");
    const auto seen = viewer->get(dayPath);
    QVERIFY(!seen.text().contains("action=\"/day/correct\""));
    QCOMPARE(viewer
                 ->post("/day/correct", {{"csrf", seen.csrf()},
                                         {"user", QString::number(id)},
                                         {"day", "2024-05-02"},
                                         {"record", rid},
                                         {"in", "08:00"},
                                         {"out", "17:00"},
                                         {"reason", "mine"}})
                 .status,
             403);
    QCOMPARE(f.h.store().allAttendance(id).front().officeIn, f.at("2024-05-02T09:00"));
}

void TstConsolePages::correctionsRefused_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("record"); // "own", "other" (another employee's) or "" (a new one)
    QTest::addColumn<bool>("closeMonth");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no reason") << "09:00"
                               << "17:00"
                               << "  "
                               << "own" << false << 422
                               << "Give a reason for the correction: it is kept with it in the audit log.";
    QTest::newRow("office-in not a time")
        << "9h"
        << "17:00"
        << "r"
        << "own" << false << 422 << "Give the office-in time as HH:MM, for example 09:30.";
    QTest::newRow("office-out not a time")
        << "09:00"
        << "25:00"
        << "r"
        << "own" << false << 422
        << "Give the office-out time as HH:MM, or leave it empty while the person is still in.";
    QTest::newRow("no time between") << "09:00"
                                     << "09:00"
                                     << "r"
                                     << "own" << false << 422 << "The office-out must come after the office-in.";
    QTest::newRow("in the future") << "09:00"
                                   << "23:00"
                                   << "r"
                                   << "" << false << 422 << "A correction cannot set a time later than now.";
    QTest::newRow("over another record") << "12:00"
                                         << "13:00"
                                         << "r"
                                         << "" << false << 422
                                         << "These times overlap another record of Erin; correct that record "
                                            "instead.";
    QTest::newRow("someone else's record") << "09:00"
                                           << "10:00"
                                           << "r"
                                           << "other" << false << 404 << "There is no such record on this day.";
    QTest::newRow("closed month") << "09:00"
                                  << "17:00"
                                  << "r"
                                  << "own" << true << 422
                                  << "The month 2024-05 is closed, so its records cannot change. An admin can "
                                     "reopen it on the Month page.";
}

void TstConsolePages::correctionsRefused()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(QString, reason);
    QFETCH(QString, record);
    QFETCH(bool, closeMonth);
    QFETCH(int, status);
    QFETCH(QString, message);
    Fixture f;
    const auto id = f.employee("Erin");
    const auto other = f.employee("Fay");
    f.h.store().officeIn(id, f.at("2024-05-02T09:40"), "1.0");
    f.h.store().officeOut(id, f.at("2024-05-02T17:00"));
    f.h.store().officeIn(other, f.at("2024-05-02T09:00"), "1.0");
    f.h.store().officeOut(other, f.at("2024-05-02T10:00"));
    f.h.setCompanyNow(closeMonth ? "2024-06-03T10:00" : "2024-05-02T18:00");
    if (closeMonth)
        QCOMPARE(f.h.store().closeMonth("2024-05", "admin@office.example", f.h.now()).result, Store::MonthClose::Done);
    const auto before = f.h.store().allAttendance(std::nullopt);
    const auto dayPath = QStringLiteral("/day?user=%1&day=2024-05-02").arg(id);
    const auto admin = f.as("admin");
    const auto page = admin->get(dayPath);
    // A closed month offers no correction.
    QCOMPARE(page.text().contains("action=\"/day/correct\""), !closeMonth);
    QCOMPARE(byId(page, "day-closed") != "<missing>", closeMonth);
    Fields fields = {{"csrf", page.csrf()}, {"user", QString::number(id)},
                     {"day", "2024-05-02"}, {"in", in},
                     {"out", out},          {"reason", reason}};
    for (const auto &r : before)
        if ((record == "own" && r.userId == id) || (record == "other" && r.userId == other))
            fields.append({"record", QString::number(r.id)});
    const auto answer = admin->post("/day/correct", fields);
    QCOMPARE(answer.status, status);
    QCOMPARE(byId(answer, "error-message"), message);
    const auto after = f.h.store().allAttendance(std::nullopt);
    QCOMPARE(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].officeIn, before[i].officeIn);
        QCOMPARE(after[i].officeOut, before[i].officeOut);
    }
    QVERIFY(f.h.store().corrections(std::nullopt, "2024-05-01", "2024-05-31").empty());
}

void TstConsolePages::closingAMonthIsForAdmins()
{
    Fixture f;
    const auto id = f.employee("Gil");
    f.h.store().officeIn(id, f.at("2024-04-30T20:00"), "1.0");
    f.h.setCompanyNow("2024-05-01T00:30");
    const auto page = f.admin.get("/month?month=2024-04");
    QVERIFY(page.text().contains("id=\"month-close\""));
    QVERIFY(!f.admin.get("/month?month=2024-05").text().contains("id=\"month-close\""));
    const auto close = [&](ConsoleClient &who, const char *month) {
        return who.post("/month/close", {{"csrf", who.get("/today").csrf()}, {"month", month}});
    };
    // Nobody but an admin; not a month still running; not while someone is still in from it.
    const auto approver = f.as("approver");
    QCOMPARE(close(*approver, "2024-04").status, 403);
    QCOMPARE(byId(close(f.admin, "2024-05"), "error-message"),
             "The month 2024-05 has not ended yet: it can be closed once it is over.");
    const auto stillIn = close(f.admin, "2024-04");
    QCOMPARE(stillIn.status, 422);
    QCOMPARE(byId(stillIn, "error-message"),
             "Not yet: still in from 2024-04: Gil. Their records close with their office-out, or by themselves "
             "later.");
    f.h.store().officeOut(id, f.at("2024-05-01T02:00"));
    QCOMPARE(close(f.admin, "2024-04").status, 303);
    const auto closed = f.admin.get("/month?month=2024-04&done=month-closed");
    QCOMPARE(byId(closed, "notice"), "The month is closed: its records no longer change.");
    QVERIFY(closed.text().contains("<strong>Closed</strong> by admin@office.example on 2024-05-01 00:30"));
    QVERIFY(closed.text().contains("id=\"month-reopen\""));
    QVERIFY(!approver->get("/month?month=2024-04").text().contains("id=\"month-reopen\""));
    QCOMPARE(approver->post("/month/reopen", {{"csrf", approver->get("/today").csrf()}, {"month", "2024-04"}}).status,
             403);
    QVERIFY(f.h.store().closedMonth("2024-04").has_value());
    QCOMPARE(f.admin.post("/month/reopen", {{"csrf", closed.csrf()}, {"month", "2024-04"}}).status, 303);
    QVERIFY(!f.h.store().closedMonth("2024-04").has_value());
    std::vector<std::string> kinds;
    for (const auto &row : f.h.service().console()->accounts().auditLog(2))
        kinds.push_back(row.what + " " + row.day);
    QCOMPARE(kinds, (std::vector<std::string>{"month-reopen 2024-04", "month-close 2024-04"}));
}

void TstConsolePages::leavesOfAClosedMonthWaitForItsReopening()
{
    Fixture f;
    f.h.setCompanyNow("2024-05-03T10:00");
    // Signed in now: the session would not outlive a clock set back to April.
    const auto admin = f.as("admin");
    const auto id = f.employee("Hana");
    const auto inApril = f.leave(id, AdvanceLeave, "2024-04-24", "trip");
    const auto acrossMonths = f.leave(id, AdvanceLeave, "2024-04-29", "trip", false, "2024-05-02");
    const auto inMay = f.leave(id, AdvanceLeave, "2024-05-06", "trip");
    const auto csrf = admin->get("/today").csrf();
    QCOMPARE(admin->post("/month/close", {{"csrf", csrf}, {"month", "2024-04"}}).status, 303);

    const QString refused = "The month 2024-04 is closed, so its leave requests cannot change. An admin can reopen "
                            "it on the Month page.";
    const auto approve = [&](std::int64_t leave) {
        return admin->post("/leaves/approve", {{"csrf", csrf}, {"leave", QString::number(leave)}});
    };
    for (const auto leave : {inApril, acrossMonths}) {
        const auto a = approve(leave);
        QCOMPARE(a.status, 422);
        QCOMPARE(byId(a, "error-message"), refused);
        const auto d = admin->post("/leaves/decline",
                                   {{"csrf", csrf}, {"leave", QString::number(leave)}, {"note", "no"}});
        QCOMPARE(byId(d, "error-message"), refused);
        const auto many = admin->post(
            "/leaves/approve-many",
            {{"csrf", csrf}, {"leave." + QString::number(inMay), "1"}, {"leave." + QString::number(leave), "1"}});
        QCOMPARE(byId(many, "error-message"), refused);
    }
    // Nothing was decided, not even the request of the open month sent with them.
    for (const auto &l : f.h.store().allLeaves(id, false))
        QVERIFY2(!l.isApproved && !l.declined(), l.day.c_str());
    QCOMPARE(approve(inMay).status, 303);

    QCOMPARE(admin->post("/month/reopen", {{"csrf", csrf}, {"month", "2024-04"}}).status, 303);
    QCOMPARE(approve(inApril).status, 303);
}

void TstConsolePages::approvingMarksTheLeaveForTheClient()
{
    Fixture f;
    const auto employee = f.h.addEmployee({}, "laptop-1");
    const auto id = f.leave(employee.id, AdvanceLeave, "2024-05-06", "wedding");
    f.managedByTheApprover(employee.id);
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
    f.managedByTheApprover(employee.id);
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
    QCOMPARE(flagsOf(month, QStringLiteral("month-flags-%1-2024-05-13").arg(employee.id)), "");
    QCOMPARE(flagsOf(month, QStringLiteral("month-flags-%1-2024-05-09").arg(employee.id)), "V");
    QVERIFY(approver->get(QStringLiteral("/day?user=%1&day=2024-05-13").arg(employee.id))
                .text()
                .contains("<td>Declined</td>"));
}

// Checks the filters by counting lines and by looking for the reason texts, which differ from
// leave to leave.
void TstConsolePages::leavesCsvFollowsTheFilters()
{
    Fixture f;
    const auto a = f.employee("Anna");
    const auto b = f.employee("Bert");
    f.leave(a, AdvanceLeave, "2024-05-06", "@evil(1)", true);
    f.leave(a, AdvanceLeave, "2024-06-10", "later");
    // A comma and quotes in the same reason, so the field has to be wrapped and its quotes
    // doubled.
    f.leave(b, Late, "2024-05-06", "bus, \"again\"");
    const auto csv = f.admin.get(QStringLiteral("/leaves.csv?status=all&from=2024-05-01&to=2024-05-31"));
    QCOMPARE(csv.status, 200);
    const auto lines = csvLines(csv.body);
    // The header and the two leaves of 6 May; the one of 10 June lies outside the dates asked for.
    QCOMPARE(lines.size(), size_t(3));
    // The commas on both sides are part of the check: the apostrophe must be the field's first
    // character, with no quotes around it.
    QVERIFY(csv.body.contains(",'@evil(1),Approved,"));
    QVERIFY(csv.body.contains(",\"bus, \"\"again\"\"\",Pending,"));
    QVERIFY(!csv.body.contains("later"));
    // No dates this time, so June counts again. The status filter removes Anna's approved leave
    // and the user filter removes Bert's, which leaves "later".
    const auto onlyA = f.admin.get(QStringLiteral("/leaves.csv?status=pending&user=%1").arg(a));
    const auto linesA = csvLines(onlyA.body);
    QCOMPARE(linesA.size(), size_t(2));
    QVERIFY(linesA[1].contains("later"));
}

// The rows separate two refusals: a well-formed id that matches nothing gives 404, and a value
// that is not a valid id gives 422.
void TstConsolePages::tamperedFieldsChangeNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::newRow("approve an unknown leave") << "/leaves/approve"
                                              << "leave"
                                              << "999" << 404;
    // Starts with a digit on purpose: a reader that stopped at the first other character would
    // take it for leave 1.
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
    // The schedule and frequency fields go along to each route, with values that are acceptable in
    // themselves, so the id is what gets the request refused. The token from /today is good for
    // the other pages' forms too.
    const auto page = f.admin.post(
        path,
        {{"csrf", f.admin.get("/today").csrf()}, {field, value}, {"from", "08:00"}, {"to", "16:00"}, {"minutes", "3"}});
    QCOMPARE(page.status, status);
    // Read back from the store, not from a page: the real employee must still have the laptop, the
    // schedule and the frequency it began with.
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

    f.managedByTheApprover(id);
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
                               << "CSV of the attendance of 2024-05";
    QTest::newRow("month XLSX") << "month.xlsx"
                                << "export"
                                << "nobody"
                                << "XLSX of the attendance of 2024-05";
    QTest::newRow("correction") << "correct"
                                << "correction"
                                << "employee"
                                << "record added, office in 09:00, office out 12:30; reason: Forgot the laptop";
    QTest::newRow("month closed") << "month-close"
                                  << "month-close"
                                  << "nobody"
                                  << "2024-04";
    QTest::newRow("month reopened") << "month-reopen"
                                    << "month-reopen"
                                    << "nobody"
                                    << "2024-04";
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
    else if (action == "month.xlsx")
        status = f.admin.get("/month.xlsx?month=2024-05").status;
    else if (action == "correct")
        status = f.admin
                     .post("/day/correct", {{"csrf", csrf},
                                            {"user", user},
                                            {"day", "2024-05-02"},
                                            {"in", "09:00"},
                                            {"out", "12:30"},
                                            {"reason", "Forgot the laptop"}})
                     .status;
    else if (action == "month-close")
        status = f.admin.post("/month/close", {{"csrf", csrf}, {"month", "2024-04"}}).status;
    else if (action == "month-reopen") {
        f.h.store().closeMonth("2024-04", "someone", f.h.now());
        status = f.admin.post("/month/reopen", {{"csrf", csrf}, {"month", "2024-04"}}).status;
    } else if (action == "leaves.csv")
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
    // Addresses are compared without regard to case, so this one is already taken.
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
    // Everything but the role is acceptable here, which makes the unknown "owner" the reason for
    // the 422.
    QCOMPARE(
        f.admin
            .post(
                "/users/add",
                {{"csrf", csrf}, {"email", "x@office.example"}, {"role", "owner"}, {"password", "another long secret"}})
            .status,
        422);
    // A client of its own for the new account. It stays signed in while the admin changes the
    // account's role below.
    ConsoleClient added(f.h.service().consolePort(), caFile());
    QCOMPARE(added.signIn("new@office.example", "another long secret").status, 303);
    QCOMPARE(added.get("/leaves").status, 200);
    // An approver may open the leaves but not the employees; this 403 is what the change of role
    // turns into a 200.
    QCOMPARE(added.get("/employees").status, 403);

    // The answer to the add form does not show the new user's id, so it is looked up by password.
    // The whole account is kept, hence id.id below.
    const auto id = *f.h.service().console()->accounts().checkPassword("new@office.example", "another long secret");
    QCOMPARE(f.admin.post("/users/role", {{"csrf", csrf}, {"user", QString::number(id.id)}, {"role", "admin"}}).status,
             303);
    // The new role counts from the next request on.
    QCOMPARE(added.get("/employees").status, 200);
    // An admin cannot lock themselves out.
    const auto self = f.h.service().console()->accounts().checkPassword("admin@office.example",
                                                                        kPassword.toStdString());
    // The value "0" asks for the account to be switched off. It is refused because the user named
    // is the one who is signed in.
    QCOMPARE(
        f.admin.post("/users/disable", {{"csrf", csrf}, {"user", QString::number(self->id)}, {"active", "0"}}).status,
        422);
    // The refused request left the admin's session working.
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
                                                    {"/employees/week", "?user=1"},
                                                    {"/employees/edit", "?user=1"}};
    const std::set<std::string> pagesAfterPost = {"/employees/unique-id"};
    for (const auto &p : console::Console::pages()) {
        const std::string path = p.path;
        if (p.roles == 0 || path.ends_with(".csv") || path.ends_with(".xlsx") || path == "/screenshot")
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

    f.managedByTheApprover(id);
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

    // The day page reads the same, and the month puts the share beside the hours.
    const auto day = f.admin.get(QStringLiteral("/day?user=%1&day=2024-05-02").arg(id));
    QVERIFY(day.text().contains("Active 75% of the reported time: 3 active and 1 idle reports"));
    QVERIFY(day.text().contains("<li>Locked 12:30 to 12:45 (15 min)</li>"));
    QCOMPARE(day.testId("day-hour-12"), "75% active (3 of 4 reports), 15 min locked");
    QCOMPARE(f.admin.get("/month?month=2024-05").testId(QStringLiteral("month-active-%1").arg(id)), "75%");
    QCOMPARE(f.admin.get("/month?month=2024-04").testId(QStringLiteral("month-active-%1").arg(id)), "-");
}

// Runs the slots without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TstConsolePages)
#include "tst_console_pages.moc"
