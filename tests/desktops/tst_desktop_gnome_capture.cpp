// GNOME's screen through a screen cast: a headless gnome-shell with PipeWire and its session
// manager, a full-screen window of known colours on it, and the program's own capture under
// Wayland. The portal in front of the shell is a stand-in that does what GNOME's portal does
// once the person has pressed Share: it records the monitor through mutter's own screen cast
// and hands out its PipeWire node. Its dialog is the one part played here: without a restore
// token it asks, and the test answers as the person would, once the window says what is asked.
// Every later shot brings the last token back and is taken without a question.
#include "gui/recording_state_view.h"
#include "native/linux/screencast_portal.h"
#include "native/monitor_kit.h"
#include "support/pipewire_session.h"
#include "support/private_bus.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDir>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000;       // a loaded machine may be slow; the condition ends the wait
constexpr int kShellStart = 20000; // a start that hangs is given up after this, and tried once more
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
const QColor kTop(30, 158, 90);
const QColor kBottom(226, 120, 20);
const QString kMutterScreenCast = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString kPortalConnection = QStringLiteral("gnome-portal-stand-in");

PipeWireSession *g_pipewire = nullptr;
QString g_sessionBus;
bool g_installed = false;
bool g_started = false;

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts/desktops");
    return QDir().mkpath(folder) ? folder : QString();
}

bool near(QRgb a, const QColor &b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A headless gnome-shell on the given buses, with PipeWire in its runtime folder.
class GnomeShell {
public:
    QTemporaryDir home;
    QProcess shell;

    ~GnomeShell() { stop(); }

    bool start(const QString &sessionBus, const QString &systemBus)
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        shell.setProcessEnvironment(env);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.setStandardOutputFile(log());
        shell.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        const QString name = QStringLiteral("gnome-capture-watch");
        QDBusConnection watch = QDBusConnection::connectToBus(sessionBus, name);
        // Up once its interface answers: a shell that hangs at start may have taken its names
        // and still answer nothing.
        auto up = [&] {
            if (!watch.interface()->isServiceRegistered(kMutterScreenCast).value())
                return false;
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
            return watch.call(get, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
        };
        bool ok = false;
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            shell.start(QStringLiteral("gnome-shell"),
                        {QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"),
                         QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), QStringLiteral("--no-x11"),
                         QStringLiteral("--wayland-display"), display()});
            ok = shell.waitForStarted(kShellStart)
                 && QTest::qWaitFor([&] { return up() || shell.state() != QProcess::Running; }, kShellStart) && up()
                 && QFileInfo::exists(home.filePath(display()));
            if (!ok) {
                QFile said(log());
                if (said.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "gnome-shell did not come up; it said:\n%s\n",
                                 said.readAll().right(6000).constData());
                stop();
            }
        }
        QDBusConnection::disconnectFromBus(name);
        return ok;
    }
    void stop()
    {
        if (shell.state() == QProcess::NotRunning)
            return;
        shell.terminate();
        if (!shell.waitForFinished(kWait))
            shell.kill();
        shell.waitForFinished();
    }
    QString display() const { return QStringLiteral("presentia-gnome-capture"); }
    QString log() const { return home.filePath(QStringLiteral("shell.log")); }
};
GnomeShell *g_shell = nullptr;
} // namespace

// One entry of Start's "streams": the node and its properties.
struct CastStream {
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(CastStream)
QDBusArgument &operator<<(QDBusArgument &a, const CastStream &s)
{
    a.beginStructure();
    a << s.node << s.properties;
    a.endStructure();
    return a;
}
const QDBusArgument &operator>>(const QDBusArgument &a, CastStream &s)
{
    a.beginStructure();
    a >> s.node >> s.properties;
    a.endStructure();
    return a;
}

// Close on a portal session stops the shell's recording behind it.
class PortalSessions : public QDBusVirtualObject {
public:
    QMap<QString, QString> mutterSession; // portal session -> mutter session
    QStringList closed;
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QStringLiteral("Close"))
            return false;
        closed << message.path();
        const QString mutter = mutterSession.take(message.path());
        if (!mutter.isEmpty())
            connection.asyncCall(QDBusMessage::createMethodCall(kMutterScreenCast, mutter,
                                                                QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
                                                                QStringLiteral("Stop")));
        connection.send(message.createReply());
        return true;
    }
};

