// Office in and out, the month's attendance list with its totals, the schedule and today's
// short leaves, over real HTTPS with the service's clock set by the test.
#include "server_harness.h"
#include "store_calendar.h"

#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;
using nlohmann::json;

namespace {

// The time is sent blank, and the tests below still get records stamped with the time passed to
// setCompanyNow, so the stored instant comes from the service's clock and not from the client.
const Fields kOfficeIn{{"version", "v1.0"}, {"time", ""}};
const Fields kOfficeOut{{"version", "v1.0"}};

// What the desktop decodes as an attendance record: every member present, of its kind.
void checkRecordShape(const json &r)
{
    // This check has to come first: indexing a const json value that is not an object by a key
    // throws. A QVERIFY that fails here leaves only this helper, so the calling test is marked as
    // failed but runs on.
    QVERIFY(r.is_object());
    QVERIFY(r["id"].is_number_integer());
    QVERIFY(r["user_id"].is_number_integer());
    QVERIFY(isUtcInstant(r["officeIn"]));
    QVERIFY(isUtcInstant(r["created_at"]));
    // The member has to be there even while its value is null, as it is for a record still open.
    // Asking contains first tells an absent member from a null one, and a const json must not be
    // indexed by an absent key.
    QVERIFY(r.contains("officeOut"));
    QVERIFY(r["officeOut"].is_null() || isUtcInstant(r["officeOut"]));
    QVERIFY(r["totalAttendingMins"].is_null() || r["totalAttendingMins"].is_number_integer());
    QVERIFY(r["totalWorkingMins"].is_null() || r["totalWorkingMins"].is_number_integer());
}

} // namespace

class TestServerAttendance : public QObject {
    Q_OBJECT

private slots:
    void officeInThenOut();
    void officeOutWithoutOfficeInIsRefused();
    void officeInNeedsTheVersion();
    void concurrentOfficeInsRecordOne();
    void listIsTheMonthNewestFirst();
    void workingMinutesExcludeApprovedLeave_data();
    void workingMinutesExcludeApprovedLeave();
    void recordLeftOpenYesterdayEndsAtItsScheduledEnd();
    void shiftsPastMidnight_data();
    void shiftsPastMidnight();
    void scheduleIsTodayAsUtcInstants_data();
    void scheduleIsTodayAsUtcInstants();
    void scheduleFollowsTheCalendar_data();
    void scheduleFollowsTheCalendar();
    void todayShortLeavesListsOnlyToday();
};

// Walks one employee through a day by moving the clock between requests. A second office-in while
// the record is open and a second office-out after it is closed must both be refused with 422 and
// leave the record as it was, which the list and its totals then show.
void TestServerAttendance::officeInThenOut()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    h.setCompanyNow("2024-05-02T09:10");
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);

    const auto twice = h.post("/api/officeIn", kOfficeIn, a.token);
    QCOMPARE(twice.status, 422);
    QCOMPARE(twice.msg(), std::string("Already Office In"));

    h.setCompanyNow("2024-05-02T18:05");
    QCOMPARE(h.post("/api/officeOut", kOfficeOut, a.token).status, 200);
    const auto again = h.post("/api/officeOut", kOfficeOut, a.token);
    QCOMPARE(again.status, 422);
    QVERIFY(!again.msg().empty());

    // Nothing but the address and the token is passed, so the service picks the month from its own
    // clock, here May 2024.
    const auto list = h.client().postEmpty(h.url("/api/user-attendance"), a.token);
    QCOMPARE(list.status, 200);
    QCOMPARE(list.json["data"].size(), size_t(1));
    const auto &r = list.json["data"][0];
    checkRecordShape(r);
    QCOMPARE(r["user_id"].get<std::int64_t>(), a.id);
    // 09:10 and 18:05 company time are 04:10 and 13:05 UTC.
    QCOMPARE(r["officeIn"], "2024-05-02T04:10:00.000000Z");
    QCOMPARE(r["officeOut"], "2024-05-02T13:05:00.000000Z");
    // 09:10 to 18:05 is 8 hours 55 minutes, 8 * 60 + 55 = 535. No leave was asked for, so the
    // working minutes are the same.
    QCOMPARE(r["totalAttendingMins"], 535);
    QCOMPARE(r["totalWorkingMins"], 535);

    // After an office-out a new office-in opens a second record.
    h.setCompanyNow("2024-05-02T19:00");
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);
    // Read from the store and not from the list, so this counts what was written, whatever the
    // list would show.
    QCOMPARE(h.store().allAttendance(a.id).size(), size_t(2));
}

