// The Linux screen-state service on a private D-Bus daemon: stand-ins for logind, GNOME's
// screensaver and the freedesktop one emit the real signals and serve logind's lock hint,
// the service folds them into one state and calls the channel once per change, and the
// monitor acts on it.
#include "native/linux/linux_screen_state.h"
#include "native/monitor_kit.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QScopeGuard>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait

const QString kSessionId = QStringLiteral("c7");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString kOtherSessionPath = QStringLiteral("/org/freedesktop/login1/session/c8");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kGnomeScreenSaverPath = QStringLiteral("/org/gnome/ScreenSaver");

const QString kListener = QStringLiteral("presentia-listener");
const QString kLogind = QStringLiteral("presentia-logind");
const QString kImpostor = QStringLiteral("presentia-impostor");
const QString kShield = QStringLiteral("presentia-shell");

// Comparing words instead of enum values makes a failed comparison print the state it found.
QString name(ScreenState s) { return QString::fromStdString(toString(s)); }

// The clamp keeps a short list whole: with 2 entries and n = 3 the start is max(0, -1) = 0, with 5
// entries it is 2.
QStringList tail(const QStringList &list, int n) { return list.mid(std::max<qsizetype>(0, list.size() - n)); }

// Waits until the bus has handled everything this connection sent before.
bool roundTrip(QDBusConnection connection)
{
    // The bus daemon answers GetId itself and handles the messages of one connection in order. Its
    // reply therefore shows that signals and match rules sent earlier on this connection have been
    // processed.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // An error or a timeout comes back as a message of another type, so both give false.
    return connection.call(call, QDBus::Block, kWait).type() == QDBusMessage::ReplyMessage;
}
} // namespace

// logind's manager as far as the program asks it: which session is ours.
class LogindStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Off: the program runs outside the session (a unit of the user's service manager).
    std::atomic<bool> pidInSession{true};

public Q_SLOTS:
    QDBusObjectPath GetSession(const QString &id)
    {
        if (id == kSessionId)
            return QDBusObjectPath(kSessionPath);
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"), QStringLiteral("No such session"));
        return {};
    }
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        if (pidInSession && pid == uint(QCoreApplication::applicationPid()))
            return QDBusObjectPath(kSessionPath);
        sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("No session"));
        return {};
    }
};

// The calling user's object, as far as the program reads it: its graphical session ("Display",
// an id and a path; "/" for none). Empty: logind has no such object.
class UserStandIn : public QDBusVirtualObject {
    Q_OBJECT
public:
    void setDisplay(const QString &path)
    {
        QMutexLocker lock(&_mutex);
        _display = path;
    }
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        QString display;
        {
            QMutexLocker lock(&_mutex);
            display = _display;
        }
        if (display.isEmpty() || message.member() != QLatin1String("Get")
            || message.arguments().value(1).toString() != QLatin1String("Display"))
            return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                            QStringLiteral("No such user")));
        QDBusArgument value;
        value.beginStructure();
        value << (display == QLatin1String("/") ? QString() : kSessionId) << QDBusObjectPath(display);
        value.endStructure();
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))));
    }

private:
    QMutex _mutex;
    QString _display;
};

// Our logind session as far as the program reads it: the lock hint.
class SessionStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    std::atomic<bool> hint{false};
    std::atomic<int> reads{0};
    bool lockedHint()
    {
        ++reads;
        return hint;
    }
};

class TestLinuxScreenState : public QObject {
    Q_OBJECT
    PrivateBus _bus;
    // Answers calls while the main thread blocks in one, as logind does from its own process.
    QThread _managerThread;
    LogindStandIn *_manager = nullptr;
    SessionStandIn *_session = nullptr;
    UserStandIn *_user = nullptr;
    QByteArray _sessionIdBefore;
    bool _hadSessionId = false;

    // Gives a handle to a connection opened earlier under this name and opens nothing itself, so
    // initTestCase must have run.
    static QDBusConnection bus(const QString &connectionName) { return QDBusConnection(connectionName); }

