// KDE's lock as the person's lock key makes it: a headless kwin_wayland (whose screen locker
// lives inside it) on its own session bus, with stand-ins for logind on a private system bus.
// KDE's lock key calls the screensaver's Lock; `loginctl lock-session` reaches the locker as
// logind's Lock signal. Either way the program's screen state follows, the monitor stops
// capturing and reports the person inactive; logind's unlock (what `loginctl unlock-session`
// makes, which the locker obeys) brings it all back.
#include "native/linux/linux_screen_state.h"
#include "native/monitor_kit.h"
#include "support/login_stand_ins.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000;      // a loaded machine may be slow; the condition ends the wait
constexpr int kKwinStart = 15000; // a start that hangs is given up after this, and tried once more
const QString kSystemStandIns = QStringLiteral("kde-system-stand-ins");
const QString kSystemListener = QStringLiteral("kde-system-listener");
const QString kSessionListener = QStringLiteral("kde-session-listener");
const QString kScreenSaver = QString::fromLatin1(LinuxScreenState::kScreenSaverService);

QString name(ScreenState s) { return QString::fromStdString(toString(s)); }
QStringList tail(const QStringList &list, int n) { return list.mid(std::max<qsizetype>(0, list.size() - n)); }
} // namespace

class TestDesktopKde : public QObject {
    Q_OBJECT
    PrivateBus _system;
    PrivateBus _session;
    QTemporaryDir _home;
    QProcess _kwin;
    std::unique_ptr<LoginStandIns> _standIns;

    QString log() const { return _home.filePath(QStringLiteral("kwin.log")); }

    bool lockerUp() { return QDBusConnection(kSessionListener).interface()->isServiceRegistered(kScreenSaver); }

