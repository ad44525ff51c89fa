// The working calendar in the office console: Today's states and counts under the calendar,
// its filters, search, pages and pending requests; an employee's hours and week as typed; the
// company's week, public holidays and their iCalendar import.
#include "console_client.h"
#include "engine_rows.h"

#include "console/accounts.h"
#include "console/console.h"
#include "crypto.h"
#include "store_calendar.h"

#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

struct Fixture {
    explicit Fixture(const std::string &database = {})
        : h([&](ServiceOptions &o) {
              withConsole(o);
              o.database = database;
          })
    {
        auto &a = h.service().console()->accounts();
        a.addUser("admin@office.example", console::Role::Admin, kPassword.toStdString());
        a.addUser("approver@office.example", console::Role::Approver, kPassword.toStdString());
        a.addUser("viewer@office.example", console::Role::Viewer, kPassword.toStdString());
        if (admin.signIn("admin@office.example", kPassword).status != 303)
            qFatal("the admin cannot sign in");
    }
    ServerHarness h;
    ConsoleClient admin{h.service().consolePort(), caFile()};
    int count = 0;
    std::unique_ptr<ConsoleClient> as(const QString &role)
    {
        auto c = std::make_unique<ConsoleClient>(h.service().consolePort(), caFile());
        if (c->signIn(role + "@office.example", kPassword).status != 303)
            qFatal("cannot sign in");
        return c;
    }
    std::int64_t employee(const std::string &name, int from = 9 * 60, int to = 18 * 60)
    {
        Employee e;
        e.name = name;
        e.email = "person" + std::to_string(++count) + "@example.com";
        e.scheduleFrom = from;
        e.scheduleTo = to;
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
    void officeIn(std::int64_t user, const char *localDateTime)
    {
        const auto saved = h.now();
        h.setCompanyNow(localDateTime);
        h.store().officeIn(user, h.now(), "v1.0");
        h.setNow(saved);
    }
    std::int64_t leave(std::int64_t user, int type, const std::string &day, bool approve,
                       std::optional<TimePoint> to = std::nullopt)
    {
        LeaveRow l;
        l.userId = user;
        l.type = type;
        l.day = l.endDay = day;
        l.to = to;
        l.reason = "reason " + std::to_string(++count);
        l.createdAt = h.now();
        const auto id = h.store().addLeave(l).id;
        if (approve)
            h.store().approveLeave(id);
        return id;
    }
};

// A multipart body with one file field beside the form's token.
QByteArray multipart(const QString &csrf, const QByteArray &file, const QByteArray &boundary)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + csrf.toUtf8() + "\r\n--"
           + boundary
           + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"holidays.ics\"\r\nContent-Type: "
             "text/calendar\r\n\r\n"
           + file + "\r\n--" + boundary + "--\r\n";
}

int countOf(const ConsolePage &page, const char *key)
{
    return page.testId(QStringLiteral("count-%1-number").arg(key)).toInt();
}

} // namespace

class TstConsoleCalendar : public QObject {
    Q_OBJECT

private slots:
    void todayStates_data();
    void todayStates();
    void todayFiltersSearchesAndPages();
    void todayShowsPendingRequestsWithTheirActions();
    void todayGroupsPeopleByTeam();
    void hoursKeepWhatWasTyped();
    void weekdaysOfAnEmployee();
    void holidaysAndTheCompanyWeek();
    void holidaysImportedFromICalendar();
    void theCalendarOnBothEngines_data() { engineRows(); }
    void theCalendarOnBothEngines();

private:
    QTemporaryDir dir_;
};

