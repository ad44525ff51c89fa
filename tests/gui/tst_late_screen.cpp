/*
 * Drives the desktop late-arrival page through a real window and a scripted HTTP peer. A shared
 * rig supplies the fixed time, queued answers for the time picker, the recorded toasts and the
 * peer, and is set up and torn down around each test. A typical test shows the page, chooses a
 * time, fills in the reason and submits, then compares the request fields, the toasts and what is
 * left in the form. Picker answers and peer replies must be in place before the step that consumes
 * them. The other tests cover when the page's clock ticks and what happens if the page goes away
 * during a request.
 */
#include "Providers/page_index.h"
#include "Service/http/http_client.h"
#include "Support/detached.h"
#include "Ui/LateScreen/late_screen.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/timer_builder.h"
#include "leave_page_rig.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>

namespace {
// Hour, minute and second all have one digit, so the expected text "9:5:07" shows which parts are
// padded: only the seconds.
const DateTime kNow = DateTime::local(2026, 12, 15, 9, 5, 7);
}

class TestLateScreen : public QObject {
    Q_OBJECT
    LeavePageRig _rig;

    // Queues the answer before opening the picker, because the picker takes it from the rig, then
    // waits for the coroutine to end. With no time the picker is not opened at all and the form
    // keeps its unset state.
    void chooseTime(LateScreen *page, const std::optional<QTime> &t)
    {
        if (!t)
            return;
        _rig.timeAnswers.push_back(t);
        waitForTask(page->pickReachTime());
    }

private Q_SLOTS:
    // Expected time texts below are built with the default QLocale, so it is pinned here to keep
    // them independent of the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Qt Test calls this before each test function and before each data row, so toasts, peer
    // counts and the clock start fresh for every row.
    void init() { _rig.setUp(kNow); }
    void cleanup() { _rig.tearDown(); }