    // The locker's own view: whether the screen is locked now.
    std::optional<bool> lockerActive()
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            kScreenSaver, QStringLiteral("/ScreenSaver"), QString::fromLatin1(LinuxScreenState::kScreenSaverInterface),
            QStringLiteral("GetActive"));
        const QDBusReply<bool> reply = QDBusConnection(kSessionListener).call(call, QDBus::Block, kWait);
        if (!reply.isValid())
            return std::nullopt;
        return reply.value();
    }

    // The installed binary may carry a file capability that a container refuses to grant; a copy
    // carries none.
    QString kwinWithoutCapability()
    {
        const QString installed = QStandardPaths::findExecutable(QStringLiteral("kwin_wayland"));
        const QString copy = _home.filePath(QStringLiteral("kwin_wayland"));
        if (installed.isEmpty() || (!QFile::exists(copy) && !QFile::copy(installed, copy)))
            return {};
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return copy;
    }

    bool startKwin()
    {
        const QString program = kwinWithoutCapability();
        if (program.isEmpty())
            return false;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), _home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_SESSION_ID"), loginstandins::kSessionId);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _session.address());
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _system.address());
        // The locker's own account of what it was asked and did, for the log of a failure.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kscreenlocker*=true"));
        _kwin.setProcessEnvironment(env);
        _kwin.setProcessChannelMode(QProcess::MergedChannels);
        _kwin.setStandardOutputFile(log());
        _kwin.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        for (int attempt = 0; attempt < 2; ++attempt) {
            _kwin.start(program, {QStringLiteral("--virtual"), QStringLiteral("--width"), QStringLiteral("1280"),
                                  QStringLiteral("--height"), QStringLiteral("800"), QStringLiteral("--socket"),
                                  QStringLiteral("presentia-kwin")});
            if (_kwin.waitForStarted(kKwinStart)
                && QTest::qWaitFor([&] { return lockerUp() || _kwin.state() != QProcess::Running; }, kKwinStart)
                && lockerUp())
                return true;
            stopKwin();
        }
        dumpLog();
        return false;
    }

    void stopKwin()
    {
        if (_kwin.state() == QProcess::NotRunning)
            return;
        _kwin.terminate();
        if (!_kwin.waitForFinished(kWait))
            _kwin.kill();
        _kwin.waitForFinished();
    }

    void dumpLog()
    {
        QFile file(log());
        if (file.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "kwin_wayland said:\n%s\n", file.readAll().right(6000).constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")).isEmpty())
            QSKIP("kwin_wayland is not installed (scripts/install-deps.sh installs it)");
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        QVERIFY(_system.start());
        QVERIFY(_session.start());
        QVERIFY(QDBusConnection::connectToBus(_system.address(), kSystemStandIns).isConnected());
        QVERIFY(QDBusConnection::connectToBus(_system.address(), kSystemListener).isConnected());
        QVERIFY(QDBusConnection::connectToBus(_session.address(), kSessionListener).isConnected());
        // Before the compositor: its locker looks for logind once, at its start.
        _standIns = std::make_unique<LoginStandIns>();
        QVERIFY(_standIns->serve(kSystemStandIns));
        QVERIFY2(startKwin(), "kwin_wayland did not come up with its screen locker");
    }

    void cleanupTestCase()
    {
        stopKwin();
        _standIns.reset();
        for (const QString &c : {kSystemStandIns, kSystemListener, kSessionListener})
            QDBusConnection::disconnectFromBus(c);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            dumpLog();
        DesktopScreenState::resetForTesting();
        DesktopScreenState::setChannelFactoryForTesting({});
    }

    void theLockPausesTheMonitor_data()
    {
        QTest::addColumn<bool>("throughLogind");
        QTest::newRow("lock key (the screensaver's Lock)") << false;
        QTest::newRow("loginctl lock-session (logind's Lock)") << true;
    }

    void theLockPausesTheMonitor()
    {
        QFETCH(bool, throughLogind);
        QCOMPARE(lockerActive(), std::optional<bool>(false));
        DesktopScreenState::setChannelFactoryForTesting([] {
            return std::make_unique<LinuxScreenState>(QDBusConnection(kSystemListener),
                                                      QDBusConnection(kSessionListener), loginstandins::kSessionPath);
        });
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(50, kNever, 50, kNever));
        Logs logs;
        rig.user().setUser(session());
        QTRY_VERIFY_WITH_TIMEOUT(capture->calls >= 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->count(QStringLiteral("/api/app/set-user-app-version")), 1, kWait);

        if (throughLogind)
            QVERIFY(_standIns->signal(QStringLiteral("Lock")));
        else {
            const QDBusMessage lock = QDBusMessage::createMethodCall(
                kScreenSaver, QStringLiteral("/ScreenSaver"),
                QString::fromLatin1(LinuxScreenState::kScreenSaverInterface), QStringLiteral("Lock"));
            const QDBusMessage locked = QDBusConnection(kSessionListener).call(lock, QDBus::Block, kWait);
            QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(name(rig.user().screenState), name(ScreenState::locked), kWait);
        // The desktop itself is locked, not only told so.
        QTRY_COMPARE_WITH_TIMEOUT(lockerActive(), std::optional<bool>(true), kWait);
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
        // However many ways it was told, one change.
        QCOMPARE(logs.count(QStringLiteral("ScreenState.locked")), 0);

        QVERIFY(_standIns->signal(QStringLiteral("Unlock")));
        QTRY_COMPARE_WITH_TIMEOUT(lockerActive(), std::optional<bool>(false), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(name(rig.user().screenState), name(ScreenState::unlocked), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses(QStringLiteral("/api/app/screen-on")), QStringList{QStringLiteral("1")},
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->count(QStringLiteral("/api/app/set-user-app-version")), 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(tail(rig.statuses(QStringLiteral("/api/app/get-active-status")), 3),
                                  QStringList(3, QStringLiteral("1")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(capture->calls > captures, kWait);
        QCOMPARE(logs.count(QStringLiteral("ScreenState.unlocked")), 1);
    }
};

QTEST_GUILESS_MAIN(TestDesktopKde)
#include "tst_desktop_kde.moc"