void TstConsoleCalendar::todayStates_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("officeInAt"); // empty: not in
    QTest::addColumn<QString>("situation");  // what else is true of today
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("late");
    QTest::addColumn<QString>("countKey");
    // Thursday 2 May 2024 at 09:41 company time; the grace is 10 minutes.
    QTest::newRow("in on time") << 9 * 60 << "2024-05-02T09:05"
                                << ""
                                << "In" << false << "in";
    QTest::newRow("in after the grace") << 9 * 60 << "2024-05-02T09:11"
                                        << ""
                                        << "In" << true << "late";
    QTest::newRow("starts at 10:00") << 10 * 60 << ""
                                     << ""
                                     << "Not due yet" << false << "due";
    QTest::newRow("within the grace of 09:35") << 9 * 60 + 35 << ""
                                               << ""
                                               << "Not due yet" << false << "due";
    QTest::newRow("past the grace") << 9 * 60 + 30 << ""
                                    << ""
                                    << "Absent" << false << "absent";
    QTest::newRow("late arrival approved until 10:24") << 9 * 60 << ""
                                                       << "late-arrival"
                                                       << "Not due yet" << false << "due";
    QTest::newRow("on approved leave") << 9 * 60 << ""
                                       << "leave"
                                       << "On leave" << false << "leave";
    QTest::newRow("their own rest day") << 9 * 60 << ""
                                        << "rest"
                                        << "Rest day" << false << "off";
    QTest::newRow("public holiday") << 9 * 60 << ""
                                    << "holiday"
                                    << "Holiday" << false << "off";
    QTest::newRow("night shift begun yesterday, still open") << 22 * 60 << "2024-05-01T21:55"
                                                             << ""
                                                             << "In" << false << "in";
    QTest::newRow("in on a public holiday") << 9 * 60 << "2024-05-02T09:30"
                                            << "holiday"
                                            << "In" << false << "in";
}

void TstConsoleCalendar::todayStates()
{
    QFETCH(int, from);
    QFETCH(QString, officeInAt);
    QFETCH(QString, situation);
    QFETCH(QString, state);
    QFETCH(bool, late);
    QFETCH(QString, countKey);
    Fixture f;
    saveCompanyWeek(f.h.store(), {6, 7}, 10);
    const auto id = f.employee("Sana Iqbal", from);
    if (!officeInAt.isEmpty())
        f.officeIn(id, officeInAt.toUtf8().constData());
    if (situation == "late-arrival")
        f.leave(id, Late, "2024-05-02", true, f.at("2024-05-02T10:24"));
    else if (situation == "leave")
        f.leave(id, AdvanceLeave, "2024-05-02", true);
    else if (situation == "rest")
        saveEmployeeWeekday(f.h.store(), id, 4, WeekdayHours{false, 0, 0});
    else if (situation == "holiday")
        saveHolidays(f.h.store(), {{*parseDayText("2024-05-02"), "Labour Day"}});
    f.h.setCompanyNow("2024-05-02T09:41");

    const auto page = f.admin.get("/today");
    QCOMPARE(page.status, 200);
    QCOMPARE(page.testId(QStringLiteral("today-state-%1").arg(id)), state);
    QCOMPARE(page.testId(QStringLiteral("today-late-%1").arg(id)), late ? QStringLiteral("Late") : QString());
    QCOMPARE(countOf(page, countKey.toUtf8().constData()), 1);
    if (countKey == "late")
        QCOMPARE(countOf(page, "in"), 1);
    if (countKey != "absent")
        QCOMPARE(countOf(page, "absent"), 0);
    QCOMPARE(page.text().contains("id=\"today-holiday\""), situation == "holiday");
    if (situation == "holiday")
        QVERIFY(page.text().contains("Today is a public holiday: Labour Day."));
}

void TstConsoleCalendar::todayFiltersSearchesAndPages()
{
    Fixture f;
    // 30 people: 12 in, of whom 4 late; 18 absent. 25 fit on a page.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i)
        ids.push_back(f.employee((i < 12 ? "Present " : "Missing ") + std::to_string(i)));
    for (int i = 0; i < 12; ++i)
        f.officeIn(ids[i], i < 4 ? "2024-05-02T09:30" : "2024-05-02T08:50");
    f.employee("Zoë Tanveer");
    f.h.setCompanyNow("2024-05-02T11:00");

    const auto all = f.admin.get("/today");
    QCOMPARE(countOf(all, "in"), 12);
    QCOMPARE(countOf(all, "late"), 4);
    QCOMPARE(countOf(all, "absent"), 19);
    QCOMPARE(all.testId("today-page"), "Page 1 of 2 (31 people)");
    QVERIFY(all.text().contains(QStringLiteral("data-testid=\"today-row-%1\"").arg(ids[0])));
    QVERIFY(!all.text().contains(QStringLiteral("data-testid=\"today-row-%1\"").arg(ids[29])));
    const auto second = f.admin.get("/today?show=all&page=2");
    QVERIFY(second.text().contains(QStringLiteral("data-testid=\"today-row-%1\"").arg(ids[29])));
    QVERIFY(!second.text().contains(QStringLiteral("data-testid=\"today-row-%1\"").arg(ids[0])));

    // A count shows only its people, and is marked as the one chosen.
    const auto late = f.admin.get("/today?show=late");
    QCOMPARE(late.text().count("data-testid=\"today-row-"), 4);
    QVERIFY(late.text().contains("data-testid=\"count-late\" aria-current=\"true\""));
    QCOMPARE(f.admin.get("/today?show=absent").text().count("data-testid=\"today-row-"), 19);
    QCOMPARE(f.admin.get("/today?show=leave").text().count("data-testid=\"today-row-"), 0);

    // Search by a part of the name, in any case, with the filter kept.
    const auto found = f.admin.get("/today?show=all&q=zo%C3%AB");
    QCOMPARE(found.text().count("data-testid=\"today-row-"), 1);
    QCOMPARE(countOf(found, "absent"), 1);
    QCOMPARE(f.admin.get("/today?show=in&q=PRESENT%201").text().count("data-testid=\"today-row-"), 3); // 1, 10, 11
    QVERIFY(f.admin.get("/today?q=nobody").text().contains("Nobody matches \"nobody\"."));
    QCOMPARE(f.admin.get("/today?show=everything").status, 400);
    QCOMPARE(f.admin.get("/today?page=0").status, 400);
    QCOMPARE(f.admin.get("/today?q=%FF").status, 400);
}

