// The working calendar's rules: weekday hours and rest days, holidays, the grace before "Late",
// shifts past midnight and days whose clocks change, and its tables on both engines.
#include "engine_rows.h"

#include "store_calendar.h"
#include "work_calendar.h"

#include <QtTest>

using namespace presentia::server;
using namespace std::chrono;

namespace {

Day on(const char *text) { return *parseDayText(text); }

// "2024-05-02T09:10" on the wall clock of the zone.
TimePoint wall(const CalendarZone &zone, const QString &text)
{
    const auto d = on(text.left(10).toUtf8().constData());
    return zone.at(d, text.mid(11, 2).toInt() * 60 + text.mid(14, 2).toInt());
}

Employee worker(std::int64_t id = 1, int from = 9 * 60, int to = 18 * 60)
{
    Employee e;
    e.id = id;
    e.email = "worker@example.com";
    e.scheduleFrom = from;
    e.scheduleTo = to;
    return e;
}

QString utcText(TimePoint t) { return QString::fromStdString(isoUtc(t)).left(16); }

} // namespace

class TstWorkCalendar : public QObject {
    Q_OBJECT

private slots:
    void weekdayHours_data();
    void weekdayHours();
    void holidaysAndWorkingDays();
    void graceBeforeLate_data();
    void graceBeforeLate();
    void shiftsAcrossMidnight();
    void daylightSavingDays_data();
    void daylightSavingDays();
    void unknownZoneIsRefused();
    void hoursAsTyped_data();
    void hoursAsTyped();
    void rulesAreStored_data() { testing::engineRows(); }
    void rulesAreStored();

private:
    QTemporaryDir dir_;
};

void TstWorkCalendar::weekdayHours_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("working");
    QTest::addColumn<QString>("startUtc");
    QTest::addColumn<qint64>("minutes");
    // Company time is UTC+5. The employee works 09:00-18:00, Saturday 10:00-14:00 on their
    // own week, and rests on Wednesday; the company rests on Saturday and Sunday.
    QTest::newRow("Thursday, the usual hours") << "2024-05-02" << true << "2024-05-02T04:00" << qint64(540);
    QTest::newRow("Wednesday, their own rest day") << "2024-05-01" << false << "" << qint64(0);
    QTest::newRow("Saturday, their own short day") << "2024-05-04" << true << "2024-05-04T05:00" << qint64(240);
    QTest::newRow("Sunday, the company's rest day") << "2024-05-05" << false << "" << qint64(0);
}

void TstWorkCalendar::weekdayHours()
{
    QFETCH(QString, date);
    QFETCH(bool, working);
    QFETCH(QString, startUtc);
    QFETCH(qint64, minutes);
    CalendarRules rules;
    rules.employeeWeeks[1][3] = WeekdayHours{false, 0, 0};
    rules.employeeWeeks[1][6] = WeekdayHours{true, 10 * 60, 14 * 60};
    // Someone else's week changes nothing for this employee.
    rules.employeeWeeks[2][4] = WeekdayHours{false, 0, 0};
    const WorkCalendar calendar(rules);
    const auto e = worker();
    const auto d = on(date.toUtf8().constData());
    QCOMPARE(calendar.isWorkingDay(e, d), working);
    QCOMPARE(calendar.expectedMinutes(e, d), minutes);
    const auto window = calendar.shiftWindow(e, d);
    QCOMPARE(window.has_value(), working);
    if (window)
        QCOMPARE(utcText(window->start), startUtc);
    QCOMPARE(calendar.plan(e, d).kind, working ? DayKind::Working : DayKind::Rest);
}

void TstWorkCalendar::holidaysAndWorkingDays()
{
    CalendarRules rules;
    rules.holidays["2024-05-01"] = "Labour Day";
    rules.employeeWeeks[1][6] = WeekdayHours{true, 9 * 60, 13 * 60};
    const WorkCalendar calendar(rules);
    const auto e = worker(1);
    const auto other = worker(2);
    // A holiday is off for everyone, whatever their week says; its worked minutes are overtime.
    QCOMPARE(calendar.plan(e, on("2024-05-01")).kind, DayKind::Holiday);
    QCOMPARE(calendar.plan(e, on("2024-05-01")).holiday, std::string("Labour Day"));
    QVERIFY(!calendar.shiftWindow(e, on("2024-05-01")));
    QVERIFY(!calendar.dueBy(e, on("2024-05-01")));
    QVERIFY(!calendar.isLate(e, on("2024-05-01"), wall(calendar.zone(), "2024-05-01T13:00")));
    QCOMPARE(calendar.classifyWorked(e, on("2024-05-01"), 300).overtime, 300);
    QCOMPARE(calendar.classifyWorked(e, on("2024-05-01"), 300).regular, 0);
    // A working day: what passes the expected 540 minutes is overtime.
    QCOMPARE(calendar.classifyWorked(e, on("2024-05-02"), 600).regular, 540);
    QCOMPARE(calendar.classifyWorked(e, on("2024-05-02"), 600).overtime, 60);
    QCOMPARE(calendar.classifyWorked(e, on("2024-05-02"), 500).overtime, 0);
    // May 2024: 23 weekdays, less the holiday; four Saturdays more for the one who works them.
    QCOMPARE(calendar.workingDaysBetween(other, on("2024-05-01"), on("2024-05-31")), 22);
    QCOMPARE(calendar.workingDaysBetween(e, on("2024-05-01"), on("2024-05-31")), 26);
    QCOMPARE(calendar.workingDaysBetween(e, on("2024-05-03"), on("2024-05-03")), 1);
    QCOMPARE(calendar.workingDaysBetween(e, on("2024-05-03"), on("2024-05-02")), 0);
}

