// Records left open closing by themselves, corrections of attendance and closed months, in the
// real store: the rules of the schedule and its margin on SQLite, corrections and closing on
// both engines.
#include "engine_rows.h"
#include "records.h"
#include "store.h"

#include <QTemporaryDir>
#include <QTest>

using namespace presentia::server;

namespace {

// "2024-05-02T09:30", company time.
TimePoint local(const QString &text)
{
    const auto day = parseDayText(text.left(10).toStdString());
    const auto minute = parseClockTime(text.mid(11).toStdString());
    if (!day || !minute)
        qFatal("bad local time %s", qPrintable(text));
    return companyTime(*day, *minute);
}

QString localText(TimePoint t)
{
    const auto day = companyDate(t);
    const auto minute = std::chrono::floor<std::chrono::minutes>(t - companyMidnight(day)).count();
    return QString::fromStdString(dayText(day) + "T" + clockText(int(minute)));
}

std::int64_t addEmployee(Store &store, const QString &from = "09:00", const QString &to = "18:00")
{
    Employee e;
    e.email = "someone@example.com";
    e.scheduleFrom = *parseClockTime(from.toStdString());
    e.scheduleTo = *parseClockTime(to.toStdString());
    static int n = 0;
    return store.addEmployee(e, "hash-" + std::to_string(++n), local("2024-05-01T08:00"));
}

} // namespace

class TestServerCorrections : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }
    void openRecordsCloseByTheirSchedule_data();
    void openRecordsCloseByTheirSchedule();
    void correctionsKeepWhatTheyChanged_data() { testing::engineRows(); }
    void correctionsKeepWhatTheyChanged();
    void closedMonthsRefuseEveryChange_data() { testing::engineRows(); }
    void closedMonthsRefuseEveryChange();

private:
    QTemporaryDir dir_;
};

void TestServerCorrections::openRecordsCloseByTheirSchedule_data()
{
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<int>("marginHours");
    QTest::addColumn<QString>("officeIn");
    QTest::addColumn<QString>("action"); // "read" (the list, the console) or "officeOut"
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("out"); // the record's office-out afterwards; empty: still open
    QTest::addColumn<bool>("automatic");
    const QString day = "09:00-18:00";
    QTest::newRow("late shift's office-out after midnight closes its own record") << day << 8 << "2024-05-02T14:00"
                                                                                  << "officeOut"
                                                                                  << "2024-05-03T01:30"
                                                                                  << "2024-05-03T01:30" << false;
    QTest::newRow("forgotten office-out, just before the margin ends") << day << 8 << "2024-05-02T09:10"
                                                                       << "read"
                                                                       << "2024-05-03T01:59"
                                                                       << "" << false;
    QTest::newRow("forgotten office-out, once the margin has passed") << day << 8 << "2024-05-02T09:10"
                                                                      << "read"
                                                                      << "2024-05-03T02:00"
                                                                      << "2024-05-02T18:00" << true;
    QTest::newRow("office-out after the margin finds it closed already") << day << 8 << "2024-05-02T09:10"
                                                                         << "officeOut"
                                                                         << "2024-05-03T02:30"
                                                                         << "2024-05-02T18:00" << true;
    QTest::newRow("office-in after the day's end stays open while the client offers its office-out")
        << day << 8 << "2024-05-02T19:00"
        << "read"
        << "2024-05-03T10:59"
        << "" << false;
    QTest::newRow("and ends at its office-in after those 16 hours") << day << 8 << "2024-05-02T19:00"
                                                                    << "read"
                                                                    << "2024-05-03T11:00"
                                                                    << "2024-05-02T19:00" << true;
    QTest::newRow("night schedule across midnight, still within its margin") << "22:00-06:00" << 8 << "2024-05-02T21:55"
                                                                             << "read"
                                                                             << "2024-05-03T13:59"
                                                                             << "" << false;
    QTest::newRow("night schedule across midnight, ends the next morning") << "22:00-06:00" << 8 << "2024-05-02T21:55"
                                                                           << "read"
                                                                           << "2024-05-03T14:00"
                                                                           << "2024-05-03T06:00" << true;
    QTest::newRow("night shift's own office-out in the morning") << "22:00-06:00" << 8 << "2024-05-02T21:55"
                                                                 << "officeOut"
                                                                 << "2024-05-03T06:10"
                                                                 << "2024-05-03T06:10" << false;
    QTest::newRow("no margin: not before the client's 16 hours") << day << 0 << "2024-05-02T09:00"
                                                                 << "read"
                                                                 << "2024-05-03T00:59"
                                                                 << "" << false;
    QTest::newRow("no margin: then at the schedule's end") << day << 0 << "2024-05-02T09:00"
                                                           << "read"
                                                           << "2024-05-03T01:00"
                                                           << "2024-05-02T18:00" << true;
    QTest::newRow("a whole day's margin: never past the service's 24 hours") << day << 24 << "2024-05-02T09:00"
                                                                             << "read"
                                                                             << "2024-05-03T09:00"
                                                                             << "2024-05-02T18:00" << true;
    QTest::newRow("a whole day's margin: open just before") << day << 24 << "2024-05-02T09:00"
                                                            << "officeOut"
                                                            << "2024-05-03T08:59"
                                                            << "2024-05-03T08:59" << false;
}