void TstConsoleCalendar::todayShowsPendingRequestsWithTheirActions()
{
    Fixture f;
    const auto id = f.employee("Sana Iqbal");
    // In the approver's team: an approver sees their own team only.
    f.h.store().setTeam(id, "", f.h.service().console()->accounts().userIdByEmail("approver@office.example"));
    const auto sick = f.leave(id, AdvanceLeave, "2024-05-02", false);
    const auto later = f.leave(id, AdvanceLeave, "2024-05-20", false);
    f.h.setCompanyNow("2024-05-02T10:00");
    auto approver = f.as("approver");
    const auto page = approver->get("/today");
    // Today's request stands beside "Absent" with both actions; one for another day does not.
    QCOMPARE(page.testId(QStringLiteral("today-state-%1").arg(id)), "Absent");
    QVERIFY(page.text().contains(QStringLiteral("data-testid=\"today-pending-%1\"").arg(sick)));
    QVERIFY(!page.text().contains(QStringLiteral("data-testid=\"today-pending-%1\"").arg(later)));
    QVERIFY(page.text().contains(QStringLiteral("aria-label=\"Approve Sana Iqbal's leave of 2024-05-02\"")));
    QVERIFY(page.text().contains(QStringLiteral("data-testid=\"today-decline-%1\"").arg(sick)));
    // A viewer whose team it is sees the request but no action.
    auto &accounts = f.h.service().console()->accounts();
    f.h.store().setTeam(id, "", accounts.userIdByEmail("viewer@office.example"));
    const auto viewer = f.as("viewer")->get("/today");
    QVERIFY(viewer.text().contains(QStringLiteral("data-testid=\"today-pending-%1\"").arg(sick)));
    QVERIFY(!viewer.text().contains(QStringLiteral("data-testid=\"today-approve-%1\"").arg(sick)));
    f.h.store().setTeam(id, "", accounts.userIdByEmail("approver@office.example"));

    // Approved from its row, the person is back on Today, which says so.
    const auto approved = approver->post(
        "/leaves/approve", {{"csrf", page.csrf()}, {"leave", QString::number(sick)}, {"return", "today"}});
    QCOMPARE(approved.status, 303);
    QCOMPARE(approved.header("Location"), "/today?done=approved");
    const auto after = approver->get("/today?done=approved");
    QVERIFY(after.text().contains("The request was approved."));
    QCOMPARE(after.testId(QStringLiteral("today-state-%1").arg(id)), "On leave");
    QVERIFY(!after.text().contains(QStringLiteral("data-testid=\"today-pending-%1\"").arg(sick)));
}

