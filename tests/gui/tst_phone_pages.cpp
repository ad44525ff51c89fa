// The phone layout's main page and its two request pages, against the HTTPS test peer.
#include "Support/detached.h"
#include "Ui/MobileUI/MainScreen/LateScreen/late_screen.h"
#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Ui/MobileUI/MainScreen/main_screen.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "Ui/MobileUI/mobile_widgets.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "leave_page_rig.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>

namespace {
// The phone clock shows this time as "9:5", without the seconds.
const DateTime kNow = DateTime::local(2026, 12, 15, 9, 5, 7);

// The answer to a reason under five characters, shared by the late and the leave rows: "rain" gets
// it, "sleet" does not.
const QString kShort = QStringLiteral("kindly Enter Reason Or Reason is too short");

// Collects the text of every label below the page at any depth, hidden ones included, so a match
// proves that a label exists, not that it can be seen.
QStringList labelTexts(const QWidget *page)
{
    QStringList texts;
    for (const QLabel *l : page->findChildren<QLabel *>())
        texts << l->text();
    return texts;
}
} // namespace

// Runs the phone pages on the same kind of rig as the desktop tests. Most submits here are real
// mouse clicks, so the tests follow the outcome through the rig's toasts, the loading overlay and
// the peer's recorded requests instead of a returned task.
class TestPhonePages : public QObject {
    Q_OBJECT
    LeavePageRig _rig;

    // Takes the picker as a function, not as a task: a QCoro task starts running when it is
    // created, which would be before the answer is queued. An empty time skips the picker
    // entirely.
    void choose(std::optional<QTime> t, const std::function<QCoro::Task<void>()> &picker)
    {
        if (!t)
            return;
        _rig.timeAnswers.push_back(t);
        waitForTask(picker());
    }

    // Submits as a person would, and waits until the page has answered with a toast.
    void submitAndWait(QPushButton *submit)
    {
        QTest::mouseClick(submit, Qt::LeftButton);
        // The click returns nothing to wait for, so the first toast marks the end of the submit.
        // This relies on the toast list being empty beforehand; an earlier toast would end the
        // wait at once.
        QTRY_VERIFY_WITH_TIMEOUT(!_rig.toasts.isEmpty(), 10000);
        // The overlay may close after the toast has appeared, so it gets its own wait before the
        // caller inspects the page.
        QTRY_VERIFY(!LoadingOverlay::isOpen());
    }

private Q_SLOTS:
    // Fixes the 12-hour format with AM and PM that the log checks below depend on.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init() { _rig.setUp(kNow); }
    void cleanup() { _rig.tearDown(); }

    // --- main page ---

    void theMainPageOpensOnLate()
    {
        auto *main = _rig.show<MainScreen>();
        QCOMPARE(main->selectedIndex(), 0);
        QVERIFY(qobject_cast<MobileLateScreen *>(main->currentPage()));
        QCOMPARE(main->navigationItem(0)->text(), QStringLiteral("Late"));
        QCOMPARE(main->navigationItem(1)->text(), QStringLiteral("Leaves"));
        QVERIFY(!main->navigationItem(0)->icon().isNull() && !main->navigationItem(1)->icon().isNull());
        QVERIFY(main->navigationItem(0)->isChecked());
        QVERIFY(!main->navigationItem(1)->isChecked());
        // Only the page shown exists.
        QVERIFY(!main->findChild<MobileLeaveScreen *>());
    }

    void switchingPagesDiscardsWhatWasTyped()
    {
        auto *main = _rig.show<MainScreen>();
        QTest::mouseClick(main->navigationItem(1), Qt::LeftButton);
        QCOMPARE(main->selectedIndex(), 1);
        QVERIFY(main->navigationItem(1)->isChecked() && !main->navigationItem(0)->isChecked());
        auto *leave = qobject_cast<MobileLeaveScreen *>(main->currentPage());
        QVERIFY(leave);
        // Watches the first leave page, so the test can tell a destroyed page from one kept in the
        // background.
        QPointer<MobileLeaveScreen> left = leave;
        leave->reasonField()->setPlainText(QStringLiteral("dentist at noon"));

        QTest::mouseClick(main->navigationItem(0), Qt::LeftButton);
        QVERIFY(qobject_cast<MobileLateScreen *>(main->currentPage()));
        QTRY_VERIFY(!left); // gone, not hidden
        QTest::mouseClick(main->navigationItem(1), Qt::LeftButton);
        leave = qobject_cast<MobileLeaveScreen *>(main->currentPage());
        QVERIFY(leave);
        // This is a newly built page, so neither the typed text nor a chosen mode can have
        // survived the round trip.
        QVERIFY(leave->reasonField()->toPlainText().isEmpty());
        QVERIFY(leave->mode() == ModeType::earlyOfficeOut);
    }

