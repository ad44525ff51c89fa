// Leave categories and balances: what a request takes (working days, or the hours of a short
// leave), the texts people read, and the store's categories, terms, approvals and undo on both
// engines.
#include "engine_rows.h"
#include "leave_policy.h"
#include "store.h"
#include "work_calendar.h"

#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <thread>

using namespace presentia::server;

namespace {

Employee scheduled(int from, int to)
{
    Employee e;
    e.id = 1;
    e.email = "worker@example.com";
    e.scheduleFrom = from;
    e.scheduleTo = to;
    return e;
}

int minutesOf(const QString &hhmm) { return hhmm.section(':', 0, 0).toInt() * 60 + hhmm.section(':', 1, 1).toInt(); }

// A leave as the service stores it: times are company-local on its first day.
LeaveRow leaveOf(int type, const QString &day, const QString &endDay, const QString &from, const QString &to)
{
    LeaveRow l;
    l.id = 1;
    l.userId = 1;
    l.type = type;
    l.day = day.toStdString();
    l.endDay = (endDay.isEmpty() ? day : endDay).toStdString();
    const auto first = *parseDayText(l.day);
    if (!from.isEmpty())
        l.from = companyTime(first, minutesOf(from));
    if (!to.isEmpty())
        l.to = companyTime(first, minutesOf(to));
    l.isApproved = 1;
    return l;
}

TimePoint localAt(const char *day, const char *hhmm) { return companyTime(*parseDayText(day), minutesOf(hhmm)); }

} // namespace