// The refusal must also leave the store empty: an office-out may not create a record of its own.
void TestServerAttendance::officeOutWithoutOfficeInIsRefused()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    const auto r = h.post("/api/officeOut", kOfficeOut, a.token);
    QCOMPARE(r.status, 422);
    QCOMPARE(r.msg(), std::string("You have not marked office in."));
    QVERIFY(h.store().allAttendance(a.id).empty());
}

void TestServerAttendance::officeInNeedsTheVersion()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    // The blank time is still sent, so the missing version is the one difference from kOfficeIn
    // and the reason for the 422.
    const auto r = h.post("/api/officeIn", {{"time", ""}}, a.token);
    QCOMPARE(r.status, 422);
    QCOMPARE(r.msg(), std::string("The version field is required."));
    QVERIFY(h.store().allAttendance(a.id).empty());
}

// Checks that looking for an open record and adding one act as a single step in the service. If
// two requests could both find no open record, more than one would be accepted. It uses its own
// QNetworkAccessManager because h.post returns the finished answer and so could not overlap
// requests.
void TestServerAttendance::concurrentOfficeInsRecordOne()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    QNetworkAccessManager nam;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The test service's certificate is issued by the harness's own authority, which the system
    // does not know. The change is made to a copy of the default configuration, so other
    // connections are not affected.
    ssl.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(ServerHarness::sharedTls().caCert.string())));
    QList<QNetworkReply *> replies;
    for (int i = 0; i < 8; ++i) {
        QNetworkRequest req(h.url("/api/officeIn"));
        req.setSslConfiguration(ssl);
        req.setRawHeader("Authorization", "Bearer " + a.token.toUtf8());
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        replies.append(nam.post(req, QByteArray("version=v1.0&time=")));
    }
    // qWaitFor runs the event loop, which moves all the replies forward and not just the one
    // waited for. Those that finished in the meantime are skipped, and the limit of 30 seconds
    // applies to each wait.
    for (auto *reply : replies)
        if (!reply->isFinished())
            QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000));
    int accepted = 0, refused = 0;
    for (auto *reply : replies) {
        // A request that failed before any HTTP answer has no status attribute and gives 0, which
        // counts as neither accepted nor refused. The totals of 1 and 7 therefore also prove that
        // all eight were answered.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        accepted += status == 200;
        refused += status == 422;
        reply->deleteLater();
    }
    QCOMPARE(accepted, 1);
    QCOMPARE(refused, 7);
    QCOMPARE(h.store().allAttendance(a.id).size(), size_t(1));
}

void TestServerAttendance::listIsTheMonthNewestFirst()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    const auto other = h.addEmployee({}, "laptop-2");
    // Office-in and office-out of three days in company time; nullptr leaves the last record open.
    // The first day is the last of April, right before the month that is listed.
    const char *const days[][2] = {{"2024-04-30T09:00", "2024-04-30T17:00"},
                                   {"2024-05-01T09:00", "2024-05-01T17:30"},
                                   {"2024-05-02T09:05", nullptr}};
    for (const auto &d : days) {
        h.setCompanyNow(d[0]);
        QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);
        if (d[1]) {
            h.setCompanyNow(d[1]);
            QCOMPARE(h.post("/api/officeOut", kOfficeOut, a.token).status, 200);
        }
    }
    // The clock still stands at 2024-05-02T09:05 from the loop, so this record falls in the listed
    // month and can be left out only because it belongs to another employee.
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, other.token).status, 200);

    h.setCompanyNow("2024-05-02T10:00");
    const auto list = h.client().postEmpty(h.url("/api/user-attendance"), a.token);
    QCOMPARE(list.status, 200);
    const auto &data = list.json["data"];
    QVERIFY(data.is_array());
    QCOMPARE(data.size(), size_t(2)); // April's record and the other employee's are not listed
    for (const auto &r : data)
        checkRecordShape(r);
    QCOMPARE(data[0]["officeIn"], "2024-05-02T04:05:00.000000Z");
    QVERIFY(data[0]["officeOut"].is_null());
    // An open record has no total yet: null, not 0 and not the 55 minutes passed since 09:05.
    QVERIFY(data[0]["totalAttendingMins"].is_null());
    QCOMPARE(data[1]["created_at"], "2024-05-01T04:00:00.000000Z");
    // 09:00 to 17:30 is 8 hours 30 minutes, 8 * 60 + 30 = 510.
    QCOMPARE(data[1]["totalAttendingMins"], 510);
}

