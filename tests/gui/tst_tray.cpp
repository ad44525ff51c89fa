// The tray indicator as a desktop's tray sees it: a private session bus with a stand-in
// StatusNotifierWatcher, the program's item registering there, and its tooltip and icon read
// back over the bus while the monitor signs in, locks, unlocks and fails an upload; a tray
// that turns up after the program; and the notification server told once per sign-in that
// screenshots are taken.
#include "gui/recording_state_view.h"
#include "gui/tray_indicator.h"
#include "native/monitor_kit.h"
#include "support/private_bus.h"
#include "support/xvfb.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMutex>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait
const QString kWatcherConnection = QStringLiteral("tray-watcher");
const QString kReaderConnection = QStringLiteral("tray-reader");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// Set in the child run that has no tray on its desktop.
constexpr char kNoTrayVariable[] = "PRESENTIA_TRAY_TEST_NO_WATCHER";

PrivateBus *g_bus = nullptr;
} // namespace

// The desktop's side of the tray protocol, as far as an item relies on it: a host is
// there, and items register by their bus name.
class WatcherStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&_mutex);
        return _items;
    }
    // The sender of each registration, beside what it registered.
    QStringList senders() const
    {
        QMutexLocker lock(&_mutex);
        return _senders;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        QMutexLocker lock(&_mutex);
        _items << service;
        _senders << message().service();
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex _mutex;
    QStringList _items;
    QStringList _senders;
};

// The desktop's notification server: keeps what it was asked to show.
class NotificationsStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString app, icon, summary, body;
        QVariantMap hints;
    };
    QList<Notice> notices() const
    {
        QMutexLocker lock(&_mutex);
        return _notices;
    }
    void clear()
    {
        QMutexLocker lock(&_mutex);
        _notices.clear();
    }

public Q_SLOTS:
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        QMutexLocker lock(&_mutex);
        _notices.append({app, icon, summary, body, hints});
        return uint(_notices.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    mutable QMutex _mutex;
    QList<Notice> _notices;
};

class TestTray : public QObject {
    Q_OBJECT
    // Answers the item's calls while the main thread waits, as a desktop does from its own process.
    QThread _watcherThread;
    WatcherStandIn *_watcher = nullptr;
    NotificationsStandIn *_notifications = nullptr;
    FakeScreenState *_screen = nullptr;

