// The program's window on a real wlroots desktop: a headless sway, the window as a Wayland
// client of it, no tray (sway has none without a bar), and the recording state in the window
// as the compositor shows it, read back with grim.
#include "adaptive_scaffold.h"
#include "gui/recording_state_view.h"
#include "gui/root_window.h"
#include "gui/tray_indicator.h"
#include "native/monitor_kit.h"
#include "../gui/page_doubles.h"
#include "support/pipewire_session.h"
#include "support/private_bus.h"
#include "support/sway_session.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QScopeGuard>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QStackedWidget>
#include <QTest>

#include <cstdio>
#include <sys/prctl.h>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 800;

SwaySession *g_sway = nullptr;
QString g_busAddress;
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
const QColor kTop(30, 158, 90);
const QColor kBottom(226, 120, 20);

bool near(QRgb a, const QColor &b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// The full-screen window's two bands, wherever one looks.
bool showsColours(const QImage &image)
{
    if (image.size() != QSize(kOutputWidth, kOutputHeight))
        return false;
    for (const QPoint &at : {QPoint(kOutputWidth / 2, kOutputHeight / 4), QPoint(20, 20)})
        if (!near(image.pixel(at), kTop, 16))
            return false;
    for (const QPoint &at :
         {QPoint(kOutputWidth / 2, kOutputHeight * 3 / 4), QPoint(kOutputWidth - 20, kOutputHeight - 20)})
        if (!near(image.pixel(at), kBottom, 16))
            return false;
    return true;
}

class ColourWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height() / 2), kTop);
        p.fillRect(QRect(0, height() / 2, width(), height() - height() / 2), kBottom);
    }
};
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

    // The program's own capture through the desktop's portals (xdg-desktop-portal with its wlroots
    // back-end, PipeWire and its session manager), compared with what the compositor shows.
    void aScreenshotThroughTheDesktopsPortal()
    {
        const QString frontEnd = QStringLiteral("/usr/libexec/xdg-desktop-portal");
        const QString backEnd = QStringLiteral("/usr/libexec/xdg-desktop-portal-wlr");
        const QString store = QStringLiteral("/usr/libexec/xdg-permission-store");
        for (const QString &program : {frontEnd, backEnd, store})
            if (!QFileInfo(program).isExecutable())
                QSKIP("xdg-desktop-portal or its wlroots back-end is not installed");
        if (!PipeWireSession::installed())
            QSKIP("pipewire or wireplumber is not installed");
        QTemporaryDir dir;
        PipeWireSession pipewire;
        QVERIFY(pipewire.start(g_busAddress));
        QDir(dir.path()).mkpath(QStringLiteral("config/xdg-desktop-portal-wlr"));
        QFile config(dir.filePath(QStringLiteral("config/xdg-desktop-portal-wlr/config")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The one output, without asking which.
        config.write("[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n");
        config.close();
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pipewire.runtimeDir());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QDir(g_sway->runtimeDir()).filePath(g_sway->waylandDisplay()));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), g_busAddress);
        QProcess processes[3];
        const QString programs[3] = {store, backEnd, frontEnd};
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString names[3] = {QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                  QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"),
                                  QStringLiteral("org.freedesktop.portal.Desktop")};
        for (int i = 0; i < 3; ++i) {
            processes[i].setProcessEnvironment(env);
            processes[i].setProcessChannelMode(QProcess::MergedChannels);
            processes[i].setStandardOutputFile(dir.filePath(QStringLiteral("portal-%1.log").arg(i)));
            processes[i].setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
            processes[i].start(programs[i], {});
            QVERIFY(processes[i].waitForStarted(kWait));
            QVERIFY2(QTest::qWaitFor([&] { return bus.interface()->isServiceRegistered(names[i]).value(); }, kWait),
                     qPrintable(names[i]));
        }
        auto stopAll = qScopeGuard([&] {
            for (int i = 2; i >= 0; --i) {
                processes[i].terminate();
                if (!processes[i].waitForFinished(kWait))
                    processes[i].kill();
                processes[i].waitForFinished();
            }
            for (int i = 0; i < 3; ++i) {
                QFile log(dir.filePath(QStringLiteral("portal-%1.log").arg(i)));
                if (QTest::currentTestFailed() && log.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "%s said:\n%s\n", qPrintable(programs[i]),
                                 log.readAll().right(3000).constData());
            }
        });

        ColourWindow window;
        window.showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        TempStore kept;
        kept.install();
        QTemporaryDir folder;
        std::shared_ptr<ScreenCaptureChannel> capture(makePlatformScreenCaptureChannel());
        const QString grimPicture = QDir(artifactsFolder()).filePath(QStringLiteral("sway-portal-grim.png"));
        const QString ourPicture = QDir(artifactsFolder()).filePath(QStringLiteral("sway-portal-shot.jpg"));
        QStringList paths;
        // The first shot may come before the window is on screen; the next must work at once.
        int attempts = 0;
        for (int shot = 0; shot < 2; ++shot) {
            attempts = 0;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             ++attempts;
                             std::optional<QVariant> answer;
                             auto shoot = [](std::shared_ptr<ScreenCaptureChannel> c, QString f,
                                             std::optional<QVariant> &out) -> QCoro::Task<void> {
                                 QVariantMap arguments;
                                 arguments.insert(QString::fromLatin1(screencapture::kImagePathArgument), f);
                                 out = co_await c->invokeMethod(QString::fromLatin1(screencapture::kCaptureMethod),
                                                                arguments);
                             };
                             shoot(capture, folder.path(), answer);
                             if (!QTest::qWaitFor([&] { return answer.has_value(); }, kWait))
                                 return false;
                             paths = answer->toStringList();
                             return !paths.isEmpty() && showsColours(QImage(paths.constFirst()));
                         },
                         kWait),
                     qPrintable(QStringLiteral("shot %1").arg(shot + 1)));
        }
        QCOMPARE(attempts, 1);
        QFile::remove(ourPicture);
        QFile::copy(paths.constFirst(), ourPicture);
        QVERIFY(g_sway->grab(grimPicture));
        const QImage shown(grimPicture);
        const QImage shot(paths.constFirst());
        QCOMPARE(shot.size(), shown.size());
        QVERIFY(showsColours(shown));
        resetStorageServiceForTesting();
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
    g_busAddress = bus.address();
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