void TestServerAttendance::workingMinutesExcludeApprovedLeave_data()
{
    QTest::addColumn<bool>("approve");
    QTest::addColumn<int>("working");
    // Attendance runs from 09:00 to 18:00, 540 minutes. The leave from 10:00 to 11:30 takes 90 of
    // them, leaving 450 once approved; while it is pending nothing is taken off.
    QTest::newRow("approved") << true << 450;
    QTest::newRow("pending") << false << 540;
}

void TestServerAttendance::workingMinutesExcludeApprovedLeave()
{
    QFETCH(bool, approve);
    QFETCH(int, working);
    ServerHarness h;
    const auto a = h.addEmployee();
    h.setCompanyNow("2024-05-02T09:00");
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);
    const auto leave = h.post("/api/shortLeave",
                              {{"from", "10:00"}, {"to", "11:30"}, {"type", "2"}, {"reason", "Doctor"}}, a.token);
    QCOMPARE(leave.status, 200);
    // Approval goes straight to the store, by the id the leave request answered with. It happens
    // before the office-out, so the leave is already approved when the record is closed.
    if (approve)
        QVERIFY(h.store().approveLeave(leave.json["id"].get<std::int64_t>()));
    h.setCompanyNow("2024-05-02T18:00");
    QCOMPARE(h.post("/api/officeOut", kOfficeOut, a.token).status, 200);

    const auto list = h.client().postEmpty(h.url("/api/user-attendance"), a.token);
    // The attending minutes are 540 in both rows: leave lowers the working minutes alone.
    QCOMPARE(list.json["data"][0]["totalAttendingMins"], 540);
    QCOMPARE(list.json["data"][0]["totalWorkingMins"], working);
}

void TestServerAttendance::recordLeftOpenYesterdayEndsAtItsScheduledEnd()
{
    ServerHarness h;
    Employee e;
    // Schedule times are minutes after company midnight, so this is 1050, or 17:30.
    e.scheduleTo = 17 * 60 + 30;
    const auto a = h.addEmployee(e);
    h.setCompanyNow("2024-05-01T09:00");
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);

    h.setCompanyNow("2024-05-02T09:00");
    // The record of the day before is still open, yet this is accepted, where a second office-in
    // on the same day gets 422.
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);

    const auto list = h.client().postEmpty(h.url("/api/user-attendance"), a.token);
    const auto &data = list.json["data"];
    QCOMPARE(data.size(), size_t(2));
    QVERIFY(data[0]["officeOut"].is_null());
    // The old record ends at 17:30 company time on its own day, 12:30 UTC, and not at the moment
    // of the new office-in. From 09:00 that makes 510 minutes.
    QCOMPARE(data[1]["officeOut"], "2024-05-01T12:30:00.000000Z");
    QCOMPARE(data[1]["totalAttendingMins"], 510);
}

void TestServerAttendance::shiftsPastMidnight_data()
{
    QTest::addColumn<QString>("officeInAt");
    QTest::addColumn<QString>("laterAt");
    QTest::addColumn<QString>("laterAction"); // the request made later
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("firstShiftMinutes");
    QTest::addColumn<QString>("scheduleFrom"); // answered later, before the request
    // Company time is UTC+5; the schedule runs 09:00 to 18:00.
    QTest::newRow("late shift from 23:55 ends at 00:05") << "2024-05-01T23:55"
                                                         << "2024-05-02T00:05"
                                                         << "officeOut" << 200 << 10 << "2024-05-01T04:00:00.000000Z";
    QTest::newRow("working late from 09:00 ends at 00:05")
        << "2024-05-01T09:00"
        << "2024-05-02T00:05"
        << "officeOut" << 200 << 905 << "2024-05-01T04:00:00.000000Z";
    QTest::newRow("forgotten office-out, out after a whole day")
        << "2024-05-01T09:00"
        << "2024-05-02T09:05"
        << "officeOut" << 422 << 540 << "2024-05-02T04:00:00.000000Z";
    // Closed by itself at 02:00 (the schedule's end and the default margin): the morning's
    // schedule is the new day's.
    QTest::newRow("forgotten office-out, in the next morning")
        << "2024-05-01T09:00"
        << "2024-05-02T08:55"
        << "officeIn" << 200 << 540 << "2024-05-02T04:00:00.000000Z";
    QTest::newRow("working late, out just within the margin")
        << "2024-05-01T09:00"
        << "2024-05-02T01:55"
        << "officeOut" << 200 << 1015 << "2024-05-01T04:00:00.000000Z";
    QTest::newRow("forgotten office-out, out after the margin")
        << "2024-05-01T09:00"
        << "2024-05-02T02:05"
        << "officeOut" << 422 << 540 << "2024-05-02T04:00:00.000000Z";
    QTest::newRow("late shift from 17:00, out the next morning")
        << "2024-05-01T17:00"
        << "2024-05-02T08:30"
        << "officeOut" << 200 << 930 << "2024-05-01T04:00:00.000000Z";
}