class TstServerStorageLeaves : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void whatARequestTakes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("endDay");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("shift");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("holiday");
        // 2024-05-06 is a Monday.
        QTest::newRow("a whole week") << int(AdvanceLeave) << "2024-05-06"
                                      << "2024-05-12"
                                      << "00:00"
                                      << "00:00"
                                      << "09:00-18:00" << 2024 << 5 << 0 << "";
        QTest::newRow("Friday to Monday") << int(AdvanceLeave) << "2024-05-10"
                                          << "2024-05-13"
                                          << ""
                                          << ""
                                          << "09:00-18:00" << 2024 << 2 << 0 << "";
        QTest::newRow("a Saturday") << int(AdvanceLeave) << "2024-05-11"
                                    << ""
                                    << ""
                                    << ""
                                    << "09:00-18:00" << 2024 << 0 << 0 << "";
        QTest::newRow("across New Year, the old year") << int(AdvanceLeave) << "2024-12-30"
                                                       << "2025-01-02"
                                                       << ""
                                                       << ""
                                                       << "09:00-18:00" << 2024 << 2 << 0 << "";
        QTest::newRow("across New Year, the new year") << int(AdvanceLeave) << "2024-12-30"
                                                       << "2025-01-02"
                                                       << ""
                                                       << ""
                                                       << "09:00-18:00" << 2025 << 2 << 0 << "";
        QTest::newRow("late arrival") << int(Late) << "2024-05-06"
                                      << ""
                                      << ""
                                      << "10:30"
                                      << "09:00-18:00" << 2024 << 0 << 90 << "";
        QTest::newRow("late past the day's end") << int(Late) << "2024-05-06"
                                                 << ""
                                                 << ""
                                                 << "19:00"
                                                 << "09:00-18:00" << 2024 << 0 << 540 << "";
        QTest::newRow("early out") << int(EarlyOut) << "2024-05-06"
                                   << ""
                                   << ""
                                   << "15:30"
                                   << "09:00-18:00" << 2024 << 0 << 150 << "";
        QTest::newRow("specific time") << int(SpecificTime) << "2024-05-06"
                                       << ""
                                       << "11:00"
                                       << "13:00"
                                       << "09:00-18:00" << 2024 << 0 << 120 << "";
        QTest::newRow("specific time before the shift") << int(SpecificTime) << "2024-05-06"
                                                        << ""
                                                        << "08:00"
                                                        << "10:00"
                                                        << "09:00-18:00" << 2024 << 0 << 60 << "";
        QTest::newRow("early out of a night shift") << int(EarlyOut) << "2024-05-06"
                                                    << ""
                                                    << ""
                                                    << "03:00"
                                                    << "22:00-06:00" << 2024 << 0 << 180 << "";
        QTest::newRow("a short leave of another year") << int(Late) << "2023-05-08"
                                                       << ""
                                                       << ""
                                                       << "10:30"
                                                       << "09:00-18:00" << 2024 << 0 << 0 << "";
        QTest::newRow("a week with a holiday") << int(AdvanceLeave) << "2024-05-06"
                                               << "2024-05-12"
                                               << ""
                                               << ""
                                               << "09:00-18:00" << 2024 << 4 << 0 << "2024-05-08";
        QTest::newRow("a late arrival on a holiday") << int(Late) << "2024-05-08"
                                                     << ""
                                                     << ""
                                                     << "10:30"
                                                     << "09:00-18:00" << 2024 << 0 << 0 << "2024-05-08";
        QTest::newRow("a late arrival on a Sunday") << int(Late) << "2024-05-12"
                                                    << ""
                                                    << ""
                                                    << "10:30"
                                                    << "09:00-18:00" << 2024 << 0 << 0 << "";
    }
    void whatARequestTakes()
    {
        QFETCH(int, type);
        QFETCH(QString, day);
        QFETCH(QString, endDay);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, shift);
        QFETCH(int, year);
        QFETCH(int, days);
        QFETCH(int, minutes);
        QFETCH(QString, holiday);
        CalendarRules rules;
        if (!holiday.isEmpty())
            rules.holidays[holiday.toStdString()] = "Holiday";
        const WorkCalendar calendar(rules);
        const auto e = scheduled(minutesOf(shift.section('-', 0, 0)), minutesOf(shift.section('-', 1, 1)));
        const auto use = leaveUse(calendar, e, leaveOf(type, day, endDay, from, to), year);
        QCOMPARE(use.days, days);
        QCOMPARE(use.minutes, minutes);
    }

    void textsAsPeopleSayThem_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("when");
        QTest::newRow("late arrival") << int(Late) << ""
                                      << "10:24"
                                      << "arrives 10:24";
        QTest::newRow("early out") << int(EarlyOut) << ""
                                   << "15:30"
                                   << "leaves at 15:30";
        QTest::newRow("specific time") << int(SpecificTime) << "11:00"
                                       << "13:05"
                                       << "away 11:00 to 13:05";
        QTest::newRow("advance leave from midnight to midnight") << int(AdvanceLeave) << "00:00"
                                                                 << "00:00"
                                                                 << "all day";
        QTest::newRow("single day without times") << int(AdvanceLeave) << ""
                                                  << ""
                                                  << "all day";
    }
    void textsAsPeopleSayThem()
    {
        QFETCH(int, type);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, when);
        QCOMPARE(QString::fromStdString(leaveWhen(leaveOf(type, "2027-01-04", "", from, to))), when);
    }

    void amountsAndDays()
    {
        QCOMPARE(leaveAmountText(3 * 540, 540), std::string("3 days"));
        QCOMPARE(leaveAmountText(540 + 150, 540), std::string("1 day 2 h 30 min"));
        QCOMPARE(leaveAmountText(45, 540), std::string("45 min"));
        QCOMPARE(leaveAmountText(0, 540), std::string("0 days"));
        QCOMPARE(leaveAmountText(-600, 540), std::string("1 day 1 h over"));
        QCOMPARE(leaveUseText({2, 0}), std::string("2 working days"));
        QCOMPARE(leaveUseText({0, 90}), std::string("1 h 30 min"));
        const Day today = *parseDayText("2027-01-04");
        QCOMPARE(dayPhrase("2027-01-04", today), std::string("4 January"));
        QCOMPARE(dayPhrase("2026-12-30", today), std::string("30 December 2026"));
        auto l = leaveOf(AdvanceLeave, "2027-01-04", "2027-01-06", "", "");
        QCOMPARE(leaveDaysPhrase(l, today), std::string("4 January to 6 January"));
    }

    // The month's "leave days": working days of approved whole-day leave, each day once.
    void leaveDaysOfAMonth()
    {
        const auto e = scheduled(9 * 60, 18 * 60);
        std::vector<LeaveRow> leaves = {
            leaveOf(AdvanceLeave, "2024-05-10", "2024-05-13", "", ""), // Fri to Mon: 2
            leaveOf(AdvanceLeave, "2024-05-13", "", "", ""),           // the same Monday again
            leaveOf(AdvanceLeave, "2024-05-15", "", "", ""),           // a Wednesday: 1
            leaveOf(SpecificTime, "2024-05-16", "", "11:00", "13:00"), // hours, not a day
            leaveOf(Late, "2024-05-17", "", "", "10:00"),
            leaveOf(AdvanceLeave, "2024-05-20", "", "", ""),           // pending
            leaveOf(AdvanceLeave, "2024-05-21", "", "", ""),           // declined
            leaveOf(AdvanceLeave, "2024-05-30", "2024-06-04", "", ""), // Thu, Fri in May
        };
        leaves[5].isApproved = 0;
        leaves[6].isApproved = 0;
        leaves[6].declinedAt = localAt("2024-05-19", "10:00");
        const WorkCalendar calendar;
        QCOMPARE(approvedLeaveDays(calendar, e, leaves, *parseDayText("2024-05-01"), *parseDayText("2024-05-31")), 5);
        QCOMPARE(approvedLeaveDays(calendar, e, leaves, *parseDayText("2024-05-10"), *parseDayText("2024-05-12")), 1);
        // Her own week: she works Saturdays and rests on Wednesdays.
        CalendarRules own;
        own.employeeWeeks[e.id][6] = WeekdayHours{true, 9 * 60, 13 * 60};
        own.employeeWeeks[e.id][3] = WeekdayHours{false, 0, 0};
        leaves.push_back(leaveOf(AdvanceLeave, "2024-05-25", "", "", "")); // a Saturday
        QCOMPARE(
            approvedLeaveDays(WorkCalendar(own), e, leaves, *parseDayText("2024-05-01"), *parseDayText("2024-05-31")),
            6); // Sat 11 joins, Wed 15 leaves, Sat 25 joins
    }

    void categoriesBalancesAndUndo_data() { testing::engineRows(); }
    void categoriesBalancesAndUndo()
    {
        PRESENTIA_FRESH_DATABASE(target, dir_.path());
        Store a(target, 8);
        Store b(target, 8);
        // Two service processes reading the categories at once seed them once.
        {
            std::latch go(6);
            std::vector<std::thread> threads;
            std::atomic<int> four = 0;
            for (int i = 0; i < 6; ++i)
                threads.emplace_back([&, i] {
                    go.arrive_and_wait();
                    if ((i % 2 ? a : b).leaveCategories().size() == 4)
                        ++four;
                });
            for (auto &t : threads)
                t.join();
            QCOMPARE(four.load(), 6);
        }
        auto categories = a.leaveCategories();
        QCOMPARE(categories.size(), size_t(4));
        QCOMPARE(categories[0].name, std::string("Annual"));
        QCOMPARE(categories[3].name, std::string("Unpaid"));
        QVERIFY(!categories[3].allowanceDays);
        const auto annual = categories[0].id, sick = categories[1].id;
        const auto study = a.addLeaveCategory("Study", 5);
        QVERIFY(study.has_value());
        QVERIFY(!b.addLeaveCategory("STUDY", 3).has_value());
        QVERIFY(b.setLeaveCategoryAllowance(annual, 12));
        QVERIFY(!b.setLeaveCategoryAllowance(9999, 12));
        QCOMPARE(b.leaveCategories().size(), size_t(5));

        Employee e;
        e.email = "balance@example.com";
        const auto user = a.addEmployee(e, "hash-balance", localAt("2024-01-02", "09:00"));
        e = *a.employee(user);
        auto add = [&](int type, const char *day, const char *endDay, const char *to = nullptr) {
            LeaveRow l;
            l.userId = user;
            l.type = type;
            l.day = day;
            l.endDay = endDay;
            if (to)
                l.to = localAt(day, to);
            l.reason = "r";
            l.createdAt = localAt("2024-05-01", "09:00");
            const auto added = a.addLeave(l);
            if (added.result != Store::LeaveAdd::Recorded)
                qFatal("leave not recorded");
            return added.id;
        };
        const auto week = add(AdvanceLeave, "2024-05-06", "2024-05-12");  // 5 working days
        const auto late = add(Late, "2024-05-14", "2024-05-14", "10:30"); // 90 min
        const auto declined = add(AdvanceLeave, "2024-05-20", "2024-05-24");
        const auto pending = add(AdvanceLeave, "2024-06-03", "2024-06-04");
        const auto old = add(AdvanceLeave, "2024-07-01", "2024-07-01");

        const auto t0 = localAt("2024-05-02", "10:00");
        QCOMPARE(a.approveLeaveIn(week, "boss@example.com", t0, annual).result, Store::LeaveDecision::Done);
        // Approving again keeps the first category.
        QCOMPARE(b.approveLeaveIn(week, "other@example.com", t0, sick).result, Store::LeaveDecision::Done);
        QCOMPARE(a.approveLeaveIn(late, "boss@example.com", t0, *study).result, Store::LeaveDecision::Done);
        QCOMPARE(a.declineLeave(declined, "boss@example.com", "no", t0).result, Store::LeaveDecision::Done);
        QCOMPARE(a.approveLeaveIn(declined, "boss@example.com", t0, annual).result, Store::LeaveDecision::Declined);
        QVERIFY(a.approveLeave(old)); // by the command: no category, so the employee's default
        QCOMPARE(a.approveLeaveIn(9999, "boss@example.com", t0, annual).result, Store::LeaveDecision::Unknown);
        const auto of = b.leaveCategoryOf(user);
        QCOMPARE(of.size(), size_t(2));
        QCOMPARE(of.at(week), annual);
        QCOMPARE(of.at(late), *study);

        // Her own terms: 20 days of annual leave, and sick leave by default.
        b.setEmployeeLeaveAllowance({user, annual, 20, false});
        b.setEmployeeLeaveAllowance({user, sick, std::nullopt, true});
        QCOMPARE(a.employeeLeaveAllowances(user).size(), size_t(2));
        const WorkCalendar calendar;
        auto book = [&] {
            return LeaveBook(calendar, e, a.leaveCategories(), a.employeeLeaveAllowances(user),
                             a.leaveCategoryOf(user));
        };
        QCOMPARE(book().defaultCategory(), std::optional<std::int64_t>(sick));
        const auto leaves = a.allLeaves(user, false);
        const auto balances = book().balances(leaves, 2024);
        QCOMPARE(balances.size(), size_t(5));
        const int day = workingDayMinutes(e);
        QCOMPARE(day, 540);
        QCOMPARE(balances[0].allowanceDays, std::optional<int>(20));
        QCOMPARE(balances[0].used.days, 5);
        QCOMPARE(*balances[0].leftMinutes(day), 15LL * day);
        QCOMPARE(balances[1].used.days, 1); // the command's approval, in her default
        QCOMPARE(balances[4].used.minutes, 90);
        QCOMPARE(*balances[4].leftMinutes(day), 5LL * day - 90);
        QCOMPARE(book().balances(leaves, 2023)[0].used.days, 0);
        // Dropping the own allowance returns to the company's.
        b.setEmployeeLeaveAllowance({user, annual, std::nullopt, false});
        QCOMPARE(a.employeeLeaveAllowances(user).size(), size_t(1));
        QCOMPARE(book().balances(leaves, 2024)[0].allowanceDays, std::optional<int>(12));

        // Undo: only by who approved it, only within the window, and the category goes with it.
        QCOMPARE(a.undoApproval(week, "other@example.com", t0).result, Store::Undo::NotYours);
        QCOMPARE(a.undoApproval(week, "boss@example.com", t0 + std::chrono::seconds(1)).result, Store::Undo::TooLate);
        QCOMPARE(a.undoApproval(pending, "boss@example.com", t0).result, Store::Undo::NotApproved);
        QCOMPARE(a.undoApproval(9999, "boss@example.com", t0).result, Store::Undo::Unknown);
        const auto undone = b.undoApproval(week, "boss@example.com", t0);
        QCOMPARE(undone.result, Store::Undo::Done);
        QCOMPARE(undone.userId, user);
        QCOMPARE(b.leaveCategoryOf(user).count(week), size_t(0));
        const auto again = a.allLeaves(user, true);
        QVERIFY(std::any_of(again.begin(), again.end(), [&](const LeaveRow &l) { return l.id == week; }));
        QCOMPARE(book().balances(a.allLeaves(user, false), 2024)[0].used.days, 0);
        // Approved anew, in another category.
        QCOMPARE(a.approveLeaveIn(week, "other@example.com", t0, sick).result, Store::LeaveDecision::Done);
        QCOMPARE(a.leaveCategoryOf(user).at(week), sick);

        // The installation moves with its categories and terms.
        std::string why;
        Store moved(testing::freshDatabase(engine, dir_.path(), &why), 4);
        moved.copyFrom(a);
        QCOMPARE(moved.leaveCategories().size(), size_t(5));
        QCOMPARE(moved.leaveCategoryOf(user), a.leaveCategoryOf(user));
        QCOMPARE(moved.employeeLeaveAllowances(user).size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TstServerStorageLeaves)
#include "tst_server_storage_leaves.moc"
