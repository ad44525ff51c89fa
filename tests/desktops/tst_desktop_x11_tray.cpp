// A bare X server whose tray is of the older kind (the X11 system tray, here `trayer`) and starts
// after the program: until it comes, the window shows the recording state itself; once it
// takes the display's tray selection, the icon docks in it and the window's line steps aside.
#include "gui/recording_state_view.h"
#include "gui/tray_indicator.h"
#include "native/monitor_kit.h"
#include "support/private_bus.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait
constexpr int kWidth = 640;
constexpr int kHeight = 480;
const QColor kTrayBackground(0x33, 0x66, 0x99);

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts/desktops");
    return QDir().mkpath(folder) ? folder : QString();
}
} // namespace

class TestDesktopX11Tray : public QObject {
    Q_OBJECT
    FakeScreenState *_screen = nullptr;
    QProcess _tray;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            QSKIP("trayer is not installed (scripts/install-deps.sh installs it)");
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
    void init() { useFakeScreenState(_screen); }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "trayer said:\n%s\n", _tray.readAll().right(4000).constData());
        if (_tray.state() != QProcess::NotRunning) {
            _tray.terminate();
            if (!_tray.waitForFinished(kWait))
                _tray.kill();
            _tray.waitForFinished();
        }
        DesktopScreenState::resetForTesting();
    }

    void aTrayThatStartsLaterGetsTheIcon()
    {
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        QWidget window;
        RecordingStateView view(*rig.container, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        TrayIndicator tray(*rig.container, &window);
        QCOMPARE(tray.icon(), nullptr);
        rig.user().setUser(session());
        QTRY_VERIFY_WITH_TIMEOUT(view.lastText().endsWith(QStringLiteral(", sent to the service")), kWait);
        QVERIFY(view.isVisible());
        QVERIFY(!TrayIndicator::iconShown().state());

        _tray.setProcessChannelMode(QProcess::MergedChannels);
        _tray.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _tray.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                     QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
                     QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32"),
                     QStringLiteral("--transparent"), QStringLiteral("true"), QStringLiteral("--alpha"),
                     QStringLiteral("0"), QStringLiteral("--tint"),
                     QStringLiteral("0x%1").arg(kTrayBackground.rgb() & 0xffffff, 6, 16, QLatin1Char('0'))});
        QVERIFY(_tray.waitForStarted(kWait));

        QTRY_VERIFY_WITH_TIMEOUT(tray.icon() != nullptr, kWait);
        QVERIFY(TrayIndicator::iconShown().state());
        QTRY_VERIFY_WITH_TIMEOUT(!view.isVisible(), kWait);
        // Docked: the tray gave it a place, inside its bar at the top right.
        QRect where;
        QVERIFY(QTest::qWaitFor(
            [&] {
                where = tray.icon()->geometry();
                return where.isValid() && !where.isEmpty() && where.top() < 32 && where.left() >= kWidth - 120;
            },
            kWait));

        // What the X server shows there: the icon over the bar's colour, which is no black
        // of an empty screen either.
        const QString picture = QDir(artifactsFolder()).filePath(QStringLiteral("x11-tray.png"));
        int iconPixels = 0;
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                    screen.save(picture);
                    // The bar's own colour, read where no icon is.
                    const QRgb bar = screen.pixel(kWidth - 110, where.center().y());
                    const QImage shown = screen.copy(where);
                    iconPixels = 0;
                    for (int y = 0; y < shown.height(); ++y)
                        for (int x = 0; x < shown.width(); ++x)
                            if (shown.pixel(x, y) != bar)
                                ++iconPixels;
                    return QColor(bar).blue() > 100 && iconPixels > where.width() * where.height() / 10;
                },
                kWait),
            qPrintable(QStringLiteral("%1 pixels of the icon at %2,%3").arg(iconPixels).arg(where.x()).arg(where.y())));
    }
};

int main(int argc, char *argv[])
{
    XvfbDisplay xvfb;
    if (!xvfb.start(kWidth, kHeight)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    xvfb.useForQt();
    // The generic desktop, whatever the machine runs.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // Nobody serves a tray over D-Bus on this bus.
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    int result = 0;
    {
        QApplication app(argc, argv);
        TestDesktopX11Tray test;
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_desktop_x11_tray.moc"