void TstConsoleCalendar::todayGroupsPeopleByTeam()
{
    Fixture f;
    const auto ali = f.employee("Ali Raza");
    const auto bea = f.employee("Bea Khan");
    const auto cem = f.employee("Cem Malik");
    const auto dan = f.employee("Dan Shah");
    QVERIFY(f.h.store().setTeam(ali, "Sales", std::nullopt));
    QVERIFY(f.h.store().setTeam(cem, "Accounts", std::nullopt));
    QVERIFY(f.h.store().setTeam(dan, "Sales", std::nullopt));
    f.officeIn(dan, "2024-05-02T08:55");
    f.h.setCompanyNow("2024-05-02T11:00");
    // Teams by name, people without one last; each heading says how many of it are listed.
    const auto order = [](const ConsolePage &page) {
        QStringList out;
        static const QRegularExpression re(QStringLiteral("data-testid=\"today-(team|row)-(\\d+)\"[^>]*>([^<]*)"));
        for (auto it = re.globalMatch(page.text()); it.hasNext();) {
            const auto m = it.next();
            out << (m.captured(1) == "team" ? m.captured(3).trimmed() : m.captured(2));
        }
        return out;
    };
    const auto id = [](std::int64_t n) { return QString::number(n); };
    QCOMPARE(order(f.admin.get("/today")),
             (QStringList{"Accounts", id(cem), "Sales", id(ali), id(dan), "No department", id(bea)}));
    QVERIFY(f.admin.get("/today").text().contains("Sales <span class=\"muted\">(2)</span>"));
    QCOMPARE(order(f.admin.get("/today?show=absent")),
             (QStringList{"Accounts", id(cem), "Sales", id(ali), "No department", id(bea)}));
    QVERIFY(f.admin.get("/today?show=absent").text().contains("Sales <span class=\"muted\">(1)</span>"));
}

void TstConsoleCalendar::hoursKeepWhatWasTyped()
{
    Fixture f;
    const auto id = f.employee("Night Watch");
    const auto user = QString::number(id);
    const auto csrf = f.admin.get("/employees").csrf();
    // A night shift is saved: its end is the next morning.
    QCOMPARE(f.admin.post("/employees/schedule", {{"csrf", csrf}, {"user", user}, {"from", "22:00"}, {"to", "06:00"}})
                 .status,
             303);
    QCOMPARE(f.h.store().employee(id)->scheduleFrom, 22 * 60);
    QCOMPARE(f.h.store().employee(id)->scheduleTo, 6 * 60);
    // A mistake comes back with what was typed and why, and changes nothing.
    const auto refused = f.admin.post("/employees/schedule",
                                      {{"csrf", csrf}, {"user", user}, {"from", "21:30"}, {"to", "21:30"}});
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.testId("usual-error"), "The schedule must not start and end at the same time.");
    QVERIFY(refused.text().contains("name=\"from\" value=\"21:30\" id=\"usual-from\""));
    QVERIFY(refused.text().contains("name=\"to\" value=\"21:30\" id=\"usual-to\""));
    QCOMPARE(f.h.store().employee(id)->scheduleFrom, 22 * 60);
    const auto garbled = f.admin.post("/employees/schedule",
                                      {{"csrf", csrf}, {"user", user}, {"from", "25:00"}, {"to", "06:00"}});
    QCOMPARE(garbled.status, 422);
    QCOMPARE(garbled.testId("usual-error"), "The schedule times must be written as HH:MM.");
    // Saved from the employee's week, the answer returns there.
    const auto back = f.admin.post(
        "/employees/schedule", {{"csrf", csrf}, {"user", user}, {"from", "21:00"}, {"to", "05:00"}, {"back", "week"}});
    QCOMPARE(back.status, 303);
    QCOMPARE(back.header("Location"), QByteArray("/employees/week?user=") + user.toUtf8() + "&done=schedule");
}