    void showsTheClockAndAnEmptyForm()
    {
        auto *page = _rig.show<LateScreen>();
        QCOMPARE(page->findChild<QLabel *>("pageTitle")->text(), QStringLiteral("Late"));
        QCOMPARE(page->clock()->text(), QStringLiteral("9:5:07"));
        QCOMPARE(page->timeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(page->reasonField()->toPlainText().isEmpty());
        QStringList texts;
        for (const QLabel *l : page->findChildren<QLabel *>())
            texts << l->text();
        // The label text doubles as the failure message, so a failed run names the missing label.
        for (const char *t : {"Write Your Reason", "Time To Reach Office", "Reason Why You Are Late?"})
            QVERIFY2(texts.contains(QString::fromLatin1(t)), t);
    }

    void theClockTurnsWithTheSecond()
    {
        auto *page = _rig.show<LateScreen>();
        QTRY_VERIFY(page->clock()->timer()->isRunning());
        // The fixed clock stands still until moved; the next tick shows where it was moved to.
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 14, 0, 59));
        // The comparison retries, since the label changes on the next tick and not when the time
        // is moved. The minute 0 stays a single digit: "14:0:59".
        QTRY_COMPARE_WITH_TIMEOUT(page->clock()->text(), QStringLiteral("14:0:59"), 2500);
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 23, 59, 0));
        QTRY_COMPARE_WITH_TIMEOUT(page->clock()->text(), QStringLiteral("23:59:00"), 2500);
    }

    void theClockRestsWhileItCannotBeSeen()
    {
        auto *page = _rig.show<LateScreen>();
        QTRY_VERIFY(page->clock()->timer()->isRunning());
        _rig.window->showMinimized();
        QTRY_VERIFY(!page->clock()->timer()->isRunning());
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 10, 0, 0));
        // Waits longer than one second, so a timer that was still ticking would have replaced the
        // old text by now.
        QTest::qWait(1200);
        QCOMPARE(page->clock()->text(), QStringLiteral("9:5:07"));
        // Back on screen: the time that is due at once, then ticking again.
        _rig.window->showNormal();
        QTRY_VERIFY(page->clock()->timer()->isRunning());
        // Compared once, without retrying: as soon as the timer runs again the text must already
        // be the current time, not the one from before minimizing.
        QCOMPARE(page->clock()->text(), QStringLiteral("10:0:00"));

        // Another page in front of it: resting again.
        auto *other = new QWidget;
        _rig.window->navigator()->addWidget(other);
        _rig.window->navigator()->setCurrentWidget(other);
        // The window itself is still on screen here, so the clock has to react to its own page
        // being covered, not just to the window state.
        QTRY_VERIFY(!page->clock()->timer()->isRunning());
    }

    // The "nothing" row fixes the order of the checks: with both inputs missing, the toast asks
    // for the time, so the time is tested before the reason.
    void checks_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no time, a reason") << QTime() << "bus broke down"
                                           << "kindly Select Time";
        QTest::newRow("nothing") << QTime() << ""
                                 << "kindly Select Time";
        QTest::newRow("a time, no reason") << QTime(10, 0) << ""
                                           << "kindly Enter Reason";
    }

    void checks()
    {
        QFETCH(QTime, time);
        QFETCH(QString, reason);
        QFETCH(QString, toast);
        auto *page = _rig.show<LateScreen>();
        chooseTime(page, chosenTime(time));
        _rig.expectRefused(page->reasonField(), reason, page->submitButton(), toast);
    }

    // The "to" field carries hour and minute without padding, so 09:05 goes out as "to=9:5".
    // Midnight has its own row because 0:00 is a valid choice and must not be taken for an unset
    // time. "from" stays empty and "type" is 3 in each row.
    void sent_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("09:05") << QTime(9, 5) << "bus" << QStringList{"from=", "to=9:5", "type=3", "reason=bus"};
        QTest::newRow("10:30") << QTime(10, 30) << "bus" << QStringList{"from=", "to=10:30", "type=3", "reason=bus"};
        QTest::newRow("midnight") << QTime(0, 0) << "bus" << QStringList{"from=", "to=0:0", "type=3", "reason=bus"};
        QTest::newRow("reason trimmed") << QTime(11, 0) << "\n  flat tyre \n"
                                        << QStringList{"from=", "to=11:0", "type=3", "reason=flat tyre"};
    }

    void sent()
    {
        QFETCH(QTime, time);
        QFETCH(QString, reason);
        QFETCH(QStringList, fields);
        auto *page = _rig.show<LateScreen>();
        chooseTime(page, time);
        page->reasonField()->setPlainText(reason);
        waitForTask(page->submit());
        // The count is checked first, so that first() below is not called on an empty list.
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 1);
        QCOMPARE(_rig.peer->requestsTo("/api/shortLeave").first().fields(), fields);
        // Comparing the whole list also proves that no second toast appeared.
        QCOMPARE(_rig.toasts, QStringList{"ok: Late Time and reason added"});
    }

    void successClearsTheForm()
    {
        auto *page = _rig.show<LateScreen>();
        chooseTime(page, QTime(10, 30));
        QCOMPARE(page->timeBox()->text(), QLocale().toString(QTime(10, 30), QLocale::ShortFormat));
        page->reasonField()->setPlainText(QStringLiteral("bus"));
        waitForTask(page->submit());
        // The overlay was opened once, and must be closed again by the time the submit task has
        // finished.
        QCOMPARE(_rig.overlayOpened, 1);
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->timeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(page->reasonField()->toPlainText().isEmpty());
        // Checks the stored choice as well as the text: a box that only looked empty would let the
        // old time go out with the next submit.
        QVERIFY(!page->input().reachTime);
    }

    void aRefusedRequestKeepsTheInput()
    {
        // The peer must have its reply before the submit. The "msg" text of the 422 answer is what
        // the user reads after "error: ".
        _rig.peer->script("POST", "/api/shortLeave",
                          Scripted::json(422, Json{{"msg", "Late arrival already recorded"}}));
        auto *page = _rig.show<LateScreen>();
        chooseTime(page, QTime(10, 30));
        page->reasonField()->setPlainText(QStringLiteral("bus"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"error: Late arrival already recorded"});
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->timeBox()->text(), QLocale().toString(QTime(10, 30), QLocale::ShortFormat));
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("bus"));
    }

    void aTransportFailureIsToldAndKeepsTheInput_data()
    {
        QTest::addColumn<bool>("stall");
        QTest::newRow("connection dropped") << false;
        QTest::newRow("service stalls") << true;
    }

    void aTransportFailureIsToldAndKeepsTheInput()
    {
        QFETCH(bool, stall);
        using namespace std::chrono_literals;
        // Shortened so that the stalling row ends after about 1.5 seconds.
        http::HttpClient::setStallLimitForTesting(1500ms);
        // The limit is static and would carry over into later tests. A failing QCOMPARE returns
        // from the function early, so the reset sits in a scope guard.
        const auto restore = qScopeGuard([] { http::HttpClient::setStallLimitForTesting(0ms); });
        _rig.peer->script("POST", "/api/shortLeave", stall ? Scripted::stall() : Scripted::drop());
        auto *page = _rig.show<LateScreen>();
        chooseTime(page, QTime(10, 30));
        page->reasonField()->setPlainText(QStringLiteral("bus"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts.size(), 1);
        QVERIFY(_rig.toasts.first().startsWith("error: "));
        // The wording of a transport error is not pinned down, but "error: " has 7 characters, so
        // a longer text proves that some message follows it.
        QVERIFY(_rig.toasts.first().size() > 7);
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("bus"));
        QVERIFY(page->input().reachTime);
    }

    void unauthenticatedSwitchesToTheSettingsPage()
    {
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
        AdaptiveScaffoldPage *frame = _rig.frameAt(3);
        // A QPointer, because the page is destroyed as a result of the submit; it turns null then
        // and can be tested at the end.
        QPointer<LateScreen> page = qobject_cast<LateScreen *>(frame->currentPage());
        QVERIFY(page);
        chooseTime(page, QTime(10, 30));
        page->reasonField()->setPlainText(QStringLiteral("bus"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"error: Unauthenticated."});
        QVERIFY(!_rig.container->userProvider().state());
        QCOMPARE(_rig.container->indexP().state(), DesktopPage::settings);
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        QVERIFY(!LoadingOverlay::isOpen());
        // Retried, as the old page may be deleted only on a later turn of the event loop.
        QTRY_VERIFY(!page);
    }

    void aPageSwitchDuringTheRequestLeavesThePageAlone()
    {
        // The peer holds this answer back until answerStalled(), which leaves time to switch pages
        // while the request is open.
        _rig.peer->script("POST", "/api/shortLeave", Scripted::hold(Scripted::json(200, Json{{"msg", "Saved"}})));
        AdaptiveScaffoldPage *frame = _rig.frameAt(3);
        QPointer<LateScreen> page = qobject_cast<LateScreen *>(frame->currentPage());
        QVERIFY(page);
        QPointer<TimerBuilder> clock = page->clock()->timer();
        chooseTime(page, QTime(10, 30));
        page->reasonField()->setPlainText(QStringLiteral("bus"));
        bool done = false;
        // Waiting for the task here would block the switch, so it runs detached and reports
        // through the flag. The lambda captures nothing: parameters are kept in the coroutine
        // frame, while captures would die with the temporary lambda.
        runDetached(
            [](QCoro::Task<void> t, bool &d) -> QCoro::Task<void> {
                co_await std::move(t);
                d = true;
            }(page->submit(), done),
            QStringLiteral("test"));
        // The switch must come after the request has reached the peer, otherwise the test would
        // not cover a request in flight.
        QTRY_COMPARE(_rig.peer->stalledCount(), 1);
        _rig.container->indexP().setState(DesktopPage::allLeaves);
        // Retired and gone while the request still waits: its clock with it.
        QTRY_VERIFY(!page);
        QVERIFY(!clock);
        _rig.peer->answerStalled();
        // The submit coroutine has to finish normally although its page no longer exists.
        QTRY_VERIFY(done);
        QVERIFY(!LoadingOverlay::isOpen());
        // The held answer is a success, yet no toast may appear for a page the user has left.
        QVERIFY(_rig.toasts.isEmpty());
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 1);
    }
};

// Supplies main() with a QApplication. The moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(TestLateScreen)
#include "tst_late_screen.moc"