// Receives the stream's node from the shell.
class NodeListener : public QObject {
    Q_OBJECT
public:
    std::optional<uint> node;
Q_SIGNALS:
    void added();
public Q_SLOTS:
    void onAdded(uint id)
    {
        node = id;
        Q_EMIT added();
    }
};

class GnomePortalStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)
public:
    PortalSessions sessions;
    int questions = 0;
    QStringList tokensIssued;
    QList<QVariantMap> selections;
    // The question the person has not answered yet.
    QString openRequest;
    QString openSession;

    uint version() const { return 4; }
    uint sourceTypes() const { return 1; }

    void personAnswersAllow() { record(std::exchange(openRequest, QString()), std::exchange(openSession, QString())); }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                    .arg(senderPart(),
                                         options.value(QStringLiteral("session_handle_token")).toString());
        return answerLater(options, 0, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options)
    {
        selections << options;
        return answerLater(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &, const QVariantMap &options)
    {
        const QString request = requestPath(options);
        const QString restore = selections.constLast().value(QStringLiteral("restore_token")).toString();
        if (!restore.isEmpty() && !tokensIssued.isEmpty() && restore == tokensIssued.constLast()) {
            QTimer::singleShot(0, this, [this, request, s = session.path()] { record(request, s); });
            return QDBusObjectPath(request);
        }
        ++questions;
        openRequest = request;
        openSession = session.path();
        return QDBusObjectPath(request);
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &)
    {
        const int fd = g_pipewire->connectSocket();
        QDBusUnixFileDescriptor given(fd);
        ::close(fd);
        return given;
    }

private:
    QString senderPart() const { return message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')); }
    QString requestPath(const QVariantMap &options) const
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(senderPart(), options.value(QStringLiteral("handle_token")).toString());
    }
    QDBusObjectPath answerLater(const QVariantMap &options, uint code, const QVariantMap &results)
    {
        const QString request = requestPath(options);
        QTimer::singleShot(0, this, [this, request, code, results] { respond(request, code, results); });
        return QDBusObjectPath(request);
    }
    void respond(const QString &request, uint code, const QVariantMap &results)
    {
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        QDBusConnection(kPortalConnection).send(response);
    }
    // What GNOME's portal does after Share: mutter records the monitor; its node goes back.
    void record(const QString &request, const QString &portalSession)
    {
        [](GnomePortalStandIn *self, QString request, QString portalSession) -> QCoro::Task<void> {
            QDBusConnection bus(kPortalConnection);
            QDBusMessage create = QDBusMessage::createMethodCall(kMutterScreenCast,
                                                                 QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                                                 kMutterScreenCast, QStringLiteral("CreateSession"));
            create << QVariantMap();
            const QDBusMessage created = co_await bus.asyncCall(create, kWait);
            const QString mutter = created.arguments().value(0).value<QDBusObjectPath>().path();
            QDBusMessage monitor = QDBusMessage::createMethodCall(kMutterScreenCast, mutter,
                                                                  QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
                                                                  QStringLiteral("RecordMonitor"));
            monitor << QString() << QVariantMap{{QStringLiteral("cursor-mode"), 0u}};
            const QDBusMessage recorded = co_await bus.asyncCall(monitor, kWait);
            const QString stream = recorded.arguments().value(0).value<QDBusObjectPath>().path();
            NodeListener listener;
            bus.connect(kMutterScreenCast, stream, QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
                        QStringLiteral("PipeWireStreamAdded"), &listener, SLOT(onAdded(uint)));
            QDBusMessage start = QDBusMessage::createMethodCall(kMutterScreenCast, mutter,
                                                                QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
                                                                QStringLiteral("Start"));
            const QDBusMessage startReply = co_await bus.asyncCall(start, kWait);
            if (!listener.node)
                co_await qCoro(&listener, &NodeListener::added, std::chrono::milliseconds(kWait));
            bus.disconnect(kMutterScreenCast, stream, QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
                           QStringLiteral("PipeWireStreamAdded"), &listener, SLOT(onAdded(uint)));
            if (mutter.isEmpty() || stream.isEmpty() || startReply.type() != QDBusMessage::ReplyMessage
                || !listener.node) {
                std::fprintf(stderr, "mutter did not record: %s %s %s\n", qPrintable(created.errorMessage()),
                             qPrintable(recorded.errorMessage()), qPrintable(startReply.errorMessage()));
                self->respond(request, 2, {});
                co_return;
            }
            self->sessions.mutterSession.insert(portalSession, mutter);
            const QString token = QStringLiteral("gnome-token-%1").arg(self->tokensIssued.size() + 1);
            self->tokensIssued << token;
            self->respond(request, 0,
                          {{QStringLiteral("streams"), QVariant::fromValue(QList<CastStream>{{*listener.node, {}}})},
                           {QStringLiteral("restore_token"), token}});
        }(this, request, portalSession);
    }
};

