#include "Providers/page_index.h"
#include "Ui/Advanceleaves/advance_leaves.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "leave_page_rig.h"
#include "support/wait_for.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

// Lets ModeType be a column type for addColumn() and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ModeType)

namespace {
// The clock reading that init() hands to the rig. Its date has to stay equal to kToday, because
// the picker tests compare the page's idea of today with that constant.
const DateTime kNow = DateTime::local(2025, 3, 5, 10, 0, 0);
const QDate kToday(2025, 3, 5);
} // namespace

class TestAdvanceLeaves : public QObject {
    Q_OBJECT
    LeavePageRig _rig;

    // Fills the dates by way of the pickers. A missing date opens no picker at all, which differs
    // from opening one and dismissing it. The two modes are separate because the second date box
    // is hidden for sickLeave: a case can choose both dates under spcificDays and only then switch
    // to the mode it submits in.
    void choose(AdvanceLeaves *page, ModeType startMode, const std::optional<QDate> &first,
                const std::optional<QDate> &second, ModeType endMode)
    {
        QTest::mouseClick(page->tab(startMode), Qt::LeftButton);
        if (first) {
            // Queued before the picker opens, because the rig's dialog hook takes the answer while
            // the dialog is running. With an empty queue it would press Cancel and the date would
            // stay unset.
            _rig.dateAnswers.push_back(first);
            waitForTask(page->pickFirstDate());
        }
        if (second) {
            _rig.dateAnswers.push_back(second);
            waitForTask(page->pickSecondDate());
        }
        // Clicked last, so that dates chosen under the first mode are still held by the page when
        // the mode changes.
        QTest::mouseClick(page->tab(endMode), Qt::LeftButton);
    }

private Q_SLOTS:
    void init() { _rig.setUp(kNow); }
    void cleanup() { _rig.tearDown(); }

    void startsEmptyForSpecificDays()
    {
        auto *page = _rig.show<AdvanceLeaves>();
        QCOMPARE(page->findChild<QLabel *>("pageTitle")->text(), QStringLiteral("Advance Leave"));
        QVERIFY(page->mode() == ModeType::spcificDays);
        QVERIFY(page->tab(ModeType::spcificDays)->isSelected());
        QCOMPARE(page->caption()->text(), QStringLiteral("Select Leave Days"));
        QCOMPARE(page->firstLabel()->text(), QStringLiteral("From"));
        QCOMPARE(page->firstDateBox()->text(), QStringLiteral("Select Date"));
        QCOMPARE(page->secondDateBox()->text(), QStringLiteral("Select Date"));
        // isVisible() is true only if all parents are visible too, so this relies on the rig
        // having shown the window and made the page current.
        QVERIFY(page->secondDateBox()->isVisible());

        QTest::mouseClick(page->tab(ModeType::sickLeave), Qt::LeftButton);
        QVERIFY(page->mode() == ModeType::sickLeave);
        QVERIFY(page->tab(ModeType::sickLeave)->isSelected());
        QCOMPARE(page->caption()->text(), QStringLiteral("Select Day"));
        QCOMPARE(page->firstLabel()->text(), QStringLiteral("Day"));
        QVERIFY(!page->secondDateBox()->isVisible());
    }