void TestServerAttendance::shiftsPastMidnight()
{
    QFETCH(QString, officeInAt);
    QFETCH(QString, laterAt);
    QFETCH(QString, laterAction);
    QFETCH(int, status);
    QFETCH(int, firstShiftMinutes);
    QFETCH(QString, scheduleFrom);
    ServerHarness h;
    const auto a = h.addEmployee();
    h.setCompanyNow(officeInAt.toUtf8().constData());
    QCOMPARE(h.post("/api/officeIn", kOfficeIn, a.token).status, 200);

    h.setCompanyNow(laterAt.toUtf8().constData());
    // The list is asked first, as the window does at midnight: it closes nothing an office-out
    // may still close.
    QCOMPARE(h.client().postEmpty(h.url("/api/user-attendance"), a.token).status, 200);
    const auto schedule = h.get("/api/user-schedule", a.token);
    QCOMPARE(QString::fromStdString(schedule.json["from"].get<std::string>()), scheduleFrom);

    const auto answer = h.post("/api/" + laterAction, laterAction == "officeIn" ? kOfficeIn : kOfficeOut, a.token);
    QCOMPARE(answer.status, status);
    if (status == 422)
        QCOMPARE(answer.msg(), std::string("You have not marked office in."));

    const auto rows = h.store().allAttendance(a.id);
    QVERIFY(!rows.empty());
    const AttendanceRow &first = rows.back();
    QVERIFY(first.officeOut.has_value());
    QCOMPARE(int(std::chrono::duration_cast<std::chrono::minutes>(*first.officeOut - first.officeIn).count()),
             firstShiftMinutes);
    // Closed by the person, or at its scheduled end by the service.
    QCOMPARE(first.closedAutomatically, firstShiftMinutes == 540);
    QCOMPARE(rows.size(), size_t(laterAction == "officeIn" ? 2 : 1));
}

void TestServerAttendance::scheduleIsTodayAsUtcInstants_data()
{
    QTest::addColumn<QString>("companyNow");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expectedFrom");
    QTest::addColumn<QString>("expectedTo");
    QTest::newRow("office hours") << "2024-05-02T10:00" << 9 * 60 << 18 * 60 << "2024-05-02T04:00:00.000000Z"
                                  << "2024-05-02T13:00:00.000000Z";
    // 00:30 company time is still the previous day in UTC; the schedule is the company's day.
    QTest::newRow("after company midnight")
        << "2024-05-02T00:30" << 8 * 60 + 30 << 17 * 60 + 15 << "2024-05-02T03:30:00.000000Z"
        << "2024-05-02T12:15:00.000000Z";
    // One minute before company midnight the day is still 31 May. Its start at 04:00 company time
    // is 23:00 UTC on 30 May, so the two ends of one schedule fall on different UTC dates.
    QTest::newRow("early start") << "2024-05-31T23:59" << 4 * 60 << 12 * 60 << "2024-05-30T23:00:00.000000Z"
                                 << "2024-05-31T07:00:00.000000Z";
}

void TestServerAttendance::scheduleIsTodayAsUtcInstants()
{
    QFETCH(QString, companyNow);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expectedFrom);
    QFETCH(QString, expectedTo);
    ServerHarness h;
    Employee e;
    e.scheduleFrom = from;
    e.scheduleTo = to;
    const auto a = h.addEmployee(e);
    h.setCompanyNow(companyNow.toUtf8().constData());

    const auto r = h.get("/api/user-schedule", a.token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QCOMPARE(QString::fromStdString(r.json["from"].get<std::string>()), expectedFrom);
    QCOMPARE(QString::fromStdString(r.json["to"].get<std::string>()), expectedTo);
}