void TstConsoleCalendar::weekdaysOfAnEmployee()
{
    Fixture f;
    const auto id = f.employee("Weekend Worker");
    const auto user = QString::number(id);
    const auto page = f.admin.get("/employees/week?user=" + user);
    QCOMPARE(page.status, 200);
    Fields week{{"csrf", page.csrf()}, {"user", user}};
    for (int wd = 1; wd <= 7; ++wd) {
        const auto n = QString::number(wd);
        const QString mode = wd == 6 ? "works" : wd == 1 ? "rest" : "company";
        week << QPair<QString, QString>{"mode" + n, mode} << QPair<QString, QString>{"from" + n, "10:00"}
             << QPair<QString, QString>{"to" + n, wd == 6 ? "14:00" : "18:00"};
    }
    QCOMPARE(f.admin.post("/employees/week", week).status, 303);
    const auto rules = loadCalendarRules(f.h.store(), id);
    QCOMPARE(rules.employeeWeeks.at(id).size(), size_t(2));
    QVERIFY(!rules.employeeWeeks.at(id).at(1).works);
    QCOMPARE(rules.employeeWeeks.at(id).at(6).to, 14 * 60);
    const auto shown = f.admin.get("/employees/week?user=" + user);
    QVERIFY(shown.text().contains("<option value=\"works\" selected>Works these hours</option>"));

    // One weekday wrong: nothing is saved, and every row keeps what was typed.
    for (auto &[k, v] : week)
        if (k == "mode2")
            v = "works";
        else if (k == "to2")
            v = "10:00";
        else if (k == "to6")
            v = "15:00";
    const auto refused = f.admin.post("/employees/week", week);
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.testId("week-error"), "Tuesday: The schedule must not start and end at the same time.");
    QVERIFY(refused.text().contains("name=\"to6\" value=\"15:00\""));
    QCOMPARE(loadCalendarRules(f.h.store(), id).employeeWeeks.at(id).at(6).to, 14 * 60);

    // The calendar follows: Monday off, Saturday four hours.
    const auto calendar = loadWorkCalendar(f.h.store(), id);
    QVERIFY(!calendar.isWorkingDay(*f.h.store().employee(id), *parseDayText("2024-05-06")));
    QCOMPARE(calendar.expectedMinutes(*f.h.store().employee(id), *parseDayText("2024-05-11")), 240);
}

void TstConsoleCalendar::holidaysAndTheCompanyWeek()
{
    Fixture f;
    const auto page = f.admin.get("/holidays");
    QCOMPARE(page.status, 200);
    QVERIFY(page.text().contains("No holidays in 2024."));
    const auto csrf = page.csrf();
    QCOMPARE(f.admin.post("/holidays/add", {{"csrf", csrf}, {"day", "2024-03-23"}, {"name", "Pakistan Day"}}).status,
             303);
    QCOMPARE(f.admin.post("/holidays/add", {{"csrf", csrf}, {"day", "2024-02-30"}, {"name", "Never"}}).status, 422);
    QCOMPARE(f.admin.post("/holidays/add", {{"csrf", csrf}, {"day", "2024-05-01"}, {"name", " "}}).status, 422);
    const auto listed = f.admin.get("/holidays?year=2024");
    QCOMPARE(listed.testId("holiday-name-2024-03-23"), "Pakistan Day");
    QVERIFY(f.admin.get("/holidays?year=2023").text().contains("No holidays in 2023."));
    QCOMPARE(f.admin.get("/holidays?year=20x3").status, 400);

    // The company rests on Friday and Saturday with a grace of 5 minutes.
    QCOMPARE(f.admin.post("/holidays/week", {{"csrf", csrf}, {"rest5", "1"}, {"rest6", "1"}, {"grace", "5"}}).status,
             303);
    auto rules = loadCalendarRules(f.h.store());
    QCOMPARE(rules.restWeekdays, (std::set<unsigned>{5, 6}));
    QCOMPARE(rules.graceMinutes, 5);
    QCOMPARE(f.admin.post("/holidays/week", {{"csrf", csrf}, {"grace", "241"}}).status, 422);
    QVERIFY(f.admin.get("/holidays").text().contains("name=\"rest5\" value=\"1\" checked"));

    QCOMPARE(f.admin.post("/holidays/remove", {{"csrf", csrf}, {"day", "2024-03-23"}}).status, 303);
    QCOMPARE(f.admin.post("/holidays/remove", {{"csrf", csrf}, {"day", "2024-03-23"}}).status, 404);
    QVERIFY(loadCalendarRules(f.h.store()).holidays.empty());
    // Only an admin changes the calendar.
    auto approver = f.as("approver");
    QCOMPARE(approver->get("/holidays").status, 403);
    QCOMPARE(approver
                 ->post("/holidays/add",
                        {{"csrf", approver->get("/today").csrf()}, {"day", "2024-05-01"}, {"name", "Labour Day"}})
                 .status,
             403);
    std::vector<std::string> kinds;
    for (const auto &row : f.h.service().console()->accounts().auditLog(10))
        kinds.push_back(row.what);
    QCOMPARE(std::count(kinds.begin(), kinds.end(), "calendar"), 3);
}