void TestServerCorrections::openRecordsCloseByTheirSchedule()
{
    QFETCH(QString, schedule);
    QFETCH(int, marginHours);
    QFETCH(QString, officeIn);
    QFETCH(QString, action);
    QFETCH(QString, at);
    QFETCH(QString, out);
    QFETCH(bool, automatic);
    static int files = 0;
    Store store(std::filesystem::path(dir_.filePath(QString("auto-%1.db").arg(++files)).toStdString()));
    store.setAutoCloseMargin(std::chrono::hours(marginHours));
    const auto user = addEmployee(store, schedule.left(5), schedule.mid(6));
    QCOMPARE(store.officeIn(user, local(officeIn), "1.0").result, Store::Office::Recorded);
    if (action == "read") {
        store.closeStale(local(at));
    } else {
        const auto outcome = store.officeOut(user, local(at));
        QCOMPARE(outcome.result, automatic ? Store::Office::NotIn : Store::Office::Recorded);
    }
    const auto rows = store.allAttendance(user);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].officeOut ? localText(*rows[0].officeOut) : QString(), out);
    QCOMPARE(rows[0].closedAutomatically, automatic);
    // What the desktop client is told agrees: an open shift is one an office-out still closes.
    QCOMPARE(store.openShift(user, local(at)).has_value(), out.isEmpty());
}

void TestServerCorrections::correctionsKeepWhatTheyChanged()
{
    PRESENTIA_FRESH_DATABASE(target, dir_.path());
    Store store(target);
    const auto user = addEmployee(store);
    const auto other = addEmployee(store);
    store.officeIn(user, local("2024-05-02T09:40"), "1.0");
    store.closeStale(local("2024-05-03T03:00"));
    const auto forgotten = store.allAttendance(user).front();
    QVERIFY(forgotten.closedAutomatically);

    const auto now = local("2024-05-03T10:00");
    const auto done = store.correctAttendance(user, forgotten.id, local("2024-05-02T09:05"), local("2024-05-02T17:45"),
                                              "Badge reader log", "admin@office.example", now);
    QCOMPARE(done.result, Store::Correct::Done);
    QCOMPARE(done.attendanceId, forgotten.id);
    const auto corrected = store.allAttendance(user).front();
    QCOMPARE(localText(corrected.officeIn), QString("2024-05-02T09:05"));
    QCOMPARE(localText(*corrected.officeOut), QString("2024-05-02T17:45"));
    QVERIFY(!corrected.closedAutomatically);
    QCOMPARE(corrected.createdAt, forgotten.createdAt);
    // The desktop client's record keeps its shape; its minutes follow the correction.
    const auto json = attendanceJson(corrected, {});
    QCOMPARE(json["totalAttendingMins"].get<int>(), 520);
    QCOMPARE(json.size(), attendanceJson(forgotten, {}).size());

    // A day the client did not record gets a record of its own, on that day.
    const auto added = store.correctAttendance(user, std::nullopt, local("2024-05-06T09:00"), local("2024-05-06T13:00"),
                                               "Client was broken", "approver@office.example",
                                               now + std::chrono::hours(96));
    QCOMPARE(added.result, Store::Correct::Done);
    const auto inMay6 = store.attendance(user, companyMidnight(*parseDayText("2024-05-06")),
                                         companyMidnight(*parseDayText("2024-05-07")));
    QCOMPARE(inMay6.size(), size_t(1));
    QCOMPARE(inMay6[0].id, added.attendanceId);

    // A record may be widened over its own old span, never over another's.
    QCOMPARE(store
                 .correctAttendance(user, added.attendanceId, local("2024-05-06T08:00"), local("2024-05-06T15:00"),
                                    "Started early", "approver@office.example", now)
                 .result,
             Store::Correct::Done);
    struct Refused {
        const char *what;
        std::int64_t user;
        std::optional<std::int64_t> record;
        const char *in;
        const char *out;
        Store::Correct result;
    };
    const Refused refused[] = {
        {"a new record over another", user, std::nullopt, "2024-05-06T14:00", "2024-05-06T16:00",
         Store::Correct::Overlaps},
        {"a new record without office-out, after another", user, std::nullopt, "2024-05-06T07:00", nullptr,
         Store::Correct::Overlaps},
        {"someone else's record", other, forgotten.id, "2024-05-02T09:00", "2024-05-02T10:00", Store::Correct::Unknown},
        {"a record moved to another day", user, added.attendanceId, "2024-05-07T09:00", "2024-05-07T10:00",
         Store::Correct::Unknown},
        {"no such record", user, 987654, "2024-05-02T09:00", "2024-05-02T10:00", Store::Correct::Unknown},
    };
    for (const auto &r : refused) {
        const auto outcome = store.correctAttendance(r.user, r.record, local(r.in),
                                                     r.out ? std::optional<TimePoint>(local(r.out)) : std::nullopt, "x",
                                                     "a", now);
        QVERIFY2(outcome.result == r.result, r.what);
    }

    const auto history = store.corrections(user, "2024-05-01", "2024-05-31");
    QCOMPARE(history.size(), size_t(3));
    const auto &first = history[0];
    QCOMPARE(first.attendanceId, forgotten.id);
    QCOMPARE(first.day, std::string("2024-05-02"));
    QCOMPARE(localText(*first.oldIn), QString("2024-05-02T09:40"));
    QCOMPARE(localText(*first.oldOut), QString("2024-05-02T18:00"));
    QVERIFY(first.oldClosedAutomatically);
    QCOMPARE(localText(first.newIn), QString("2024-05-02T09:05"));
    QCOMPARE(localText(*first.newOut), QString("2024-05-02T17:45"));
    QCOMPARE(first.reason, std::string("Badge reader log"));
    QCOMPARE(first.by, std::string("admin@office.example"));
    QCOMPARE(first.at, now);
    QVERIFY(!history[1].oldIn);
    QCOMPARE(history[1].by, std::string("approver@office.example"));
    QCOMPARE(localText(*history[2].oldIn), QString("2024-05-06T09:00"));
    QVERIFY(store.corrections(other, "2024-05-01", "2024-05-31").empty());
    QCOMPARE(store.corrections(std::nullopt, "2024-05-03", "2024-05-31").size(), size_t(2));
}

