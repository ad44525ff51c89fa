// The program's window on a real wlroots desktop: a headless sway, the window as a Wayland
// client of it, no tray (sway has none without a bar), and the recording state in the window
// as the compositor shows it, read back with grim.
#include "adaptive_scaffold.h"
#include "gui/recording_state_view.h"
#include "gui/root_window.h"
#include "gui/tray_indicator.h"
#include "native/monitor_kit.h"
#include "../gui/page_doubles.h"
#include "support/private_bus.h"
#include "support/sway_session.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 800;

SwaySession *g_sway = nullptr;
bool g_installed = false;
bool g_started = false;

// Our window's node in sway's tree: the one whose process is this one.
QJsonObject findOurWindow(const QJsonObject &node)
{
    if (node.value(QStringLiteral("pid")).toInteger() == QCoreApplication::applicationPid())
        return node;
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
            const QJsonObject found = findOurWindow(child.toObject());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

QRect rectOf(const QJsonObject &o)
{
    return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                 o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
}

// The largest difference of a colour channel between two pictures of the same size.
int largestDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])),
                                std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col]))});
        }
    }
    return largest;
}

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts/desktops");
    return QDir().mkpath(folder) ? folder : QString();
}
} // namespace

class TestDesktopSway : public QObject {
    Q_OBJECT
    FakeScreenState *_screen = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_installed)
            QSKIP("sway, swaymsg or grim is not installed (scripts/install-deps.sh installs them)");
        QVERIFY2(g_started, "headless sway did not start");
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    }
    void init() { useFakeScreenState(_screen); }
    void cleanup() { DesktopScreenState::resetForTesting(); }

    // sway tiles the window over its output whatever size the program asks for, there is no
    // tray, and the recording state the window shows is what the compositor puts on screen.
    void theWindowShowsTheRecordingState()
    {
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        RootWindow window;
        window.applyWindowOptions();
        auto *frame = new AdaptiveScaffoldPage(*rig.container, std::make_shared<NoGeolocation>());
        window.navigator()->addWidget(frame);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        TrayIndicator tray(*rig.container, &window);
        QCOMPARE(tray.icon(), nullptr);

        rig.user().setUser(session());
        RecordingStateView *view = frame->recordingState();
        QTRY_VERIFY_WITH_TIMEOUT(view->lastText().endsWith(QStringLiteral(", sent to the service")), kWait);
        QVERIFY(view->isVisible());

        QJsonObject node;
        QVERIFY(QTest::qWaitFor(
            [&] {
                node = findOurWindow(
                    QJsonDocument::fromJson(g_sway->message({QStringLiteral("-t"), QStringLiteral("get_tree")}))
                        .object());
                return !node.isEmpty() && node.value(QStringLiteral("visible")).toBool();
            },
            kWait));
        const QRect tile = rectOf(node.value(QStringLiteral("rect")).toObject());
        QCOMPARE(tile.width(), kOutputWidth);
        const QRect content = rectOf(node.value(QStringLiteral("window_rect")).toObject());

        // Grabbed until the compositor shows the frame the window drew last.
        const QImage expected = view->grab().toImage();
        QVERIFY(expected.width() > 100 && expected.height() > 20);
        const QPoint at = tile.topLeft() + content.topLeft() + view->mapTo(&window, QPoint());
        const QString picture = QDir(artifactsFolder()).filePath(QStringLiteral("sway-window.png"));
        int difference = 256;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (!g_sway->grab(picture))
                             return false;
                         const QImage shown(picture);
                         difference = largestDifference(shown.copy(QRect(at, expected.size())), expected);
                         return difference <= 2;
                     },
                     kWait),
                 qPrintable(QStringLiteral("largest difference %1 at %2,%3").arg(difference).arg(at.x()).arg(at.y())));
        // The comparison tells places apart: a little higher up is the menu, not the state.
        QVERIFY(largestDifference(QImage(picture).copy(QRect(at - QPoint(0, 30), expected.size())), expected) > 2);
    }
};

int main(int argc, char *argv[])
{
    SwaySession sway;
    g_sway = &sway;
    g_installed = SwaySession::installed();
    g_started = g_installed && sway.start(kOutputWidth, kOutputHeight);
    if (g_started) {
        qputenv("WAYLAND_DISPLAY", QDir(sway.runtimeDir()).filePath(sway.waylandDisplay()).toUtf8());
        qputenv("QT_QPA_PLATFORM", "wayland");
        // The window paints in shared memory; the EGL integration Qt would load besides
        // leaves Mesa's allocations behind at the exit.
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
        qunsetenv("DISPLAY");
    }
    // The session bus of this desktop: nobody serves a tray or notifications on it.
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    int result = 0;
    {
        // Gone, and with it the connection to the compositor, before sway stops.
        QApplication app(argc, argv);
        TestDesktopSway test;
        result = QTest::qExec(&test, argc, argv);
    }
    g_sway = nullptr;
    return result;
}

#include "tst_desktop_sway.moc"