    // A desktop's tray turns up on the bus: the watcher's name and object.
    bool startWatcher()
    {
        if (!QDBusConnection::connectToBus(g_bus->address(), kWatcherConnection).isConnected()
            || !QDBusConnection::connectToBus(g_bus->address(), kReaderConnection).isConnected())
            return false;
        QDBusConnection watcherBus(kWatcherConnection);
        _watcher = new WatcherStandIn;
        _watcher->moveToThread(&_watcherThread);
        _watcherThread.start();
        return watcherBus.registerObject(QStringLiteral("/StatusNotifierWatcher"), _watcher,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
               && watcherBus.registerService(kWatcherService);
    }

    // Every Notify the program sent before this has been handled by the server.
    bool notificationsSettled()
    {
        QDBusMessage ping = QDBusMessage::createMethodCall(QString::fromLatin1(TrayIndicator::kNotificationsService),
                                                           QString::fromLatin1(TrayIndicator::kNotificationsPath),
                                                           QString::fromLatin1(TrayIndicator::kNotificationsInterface),
                                                           QStringLiteral("GetCapabilities"));
        const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(ping, kWait);
        return QTest::qWaitFor([&] { return call.isFinished(); }, kWait) && !call.isError();
    }

    static bool childRun() { return qEnvironmentVariableIsSet(kNoTrayVariable); }

    // A property of the registered item, read over the bus without blocking the loop that serves it.
    QVariant itemProperty(const QString &name)
    {
        const QStringList items = _watcher->items();
        if (items.isEmpty())
            return {};
        QDBusMessage get = QDBusMessage::createMethodCall(items.constLast(), QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kItemInterface << name;
        const QDBusPendingCall call = QDBusConnection(kReaderConnection).asyncCall(get, kWait);
        if (!QTest::qWaitFor([&] { return call.isFinished(); }, kWait))
            return {};
        const QDBusMessage reply = call.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // The tooltip's title and text, as a tray host would show them.
    QString itemToolTip()
    {
        const QVariant value = itemProperty(QStringLiteral("ToolTip"));
        if (!value.canConvert<QDBusArgument>())
            return {};
        const QDBusArgument arg = value.value<QDBusArgument>();
        QString icon, title, text;
        arg.beginStructure();
        arg >> icon;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
        }
        arg.endArray();
        arg >> title >> text;
        arg.endStructure();
        return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
    }

    // The icon's pictures, as a tray host would draw them.
    QByteArray itemIcon()
    {
        const QVariant value = itemProperty(QStringLiteral("IconPixmap"));
        if (!value.canConvert<QDBusArgument>())
            return {};
        const QDBusArgument arg = value.value<QDBusArgument>();
        QByteArray all;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
            all += QByteArray::number(w) + 'x' + QByteArray::number(h) + ':' + data;
        }
        arg.endArray();
        return all;
    }

    bool waitForToolTip(const QString &part)
    {
        QString last;
        const bool seen = QTest::qWaitFor(
            [&] {
                last = itemToolTip();
                return last.contains(part);
            },
            kWait);
        if (!seen)
            qWarning().noquote() << "tooltip never said" << part << "; last:" << last;
        return seen;
    }

    static void runChild(const QString &function)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kNoTrayVariable), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {function});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }

    static QStringList menuLines(const QMenu *menu)
    {
        QStringList out;
        for (const QAction *a : menu->actions()) {
            if (!a->isSeparator() && a->isVisible())
                out << a->text();
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        if (childRun())
            return;
        QVERIFY(startWatcher());
        QDBusConnection watcherBus(kWatcherConnection);
        _notifications = new NotificationsStandIn;
        _notifications->moveToThread(&_watcherThread);
        QVERIFY(watcherBus.registerObject(QString::fromLatin1(TrayIndicator::kNotificationsPath), _notifications,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(watcherBus.registerService(QString::fromLatin1(TrayIndicator::kNotificationsService)));
    }
    void cleanupTestCase()
    {
        if (_watcher) {
            QDBusConnection(kWatcherConnection).unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            QDBusConnection(kWatcherConnection)
                .unregisterObject(QString::fromLatin1(TrayIndicator::kNotificationsPath));
            _watcherThread.quit();
            _watcherThread.wait();
            delete _watcher;
            _watcher = nullptr;
            delete _notifications;
            _notifications = nullptr;
        }
    }
    void init()
    {
        useFakeScreenState(_screen);
        if (_notifications)
            _notifications->clear();
    }
    void cleanup()
    {
        DesktopScreenState::resetForTesting();
        _screen = nullptr;
    }

    // The item registers under its own bus name and says, in its tooltip and its icon,
    // what is recorded: nothing while signed out, activity once signed in, a pause while the
    // screen is locked, and whether the last screenshot reached the service.
    void followsTheMonitorOverTheBus()
    {
        if (childRun())
            QSKIP("the child run has no tray");
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        QWidget window;
        TrayIndicator tray(*rig.container, &window);
        QVERIFY(tray.icon());
        QVERIFY(QTest::qWaitFor([&] { return !_watcher->items().isEmpty(); }, kWait));
        // Registered by the connection that owns the name it registered.
        const QString item = _watcher->items().constLast();
        QCOMPARE(QDBusConnection(kReaderConnection).interface()->serviceOwner(item).value(),
                 _watcher->senders().constLast());
        QVERIFY(!item.isEmpty());
        QVERIFY(waitForToolTip(QStringLiteral("Presentia: not recording")));
        const QByteArray offIcon = itemIcon();
        QVERIFY(!offIcon.isEmpty());

        rig.user().setUser(session());
        QVERIFY(waitForToolTip(QStringLiteral("Presentia: recording your activity")));
        QVERIFY(waitForToolTip(QStringLiteral("sent to the service")));
        QCOMPARE(rig.peer->count(QStringLiteral("/api/app/screenshot")), 1);
        const QByteArray recordingIcon = itemIcon();
        QVERIFY(recordingIcon != offIcon);

        // The menu a person opens from the tray, saved for a person to look at.
        const QStringList lines = menuLines(tray.menu());
        QVERIFY2(lines.contains(QStringLiteral("Signed in as Ann")), qPrintable(lines.join(" | ")));
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString &l) { return l.startsWith("Next screenshot at "); }),
                 qPrintable(lines.join(" | ")));
        const QString artifacts = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts");
        if (QDir().mkpath(artifacts)) {
            tray.menu()->popup(QPoint(40, 40));
            QVERIFY(QTest::qWaitForWindowExposed(tray.menu(), kWait));
            QVERIFY(tray.menu()->grab().save(artifacts + QStringLiteral("/tray-menu.png")));
            tray.menu()->hide();
        }

        _screen->send(QStringLiteral("locked"));
        QVERIFY(waitForToolTip(QStringLiteral("Presentia: recording paused")));
        const QByteArray pausedIcon = itemIcon();
        QVERIFY(pausedIcon != recordingIcon && pausedIcon != offIcon);

        _screen->send(QStringLiteral("unlocked"));
        QVERIFY(waitForToolTip(QStringLiteral("Presentia: recording your activity")));
        QCOMPARE(itemIcon(), recordingIcon);

        // The tracking service fails the next upload: the tooltip says the shot did not arrive.
        rig.peer->script("POST", QStringLiteral("/api/app/screenshot"), Scripted::json(500, Json{{"msg", "down"}}));
        rig.user().setUser(session());
        QVERIFY(waitForToolTip(QStringLiteral("not sent: the service could not be reached")));
        QCOMPARE(itemIcon(), recordingIcon);
        // The state is in the icon and the tooltip. The item stays Active: a host may tuck a
        // Passive item away, and the indicator is to stay in sight while the program runs;
        // NeedsAttention would flash for a failure the next screenshot mends.
        QCOMPARE(itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));

        rig.user().setState(std::nullopt);
        QVERIFY(waitForToolTip(QStringLiteral("Presentia: not recording")));
        QCOMPARE(itemIcon(), offIcon);
        QCOMPARE(itemProperty(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    }

    // The menu opens the window and reads out the state; it offers no way to stop the monitor.
    void menuOpensTheWindowAndNothingElse()
    {
        if (childRun())
            QSKIP("the child run has no tray");
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        QWidget window;
        window.resize(300, 200);
        TrayIndicator tray(*rig.container, &window);
        rig.user().setUser(session());
        QVERIFY(QTest::qWaitFor([&] { return tray.toolTip().contains(QStringLiteral("sent to the service")); }, kWait));

        QList<QAction *> enabled;
        for (QAction *a : tray.menu()->actions()) {
            if (!a->isSeparator() && a->isEnabled())
                enabled << a;
        }
        QCOMPARE(enabled, QList<QAction *>{tray.openAction()});

        window.showMinimized();
        QVERIFY(QTest::qWaitFor([&] { return window.isVisible(); }, kWait));
        tray.openAction()->trigger();
        QVERIFY(QTest::qWaitFor([&] { return window.isVisible() && !window.isMinimized(); }, kWait));
        QVERIFY(QTest::qWaitForWindowActive(&window, kWait));
    }

    // Once per sign-in, when the first screenshot is planned, the desktop is asked to say
    // that screenshots are taken and how often; a lock, an unlock or a refresh says nothing new.
    void noticeOncePerSignIn_data()
    {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<QString>("every");
        QTest::newRow("one minute") << 1.0 << QStringLiteral("every minute");
        QTest::newRow("2.5 rounds to 3") << 2.5 << QStringLiteral("every 3 minutes");
        QTest::newRow("ten minutes") << 10.0 << QStringLiteral("every 10 minutes");
    }
    void noticeOncePerSignIn()
    {
        if (childRun())
            QSKIP("the child run has no notification server");
        QFETCH(double, frequency);
        QFETCH(QString, every);
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        rig.peer->script("POST", QStringLiteral("/api/app/get-frequency"),
                         Scripted::json(200, Json{{"frequency", frequency}}));
        QWidget window;
        TrayIndicator tray(*rig.container, &window);
        QVERIFY(notificationsSettled());
        QCOMPARE(_notifications->notices().size(), 0);

        rig.user().setUser(session());
        QVERIFY(QTest::qWaitFor([&] { return _notifications->notices().size() >= 1; }, kWait));
        const NotificationsStandIn::Notice notice = _notifications->notices().constFirst();
        QCOMPARE(notice.app, QStringLiteral("Presentia"));
        QCOMPARE(notice.summary, QStringLiteral("Presentia takes screenshots"));
        QVERIFY2(notice.body.contains(QStringLiteral("takes a screenshot of your screen ") + every + QLatin1Char(' ')),
                 qPrintable(notice.body));
        QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("presentia"));

        _screen->send(QStringLiteral("locked"));
        _screen->send(QStringLiteral("unlocked"));
        QVERIFY(QTest::qWaitFor([&] { return tray.toolTip().contains(QStringLiteral("sent to the service")); }, kWait));
        QVERIFY(notificationsSettled());
        QCOMPARE(_notifications->notices().size(), 1);

        // Signed out and in again: a new sign-in, told again.
        rig.user().setState(std::nullopt);
        rig.user().setUser(session());
        QVERIFY(QTest::qWaitFor([&] { return _notifications->notices().size() >= 2; }, kWait));
        QVERIFY(notificationsSettled());
        QCOMPARE(_notifications->notices().size(), 2);
    }

    // A tray that starts after the program (a panel, a shell extension) gets the icon, and
    // the window's own recording state steps aside. Runs as a child process with no tray at
    // its start, since Qt decides about the tray once per process.
    void aTrayThatTurnsUpLaterIsUsed()
    {
        if (!childRun()) {
            runChild(QStringLiteral("aTrayThatTurnsUpLaterIsUsed"));
            return;
        }
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        QWidget window;
        RecordingStateView view(*rig.container, &window);
        window.show();
        TrayIndicator tray(*rig.container, &window);
        QCOMPARE(tray.icon(), nullptr);
        QVERIFY(view.isVisible());
        rig.user().setUser(session());
        QVERIFY(QTest::qWaitFor([&] { return tray.toolTip().contains(QStringLiteral("sent to the service")); }, kWait));

        QVERIFY(startWatcher());
        QVERIFY(QTest::qWaitFor([&] { return tray.icon() != nullptr; }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return !_watcher->items().isEmpty(); }, kWait));
        QVERIFY(waitForToolTip(QStringLiteral("Presentia: recording your activity")));
        QVERIFY(!view.isVisible());
        QVERIFY(TrayIndicator::iconShown().state());

        QDBusConnection(kWatcherConnection).unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        _watcherThread.quit();
        _watcherThread.wait();
        delete _watcher;
        _watcher = nullptr;
    }

    // On a desktop without a tray nothing breaks and one line says so. Runs as a child
    // process, since Qt decides about the tray once per process.
    void withoutATrayOneLineSaysSo()
    {
        if (!childRun()) {
            runChild(QStringLiteral("withoutATrayOneLineSaysSo"));
            return;
        }
        auto capture = std::make_shared<FakeCapture>();
        Rig rig(capture, periods(kNever, kNever, kNever, kNever));
        Logs logs;
        QWidget window;
        {
            TrayIndicator tray(*rig.container, &window);
            QCOMPARE(tray.icon(), nullptr);
            rig.user().setUser(session());
            QVERIFY(
                QTest::qWaitFor([&] { return tray.toolTip().contains(QStringLiteral("sent to the service")); }, kWait));
            QCOMPARE(tray.recording(), TrayIndicator::Recording::recording);
            // Nobody serves notifications on this bus: said once, nothing else breaks.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return logs.countStarting(QStringLiteral("No desktop notification about the screenshots:")) == 1;
                },
                kWait));
        }
        QCOMPARE(logs.countStarting(QStringLiteral("No system tray on this desktop")), 1);
        QCOMPARE(logs.countStarting(QStringLiteral("No desktop notification about the screenshots:")), 1);
    }
};

int main(int argc, char *argv[])
{
    XvfbDisplay xvfb;
    if (!xvfb.start(640, 480)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    xvfb.useForQt();
    // The generic desktop, whatever the machine runs.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    PrivateBus bus;
    g_bus = &bus;
    if (!bus.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QApplication app(argc, argv);
    TestTray test;
    const int result = QTest::qExec(&test, argc, argv);
    g_bus = nullptr;
    return result;
}

#include "tst_tray.moc"