void TestServerCorrections::closedMonthsRefuseEveryChange()
{
    PRESENTIA_FRESH_DATABASE(target, dir_.path());
    Store store(target);
    const auto user = addEmployee(store);
    store.officeIn(user, local("2024-05-02T09:00"), "1.0");
    store.officeOut(user, local("2024-05-02T17:00"));
    const auto record = store.allAttendance(user).front();

    QCOMPARE(store.closeMonth("2024-05", "admin@office.example", local("2024-05-31T23:59")).result,
             Store::MonthClose::NotEnded);
    // A late shift from the month's last evening is still going: the month waits for it.
    store.officeIn(user, local("2024-05-31T20:00"), "1.0");
    const auto waiting = store.closeMonth("2024-05", "admin@office.example", local("2024-06-01T00:30"));
    QCOMPARE(waiting.result, Store::MonthClose::StillIn);
    QCOMPARE(waiting.stillIn, std::vector<std::int64_t>{user});
    QCOMPARE(store.officeOut(user, local("2024-06-01T01:00")).result, Store::Office::Recorded);
    const auto closedAt = local("2024-06-01T01:05");
    QCOMPARE(store.closeMonth("2024-05", "admin@office.example", closedAt).result, Store::MonthClose::Done);
    QCOMPARE(store.closeMonth("2024-05", "other@office.example", closedAt).result, Store::MonthClose::AlreadyClosed);
    const auto closed = store.closedMonth("2024-05");
    QVERIFY(closed.has_value());
    QCOMPARE(closed->closedBy, std::string("admin@office.example"));
    QCOMPARE(closed->closedAt, closedAt);
    QVERIFY(!store.closedMonth("2024-06"));

    const auto later = local("2024-06-03T10:00");
    QCOMPARE(store
                 .correctAttendance(user, record.id, local("2024-05-02T08:30"), local("2024-05-02T17:00"), "late bus",
                                    "admin@office.example", later)
                 .result,
             Store::Correct::MonthClosed);
    QCOMPARE(store
                 .correctAttendance(user, std::nullopt, local("2024-05-03T09:00"), local("2024-05-03T17:00"), "forgot",
                                    "admin@office.example", later)
                 .result,
             Store::Correct::MonthClosed);
    QCOMPARE(store.allAttendance(user).back().officeIn, record.officeIn);
    QVERIFY(store.corrections(user, "2024-05-01", "2024-05-31").empty());
    // The next month is open.
    QCOMPARE(store
                 .correctAttendance(user, std::nullopt, local("2024-06-03T09:00"), local("2024-06-03T09:30"), "test",
                                    "admin@office.example", later)
                 .result,
             Store::Correct::Done);

    QVERIFY(store.reopenMonth("2024-05"));
    QVERIFY(!store.reopenMonth("2024-05"));
    QVERIFY(!store.closedMonth("2024-05"));
    QCOMPARE(store
                 .correctAttendance(user, record.id, local("2024-05-02T08:30"), local("2024-05-02T17:00"), "late bus",
                                    "admin@office.example", later)
                 .result,
             Store::Correct::Done);
}

QTEST_GUILESS_MAIN(TestServerCorrections)
#include "tst_server_corrections.moc"