    // The sending connection is a parameter because a receiver can judge a signal by who sent it
    // as well as by path, interface and member.
    void emitSignal(const QString &from, const QString &path, const QString &interface, const QString &member,
                    const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, member);
        message.setArguments(arguments);
        // send only queues the message; the round trip after it fixes the order between signals of
        // different senders, such as the impostor's "sleep" followed by logind's "wake".
        QVERIFY(bus(from).send(message));
        // Everything that follows reaches the bus after this signal.
        QVERIFY(roundTrip(bus(from)));
    }

    // Plays one event as logind or the screensaver would signal it.
    void play(const QString &event)
    {
        const QString session = QString::fromLatin1(LinuxScreenState::kLogindSession);
        const QString manager = QString::fromLatin1(LinuxScreenState::kLogindManager);
        const QString managerPath = QString::fromLatin1(LinuxScreenState::kLogindManagerPath);
        const QString saver = QString::fromLatin1(LinuxScreenState::kScreenSaverInterface);
        const QString properties = QString::fromLatin1(LinuxScreenState::kPropertiesInterface);
        const QString gnome = QString::fromLatin1(LinuxScreenState::kGnomeScreenSaverInterface);
        const auto hintChanged = [&](const QString &from, const QString &path, const QString &interface, bool on) {
            emitSignal(from, path, properties, QStringLiteral("PropertiesChanged"),
                       {interface, QVariantMap{{QStringLiteral("LockedHint"), on}}, QStringList()});
        };
        if (event == QLatin1String("hint on") || event == QLatin1String("hint off")) {
            _session->hint = event.endsWith(QLatin1String("on"));
            hintChanged(kLogind, kSessionPath, session, _session->hint);
        } else if (event == QLatin1String("hint on, value left out")) {
            // logind may say only that the hint changed; its value is then to be read.
            _session->hint = true;
            emitSignal(kLogind, kSessionPath, properties, QStringLiteral("PropertiesChanged"),
                       {session, QVariantMap(), QStringList{QStringLiteral("LockedHint")}});
        } else if (event == QLatin1String("other session hint on"))
            hintChanged(kLogind, kOtherSessionPath, session, true);
        else if (event == QLatin1String("hint on another interface"))
            hintChanged(kLogind, kSessionPath, QStringLiteral("org.freedesktop.login1.User"), true);
        else if (event == QLatin1String("impostor hint on"))
            hintChanged(kImpostor, kSessionPath, session, true);
        else if (event == QLatin1String("gnome on"))
            emitSignal(kLogind, kGnomeScreenSaverPath, gnome, QStringLiteral("ActiveChanged"), {true});
        else if (event == QLatin1String("gnome off"))
            emitSignal(kLogind, kGnomeScreenSaverPath, gnome, QStringLiteral("ActiveChanged"), {false});
        else if (event == QLatin1String("shield on"))
            emitSignal(kShield, kGnomeScreenSaverPath, gnome, QStringLiteral("ActiveChanged"), {true});
        else if (event == QLatin1String("shield off"))
            emitSignal(kShield, kGnomeScreenSaverPath, gnome, QStringLiteral("ActiveChanged"), {false});
        else if (event == QLatin1String("impostor gnome on"))
            emitSignal(kImpostor, kGnomeScreenSaverPath, gnome, QStringLiteral("ActiveChanged"), {true});
        else if (event == QLatin1String("lock"))
            emitSignal(kLogind, kSessionPath, session, QStringLiteral("Lock"));
        else if (event == QLatin1String("unlock"))
            emitSignal(kLogind, kSessionPath, session, QStringLiteral("Unlock"));
        else if (event == QLatin1String("sleep"))
            emitSignal(kLogind, managerPath, manager, QStringLiteral("PrepareForSleep"), {true});
        else if (event == QLatin1String("wake"))
            emitSignal(kLogind, managerPath, manager, QStringLiteral("PrepareForSleep"), {false});
        else if (event == QLatin1String("saver on"))
            emitSignal(kLogind, kScreenSaverPath, saver, QStringLiteral("ActiveChanged"), {true});
        else if (event == QLatin1String("saver off"))
            emitSignal(kLogind, kScreenSaverPath, saver, QStringLiteral("ActiveChanged"), {false});
        else if (event == QLatin1String("other session lock"))
            emitSignal(kLogind, kOtherSessionPath, session, QStringLiteral("Lock"));
        else if (event == QLatin1String("lock on the manager"))
            emitSignal(kLogind, kSessionPath, manager, QStringLiteral("Lock"));
        else if (event == QLatin1String("impostor sleep"))
            emitSignal(kImpostor, managerPath, manager, QStringLiteral("PrepareForSleep"), {true});
        else if (event == QLatin1String("impostor saver on"))
            emitSignal(kImpostor, kScreenSaverPath, saver, QStringLiteral("ActiveChanged"), {true});
        else
            QFAIL(qPrintable(QStringLiteral("unknown event ") + event));
    }

    void playAll(const QStringList &events)
    {
        for (const QString &event : events) {
            play(event);
            // QVERIFY and QFAIL return only from the helper they stand in, so the loop has to look
            // for a failure itself or it would go on playing events.
            if (QTest::currentTestFailed())
                return;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        _hadSessionId = qEnvironmentVariableIsSet("XDG_SESSION_ID");
        _sessionIdBefore = qgetenv("XDG_SESSION_ID");
        QVERIFY2(_bus.start(), "cannot start dbus-daemon");
        for (const QString &connection : {kListener, kLogind, kImpostor, kShield})
            QVERIFY(QDBusConnection::connectToBus(_bus.address(), connection).isConnected());
        QVERIFY(bus(kLogind).registerService(QString::fromLatin1(LinuxScreenState::kLogindService)));
        QVERIFY(bus(kLogind).registerService(QString::fromLatin1(LinuxScreenState::kScreenSaverService)));
        QVERIFY(bus(kLogind).registerService(QString::fromLatin1(LinuxScreenState::kGnomeScreenSaverService)));
        QVERIFY(bus(kShield).registerService(QString::fromLatin1(LinuxScreenState::kGnomeScreenShieldService)));
        _manager = new LogindStandIn;
        _manager->moveToThread(&_managerThread);
        _session = new SessionStandIn;
        _session->moveToThread(&_managerThread);
        _user = new UserStandIn;
        _user->moveToThread(&_managerThread);
        _managerThread.start();
        QVERIFY(bus(kLogind).registerObject(QString::fromLatin1(LinuxScreenState::kLogindManagerPath), _manager,
                                            QDBusConnection::ExportAllSlots));
        QVERIFY(bus(kLogind).registerObject(kSessionPath, _session, QDBusConnection::ExportAllProperties));
        QVERIFY(bus(kLogind).registerVirtualObject(QStringLiteral("/org/freedesktop/login1/user/self"), _user));
    }

    void cleanupTestCase()
    {
        bus(kLogind).unregisterObject(QString::fromLatin1(LinuxScreenState::kLogindManagerPath));
        bus(kLogind).unregisterObject(kSessionPath);
        bus(kLogind).unregisterObject(QStringLiteral("/org/freedesktop/login1/user/self"));
        _managerThread.quit();
        _managerThread.wait();
        delete _manager;
        delete _session;
        delete _user;
        for (const QString &connection : {kListener, kLogind, kImpostor, kShield})
            QDBusConnection::disconnectFromBus(connection);
        _bus.stop();
    }

    void init()
    {
        _session->hint = false;
        _session->reads = 0;
    }

    void cleanup()
    {
        // Runs after each data row, failed ones too, so a changed environment variable or channel
        // factory does not reach the next row or test.
        if (_hadSessionId)
            qputenv("XDG_SESSION_ID", _sessionIdBefore);
        else
            qunsetenv("XDG_SESSION_ID");
        DesktopScreenState::resetForTesting();
        DesktopScreenState::setChannelFactoryForTesting({});
    }

    // Every source moves one state, and each change of it is one "onScreenStateChange" call;
    // signals of another session, on another interface or from a sender without the
    // service's name are not ours. Each row ends on an event that must be reported, so a
    // stray call before it shows.
    void signalsBecomeStateCalls_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("logind lock, unlock, sleep, wake")
            << QStringList{"lock", "unlock", "sleep", "wake"} << QStringList{"locked", "unlocked", "sleep", "awaked"};
        QTest::newRow("logind's lock hint") << QStringList{"hint on", "hint off"} << QStringList{"locked", "unlocked"};
        // Last in its row: a later signal would overtake the read, which then rightly counts for nothing.
        QTest::newRow("lock hint changed, value left out")
            << QStringList{"hint on, value left out"} << QStringList{"locked"};
        QTest::newRow("GNOME's screensaver")
            << QStringList{"gnome on", "gnome off"} << QStringList{"locked", "unlocked"};
        QTest::newRow("GNOME's screen shield under the shell's name")
            << QStringList{"shield on", "shield off", "sleep"} << QStringList{"locked", "unlocked", "sleep"};
        QTest::newRow("freedesktop screensaver")
            << QStringList{"saver on", "saver off"} << QStringList{"locked", "unlocked"};
        QTest::newRow("GNOME's lock: screensaver and hint, one call each way")
            << QStringList{"gnome on", "hint on", "gnome off", "hint off"} << QStringList{"locked", "unlocked"};
        QTest::newRow("KDE's lock: screensaver, hint and logind")
            << QStringList{"lock", "saver on", "hint on", "saver off", "hint off", "unlock"}
            << QStringList{"locked", "unlocked"};
        QTest::newRow("repeats reported once")
            << QStringList{"sleep", "sleep", "wake", "wake", "lock", "lock", "unlock"}
            << QStringList{"sleep", "awaked", "locked", "unlocked"};
        QTest::newRow("locked before sleep, still locked at wake")
            << QStringList{"hint on", "sleep", "wake", "hint off"}
            << QStringList{"locked", "sleep", "locked", "unlocked"};
        QTest::newRow("locked while asleep")
            << QStringList{"sleep", "gnome on", "wake", "gnome off"} << QStringList{"sleep", "locked", "unlocked"};
        QTest::newRow("unlocked while asleep")
            << QStringList{"lock", "sleep", "unlock", "wake"} << QStringList{"locked", "sleep", "awaked"};
        QTest::newRow("another session's lock")
            << QStringList{"other session lock", "other session hint on", "sleep"} << QStringList{"sleep"};
        QTest::newRow("lock on another interface")
            << QStringList{"lock on the manager", "hint on another interface", "sleep"} << QStringList{"sleep"};
        QTest::newRow("sleep from an impostor") << QStringList{"impostor sleep", "lock"} << QStringList{"locked"};
        QTest::newRow("lock from impostors")
            << QStringList{"impostor saver on", "impostor gnome on", "impostor hint on", "sleep"}
            << QStringList{"sleep"};
    }
    void signalsBecomeStateCalls()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, reported);
        LinuxScreenState service(bus(kListener), bus(kListener), kSessionPath);
        QStringList methods;
        QStringList arguments;
        service.setMethodCallHandler([&](const QString &method, const QVariant &argument) {
            methods << method;
            arguments << argument.toString();
        });
        // The service's match rules are in place on the bus from here on.
        QVERIFY(roundTrip(bus(kListener)));
        playAll(events);
        QTRY_COMPARE_WITH_TIMEOUT(arguments, reported, kWait);
        QCOMPARE(methods, QStringList(reported.size(), QString::fromLatin1(screenstate::kStateChangeMethod)));
    }

    // Without a session object the screensaver alone tells lock and unlock.
    void withoutSessionOnlyTheScreensaverLocks()
    {
        LinuxScreenState service(bus(kListener), bus(kListener), QString());
        QStringList arguments;
        service.setMethodCallHandler(
            [&](const QString &, const QVariant &argument) { arguments << argument.toString(); });
        QVERIFY(roundTrip(bus(kListener)));
        playAll({QStringLiteral("lock"), QStringLiteral("hint on"), QStringLiteral("saver on"),
                 QStringLiteral("unlock"), QStringLiteral("hint off"), QStringLiteral("gnome off")});
        QTRY_COMPARE_WITH_TIMEOUT(arguments, (QStringList{QStringLiteral("locked"), QStringLiteral("unlocked")}),
                                  kWait);
        QCOMPARE(_session->reads.load(), 0);
    }

    // The hint is read once at start: a screen locked before the program listens counts as
    // locked from the first moment, and an unlocked one reports nothing.
    void readsTheLockHintAtStart_data()
    {
        QTest::addColumn<bool>("hint");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("locked at start") << true << QStringList{"hint off"} << QStringList{"locked", "unlocked"};
        QTest::newRow("unlocked at start") << false << QStringList{"hint on"} << QStringList{"locked"};
    }
    void readsTheLockHintAtStart()
    {
        QFETCH(bool, hint);
        QFETCH(QStringList, events);
        QFETCH(QStringList, reported);
        _session->hint = hint;
        LinuxScreenState service(bus(kListener), bus(kListener), kSessionPath);
        QCOMPARE(_session->reads.load(), 1);
        QStringList arguments;
        service.setMethodCallHandler(
            [&](const QString &, const QVariant &argument) { arguments << argument.toString(); });
        QVERIFY(roundTrip(bus(kListener)));
        playAll(events);
        QTRY_COMPARE_WITH_TIMEOUT(arguments, reported, kWait);
    }

    void findsOurSession_data()
    {
        QTest::addColumn<QByteArray>("sessionId"); // null: not set
        QTest::addColumn<bool>("pidInSession");
        QTest::addColumn<QString>("display"); // the user's graphical session; empty: no user object
        QTest::addColumn<QString>("path");
        QTest::newRow("by session id") << QByteArray(kSessionId.toLatin1()) << false << QString() << kSessionPath;
        QTest::newRow("by process") << QByteArray() << true << QString() << kSessionPath;
        QTest::newRow("outside the session: the user's graphical one")
            << QByteArray() << false << kSessionPath << kSessionPath;
        QTest::newRow("unknown session id: the user's graphical one")
            << QByteArray("c99") << false << kSessionPath << kSessionPath;
        QTest::newRow("unknown session id, no graphical session")
            << QByteArray("c99") << false << QStringLiteral("/") << QString();
        QTest::newRow("outside any session, no user object") << QByteArray() << false << QString() << QString();
    }
    void findsOurSession()
    {
        QFETCH(QByteArray, sessionId);
        QFETCH(bool, pidInSession);
        QFETCH(QString, display);
        QFETCH(QString, path);
        if (sessionId.isNull())
            qunsetenv("XDG_SESSION_ID");
        else
            qputenv("XDG_SESSION_ID", sessionId);
        _manager->pidInSession = pidInSession;
        _user->setDisplay(display);
        const auto restore = qScopeGuard([this] {
            _manager->pidInSession = true;
            _user->setDisplay(QString());
        });
        QCOMPARE(LinuxScreenState::findSessionPath(bus(kListener)), path);
    }

    void noLogindMeansNoSession_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("nobody holds the name") << true;
        QTest::newRow("no bus") << false;
    }
    void noLogindMeansNoSession()
    {
        QFETCH(bool, connected);
        qunsetenv("XDG_SESSION_ID");
        const QString logind = QString::fromLatin1(LinuxScreenState::kLogindService);
        if (connected) {
            // Only the name goes away while the manager object stays registered, so the lookup
            // fails for lack of an owner. Later tests need the name back, both for lookups and for
            // signals with a genuine sender.
            QVERIFY(bus(kLogind).unregisterService(logind));
            QCOMPARE(LinuxScreenState::findSessionPath(bus(kListener)), QString());
            QVERIFY(bus(kLogind).registerService(logind));
            // The same lookup finds the session again once logind is back.
            QCOMPARE(LinuxScreenState::findSessionPath(bus(kListener)), kSessionPath);
        } else {
            // The path lies in the private bus's own folder, where no socket of that name is
            // listening, so the connection attempt fails.
            const QString deadName = QStringLiteral("presentia-dead");
            QDBusConnection dead = QDBusConnection::connectToBus(
                QStringLiteral("unix:path=") + _bus.folder() + QStringLiteral("/nobody-listens"), deadName);
            QVERIFY(!dead.isConnected());
            QCOMPARE(LinuxScreenState::findSessionPath(dead), QString());
            // The service comes up all the same and simply hears nothing.
            LinuxScreenState service(dead, dead, QString());
            QDBusConnection::disconnectFromBus(deadName);
        }
    }

    // The whole road, for each way a desktop locks: the monitor stops capturing and reports
    // the user inactive; the unlock brings screen-on, the active status and the version
    // report back at once, and the screenshots after them.
    void lockOverDbusPausesTheMonitor_data()
    {
        QTest::addColumn<bool>("lockedAtStart");
        QTest::addColumn<QStringList>("lockEvents");
        QTest::addColumn<QStringList>("unlockEvents");
        QTest::newRow("loginctl lock-session") << false << QStringList{"lock"} << QStringList{"unlock"};
        QTest::newRow("GNOME: screensaver and hint")
            << false << QStringList{"gnome on", "hint on"} << QStringList{"gnome off", "hint off"};
        QTest::newRow("KDE: screensaver and hint")
            << false << QStringList{"saver on", "hint on"} << QStringList{"hint off", "saver off"};
        QTest::newRow("hint alone") << false << QStringList{"hint on"} << QStringList{"hint off"};
        QTest::newRow("locked before the sign-in") << true << QStringList() << QStringList{"hint off"};
    }
    void lockOverDbusPausesTheMonitor()
    {
        QFETCH(bool, lockedAtStart);
        QFETCH(QStringList, lockEvents);
        QFETCH(QStringList, unlockEvents);
        _session->hint = lockedAtStart;
        DesktopScreenState::setChannelFactoryForTesting(
            [] { return std::make_unique<LinuxScreenState>(bus(kListener), bus(kListener), kSessionPath); });
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(50, kNever, 50, kNever));
        Logs logs;
        rig.user().setUser(session());
        QVERIFY(roundTrip(bus(kListener)));
        if (!lockedAtStart)
            QTRY_VERIFY_WITH_TIMEOUT(capture->calls >= 1, kWait);
        // The sign-in reports the version once of its own.
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->count(QStringLiteral("/api/app/set-user-app-version")), 1, kWait);

        playAll(lockEvents);
        QTRY_COMPARE_WITH_TIMEOUT(name(rig.user().screenState), name(ScreenState::locked), kWait);
        QCOMPARE(logs.count(QStringLiteral("ScreenState.locked")), 1);
        const int captures = capture->calls;
        logs.clear();
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses(QStringLiteral("/api/app/screen-off")), QStringList{QStringLiteral("0")},
                                  kWait);
        QTRY_VERIFY_WITH_TIMEOUT(logs.countStarting(QStringLiteral("taking screenshot... ")) >= 3, kWait);
        const QStringList inactive(3, QStringLiteral("2"));
        QTRY_COMPARE_WITH_TIMEOUT(tail(rig.statuses(QStringLiteral("/api/app/get-active-status")), 3), inactive, kWait);
        QCOMPARE(capture->calls, captures);
        QCOMPARE(rig.peer->count(QStringLiteral("/api/app/screen-on")), 0);
        // No capture while locked, none locked at start either.
        QCOMPARE(rig.peer->count(QStringLiteral("/api/app/screenshot")), captures);
        QCOMPARE(logs.count(QStringLiteral("ScreenState.locked")), 0);

        playAll(unlockEvents);
        QTRY_COMPARE_WITH_TIMEOUT(name(rig.user().screenState), name(ScreenState::unlocked), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses(QStringLiteral("/api/app/screen-on")), QStringList{QStringLiteral("1")},
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->count(QStringLiteral("/api/app/set-user-app-version")), 2, kWait);
        const QStringList active(3, QStringLiteral("1"));
        QTRY_COMPARE_WITH_TIMEOUT(tail(rig.statuses(QStringLiteral("/api/app/get-active-status")), 3), active, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(capture->calls > captures, kWait);
        QCOMPARE(logs.count(QStringLiteral("ScreenState.unlocked")), 1);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The moc file is
// included because the Q_OBJECT classes are defined in this source file.
QTEST_GUILESS_MAIN(TestLinuxScreenState)
#include "tst_linux_screen_state.moc"