void TstWorkCalendar::graceBeforeLate_data()
{
    QTest::addColumn<int>("grace");
    QTest::addColumn<QString>("arrival");
    QTest::addColumn<bool>("late");
    QTest::newRow("no grace, on the minute") << 0 << "2024-05-02T09:00" << false;
    QTest::newRow("no grace, a minute after") << 0 << "2024-05-02T09:01" << true;
    QTest::newRow("ten minutes, at the tenth") << 10 << "2024-05-02T09:10" << false;
    QTest::newRow("ten minutes, at the eleventh") << 10 << "2024-05-02T09:11" << true;
    QTest::newRow("early") << 10 << "2024-05-02T08:30" << false;
}

void TstWorkCalendar::graceBeforeLate()
{
    QFETCH(int, grace);
    QFETCH(QString, arrival);
    QFETCH(bool, late);
    CalendarRules rules;
    rules.graceMinutes = grace;
    const WorkCalendar calendar(rules);
    QCOMPARE(calendar.isLate(worker(), on("2024-05-02"), wall(calendar.zone(), arrival)), late);
}

void TstWorkCalendar::shiftsAcrossMidnight()
{
    const WorkCalendar calendar;
    const auto e = worker(1, 22 * 60, 6 * 60);
    const auto window = calendar.shiftWindow(e, on("2024-05-02"));
    QVERIFY(window);
    QCOMPARE(utcText(window->start), "2024-05-02T17:00");
    QCOMPARE(utcText(window->end), "2024-05-03T01:00");
    QCOMPARE(calendar.expectedMinutes(e, on("2024-05-02")), 480);
    // At 02:00 the night that began yesterday is still running; at 07:00 it is over.
    QCOMPARE(dayText(calendar.shiftDayAt(e, wall(calendar.zone(), "2024-05-03T02:00"))), "2024-05-02");
    QCOMPARE(dayText(calendar.shiftDayAt(e, wall(calendar.zone(), "2024-05-03T07:00"))), "2024-05-03");
    // The night of Friday runs into Saturday, a rest day: Friday's shift still counts.
    QCOMPARE(dayText(calendar.shiftDayAt(e, wall(calendar.zone(), "2024-05-04T05:59"))), "2024-05-03");
    QCOMPARE(dayText(calendar.shiftDayAt(e, wall(calendar.zone(), "2024-05-04T06:00"))), "2024-05-04");
    QVERIFY(!calendar.isLate(e, on("2024-05-02"), wall(calendar.zone(), "2024-05-02T22:00")));
    QVERIFY(calendar.isLate(e, on("2024-05-02"), wall(calendar.zone(), "2024-05-02T23:30")));
    QCOMPARE(hoursText(WeekdayHours{true, 22 * 60, 6 * 60}), std::string("22:00-06:00 (ends the next day)"));
}

void TstWorkCalendar::daylightSavingDays_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("startUtc");
    QTest::addColumn<QString>("endUtc");
    QTest::addColumn<qint64>("minutes");
    // Berlin: UTC+1 in winter, UTC+2 from 02:00 on the last Sunday of March to 03:00 on the
    // last Sunday of October. The wall clock's hours are the rule; the real minutes follow.
    QTest::newRow("night into the spring change is an hour shorter")
        << "2024-03-30" << 22 * 60 << 6 * 60 << "2024-03-30T21:00"
        << "2024-03-31T04:00" << qint64(420);
    QTest::newRow("night into the autumn change is an hour longer")
        << "2024-10-26" << 22 * 60 << 6 * 60 << "2024-10-26T20:00"
        << "2024-10-27T05:00" << qint64(540);
    QTest::newRow("day shift on the spring change") << "2024-03-31" << 9 * 60 << 17 * 60 << "2024-03-31T07:00"
                                                    << "2024-03-31T15:00" << qint64(480);
    QTest::newRow("a start the change skips moves past it")
        << "2024-03-31" << 2 * 60 + 30 << 10 * 60 << "2024-03-31T01:30"
        << "2024-03-31T08:00" << qint64(390);
    QTest::newRow("a start the change repeats is its first time")
        << "2024-10-27" << 2 * 60 + 30 << 10 * 60 << "2024-10-27T00:30"
        << "2024-10-27T09:00" << qint64(510);
}