    // The day is shown without a leading zero but sent padded, as local midnight with milliseconds
    // and no zone suffix. The last row is 60000 days after 5 March 2025: 59900 days reach 5 March
    // 2189, since 2100 has no leap day, and 100 more reach 13 June.
    void dateBoxes_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("sent");
        QTest::newRow("5 March 2025") << QDate(2025, 3, 5) << "5,March,2025"
                                      << "2025-03-05T00:00:00.000";
        QTest::newRow("31 December 2026") << QDate(2026, 12, 31) << "31,December,2026"
                                          << "2026-12-31T00:00:00.000";
        QTest::newRow("the last pickable day") << kToday.addDays(60000) << "13,June,2189"
                                               << "2189-06-13T00:00:00.000";
    }

    void dateBoxes()
    {
        QFETCH(QDate, day);
        QFETCH(QString, shown);
        QFETCH(QString, sent);
        // The two text helpers are checked directly first, then the box after a real pick, so a
        // failure tells formatting apart from page wiring.
        QCOMPARE(dateBoxText(day), shown);
        QCOMPARE(localMidnightText(day), sent);
        auto *page = _rig.show<AdvanceLeaves>();
        choose(page, ModeType::sickLeave, day, std::nullopt, ModeType::sickLeave);
        QCOMPARE(page->firstDateBox()->text(), shown);
    }

    // Fixes the order of the checks, as one toast is expected per row. "no date, days" lacks both
    // dates and the reason, yet only the From date is asked for.
    void checks_data()
    {
        QTest::addColumn<ModeType>("mode");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("second");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toast");
        // A default QDate is invalid, and chosenDate() turns it into an empty optional, so
        // choose() skips that picker.
        const QDate none;
        const QDate d1 = kToday.addDays(3), d2 = kToday.addDays(5);
        QTest::newRow("no date, single") << ModeType::sickLeave << none << none << "flu"
                                         << "kindly Select FormDate";
        QTest::newRow("no date, days") << ModeType::spcificDays << none << none << ""
                                       << "kindly Select FormDate";
        QTest::newRow("only To, days") << ModeType::spcificDays << none << d2 << "trip"
                                       << "kindly Select FormDate";
        QTest::newRow("only From, days") << ModeType::spcificDays << d1 << none << "trip"
                                         << "kindly Select To Date";
        QTest::newRow("both, empty reason") << ModeType::spcificDays << d1 << d2 << ""
                                            << "kindly Enter Reason";
        // The reason is required for a single day as well, although the single-day request in
        // sent_data() doesn't carry it.
        QTest::newRow("single, empty reason") << ModeType::sickLeave << d1 << none << ""
                                              << "kindly Enter Reason";
    }

    void checks()
    {
        QFETCH(ModeType, mode);
        QFETCH(QDate, first);
        QFETCH(QDate, second);
        QFETCH(QString, reason);
        QFETCH(QString, toast);
        auto *page = _rig.show<AdvanceLeaves>();
        choose(page, ModeType::spcificDays, chosenDate(first), chosenDate(second), mode);
        // Kept as the last step: a failed QCOMPARE inside the helper returns from the helper only,
        // so statements after it would still run.
        _rig.expectRefused(page->reasonField(), reason, page->submitButton(), toast);
    }

    void sent_data()
    {
        QTest::addColumn<ModeType>("mode");
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("second");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("fields");
        const QDate none;
        QTest::newRow("single day: the date and the reason")
            << ModeType::sickLeave << kToday << none << " flu "
            << QStringList{"date=2025-03-05T00:00:00.000", "reason=flu"};
        QTest::newRow("2 to 4 May") << ModeType::spcificDays << QDate(2025, 5, 2) << QDate(2025, 5, 4) << " wedding "
                                    << QStringList{"start_date=2025-05-02T00:00:00.000",
                                                   "end_date=2025-05-04T00:00:00.000", "type=4", "reason=wedding"};
        QTest::newRow("To before From") << ModeType::spcificDays << QDate(2025, 5, 4) << QDate(2025, 5, 2) << "odd"
                                        << QStringList{"start_date=2025-05-04T00:00:00.000",
                                                       "end_date=2025-05-02T00:00:00.000", "type=4", "reason=odd"};
        QTest::newRow("days chosen, then single") << ModeType::sickLeave << QDate(2025, 6, 1) << QDate(2025, 6, 3)
                                                  << "x" << QStringList{"date=2025-06-01T00:00:00.000", "reason=x"};
    }

    void sent()
    {
        QFETCH(ModeType, mode);
        QFETCH(QDate, first);
        QFETCH(QDate, second);
        QFETCH(QString, reason);
        QFETCH(QStringList, fields);
        auto *page = _rig.show<AdvanceLeaves>();
        choose(page, ModeType::spcificDays, chosenDate(first), chosenDate(second), mode);
        page->reasonField()->setPlainText(reason);
        waitForTask(page->submit());
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 1);
        QCOMPARE(_rig.peer->requestsTo("/api/shortLeave").first().fields(), fields);
        // The success toast is the page's own text, not the "Saved" message that the rig scripts
        // as the reply.
        QCOMPARE(_rig.toasts, QStringList{"ok: Adance Leave Applied For Request"});
    }

    void successKeepsTheInputSoSubmitSendsAgain()
    {
        auto *page = _rig.show<AdvanceLeaves>();
        choose(page, ModeType::spcificDays, QDate(2025, 5, 2), QDate(2025, 5, 4), ModeType::spcificDays);
        page->reasonField()->setPlainText(QStringLiteral("wedding"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"ok: Adance Leave Applied For Request"});
        // Checked before the second submit, while the count still stands for one request.
        QCOMPARE(_rig.overlayOpened, 1);
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->firstDateBox()->text(), QStringLiteral("2,May,2025"));
        QCOMPARE(page->secondDateBox()->text(), QStringLiteral("4,May,2025"));
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("wedding"));
        QVERIFY(page->mode() == ModeType::spcificDays);
        waitForTask(page->submit());
        const QList<RecordedRequest> sent = _rig.peer->requestsTo("/api/shortLeave");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).fields(), sent.at(0).fields());
    }

    void aRefusedRequestKeepsTheInput()
    {
        // Replaces the successful reply scripted by setUp(). On refusal the toast repeats the
        // service's own "msg".
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(422, Json{{"msg", "Leave overlaps another"}}));
        auto *page = _rig.show<AdvanceLeaves>();
        choose(page, ModeType::sickLeave, kToday, std::nullopt, ModeType::sickLeave);
        page->reasonField()->setPlainText(QStringLiteral("flu"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"error: Leave overlaps another"});
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->firstDateBox()->text(), QStringLiteral("5,March,2025"));
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("flu"));
        QVERIFY(page->mode() == ModeType::sickLeave);
    }

    void unauthenticatedSwitchesToTheSettingsPage()
    {
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
        AdaptiveScaffoldPage *frame = _rig.frameAt(2);
        // A guarded pointer, because this submit ends with the page being destroyed. It turns null
        // then, which a raw pointer would not.
        QPointer<AdvanceLeaves> page = qobject_cast<AdvanceLeaves *>(frame->currentPage());
        QVERIFY(page);
        choose(page, ModeType::sickLeave, kToday, std::nullopt, ModeType::sickLeave);
        page->reasonField()->setPlainText(QStringLiteral("flu"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"error: Unauthenticated."});
        // Losing the session clears the user and moves the index to settings. From here on the
        // checks go through the container and the frame, as the old page may already be gone.
        QVERIFY(!_rig.container->userProvider().state());
        QCOMPARE(_rig.container->indexP().state(), DesktopPage::settings);
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        QVERIFY(!LoadingOverlay::isOpen());
        // Retried, since the page's deletion may come only in a later turn of the event loop.
        QTRY_VERIFY(!page);
    }

    void thePickersOfferTodayThrough60000Days()
    {
        auto *page = _rig.show<AdvanceLeaves>();
        // The first picker confirms 15 March, the second is cancelled.
        _rig.dateAnswers = {kToday.addDays(10), std::nullopt};
        waitForTask(page->pickFirstDate());
        waitForTask(page->pickSecondDate());
        // The To picker starts at today and also has today as its minimum, even though From is
        // already 15 March.
        QCOMPARE(_rig.datePickerStarts, (QList<QDate>{kToday, kToday}));
        const std::pair<QDate, QDate> range{kToday, kToday.addDays(60000)};
        QCOMPARE(_rig.datePickerRanges, (QList<std::pair<QDate, QDate>>{range, range}));
        QCOMPARE(page->input().first, std::optional<QDate>(kToday.addDays(10)));
        // Dismissed: still nothing.
        QCOMPARE(page->secondDateBox()->text(), QStringLiteral("Select Date"));
    }

    void aDateIsPickedWithTheKeyboardAlone()
    {
        auto *page = _rig.show<AdvanceLeaves>();
        // Takes the place of the rig's hook, which would answer by clicking the buttons.
        // tearDown() removes whichever hook is installed.
        ModalDialog::setHookForTesting([](QDialog &d) {
            auto *picker = qobject_cast<DatePickerDialog *>(&d);
            QVERIFY(picker);
            auto *days = picker->calendar()->findChild<QAbstractItemView *>();
            QVERIFY(days);
            // Yesterday cannot be reached: the left arrow stays on today.
            QTest::keyClick(days, Qt::Key_Left);
            QCOMPARE(picker->date(), kToday);
            QTest::keyClick(days, Qt::Key_Right);
            QTest::keyClick(days, Qt::Key_Down);
            QTest::keyClick(days, Qt::Key_Return);
        });
        page->firstDateBox()->setFocus();
        QTest::keyClick(page->firstDateBox(), Qt::Key_Space);
        // Right adds one day and Down a week, so 5 March becomes 13 March. Retried because the key
        // press only starts the picking and returns no task to wait for.
        QTRY_COMPARE(page->input().first, std::optional<QDate>(kToday.addDays(8)));
        QCOMPARE(page->firstDateBox()->text(), QStringLiteral("13,March,2025"));

        // Escape after moving the selection must leave the earlier choice alone, so 13 March is
        // expected again.
        ModalDialog::setHookForTesting([](QDialog &d) {
            auto *picker = qobject_cast<DatePickerDialog *>(&d);
            QVERIFY(picker);
            auto *days = picker->calendar()->findChild<QAbstractItemView *>();
            QTest::keyClick(days, Qt::Key_Down);
            QTest::keyClick(days, Qt::Key_Escape);
        });
        waitForTask(page->pickFirstDate());
        QCOMPARE(page->input().first, std::optional<QDate>(kToday.addDays(8)));
    }
};

QTEST_MAIN(TestAdvanceLeaves)
#include "tst_advance_leaves.moc"