void TestServerAttendance::scheduleFollowsTheCalendar_data()
{
    QTest::addColumn<QString>("companyNow");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("grace");
    QTest::addColumn<QString>("expectedFrom");
    QTest::addColumn<QString>("expectedTo");
    QTest::addColumn<bool>("dayOff");
    // The client asks for a late reason after `from` plus 16 minutes and for an early-out reason
    // before `to`. On a day off `from` lies 16 minutes before the next midnight and `to` at this
    // one (company time, UTC+5), so it asks neither at any time of the day.
    QTest::newRow("public holiday") << "2024-05-02T10:00" << 9 * 60 << 18 * 60 << 0 << "2024-05-02T18:44:00.000000Z"
                                    << "2024-05-01T19:00:00.000000Z" << true;
    QTest::newRow("Saturday") << "2024-05-04T23:50" << 9 * 60 << 18 * 60 << 0 << "2024-05-04T18:44:00.000000Z"
                              << "2024-05-03T19:00:00.000000Z" << true;
    QTest::newRow("their own rest day") << "2024-05-06T08:00" << 9 * 60 << 18 * 60 << 0 << "2024-05-06T18:44:00.000000Z"
                                        << "2024-05-05T19:00:00.000000Z" << true;
    // A grace longer than the client's 16 minutes makes it ask from the same minute as "Late".
    QTest::newRow("grace of 30 minutes") << "2024-05-03T09:00" << 9 * 60 << 18 * 60 << 30
                                         << "2024-05-03T04:14:00.000000Z"
                                         << "2024-05-03T13:00:00.000000Z" << false;
    QTest::newRow("grace of 10 minutes") << "2024-05-03T09:00" << 9 * 60 << 18 * 60 << 10
                                         << "2024-05-03T04:00:00.000000Z"
                                         << "2024-05-03T13:00:00.000000Z" << false;
    // Arriving at 00:30 for the night that began on Friday at 22:00: Friday's shift, not the
    // Saturday off.
    QTest::newRow("night shift, after midnight")
        << "2024-05-04T00:30" << 22 * 60 << 6 * 60 << 0 << "2024-05-03T17:00:00.000000Z"
        << "2024-05-04T01:00:00.000000Z" << false;
}

void TestServerAttendance::scheduleFollowsTheCalendar()
{
    QFETCH(QString, companyNow);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, grace);
    QFETCH(QString, expectedFrom);
    QFETCH(QString, expectedTo);
    QFETCH(bool, dayOff);
    ServerHarness h;
    Employee e;
    e.scheduleFrom = from;
    e.scheduleTo = to;
    const auto a = h.addEmployee(e);
    saveCompanyWeek(h.store(), {6, 7}, grace);
    saveHolidays(h.store(), {{*parseDayText("2024-05-02"), "Labour Day"}});
    saveEmployeeWeekday(h.store(), a.id, 1, WeekdayHours{false, 0, 0});
    h.setCompanyNow(companyNow.toUtf8().constData());

    const auto r = h.get("/api/user-schedule", a.token);
    QCOMPARE(r.status, 200);
    QCOMPARE(QString::fromStdString(r.json["from"].get<std::string>()), expectedFrom);
    QCOMPARE(QString::fromStdString(r.json["to"].get<std::string>()), expectedTo);
    // The client's own reading of it: no reason is due now on a day off.
    const auto now = h.now();
    if (dayOff) {
        QVERIFY(now <= parseUtcInstant(r.json["from"]) + std::chrono::minutes{16});
        QVERIFY(now >= parseUtcInstant(r.json["to"]));
    }
}

void TestServerAttendance::todayShortLeavesListsOnlyToday()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    h.setCompanyNow("2024-05-01T08:00");
    // Yesterday's leave, which the list must leave out. The minutes are given as a single digit, a
    // form the service has to accept.
    QCOMPARE(
        h.post("/api/shortLeave", {{"from", ""}, {"to", "10:0"}, {"type", "3"}, {"reason", "Bus"}}, a.token).status,
        200);
    h.setCompanyNow("2024-05-02T08:00");
    QCOMPARE(
        h.post("/api/shortLeave", {{"from", ""}, {"to", "9:45"}, {"type", "3"}, {"reason", "Rain"}}, a.token).status,
        200);
    // This leave covers today, but it is given by dates and not by times of day, so it must not be
    // listed among the short leaves.
    QCOMPARE(h.post("/api/shortLeave",
                    {{"start_date", "2024-05-02T00:00:00.000"},
                     {"end_date", "2024-05-03T00:00:00.000"},
                     {"type", "4"},
                     {"reason", "Trip"}},
                    a.token)
                 .status,
             200);

    const auto r = h.get("/api/user-today-short-leaves", a.token);
    QCOMPARE(r.status, 200);
    const auto &data = r.json["data"];
    QVERIFY(data.is_array());
    QCOMPARE(data.size(), size_t(1));
    QVERIFY(data[0]["type"].is_number_integer());
    QCOMPARE(data[0]["type"], 3);
    QVERIFY(data[0].contains("from"));
    // The start was sent blank and comes back as null, with the member still present.
    QVERIFY(data[0]["from"].is_null());
    QCOMPARE(data[0]["to"], "2024-05-02T04:45:00.000000Z");
}

// Runs the tests under a QCoreApplication, which needs no display but gives the event loop that
// network replies depend on. The moc include after it is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerAttendance)
#include "tst_server_attendance.moc"