void TstWorkCalendar::daylightSavingDays()
{
    QFETCH(QString, date);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, startUtc);
    QFETCH(QString, endUtc);
    QFETCH(qint64, minutes);
    CalendarRules rules;
    rules.restWeekdays.clear();
    const WorkCalendar calendar(rules, CalendarZone::named("Europe/Berlin"));
    const auto e = worker(1, from, to);
    const auto d = on(date.toUtf8().constData());
    const auto window = calendar.shiftWindow(e, d);
    QVERIFY(window);
    QCOMPARE(utcText(window->start), startUtc);
    QCOMPARE(utcText(window->end), endUtc);
    QCOMPARE(calendar.expectedMinutes(e, d), minutes);
    QCOMPARE(calendar.zone().dateOf(window->start), d);
    QCOMPARE(calendar.zone().minuteOfDay(window->end), to);
}

void TstWorkCalendar::unknownZoneIsRefused()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, CalendarZone::named("Atlantis/Capital"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, CalendarZone::named(""));
    // Just before and after midnight UTC, in a zone behind it.
    const auto ny = CalendarZone::named("America/New_York");
    QCOMPARE(dayText(ny.dateOf(TimePoint{sys_days{on("2024-07-02")}} + 3h)), "2024-07-01");
    QCOMPARE(dayText(ny.dateOf(TimePoint{sys_days{on("2024-07-02")}} + 4h)), "2024-07-02");
}

void TstWorkCalendar::hoursAsTyped_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("error");
    QTest::newRow("day shift") << "09:00"
                               << "18:00"
                               << "";
    QTest::newRow("night shift") << "22:00"
                                 << "06:00"
                                 << "";
    QTest::newRow("no length") << "09:00"
                               << "09:00"
                               << "The schedule must not start and end at the same time.";
    QTest::newRow("not a time") << "9 am"
                                << "18:00"
                                << "The schedule times must be written as HH:MM.";
    QTest::newRow("out of range") << "09:00"
                                  << "24:00"
                                  << "The schedule times must be written as HH:MM.";
}

void TstWorkCalendar::hoursAsTyped()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, error);
    const auto c = checkHours(from.toStdString(), to.toStdString());
    QCOMPARE(QString::fromStdString(c.error), error);
    QCOMPARE(c.hours.has_value(), error.isEmpty());
}

void TstWorkCalendar::rulesAreStored()
{
    PRESENTIA_FRESH_DATABASE(target, dir_.path());
    Store store(target, 2);
    const auto a = store.addEmployee(worker(0), "hash-a", TimePoint{});
    const auto b = store.addEmployee(worker(0), "hash-b", TimePoint{});
    // Nothing stored: the company rests on Saturday and Sunday, without grace.
    auto rules = loadCalendarRules(store);
    QCOMPARE(rules.restWeekdays, (std::set<unsigned>{6, 7}));
    QCOMPARE(rules.graceMinutes, 0);

    saveCompanyWeek(store, {5, 6}, 10);
    saveHolidays(store, {{on("2024-05-01"), "Labour Day"}, {on("2024-08-14"), "Independence Day"}});
    saveHolidays(store, {{on("2024-05-01"), "May Day"}});
    QVERIFY(removeHoliday(store, on("2024-08-14")));
    QVERIFY(!removeHoliday(store, on("2024-08-14")));
    saveEmployeeWeekday(store, a, 5, WeekdayHours{true, 22 * 60, 6 * 60});
    saveEmployeeWeekday(store, a, 1, WeekdayHours{false, 0, 0});
    saveEmployeeWeekday(store, b, 2, WeekdayHours{false, 0, 0});
    saveEmployeeWeekday(store, b, 2, std::nullopt);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, saveEmployeeWeekday(store, a, 8, std::nullopt));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, saveCompanyWeek(store, {6}, kMaxGraceMinutes + 1));

    rules = loadCalendarRules(store);
    QCOMPARE(rules.restWeekdays, (std::set<unsigned>{5, 6}));
    QCOMPARE(rules.graceMinutes, 10);
    QCOMPARE(rules.holidays, (std::map<std::string, std::string>{{"2024-05-01", "May Day"}}));
    QCOMPARE(rules.employeeWeeks.count(b), size_t(0));
    QCOMPARE(rules.employeeWeeks[a].size(), size_t(2));
    // One employee's rules carry the company's and theirs only.
    const auto calendar = loadWorkCalendar(store, b);
    QCOMPARE(calendar.rules().employeeWeeks.size(), size_t(0));
    const auto full = loadWorkCalendar(store);
    auto ea = *store.employee(a);
    QCOMPARE(full.expectedMinutes(ea, on("2024-05-03")), 480);         // Friday night, their own
    QVERIFY(!full.isWorkingDay(ea, on("2024-05-06")));                 // their Monday off
    QVERIFY(!full.isWorkingDay(*store.employee(b), on("2024-05-03"))); // the company's Friday
    QVERIFY(full.isWorkingDay(*store.employee(b), on("2024-05-07")));
}

QTEST_GUILESS_MAIN(TstWorkCalendar)
#include "tst_work_calendar.moc"
