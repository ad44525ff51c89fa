// GNOME's lock as the person's lock key makes it: a headless gnome-shell on its own session
// bus, with small stand-ins for logind and the display manager on a private system bus (the
// shell makes its screen shield only when both answer). The shell locks, sets logind's lock
// hint and signals its screensaver; the program's screen state follows, the monitor stops
// capturing and reports the person inactive; logind's unlock brings it all back.
#include "native/linux/linux_screen_state.h"
#include "native/monitor_kit.h"
#include "support/login_stand_ins.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000;       // a loaded machine may be slow; the condition ends the wait
constexpr int kShellStart = 20000; // a start that hangs is given up after this, and tried once more
using loginstandins::kSessionId;
using loginstandins::kSessionPath;
const QString kSystemStandIns = QStringLiteral("gnome-system-stand-ins");
const QString kSystemListener = QStringLiteral("gnome-system-listener");
const QString kSessionListener = QStringLiteral("gnome-session-listener");

QString name(ScreenState s) { return QString::fromStdString(toString(s)); }
QStringList tail(const QStringList &list, int n) { return list.mid(std::max<qsizetype>(0, list.size() - n)); }
} // namespace

class TestDesktopGnome : public QObject {
    Q_OBJECT
    PrivateBus _system;
    PrivateBus _session;
    QTemporaryDir _home;
    QProcess _shell;
    std::unique_ptr<LoginStandIns> _standIns;