// Two bands of known colours over the whole screen.
class ColourWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), height() / 2), kTop);
        p.fillRect(QRect(0, height() / 2, width(), height() - height() / 2), kBottom);
    }
};

class TestDesktopGnomeCapture : public QObject {
    Q_OBJECT
    GnomePortalStandIn *_portal = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_installed)
            QSKIP("gnome-shell, pipewire or wireplumber is not installed (scripts/install-deps.sh installs them)");
        QVERIFY2(g_started, "headless gnome-shell with PipeWire did not start");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
        qDBusRegisterMetaType<CastStream>();
        qDBusRegisterMetaType<QList<CastStream>>();
        QDBusConnection bus = QDBusConnection::connectToBus(g_sessionBus, kPortalConnection);
        QVERIFY(bus.isConnected());
        _portal = new GnomePortalStandIn;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), _portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop/session"), &_portal->sessions,
                                          QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QString::fromLatin1(ScreenCastPortal::kService)));
    }
    void cleanupTestCase()
    {
        if (_portal) {
            QDBusConnection bus(kPortalConnection);
            bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop/session"));
            delete _portal;
        }
        QDBusConnection::disconnectFromBus(kPortalConnection);
    }
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            QFile log(g_shell->log());
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "gnome-shell said:\n%s\n", log.readAll().right(6000).constData());
        }
    }

    // The monitor's own cycle with the program's capture: one question, answered once the
    // window says it is asked; then every shot uploads what the shell shows, with no question.
    void shotsShowTheScreenAfterOneQuestion()
    {
        ColourWindow window;
        window.showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kWait));
        // The shell starts in its overview, shown once its start-up animation ends (which may be
        // after the window came); the window fills the screen once the overview is left.
        auto leaveOverview = [] {
            QDBusConnection bus(kPortalConnection);
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
            const QDBusMessage active = bus.call(get, QDBus::Block, kWait);
            if (active.type() != QDBusMessage::ReplyMessage
                || !active.arguments().value(0).value<QDBusVariant>().variant().toBool())
                return;
            QDBusMessage set = QDBusMessage::createMethodCall(
                QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            set << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
                << QVariant::fromValue(QDBusVariant(false));
            bus.call(set, QDBus::Block, kWait);
        };

        Rig rig(std::shared_ptr<ScreenCaptureChannel>(makePlatformScreenCaptureChannel()),
                periods(400, kNever, kNever, kNever));
        // Read, not shown: on screen it would stand over the colours.
        QWidget holder;
        RecordingStateView view(*rig.container, &holder);
        rig.user().setUser(session());
        // The person answers once the window says what is asked and why.
        QTRY_COMPARE_WITH_TIMEOUT(view.permissionText(), RecordingStateView::permissionRequestText(), kWait);
        QCOMPARE(_portal->questions, 1);
        QCOMPARE(rig.peer->count(QStringLiteral("/api/app/screenshot")), 0);
        _portal->personAnswersAllow();
        QTRY_COMPARE_WITH_TIMEOUT(view.permissionText(), QString(), kWait);
        // The first shots may still catch the overview on its way out; from the first that shows
        // the window, every one does.
        auto showsTheWindow = [](const QImage &shown) {
            if (shown.size() != QSize(kWidth, kHeight))
                return false;
            for (const QPoint &at : {QPoint(kWidth / 2, kHeight / 4), QPoint(40, 40), QPoint(kWidth - 40, kHeight / 3)})
                if (!near(shown.pixel(at), kTop, 16))
                    return false;
            for (const QPoint &at : {QPoint(kWidth / 2, kHeight * 3 / 4), QPoint(kWidth - 40, kHeight - 40)})
                if (!near(shown.pixel(at), kBottom, 16))
                    return false;
            return true;
        };
        auto upload = [&](int i) {
            const QList<RecordedPart> files = rig.peer->requestsTo(QStringLiteral("/api/app/screenshot")).at(i).files();
            return files.size() == 1 ? files.constFirst().value : QByteArray();
        };
        auto save = [](const QByteArray &jpeg, const QString &name) {
            const QString saved = QDir(artifactsFolder()).filePath(name);
            QFile::remove(saved);
            QFile out(saved);
            return out.open(QIODevice::WriteOnly) && out.write(jpeg) == jpeg.size();
        };
        int first = -1;
        const bool shown = QTest::qWaitFor(
            [&] {
                leaveOverview();
                const int count = rig.peer->count(QStringLiteral("/api/app/screenshot"));
                for (int i = first + 1; i < count && first < 0; ++i)
                    if (showsTheWindow(QImage::fromData(upload(i))))
                        first = i;
                return first >= 0 && count >= first + 3;
            },
            kWait);
        const int uploads = rig.peer->count(QStringLiteral("/api/app/screenshot"));
        if (!shown && uploads > 0)
            save(upload(uploads - 1), QStringLiteral("gnome-screencast-last.jpg"));
        QVERIFY2(shown, qPrintable(QStringLiteral("%1 uploads, none or too few show the window").arg(uploads)));
        QVERIFY(save(upload(0), QStringLiteral("gnome-screencast-first.jpg")));
        for (int i = first; i < first + 3; ++i) {
            QVERIFY(save(upload(i), QStringLiteral("gnome-screencast-%1.jpg").arg(i - first + 1)));
            QVERIFY2(showsTheWindow(QImage::fromData(upload(i))), qPrintable(QStringLiteral("shot %1").arg(i + 1)));
        }
        QCOMPARE(_portal->questions, 1);
        // Each shot brought the token of the one before and kept the new one, sealed in the store.
        for (int i = 1; i < _portal->selections.size(); ++i)
            QCOMPARE(_portal->selections.at(i).value(QStringLiteral("restore_token")).toString(),
                     QStringLiteral("gnome-token-%1").arg(i));
        QCOMPARE(QString::fromStdString(storageService().get(ScreenCastPortal::kTokenKey).get<std::string>()),
                 _portal->tokensIssued.constLast());
        QFile storeFile(static_cast<HiveService &>(storageService()).filePath());
        QVERIFY(storeFile.open(QIODevice::ReadOnly));
        QVERIFY(!storeFile.readAll().contains(_portal->tokensIssued.constLast().toUtf8()));
        QTRY_VERIFY_WITH_TIMEOUT(_portal->sessions.mutterSession.size() <= 1, kWait);
    }
};