void TstConsoleCalendar::holidaysImportedFromICalendar()
{
    Fixture f;
    const auto csrf = f.admin.get("/holidays").csrf();
    const QByteArray boundary = "holidayboundary";
    const auto type = "multipart/form-data; boundary=" + boundary;
    const QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20240330\r\n"
                           "DTEND;VALUE=DATE:20240401\r\nSUMMARY:Eid ul-Fitr\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
                           "DTSTART;VALUE=DATE:20240814\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Independence "
                           "Day\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto imported = f.admin.send("POST", "/holidays/import", multipart(csrf, ics, boundary), type);
    QCOMPARE(imported.status, 303);
    QCOMPARE(imported.header("Location"), QByteArray("/holidays?year=2024&done=imported&count=3&repeating=1"));
    const auto listed = f.admin.get("/holidays?year=2024&done=imported&count=3&repeating=1");
    QVERIFY(listed.text().contains("Imported 3 holiday days. 1 of the events repeat every year: each was taken on the "
                                   "day it names only; import the calendar of a later year for its days."));
    QCOMPARE(listed.testId("holiday-name-2024-03-31"), "Eid ul-Fitr");
    QCOMPARE(listed.testId("holiday-name-2024-08-14"), "Independence Day");

    // A broken file is refused with the reason, and nothing of it is kept.
    const QByteArray broken = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20241301\r\n"
                              "SUMMARY:Thirteenth month\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto refused = f.admin.send("POST", "/holidays/import", multipart(csrf, broken, boundary), type);
    QCOMPARE(refused.status, 422);
    QCOMPARE(refused.testId("import-error"),
             "Line 3: the DTSTART &quot;20241301&quot; is not a date (YYYYMMDD or YYYYMMDDTHHMMSS).");
    QCOMPARE(loadCalendarRules(f.h.store()).holidays.size(), size_t(3));
    const auto notText = f.admin.send("POST", "/holidays/import", multipart(csrf, "\x89PNG\r\n", boundary), type);
    QCOMPARE(notText.status, 422);
    // The desktop's schedule on an imported holiday asks no reason.
    f.h.setCompanyNow("2024-08-14T09:30");
    const auto account = f.h.addEmployee();
    const auto schedule = f.h.get("/api/user-schedule", account.token);
    QCOMPARE(schedule.json["from"], "2024-08-14T18:44:00.000000Z");
    QCOMPARE(schedule.json["to"], "2024-08-13T19:00:00.000000Z");
}

void TstConsoleCalendar::theCalendarOnBothEngines()
{
    PRESENTIA_FRESH_DATABASE(target, dir_.path());
    Fixture f(target.engine == sql::Engine::SQLite ? "sqlite:" + target.location : target.location);
    const auto id = f.employee("Night Watch", 22 * 60, 6 * 60);
    const auto csrf = f.admin.get("/holidays").csrf();
    QCOMPARE(f.admin.post("/holidays/add", {{"csrf", csrf}, {"day", "2024-05-01"}, {"name", "Labour Day"}}).status,
             303);
    QCOMPARE(f.admin.post("/holidays/add", {{"csrf", csrf}, {"day", "2024-05-01"}, {"name", "May Day"}}).status, 303);
    QCOMPARE(f.admin.post("/holidays/week", {{"csrf", csrf}, {"rest7", "1"}, {"grace", "20"}}).status, 303);
    Fields week{{"csrf", csrf}, {"user", QString::number(id)}, {"mode4", "rest"}};
    QCOMPARE(f.admin.post("/employees/week", week).status, 303);
    const auto rules = loadCalendarRules(f.h.store());
    QCOMPARE(rules.holidays, (std::map<std::string, std::string>{{"2024-05-01", "May Day"}}));
    QCOMPARE(rules.restWeekdays, (std::set<unsigned>{7}));
    QCOMPARE(rules.graceMinutes, 20);
    QVERIFY(!rules.employeeWeeks.at(id).at(4).works);
    // Wednesday the first is the holiday, Thursday their own rest day, Friday night their shift.
    const auto stateAt = [&](const char *when) {
        f.h.setCompanyNow(when);
        ConsoleClient browser(f.h.service().consolePort(), caFile());
        browser.signIn("admin@office.example", kPassword);
        return browser.get("/today").testId(QStringLiteral("today-state-%1").arg(id));
    };
    QCOMPARE(stateAt("2024-05-01T12:00"), "Holiday");
    QCOMPARE(stateAt("2024-05-02T12:00"), "Rest day");
    QCOMPARE(stateAt("2024-05-03T22:15"), "Not due yet");
    QCOMPARE(stateAt("2024-05-03T22:21"), "Absent");
}

QTEST_GUILESS_MAIN(TstConsoleCalendar)
#include "tst_console_calendar.moc"