    void tappingTheCurrentItemKeepsThePage()
    {
        auto *main = _rig.show<MainScreen>();
        auto *late = qobject_cast<MobileLateScreen *>(main->currentPage());
        late->reasonField()->setPlainText(QStringLiteral("traffic jam"));
        QTest::mouseClick(main->navigationItem(0), Qt::LeftButton);
        // Compares pointers: the same page object must still be there, not a fresh one that looks
        // alike.
        QCOMPARE(main->currentPage(), late);
        QCOMPARE(late->reasonField()->toPlainText(), QStringLiteral("traffic jam"));
        // A checkable button normally unchecks when clicked again; the item of the current page
        // has to stay checked.
        QVERIFY(main->navigationItem(0)->isChecked());
    }

    void modeOptionLooks_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("chosen") << true;
        QTest::newRow("not chosen") << false;
    }
    void modeOptionLooks()
    {
        QFETCH(bool, chosen);
        QList<ModeType> taps;
        // The option gets its own value and the currently selected one, and counts as chosen when
        // the two are equal. The row decides this through the second argument.
        MobileTabSelector option(
            ModeType::forSpecificTime, chosen ? ModeType::forSpecificTime : ModeType::earlyOfficeOut,
            [&](ModeType m) { taps << m; }, QStringLiteral("For Specific Time"));
        // The widget is never shown, so it gets its size by hand; the click position and the
        // grabbed image both depend on it.
        option.resize(option.sizeHint());
        QCOMPARE(option.isChosen(), chosen);
        QCOMPARE(option.iconColor(), chosen ? QColor(0x21, 0x96, 0xF3) : QColor(0x9E, 0x9E, 0x9E));
        QCOMPARE(option.labelColor(), chosen ? QColor(Qt::black) : QColor(0x9E, 0x9E, 0x9E));
        QCOMPARE(option.labelFont().weight(), chosen ? QFont::DemiBold : QFont::Normal);
        // A tap reports the option's value, chosen or not; the option itself changes nothing.
        QTest::mouseClick(&option, Qt::LeftButton);
        // Exactly one report per tap, also when the option is already chosen. The selection is
        // held by whoever owns the option, which is why isChosen() stays as it was.
        QVERIFY(taps == QList<ModeType>{ModeType::forSpecificTime});
        QCOMPARE(option.isChosen(), chosen);
        // Painted: the circle in the icon colour on a white box.
        const QImage shot = option.grab().toImage();
        bool iconInk = false;
        // Scans the middle row from the left and stops at the first pixel that matches the icon
        // colour exactly; blended edge pixels do not count.
        for (int x = 0; x < shot.width() && !iconInk; ++x)
            iconInk = shot.pixelColor(x, shot.height() / 2) == option.iconColor();
        QVERIFY(iconInk);
    }

    // --- late page ---

    void lateShowsTheFormAndTheClock()
    {
        auto *page = _rig.show<MobileLateScreen>();
        QCOMPARE(page->findChild<MobileAppBar *>()->titleLabel()->text(), QStringLiteral("Late"));
        // Hour and minute only, both unpadded, where the desktop page would show "9:5:07".
        QCOMPARE(page->clock()->text(), QStringLiteral("9:5"));
        QCOMPARE(page->timeBox()->text(), QStringLiteral("Select Time"));
        const QStringList texts = labelTexts(page);
        for (const char *t : {"Write Your Reason", "Time To Reach Office", "Reason Why You Are Late?"})
            QVERIFY2(texts.contains(QString::fromLatin1(t)), t);
        QCOMPARE(page->submitButton()->text(), QStringLiteral("Submit"));
    }

    // The first two rows show that the time is checked before the reason: the toast is the same
    // with and without a text. The other rows have a time and fail on length alone, and spaces
    // count as characters there.
    void lateChecks_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no time, a reason") << QTime() << "the bus broke down"
                                           << "kindly Select Time";
        QTest::newRow("no time, no reason") << QTime() << ""
                                            << "kindly Select Time";
        QTest::newRow("empty reason") << QTime(10, 0) << "" << kShort;
        QTest::newRow("four characters") << QTime(10, 0) << "rain" << kShort;
        QTest::newRow("four spaces") << QTime(10, 0) << "    " << kShort;
    }
    void lateChecks()
    {
        QFETCH(QTime, time);
        QFETCH(QString, reason);
        QFETCH(QString, toast);
        auto *page = _rig.show<MobileLateScreen>();
        // The lambda copies the page pointer and is called only once the answer has been queued.
        choose(chosenTime(time), [page] { return page->pickReachTime(); });
        _rig.expectRefused(page->reasonField(), reason, page->submitButton(), toast);
    }

    // The phone sends exactly what the desktop page sends for the same choice: the time
    // texts come from the one shared request builder.
    void lateSent_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("five characters") << QTime(
            9, 5) << "sleet" << QStringList{"from=", "to=" + timeOfDayText(QTime(9, 5)), "type=3", "reason=sleet"};
        // Length is checked on the text as typed and trimming comes later. Five spaces therefore
        // pass the check that four spaces fail, and the reason goes out empty.
        QTest::newRow("five spaces go out empty")
            << QTime(10, 30) << "     "
            << QStringList{"from=", "to=" + timeOfDayText(QTime(10, 30)), "type=3", "reason="};
        // Midnight is a real choice and must be sent, not refused as a missing time. The outer
        // spaces and the newline are dropped, the inner space stays.
        QTest::newRow("midnight, trimmed")
            << QTime(0, 0) << "  flat tyre \n"
            << QStringList{"from=", "to=" + timeOfDayText(QTime(0, 0)), "type=3", "reason=flat tyre"};
    }
    void lateSent()
    {
        QFETCH(QTime, time);
        QFETCH(QString, reason);
        QFETCH(QStringList, fields);
        auto *page = _rig.show<MobileLateScreen>();
        choose(time, [page] { return page->pickReachTime(); });
        page->reasonField()->setPlainText(reason);
        // Must exist before the submit, or the line logged during it would be missed.
        LogCapture logs;
        submitAndWait(page->submitButton());
        QCOMPARE(_rig.toasts, QStringList{"ok: Late Time and reason added"});
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 1);
        QCOMPARE(_rig.peer->requestsTo("/api/shortLeave").first().fields(), fields);
        QCOMPARE(_rig.overlayOpened, 1);
        // The diagnostic line: the chosen time as the user reads it, without "AM".
        const QString shown = QLocale().toString(time, QLocale::ShortFormat).remove(QStringLiteral("AM"));
        // Looks for a whole log line equal to the text, not a part of one. Removing "AM" leaves
        // the space in front of it, so 9:05 is expected with that trailing space.
        QVERIFY2(logs.lines(QStringLiteral("presentia.ui")).contains(shown) || logs.lines().contains(shown),
                 qPrintable(logs.lines().join('|')));
        // The rows of this test all lie before noon, so this confirms that the removal above
        // really took effect.
        QVERIFY(!shown.contains(QStringLiteral("AM")));
        // Done: the form is empty again.
        QCOMPARE(page->timeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(page->reasonField()->toPlainText().isEmpty());
    }

    void lateFailureKeepsTheInput()
    {
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(422, Json{{"msg", "Late request already sent"}}));
        auto *page = _rig.show<MobileLateScreen>();
        choose(QTime(9, 30), [page] { return page->pickReachTime(); });
        page->reasonField()->setPlainText(QStringLiteral("road works"));
        submitAndWait(page->submitButton());
        QCOMPARE(_rig.toasts, QStringList{"error: Late request already sent"});
        // After a refusal the user can correct and resend, so the chosen time must still be in the
        // box along with the reason.
        QCOMPARE(page->timeBox()->text(), timeBoxText(QTime(9, 30)));
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("road works"));
    }

    void submitPutsTheKeyboardAwayBeforeTheToast()
    {
        auto *page = _rig.show<MobileLateScreen>();
        // Keyboard focus needs a window that is exposed and active; without these two steps the
        // wait for hasFocus() could time out.
        QVERIFY(QTest::qWaitForWindowExposed(_rig.window.get()));
        QApplication::setActiveWindow(_rig.window.get());
        page->reasonField()->setFocus();
        QTRY_VERIFY(page->reasonField()->hasFocus());
        // Starts as a non-null pointer, so the null expected at the end can only come from the
        // hook having run.
        QWidget *focusAtToast = page;
        // Records the focus at the very moment of the toast, since looking after the submit could
        // not show the order. It also appends the message to the rig's list for the comparison
        // below.
        StringConstants::installHooks({[&](bool, const QString &m) {
                                           focusAtToast = QApplication::focusWidget();
                                           _rig.toasts << m;
                                       },
                                       {},
                                       {},
                                       [] { return false; }});
        // No time was chosen, so the submit ends in a refusal and the toast comes without any
        // reply from the peer.
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"kindly Select Time"});
        QCOMPARE(focusAtToast, nullptr);
    }

    void enterInTheReasonOnlyEndsEditing()
    {
        auto *page = _rig.show<MobileLeaveScreen>();
        QVERIFY(QTest::qWaitForWindowExposed(_rig.window.get()));
        QApplication::setActiveWindow(_rig.window.get());
        page->reasonField()->setFocus();
        QTRY_VERIFY(page->reasonField()->hasFocus());
        QTest::keyClicks(page->reasonField(), QStringLiteral("doctor"));
        QTest::keyClick(page->reasonField(), Qt::Key_Return);
        // Return adds no line break to the text, although a plain text edit would normally insert
        // one.
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("doctor"));
        QVERIFY(!page->reasonField()->hasFocus());
        // Gives the event loop a moment, so that a submit wrongly started by the key would show up
        // as a toast or a request.
        QTest::qWait(50);
        QVERIFY(_rig.toasts.isEmpty());
        QCOMPARE(_rig.peer->count(), 0);
    }

    // --- leave page ---

    void leaveShowsItsModes()
    {
        auto *page = _rig.show<MobileLeaveScreen>();
        QCOMPARE(page->findChild<MobileAppBar *>()->titleLabel()->text(), QStringLiteral("Short leave"));
        QVERIFY(labelTexts(page).contains(QStringLiteral("Select Categories")));
        QVERIFY(labelTexts(page).contains(QStringLiteral("Write Your Reason")));
        QCOMPARE(page->option(ModeType::earlyOfficeOut)->label(), QStringLiteral("Early office Out"));
        QCOMPARE(page->option(ModeType::forSpecificTime)->label(), QStringLiteral("For Specific Time"));
        QVERIFY(page->option(ModeType::earlyOfficeOut)->isChosen());
        QCOMPARE(page->caption()->text(), QStringLiteral("Time To Office Out"));
        // isHidden() reports the box's own state. isVisible() would also be false if just a parent
        // were not shown.
        QVERIFY(page->secondTimeBox()->isHidden());

        // One tap has to move everything together: the mode, both options' chosen state, the
        // caption and the second time box.
        QTest::mouseClick(page->option(ModeType::forSpecificTime), Qt::LeftButton);
        QVERIFY(page->mode() == ModeType::forSpecificTime);
        QVERIFY(page->option(ModeType::forSpecificTime)->isChosen());
        QVERIFY(!page->option(ModeType::earlyOfficeOut)->isChosen());
        QCOMPARE(page->caption()->text(), QStringLiteral("Select Short Leave Time"));
        QVERIFY(!page->secondTimeBox()->isHidden());
    }

    // The rows pin the order of the checks: first time, then second time, then the length of the
    // reason. With only the first time and no reason, the toast still asks for the "To" time. In
    // early mode the missing second time is no error, so "sick" fails on its length.
    void leaveChecks_data()
    {
        QTest::addColumn<bool>("span");
        QTest::addColumn<QTime>("first");
        QTest::addColumn<QTime>("second");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toast");
        QTest::newRow("early, nothing") << false << QTime() << QTime() << ""
                                        << "kindly Select Time";
        QTest::newRow("span, nothing") << true << QTime() << QTime() << "a good reason"
                                       << "kindly Select Time";
        QTest::newRow("span, only from") << true << QTime(14, 0) << QTime() << "a good reason"
                                         << "kindly Select To Time";
        QTest::newRow("span, only from, no reason") << true << QTime(14, 0) << QTime() << ""
                                                    << "kindly Select To Time";
        QTest::newRow("early, four characters") << false << QTime(17, 5) << QTime() << "sick" << kShort;
        QTest::newRow("span, empty reason") << true << QTime(14, 0) << QTime(15, 30) << "" << kShort;
    }
    void leaveChecks()
    {
        QFETCH(bool, span);
        QFETCH(QTime, first);
        QFETCH(QTime, second);
        QFETCH(QString, reason);
        QFETCH(QString, toast);
        auto *page = _rig.show<MobileLeaveScreen>();
        // The mode is switched before any time is picked, because the second box is hidden in the
        // early mode.
        if (span)
            QTest::mouseClick(page->option(ModeType::forSpecificTime), Qt::LeftButton);
        choose(chosenTime(first), [page] { return page->pickFirstTime(); });
        // For rows without a second time this does nothing, so the box stays unset.
        choose(chosenTime(second), [page] { return page->pickSecondTime(); });
        _rig.expectRefused(page->reasonField(), reason, page->submitButton(), toast);
    }

    void leaveSent_data()
    {
        QTest::addColumn<bool>("span");
        QTest::addColumn<QTime>("first");
        QTest::addColumn<QTime>("second");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("fields");
        // Leaving early sends its single time as "to" with an empty "from" and type 1. A span
        // fills both fields and has type 2, so 14:00 to 15:30 puts the first time in "from" and
        // the second in "to".
        QTest::newRow("early out at 17:05")
            << false << QTime(17, 5) << QTime() << "dentist"
            << QStringList{"from=", "to=" + timeOfDayText(QTime(17, 5)), "type=1", "reason=dentist"};
        QTest::newRow("span 14:00 to 15:30")
            << true << QTime(14, 0) << QTime(15, 30) << "bank visit"
            << QStringList{"from=" + timeOfDayText(QTime(14, 0)), "to=" + timeOfDayText(QTime(15, 30)), "type=2",
                           "reason=bank visit"};
        // The same rule as on the late page: five spaces are long enough, and trimming then leaves
        // nothing.
        QTest::newRow("five spaces go out empty")
            << false << QTime(16, 0) << QTime() << "     "
            << QStringList{"from=", "to=" + timeOfDayText(QTime(16, 0)), "type=1", "reason="};
    }
    void leaveSent()
    {
        QFETCH(bool, span);
        QFETCH(QTime, first);
        QFETCH(QTime, second);
        QFETCH(QString, reason);
        QFETCH(QStringList, fields);
        auto *page = _rig.show<MobileLeaveScreen>();
        if (span)
            QTest::mouseClick(page->option(ModeType::forSpecificTime), Qt::LeftButton);
        choose(chosenTime(first), [page] { return page->pickFirstTime(); });
        choose(chosenTime(second), [page] { return page->pickSecondTime(); });
        page->reasonField()->setPlainText(reason);
        LogCapture logs;
        submitAndWait(page->submitButton());
        QCOMPARE(_rig.toasts, QStringList{"ok: Short Leave Applied For Request"});
        QCOMPARE(_rig.peer->requestsTo("/api/shortLeave").first().fields(), fields);
        // The logged line holds the first time only. For the afternoon times used here the removal
        // finds no "AM", so the "PM" stays in the expected text.
        QVERIFY(logs.lines().contains(QLocale().toString(first, QLocale::ShortFormat).remove(QStringLiteral("AM"))));
        // Done: both boxes empty, the reason gone, the mode still chosen.
        QCOMPARE(page->firstTimeBox()->text(), QStringLiteral("Select Time"));
        // Checked in both modes, although the box is hidden in the early one: a time left in it
        // would reappear after a switch to the span mode.
        QCOMPARE(page->secondTimeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(page->reasonField()->toPlainText().isEmpty());
        // A successful submit clears the inputs but not the mode, so the expected value depends on
        // the row.
        QVERIFY(page->mode() == (span ? ModeType::forSpecificTime : ModeType::earlyOfficeOut));
        QVERIFY(page->option(page->mode())->isChosen());
    }

    void leaveFailureKeepsTheInput()
    {
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(422, Json{{"msg", "Short leave quota used"}}));
        auto *page = _rig.show<MobileLeaveScreen>();
        choose(QTime(16, 45), [page] { return page->pickFirstTime(); });
        page->reasonField()->setPlainText(QStringLiteral("parents evening"));
        submitAndWait(page->submitButton());
        QCOMPARE(_rig.toasts, QStringList{"error: Short leave quota used"});
        // The refusal must leave the picked time in the box; only an accepted request empties the
        // form.
        QCOMPARE(page->firstTimeBox()->text(), timeBoxText(QTime(16, 45)));
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("parents evening"));
    }
};

// Each test file builds its own program: this macro supplies main() with a QApplication, and the
// moc output is included because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestPhonePages)

#include "tst_phone_pages.moc"