int main(int argc, char *argv[])
{
    g_installed = !QStandardPaths::findExecutable(QStringLiteral("gnome-shell")).isEmpty()
                  && PipeWireSession::installed();
    PrivateBus sessionBus, systemBus;
    if (!sessionBus.start() || !systemBus.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    g_sessionBus = sessionBus.address();
    GnomeShell shell;
    PipeWireSession pipewire;
    g_shell = &shell;
    if (g_installed) {
        // PipeWire first, in the shell's runtime folder: the shell's screen cast joins it there.
        g_started = pipewire.start(sessionBus.address(), shell.home.path())
                    && shell.start(sessionBus.address(), systemBus.address());
        g_pipewire = &pipewire;
    }
    if (g_started) {
        qputenv("XDG_RUNTIME_DIR", shell.home.path().toUtf8());
        qputenv("WAYLAND_DISPLAY", shell.display().toUtf8());
        qputenv("QT_QPA_PLATFORM", "wayland");
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
        qunsetenv("DISPLAY");
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().toUtf8());
    int result = 0;
    {
        QApplication app(argc, argv);
        TestDesktopGnomeCapture test;
        result = QTest::qExec(&test, argc, argv);
    }
    g_pipewire = nullptr;
    g_shell = nullptr;
    return result;
}

#include "tst_desktop_gnome_capture.moc"
