/*
 * Tests the short leave page, which takes one time for leaving early or two for a span, plus a
 * reason, and posts them to the peer. The rig supplies the page, the peer, queued picker answers
 * and the list of toasts. Input goes in mostly through choose, submit is awaited, and the tests
 * then compare the recorded request, the toast and what the page still shows. Further tests cover
 * an ended session, the picker itself and a page retired while its request is under way.
 */
#include "Providers/page_index.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "Ui/ShortLeaves/short_leaves.h"
#include "leave_page_rig.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

// Lets ModeType be the type of a test data column, whose values go through Qt's meta types.
Q_DECLARE_METATYPE(ModeType)

namespace {
const DateTime kNow = DateTime::local(2026, 12, 15, 9, 0, 0);
}

class TestShortLeaves : public QObject {
    Q_OBJECT
    LeavePageRig _rig;

    // Chooses through the page's own controls: the tab, then the picker behind each box.
    void choose(ShortLeaves *page, ModeType startMode, const std::optional<QTime> &first,
                const std::optional<QTime> &second, ModeType endMode)
    {
        // The start tab is clicked before the pickers and the end tab after them, so a row can
        // pick times in one mode and submit in the other. An empty first or second means that the
        // picker is not opened at all, unlike an empty entry in timeAnswers, which stands for a
        // picker opened and dismissed.
        QTest::mouseClick(page->tab(startMode), Qt::LeftButton);
        if (first) {
            // The answer is queued before the picker opens, since the picker takes it from
            // timeAnswers instead of waiting for a person.
            _rig.timeAnswers.push_back(first);
            waitForTask(page->pickFirstTime());
        }
        if (second) {
            _rig.timeAnswers.push_back(second);
            waitForTask(page->pickSecondTime());
        }
        QTest::mouseClick(page->tab(endMode), Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init() { _rig.setUp(kNow); }
    void cleanup() { _rig.tearDown(); }

    void startsEmptyInEarlyOfficeOut()
    {
        auto *page = _rig.show<ShortLeaves>();
        QCOMPARE(page->findChild<QLabel *>("pageTitle")->text(), QStringLiteral("Short Leave"));
        QVERIFY(page->mode() == ModeType::earlyOfficeOut);
        QVERIFY(page->tab(ModeType::earlyOfficeOut)->isSelected());
        QVERIFY(!page->tab(ModeType::forSpecificTime)->isSelected());
        QCOMPARE(page->caption()->text(), QStringLiteral("Time To Office Out"));
        QCOMPARE(page->firstTimeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(!page->secondTimeBox()->isVisible());
        QCOMPARE(page->submitButton()->text(), QStringLiteral("Submit"));
        QVERIFY(!page->submitButton()->icon().isNull());

        QTest::mouseClick(page->tab(ModeType::forSpecificTime), Qt::LeftButton);
        QVERIFY(page->mode() == ModeType::forSpecificTime);
        QVERIFY(page->tab(ModeType::forSpecificTime)->isSelected());
        QCOMPARE(page->caption()->text(), QStringLiteral("Select Short Leave Time"));
        QVERIFY(page->secondTimeBox()->isVisible());
        QCOMPARE(page->secondTimeBox()->text(), QStringLiteral("Select Time"));
    }

    // The rows fix the order of the checks: first time, then second time in span mode, then
    // reason. With only To set the toast is still "kindly Select Time", and a missing reason comes
    // up only once the times are there.
    void checks_data()
    {
        QTest::addColumn<ModeType>("mode");
        QTest::addColumn<QTime>("first");
        QTest::addColumn<QTime>("second");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toast");
        const QTime none;
        QTest::newRow("nothing, early out") << ModeType::earlyOfficeOut << none << none << ""
                                            << "kindly Select Time";
        QTest::newRow("nothing, span") << ModeType::forSpecificTime << none << none << ""
                                       << "kindly Select Time";
        QTest::newRow("a reason but no time") << ModeType::earlyOfficeOut << none << none << "doctor"
                                              << "kindly Select Time";
        QTest::newRow("only To, span") << ModeType::forSpecificTime << none << QTime(10, 0) << "doctor"
                                       << "kindly Select Time";
        QTest::newRow("only From, span") << ModeType::forSpecificTime << QTime(9, 0) << none << "doctor"
                                         << "kindly Select To Time";
        QTest::newRow("both, empty reason") << ModeType::forSpecificTime << QTime(9, 0) << QTime(10, 0) << ""
                                            << "kindly Enter Reason";
        QTest::newRow("early out, empty reason") << ModeType::earlyOfficeOut << QTime(16, 0) << none << ""
                                                 << "kindly Enter Reason";
    }

    void checks()
    {
        QFETCH(ModeType, mode);
        QFETCH(QTime, first);
        QFETCH(QTime, second);
        QFETCH(QString, reason);
        QFETCH(QString, toast);
        auto *page = _rig.show<ShortLeaves>();
        // Starts in span mode whatever the row is about, so that both time boxes are on show while
        // picking; the row's own mode is chosen last.
        choose(page, ModeType::forSpecificTime, chosenTime(first), chosenTime(second), mode);
        _rig.expectRefused(page->reasonField(), reason, page->submitButton(), toast);
    }

    // Hours and minutes go out without leading zeros on a 24 hour clock: 09:05 becomes 9:5 and
    // 21:05 becomes 21:5. Leaving early is type 1 and sends its one time as "to" with an empty
    // "from"; a span is type 2 and sends both.
    void sent_data()
    {
        QTest::addColumn<ModeType>("startMode");
        QTest::addColumn<QTime>("first");
        QTest::addColumn<QTime>("second");
        QTest::addColumn<ModeType>("endMode");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("fields");
        const QTime none;
        QTest::newRow("early out at 09:05")
            << ModeType::earlyOfficeOut << QTime(9, 5) << none << ModeType::earlyOfficeOut << "  bank  "
            << QStringList{"from=", "to=9:5", "type=1", "reason=bank"};
        QTest::newRow("early out at 21:05")
            << ModeType::earlyOfficeOut << QTime(21, 5) << none << ModeType::earlyOfficeOut << "bank"
            << QStringList{"from=", "to=21:5", "type=1", "reason=bank"};
        QTest::newRow("14:00 to 15:30") << ModeType::forSpecificTime << QTime(14, 0) << QTime(15, 30)
                                        << ModeType::forSpecificTime << "dentist"
                                        << QStringList{"from=14:0", "to=15:30", "type=2", "reason=dentist"};
        // Early mode uses the first box alone, so its 11:20 is sent as "to" and the 12:00 picked
        // in the second box is dropped.
        QTest::newRow("From chosen, then early out")
            << ModeType::forSpecificTime << QTime(11, 20) << QTime(12, 0) << ModeType::earlyOfficeOut << "home"
            << QStringList{"from=", "to=11:20", "type=1", "reason=home"};
        // A span that ends before it begins is sent as picked; the page does not refuse it.
        QTest::newRow("To before From") << ModeType::forSpecificTime << QTime(16, 0) << QTime(8, 15)
                                        << ModeType::forSpecificTime << "odd"
                                        << QStringList{"from=16:0", "to=8:15", "type=2", "reason=odd"};
        // QTime(0, 0) is a valid time while QTime() is not, so midnight must count as chosen.
        QTest::newRow("midnight") << ModeType::earlyOfficeOut << QTime(0, 0) << none << ModeType::earlyOfficeOut << "x"
                                  << QStringList{"from=", "to=0:0", "type=1", "reason=x"};
        // Blanks alone pass the check for an empty reason, yet they are trimmed for sending, so
        // the field goes out empty.
        QTest::newRow("reason of spaces")
            << ModeType::earlyOfficeOut << QTime(17, 5) << none << ModeType::earlyOfficeOut << "   "
            << QStringList{"from=", "to=17:5", "type=1", "reason="};
    }

    void sent()
    {
        QFETCH(ModeType, startMode);
        QFETCH(QTime, first);
        QFETCH(QTime, second);
        QFETCH(ModeType, endMode);
        QFETCH(QString, reason);
        QFETCH(QStringList, fields);
        auto *page = _rig.show<ShortLeaves>();
        choose(page, startMode, chosenTime(first), chosenTime(second), endMode);
        page->reasonField()->setPlainText(reason);
        waitForTask(page->submit());
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 1);
        const RecordedRequest request = _rig.peer->requestsTo("/api/shortLeave").first();
        QCOMPARE(request.fields(), fields);
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-secret-7"));
        QCOMPARE(_rig.toasts, QStringList{"ok: Short Leave Applied For Request"});
    }

    void successClearsTimesAndReasonAndKeepsTheMode()
    {
        auto *page = _rig.show<ShortLeaves>();
        choose(page, ModeType::forSpecificTime, QTime(14, 0), QTime(15, 30), ModeType::forSpecificTime);
        QCOMPARE(page->firstTimeBox()->text(), QLocale().toString(QTime(14, 0), QLocale::ShortFormat));
        QCOMPARE(page->secondTimeBox()->text(), QLocale().toString(QTime(15, 30), QLocale::ShortFormat));
        page->reasonField()->setPlainText(QStringLiteral("dentist"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"ok: Short Leave Applied For Request"});
        QCOMPARE(_rig.overlayOpened, 1);
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->firstTimeBox()->text(), QStringLiteral("Select Time"));
        QCOMPARE(page->secondTimeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(page->reasonField()->toPlainText().isEmpty());
        // Only the input is cleared. The mode stays, so a second request of the same kind needs no
        // click on the tab.
        QVERIFY(page->mode() == ModeType::forSpecificTime);
        QVERIFY(page->tab(ModeType::forSpecificTime)->isSelected());
    }

    void aRefusedRequestKeepsTheInput_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("422") << 422 << QByteArray("{\"msg\":\"Short leave already applied\"}")
                             << "error: Short leave already applied";
        // An empty toast column leaves the wording open for this row; just the error prefix and
        // some text after it are required.
        QTest::newRow("500") << 500 << QByteArray("{\"message\":\"Server Error\"}") << "";
    }

    void aRefusedRequestKeepsTheInput()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, toast);
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(status, body));
        auto *page = _rig.show<ShortLeaves>();
        choose(page, ModeType::forSpecificTime, QTime(14, 0), QTime(15, 30), ModeType::forSpecificTime);
        page->reasonField()->setPlainText(QStringLiteral("dentist"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts.size(), 1);
        QVERIFY(_rig.toasts.first().startsWith("error: "));
        // The prefix "error: " is 7 characters long, so a longer toast has a message behind it.
        QVERIFY(_rig.toasts.first().size() > 7);
        if (!toast.isEmpty())
            QCOMPARE(_rig.toasts.first(), toast);
        QVERIFY(!LoadingOverlay::isOpen());
        QCOMPARE(page->firstTimeBox()->text(), QLocale().toString(QTime(14, 0), QLocale::ShortFormat));
        QCOMPARE(page->secondTimeBox()->text(), QLocale().toString(QTime(15, 30), QLocale::ShortFormat));
        QCOMPARE(page->reasonField()->toPlainText(), QStringLiteral("dentist"));
        // Corrected and sent again: the same request goes out.
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(200, Json{{"msg", "Saved"}}));
        // Nothing is entered again, so the second request can match only if the page kept both
        // times, the mode and the reason.
        waitForTask(page->submit());
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 2);
        QCOMPARE(_rig.peer->requestsTo("/api/shortLeave").at(1).fields(),
                 (QStringList{"from=14:0", "to=15:30", "type=2", "reason=dentist"}));
    }

    void unauthenticatedSwitchesToTheSettingsPage()
    {
        _rig.peer->script("POST", "/api/shortLeave", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
        // The page is taken from a frame here instead of being shown alone, because the switch to
        // the settings page is seen in the frame.
        AdaptiveScaffoldPage *frame = _rig.frameAt(1);
        QPointer<ShortLeaves> page = qobject_cast<ShortLeaves *>(frame->currentPage());
        QVERIFY(page);
        choose(page, ModeType::earlyOfficeOut, QTime(16, 0), std::nullopt, ModeType::earlyOfficeOut);
        page->reasonField()->setPlainText(QStringLiteral("bank"));
        waitForTask(page->submit());
        QCOMPARE(_rig.toasts, QStringList{"error: Unauthenticated."});
        QVERIFY(!_rig.container->userProvider().state());
        QCOMPARE(_rig.container->indexP().state(), DesktopPage::settings);
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        QVERIFY(!LoadingOverlay::isOpen());
        // The frame already shows another page, but the old one may be deleted a little later,
        // once the event loop runs; the QPointer turns null when that happens.
        QTRY_VERIFY(!page);
    }

    void thePickerStartsNowAndADismissedPickerKeepsTheChoice()
    {
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 13, 47, 12));
        auto *page = _rig.show<ShortLeaves>();
        // The first picker answers 14:00 and the second is dismissed, so the input must still hold
        // 14:00. Both are expected to open at 13:47, the current time without its 12 seconds; the
        // second does not start from the earlier choice.
        _rig.timeAnswers = {QTime(14, 0), std::nullopt};
        waitForTask(page->pickFirstTime());
        waitForTask(page->pickFirstTime());
        QCOMPARE(_rig.timePickerStarts, (QList<QTime>{QTime(13, 47), QTime(13, 47)}));
        QCOMPARE(page->firstTimeBox()->text(), QLocale().toString(QTime(14, 0), QLocale::ShortFormat));
        QCOMPARE(page->input().first, std::optional<QTime>(QTime(14, 0)));
    }

    void aTimeIsPickedWithTheKeyboardAlone()
    {
        auto *page = _rig.show<ShortLeaves>();
        page->window()->activateWindow();
        // Unlike timeAnswers, the hook is given the real dialog, so the keys pass through its
        // editor and through its own handling of Enter and Escape.
        ModalDialog::setHookForTesting([](QDialog &d) {
            auto *picker = qobject_cast<TimePickerDialog *>(&d);
            QVERIFY(picker);
            QTimeEdit *editor = picker->editor();
            // 09:00 now: two hours up, to the minutes, five up, Enter.
            QTest::keyClick(editor, Qt::Key_Up);
            QTest::keyClick(editor, Qt::Key_Up);
            QTest::keyClick(editor, Qt::Key_Tab);
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(editor, Qt::Key_Up);
            QTest::keyClick(editor, Qt::Key_Return);
        });
        // The box opens its picker with the space bar.
        page->firstTimeBox()->setFocus();
        QTest::keyClick(page->firstTimeBox(), Qt::Key_Space);
        // The key press starts the picker without giving the test a task to wait for, so the
        // result is polled.
        QTRY_COMPARE(page->input().first, std::optional<QTime>(QTime(11, 5)));
        QCOMPARE(page->firstTimeBox()->text(), QLocale().toString(QTime(11, 5), QLocale::ShortFormat));

        // Escape dismisses and keeps the choice.
        ModalDialog::setHookForTesting([](QDialog &d) {
            auto *picker = qobject_cast<TimePickerDialog *>(&d);
            QVERIFY(picker);
            // Up changes the editor before Escape, so the dialog holds a different time that must
            // be thrown away.
            QTest::keyClick(picker->editor(), Qt::Key_Up);
            QTest::keyClick(picker->editor(), Qt::Key_Escape);
        });
        waitForTask(page->pickFirstTime());
        QCOMPARE(page->input().first, std::optional<QTime>(QTime(11, 5)));
    }

    void aPageRetiredDuringTheRequestIsLeftAlone()
    {
        // The peer holds this answer back until answerStalled, which leaves time to retire the
        // page in the middle of the request.
        _rig.peer->script("POST", "/api/shortLeave", Scripted::hold(Scripted::json(200, Json{{"msg", "Saved"}})));
        QPointer<ShortLeaves> page = _rig.show<ShortLeaves>();
        choose(page, ModeType::earlyOfficeOut, QTime(16, 0), std::nullopt, ModeType::earlyOfficeOut);
        page->reasonField()->setPlainText(QStringLiteral("bank"));
        bool done = false;
        // submit runs in the background so that the test can go on meanwhile. The lambda captures
        // nothing and takes the task and the flag as parameters, because parameters live in the
        // coroutine while captures would die with the temporary lambda. done is passed by
        // reference, so the test has to stay in this function until the coroutine has set it.
        runDetached(
            [](QCoro::Task<void> t, bool &d) -> QCoro::Task<void> {
                co_await std::move(t);
                d = true;
            }(page->submit(), done),
            QStringLiteral("test"));
        QTRY_COMPARE(_rig.peer->stalledCount(), 1);
        QVERIFY(LoadingOverlay::isOpen());
        PageLife::retire(page);
        _rig.peer->answerStalled();
        QTRY_VERIFY(done);
        // The overlay must close even though the page is retired, while the success toast is left
        // out.
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(_rig.toasts.isEmpty());
        QTRY_VERIFY(!page);
        QCOMPARE(_rig.peer->count("/api/shortLeave"), 1);
    }
};

QTEST_MAIN(TestShortLeaves)
#include "tst_short_leaves.moc"