    static bool haveSeats() { return QFileInfo(QStringLiteral("/run/systemd/seats")).isDir(); }
    static bool shellInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty(); }

    bool screenSaverUp()
    {
        QDBusConnection bus(kSessionListener);
        return bus.interface()->isServiceRegistered(QString::fromLatin1(LinuxScreenState::kGnomeScreenShieldService));
    }

    bool startShell()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_SESSION_ID"), kSessionId);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _session.address());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _system.address());
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        _shell.setProcessEnvironment(env);
        _shell.setProcessChannelMode(QProcess::MergedChannels);
        _shell.setStandardOutputFile(_home.filePath(QStringLiteral("shell.log")));
        const QStringList shell{QStringLiteral("gnome-shell"),       QStringLiteral("--headless"),
                                QStringLiteral("--virtual-monitor"), QStringLiteral("1280x800"),
                                QStringLiteral("--no-x11"),          QStringLiteral("--wayland-display"),
                                QStringLiteral("presentia-gnome")};
        QStringList command = shell;
        // The shell asks logind only where it finds systemd's seat folder. Without one, it runs
        // in a mount namespace of its own that has the folder (an empty one over systemd's
        // runtime folder, which only the shell sees).
        if (!haveSeats())
            command = QStringList{QStringLiteral("unshare"),
                                  QStringLiteral("--mount"),
                                  QStringLiteral("sh"),
                                  QStringLiteral("-c"),
                                  QStringLiteral("mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/seats && "
                                                 "exec \"$@\""),
                                  QStringLiteral("sh")}
                      + shell;
        for (int attempt = 0; attempt < 2; ++attempt) {
            _shell.start(command.constFirst(), command.mid(1));
            if (_shell.waitForStarted(kShellStart)
                && QTest::qWaitFor([&] { return screenSaverUp() || _shell.state() != QProcess::Running; }, kShellStart)
                && screenSaverUp())
                return true;
            stopShell();
        }
        QFile log(_home.filePath(QStringLiteral("shell.log")));
        if (log.open(QIODevice::ReadOnly))
            qWarning().noquote() << "gnome-shell said:\n" << log.readAll().right(6000);
        return false;
    }

    void stopShell()
    {
        if (_shell.state() == QProcess::NotRunning)
            return;
        _shell.terminate();
        if (!_shell.waitForFinished(kWait))
            _shell.kill();
        _shell.waitForFinished();
    }

    void callScreenSaver(const QString &method)
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(LinuxScreenState::kGnomeScreenShieldService), QStringLiteral("/org/gnome/ScreenSaver"),
            QString::fromLatin1(LinuxScreenState::kGnomeScreenSaverInterface), method);
        const QDBusPendingCall pending = QDBusConnection(kSessionListener).asyncCall(call, kWait);
        QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, kWait));
        QVERIFY2(!pending.isError(), qPrintable(pending.error().message()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!shellInstalled())
            QSKIP("gnome-shell is not installed (scripts/install-deps.sh installs it)");
        // The shell makes its screen shield only on a machine that systemd runs, or in a mount
        // namespace that looks like one, which only root may make.
        if (!haveSeats() && (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()))
            QSKIP("no /run/systemd/seats and no way to give gnome-shell one: it does not lock here");
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        QVERIFY(_system.start());
        QVERIFY(_session.start());
        QVERIFY(QDBusConnection::connectToBus(_system.address(), kSystemStandIns).isConnected());
        QVERIFY(QDBusConnection::connectToBus(_system.address(), kSystemListener).isConnected());
        QVERIFY(QDBusConnection::connectToBus(_session.address(), kSessionListener).isConnected());
        _standIns = std::make_unique<LoginStandIns>();
        QVERIFY(_standIns->serve(kSystemStandIns));
        QVERIFY2(startShell(), "gnome-shell did not come up with its screen shield");
    }

    void cleanupTestCase()
    {
        stopShell();
        _standIns.reset();
        for (const QString &c : {kSystemStandIns, kSystemListener, kSessionListener})
            QDBusConnection::disconnectFromBus(c);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            QFile log(_home.filePath(QStringLiteral("shell.log")));
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "gnome-shell said:\n%s\n", log.readAll().right(6000).constData());
        }
        DesktopScreenState::resetForTesting();
        DesktopScreenState::setChannelFactoryForTesting({});
    }

    // The shell's own lock (what its lock key and `loginctl lock-session` end in), then
    // logind's unlock, which the shell obeys.
    void theShellsLockPausesTheMonitor()
    {
        DesktopScreenState::setChannelFactoryForTesting([] {
            return std::make_unique<LinuxScreenState>(QDBusConnection(kSystemListener),
                                                      QDBusConnection(kSessionListener), kSessionPath);
        });
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(50, kNever, 50, kNever));
        Logs logs;
        rig.user().setUser(session());
        QTRY_VERIFY_WITH_TIMEOUT(capture->calls >= 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->count(QStringLiteral("/api/app/set-user-app-version")), 1, kWait);

        QTRY_VERIFY_WITH_TIMEOUT(_standIns->objects->inhibits >= 1, kWait);
        callScreenSaver(QStringLiteral("Lock"));
        QTRY_COMPARE_WITH_TIMEOUT(name(rig.user().screenState), name(ScreenState::locked), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(_standIns->objects->lockedHint, kWait);
        const int captures = capture->calls;
        logs.clear();
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses(QStringLiteral("/api/app/screen-off")), QStringList{QStringLiteral("0")},
                                  kWait);
        QTRY_VERIFY_WITH_TIMEOUT(logs.countStarting(QStringLiteral("taking screenshot... ")) >= 3, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(tail(rig.statuses(QStringLiteral("/api/app/get-active-status")), 3),
                                  QStringList(3, QStringLiteral("2")), kWait);
        QCOMPARE(capture->calls, captures);
        QCOMPARE(rig.peer->count(QStringLiteral("/api/app/screenshot")), captures);
        QCOMPARE(rig.peer->count(QStringLiteral("/api/app/screen-on")), 0);
        // The hint and the screensaver both told it: one change.
        QCOMPARE(logs.count(QStringLiteral("ScreenState.locked")), 0);

        QVERIFY(_standIns->signal(QStringLiteral("Unlock")));
        QTRY_COMPARE_WITH_TIMEOUT(name(rig.user().screenState), name(ScreenState::unlocked), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!_standIns->objects->lockedHint, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses(QStringLiteral("/api/app/screen-on")), QStringList{QStringLiteral("1")},
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->count(QStringLiteral("/api/app/set-user-app-version")), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(tail(rig.statuses(QStringLiteral("/api/app/get-active-status")), 3),
                                  QStringList(3, QStringLiteral("1")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(capture->calls > captures, kWait);
        QCOMPARE(logs.count(QStringLiteral("ScreenState.unlocked")), 1);
    }
};

QTEST_GUILESS_MAIN(TestDesktopGnome)
#include "tst_desktop_gnome.moc"
