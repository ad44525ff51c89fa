// The recording state in the window, for a desktop without a tray: what it says through a
// sign-in, a lock, a failed upload and a sign-out; that it stays below the side menu when
// the menu is rebuilt; and that it steps aside while a tray icon shows the same.
#include "adaptive_scaffold.h"
#include "gui/recording_state_view.h"
#include "gui/root_window.h"
#include "gui/tray_indicator.h"
#include "native/monitor_kit.h"
#include "native/screencapture_channel.h"
#include "page_doubles.h"

#include <QApplication>
#include <QDir>
#include <QStackedWidget>
#include <QTest>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait

const QString kRecording = QStringLiteral("Recording your activity");
const QString kPaused = QStringLiteral("Recording paused: the screen is locked or asleep");
const QString kOff = QStringLiteral("Not recording: nobody is signed in");

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts/desktops");
    return QDir().mkpath(folder) ? folder : QString();
}

// The lowest edge of the menu's other visible parts, in the menu's coordinates.
int menuBottomWithout(QWidget *menu, QWidget *excluded)
{
    int bottom = 0;
    for (QWidget *w : menu->findChildren<QWidget *>()) {
        if (w == excluded || excluded->isAncestorOf(w) || !w->isVisible())
            continue;
        bottom = std::max(bottom, w->mapTo(menu, QPoint(0, w->height())).y());
    }
    return bottom;
}
} // namespace

class TestRecordingState : public QObject {
    Q_OBJECT
    FakeScreenState *_screen = nullptr;

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION)); }
    void init() { useFakeScreenState(_screen); }
    void cleanup()
    {
        DesktopScreenState::resetForTesting();
        TrayIndicator::iconShown().setState(false);
        screenshotPermissionAsked().setState(false);
        _screen = nullptr;
    }

    void followsTheMonitor()
    {
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        RecordingStateView view(*rig.container);
        view.show();
        QCOMPARE(view.stateText(), kOff);
        QCOMPARE(view.lastText(), QString());

        rig.user().setUser(session());
        QTRY_VERIFY_WITH_TIMEOUT(view.lastText().endsWith(QStringLiteral(", sent to the service")), kWait);
        QVERIFY2(view.lastText().startsWith(QStringLiteral("Last screenshot at ")), qPrintable(view.lastText()));
        QCOMPARE(view.stateText(), kRecording);

        _screen->send(QStringLiteral("locked"));
        QCOMPARE(view.stateText(), kPaused);
        _screen->send(QStringLiteral("unlocked"));
        QCOMPARE(view.stateText(), kRecording);

        // The next upload fails: the window says the shot did not arrive.
        rig.peer->script("POST", QStringLiteral("/api/app/screenshot"), Scripted::json(500, Json{{"msg", "down"}}));
        rig.user().setUser(session());
        QTRY_VERIFY_WITH_TIMEOUT(
            view.lastText().endsWith(QStringLiteral(", not sent: the service could not be reached")), kWait);

        // Signed out, nothing is recorded; the last shot of the run is still told.
        rig.user().setState(std::nullopt);
        QCOMPARE(view.stateText(), kOff);
        QVERIFY(view.lastText().endsWith(QStringLiteral(", not sent: the service could not be reached")));
    }

    // Below the side menu's entries, signed out and after the sign-in's rebuild alike, and
    // hidden only while a tray icon of the program is shown.
    void sitsBelowTheMenuUnlessATrayShowsIt()
    {
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        RootWindow window;
        window.applyWindowOptions();
        auto *frame = new AdaptiveScaffoldPage(*rig.container, std::make_shared<NoGeolocation>());
        window.navigator()->addWidget(frame);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        RecordingStateView *view = frame->recordingState();
        QVERIFY(view);
        QVERIFY(frame->menu()->isAncestorOf(view));
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), kWait);
        QCOMPARE(view->stateText(), kOff);
        QVERIFY(view->mapTo(frame->menu(), QPoint()).y() >= menuBottomWithout(frame->menu(), view));

        rig.user().setUser(session());
        QTRY_VERIFY_WITH_TIMEOUT(view->lastText().endsWith(QStringLiteral(", sent to the service")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(frame->menuTexts().contains(QStringLiteral("Attendance")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(view->mapTo(frame->menu(), QPoint()).y() >= menuBottomWithout(frame->menu(), view),
                                 kWait);
        QVERIFY(view->geometry().bottom() <= frame->menu()->height());
        if (const QString folder = artifactsFolder(); !folder.isEmpty())
            QVERIFY(window.grab().save(folder + QStringLiteral("/recording-state-window.png")));

        TrayIndicator::iconShown().setState(true);
        QVERIFY(!view->isVisible());
        // The desktop asks the person about screenshots: said in the window, tray or not.
        QCOMPARE(view->permissionText(), QString());
        screenshotPermissionAsked().setState(true);
        QVERIFY(view->isVisible());
        QCOMPARE(view->permissionText(), RecordingStateView::permissionRequestText());
        if (const QString folder = artifactsFolder(); !folder.isEmpty())
            QVERIFY(window.grab().save(folder + QStringLiteral("/recording-state-permission.png")));
        screenshotPermissionAsked().setState(false);
        QVERIFY(!view->isVisible());
        QCOMPARE(view->permissionText(), QString());
        TrayIndicator::iconShown().setState(false);
        QVERIFY(view->isVisible());
    }
};

QTEST_MAIN(TestRecordingState)
#include "tst_recording_state.moc"
