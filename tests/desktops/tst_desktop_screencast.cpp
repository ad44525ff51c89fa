// Screenshots through a screen cast: the client against a screen-cast portal on a private
// session bus and a real PipeWire daemon with its session manager, whose video stream (a
// picture of known colours, made here) stands for the shared screen. The portal asks the
// person only when no valid restore token comes with the session; what it is told and what it
// answers is recorded, so the token's round trip, the persist mode, the closed sessions and
// the one open question can be checked.
#include "native/linux/pipewire_frame.h"
#include "native/linux/screencast_portal.h"
#include "native/screencapture_channel.h"
#include "support/pipewire_session.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cstdio>

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait
constexpr int kWidth = 320;
constexpr int kHeight = 200;
const QRgb kLeft = qRgb(200, 40, 40);
const QRgb kRight = qRgb(40, 90, 220);
const QString kPortalConnection = QStringLiteral("screencast-portal");
const QString kClientConnection = QStringLiteral("screencast-client");

PipeWireSession *g_pipewire = nullptr;
QString g_busAddress;

QString artifactsFolder()
{
    const QString folder = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR") + QStringLiteral("/artifacts/desktops");
    return QDir().mkpath(folder) ? folder : QString();
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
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

// A video source of two known colours, left and right, fed by PipeWire's own thread.
class ColourStream {
public:
    ColourStream()
    {
        _loop = pw_thread_loop_new("colour-stream", nullptr);
        pw_thread_loop_lock(_loop);
        pw_thread_loop_start(_loop);
        _context = pw_context_new(pw_thread_loop_get_loop(_loop), nullptr, 0);
        _core = pw_context_connect_fd(_context, g_pipewire->connectSocket(), nullptr, 0);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = &ColourStream::paramChanged;
            e.process = &ColourStream::process;
            return e;
        }();
        _stream = pw_stream_new(_core, "presentia-test-screen",
                                pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        pw_stream_add_listener(_stream, &_hook, &events, this);
        spa_rectangle size{kWidth, kHeight};
        spa_fraction rate{30, 1};
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
        pw_stream_connect(_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        _timer = pw_loop_add_timer(pw_thread_loop_get_loop(_loop), &ColourStream::tick, this);
        timespec first{0, 1}, every{0, 33 * 1000 * 1000};
        pw_loop_update_timer(pw_thread_loop_get_loop(_loop), _timer, &first, &every, false);
        pw_thread_loop_unlock(_loop);
    }
    ~ColourStream()
    {
        pw_thread_loop_lock(_loop);
        pw_stream_destroy(_stream);
        pw_core_disconnect(_core);
        pw_thread_loop_unlock(_loop);
        pw_thread_loop_stop(_loop);
        pw_context_destroy(_context);
        pw_thread_loop_destroy(_loop);
    }

    // Its node, once the daemon has given it one.
    uint node()
    {
        pw_thread_loop_lock(_loop);
        const uint id = pw_stream_get_node_id(_stream);
        pw_thread_loop_unlock(_loop);
        return id;
    }
    int framesSent() const { return _frames; }

private:
    static void tick(void *data, uint64_t)
    {
        auto *self = static_cast<ColourStream *>(data);
        pw_stream_trigger_process(self->_stream);
    }
    static void paramChanged(void *data, uint32_t id, const spa_pod *param)
    {
        auto *self = static_cast<ColourStream *>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(kWidth * kHeight * 4), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kWidth * 4),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
        pw_stream_update_params(self->_stream, params, 1);
    }
    static void process(void *data)
    {
        auto *self = static_cast<ColourStream *>(data);
        pw_buffer *b = pw_stream_dequeue_buffer(self->_stream);
        if (!b)
            return;
        spa_data &d = b->buffer->datas[0];
        if (d.data && d.maxsize >= static_cast<uint32_t>(kWidth * kHeight * 4)) {
            auto *pixels = static_cast<uint32_t *>(d.data);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    pixels[y * kWidth + x] = (x < kWidth / 2 ? kLeft : kRight) | 0xff000000u;
            d.chunk->offset = 0;
            d.chunk->size = kWidth * kHeight * 4;
            d.chunk->stride = kWidth * 4;
            ++self->_frames;
        }
        pw_stream_queue_buffer(self->_stream, b);
    }

    pw_thread_loop *_loop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    pw_stream *_stream = nullptr;
    spa_source *_timer = nullptr;
    spa_hook _hook{};
    std::atomic<int> _frames{0};
};

// The sessions the portal made: Close on any of them is recorded.
class SessionObjects : public QDBusVirtualObject {
public:
    QStringList closed;
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QStringLiteral("Close"))
            return false;
        closed << message.path();
        connection.send(message.createReply());
        return true;
    }
};

// The screen-cast portal as a desktop serves it, with the person's answer in the test's hands.
class PortalStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)
public:
    enum class Answer { allow, refuse, never, cannotCast };
    Answer answer = Answer::allow;
    // How long the person takes, when asked.
    int answerAfterMs = 0;
    uint node = 0;

    int questions = 0;
    QStringList sessions;
    QList<QVariantMap> selections;
    QStringList tokensIssued;
    QString pendingRequest;
    QString pendingSession;
    int remotesOpened = 0;

    uint version() const { return 4; }
    uint sourceTypes() const { return 3; }

    // The person answers the question still open.
    void answerNow(uint code)
    {
        const QString request = std::exchange(pendingRequest, QString());
        respond(request, code, code == 0 ? started(pendingSession) : QVariantMap());
    }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                    .arg(senderPart(),
                                         options.value(QStringLiteral("session_handle_token")).toString());
        sessions << session;
        return later(options, 0, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options)
    {
        selections << options;
        return later(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &, const QVariantMap &options)
    {
        const QString restore = selections.isEmpty()
                                    ? QString()
                                    : selections.constLast().value(QStringLiteral("restore_token")).toString();
        // A token is good once: the last one handed out.
        if (!restore.isEmpty() && !tokensIssued.isEmpty() && restore == tokensIssued.constLast())
            return later(options, 0, started(session.path()));
        ++questions;
        const QString request = requestPath(options);
        if (answer == Answer::never) {
            pendingRequest = request;
            pendingSession = session.path();
            return QDBusObjectPath(request);
        }
        const uint code = answer == Answer::allow ? 0 : answer == Answer::refuse ? 1 : 2;
        const QVariantMap results = code == 0 ? started(session.path()) : QVariantMap();
        QTimer::singleShot(answerAfterMs, this, [this, request, code, results] { respond(request, code, results); });
        return QDBusObjectPath(request);
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &)
    {
        ++remotesOpened;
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
    QVariantMap started(const QString &)
    {
        const QString token = QStringLiteral("token-%1").arg(tokensIssued.size() + 1);
        tokensIssued << token;
        return {{QStringLiteral("streams"), QVariant::fromValue(QList<CastStream>{{node, {}}})},
                {QStringLiteral("restore_token"), token}};
    }
    // The answer goes out after the call's reply, as a portal's does.
    QDBusObjectPath later(const QVariantMap &options, uint code, const QVariantMap &results)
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
};

class TestDesktopScreenCast : public QObject {
    Q_OBJECT
    std::unique_ptr<ColourStream> _stream;
    PortalStandIn *_portal = nullptr;
    SessionObjects _sessions;
    QTemporaryDir _folder;
    QString _kept;

    ScreenCastPortal::TokenKeeper keeper()
    {
        return {[this] { return _kept; }, [this](const QString &t) { _kept = t; }};
    }
    static ScreenCastPortal::Timing quick()
    {
        ScreenCastPortal::Timing t;
        t.stepWait = std::chrono::milliseconds(1500);
        t.askedAfter = std::chrono::milliseconds(200);
        t.frameWait = std::chrono::seconds(10);
        return t;
    }
    ScreenCastPortal::Result shoot(const std::shared_ptr<ScreenCastPortal> &client)
    {
        std::optional<ScreenCastPortal::Result> result;
        auto task = [](std::shared_ptr<ScreenCastPortal> c, QString folder,
                       std::optional<ScreenCastPortal::Result> &out) -> QCoro::Task<void> {
            out = co_await ScreenCastPortal::capture(std::move(c), std::move(folder));
        }(client, _folder.path(), result);
        // The stand-in portal answers on this same loop.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, kWait))
            return {};
        return *result;
    }
    bool allSessionsClosed()
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString &s : _portal->sessions)
                    if (!_sessions.closed.contains(s))
                        return false;
                return true;
            },
            kWait);
    }
    void checkPicture(const QString &path, const QString &savedAs)
    {
        const QImage picture(path);
        QVERIFY2(!picture.isNull(), qPrintable(path));
        const QString saved = QDir(artifactsFolder()).filePath(savedAs);
        QFile::remove(saved);
        QFile::copy(path, saved);
        QCOMPARE(picture.size(), QSize(kWidth, kHeight));
        const QRgb left = picture.pixel(kWidth / 4, kHeight / 2);
        const QRgb right = picture.pixel(kWidth * 3 / 4, kHeight / 2);
        QVERIFY2(near(left, kLeft, 12), qPrintable(QColor(left).name()));
        QVERIFY2(near(right, kRight, 12), qPrintable(QColor(right).name()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_pipewire)
            QSKIP("pipewire or wireplumber is not installed (scripts/install-deps.sh installs them)");
        qDBusRegisterMetaType<CastStream>();
        qDBusRegisterMetaType<QList<CastStream>>();
        QVERIFY(QDBusConnection::connectToBus(g_busAddress, kPortalConnection).isConnected());
        QVERIFY(QDBusConnection::connectToBus(g_busAddress, kClientConnection).isConnected());
        _portal = new PortalStandIn;
        QDBusConnection bus(kPortalConnection);
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), _portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop/session"), &_sessions,
                                          QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QString::fromLatin1(ScreenCastPortal::kService)));
        _stream = std::make_unique<ColourStream>();
        QVERIFY(QTest::qWaitFor([&] { return _stream->node() != SPA_ID_INVALID; }, kWait));
        _portal->node = _stream->node();
    }
    void cleanupTestCase()
    {
        _stream.reset();
        if (_portal) {
            QDBusConnection(kPortalConnection).unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            delete _portal;
        }
        for (const QString &c : {kPortalConnection, kClientConnection})
            QDBusConnection::disconnectFromBus(c);
    }
    void init()
    {
        _kept.clear();
        _portal->answer = PortalStandIn::Answer::allow;
        _portal->answerAfterMs = 0;
        _portal->questions = 0;
        _portal->selections.clear();
        _portal->tokensIssued.clear();
        _portal->remotesOpened = 0;
        screenshotPermissionAsked().setState(false);
    }
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            for (const char *log : {"/pipewire.log", "/wireplumber.log"}) {
                QFile f(g_pipewire->runtimeDir() + QLatin1String(log));
                if (f.open(QIODevice::ReadOnly))
                    std::fprintf(stderr, "%s:\n%s\n", log, f.readAll().right(4000).constData());
            }
        }
    }

    // The person is asked once, the window is told while they are, and every later shot
    // brings the last token back and keeps the new one, without a question.
    void oneQuestionThenShotsWithTheToken()
    {
        auto client = std::make_shared<ScreenCastPortal>(QDBusConnection(kClientConnection), keeper(), quick());
        std::vector<bool> asked;
        const auto listener = screenshotPermissionAsked().addListener([&](bool a) { asked.push_back(a); });
        _portal->answerAfterMs = 600;
        const ScreenCastPortal::Result first = shoot(client);
        screenshotPermissionAsked().removeListener(listener);
        QCOMPARE(int(first.outcome), int(ScreenCastPortal::Outcome::shot));
        QCOMPARE(first.paths.size(), 1);
        checkPicture(first.paths.constFirst(), QStringLiteral("screencast-first.jpg"));
        QCOMPARE(_portal->questions, 1);
        QCOMPARE(asked, (std::vector<bool>{true, false}));
        QCOMPARE(_kept, QStringLiteral("token-1"));
        const QVariantMap firstSelection = _portal->selections.constFirst();
        QCOMPARE(firstSelection.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        QCOMPARE(firstSelection.value(QStringLiteral("types")).toUInt(), 1u);
        QVERIFY(!firstSelection.contains(QStringLiteral("restore_token")));

        for (int shot = 2; shot <= 3; ++shot) {
            const ScreenCastPortal::Result next = shoot(client);
            QCOMPARE(int(next.outcome), int(ScreenCastPortal::Outcome::shot));
            checkPicture(next.paths.constFirst(), QStringLiteral("screencast-%1.jpg").arg(shot));
            QCOMPARE(_portal->selections.constLast().value(QStringLiteral("restore_token")).toString(),
                     QStringLiteral("token-%1").arg(shot - 1));
            QCOMPARE(_kept, QStringLiteral("token-%1").arg(shot));
        }
        QCOMPARE(_portal->questions, 1);
        QCOMPARE(screenshotPermissionAsked().state(), false);
        QCOMPARE(_portal->remotesOpened, 3);
        QVERIFY(allSessionsClosed());
    }

    // Nobody answers: the shot ends, the question stays open and is not asked again; a late
    // Allow still keeps its token, and the next shot needs no question.
    void aMissedQuestionIsNotAskedAgain()
    {
        auto client = std::make_shared<ScreenCastPortal>(QDBusConnection(kClientConnection), keeper(), quick());
        _portal->answer = PortalStandIn::Answer::never;
        QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::waiting));
        QVERIFY(screenshotPermissionAsked().state());
        QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::waiting));
        QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::waiting));
        QCOMPARE(_portal->questions, 1);
        QVERIFY(client->questionOpen());

        _portal->answerNow(0);
        QTRY_COMPARE_WITH_TIMEOUT(_kept, QStringLiteral("token-1"), kWait);
        QVERIFY(!screenshotPermissionAsked().state());
        QVERIFY(allSessionsClosed());
        const ScreenCastPortal::Result next = shoot(client);
        QCOMPARE(int(next.outcome), int(ScreenCastPortal::Outcome::shot));
        checkPicture(next.paths.constFirst(), QStringLiteral("screencast-after-late-answer.jpg"));
        QCOMPARE(_portal->questions, 1);
    }

    // A no, at once or after the shot gave up waiting, is not asked again in the run.
    void aRefusalIsNotAskedAgain_data()
    {
        QTest::addColumn<bool>("late");
        QTest::newRow("at once") << false;
        QTest::newRow("after the shot ended") << true;
    }
    void aRefusalIsNotAskedAgain()
    {
        QFETCH(bool, late);
        auto client = std::make_shared<ScreenCastPortal>(QDBusConnection(kClientConnection), keeper(), quick());
        _portal->answer = late ? PortalStandIn::Answer::never : PortalStandIn::Answer::refuse;
        const ScreenCastPortal::Result first = shoot(client);
        if (late) {
            QCOMPARE(int(first.outcome), int(ScreenCastPortal::Outcome::waiting));
            _portal->answerNow(1);
            QTRY_VERIFY_WITH_TIMEOUT(!client->questionOpen(), kWait);
        } else
            QCOMPARE(int(first.outcome), int(ScreenCastPortal::Outcome::refused));
        _portal->answer = PortalStandIn::Answer::allow;
        QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::refused));
        QCOMPARE(_portal->questions, 1);
        QVERIFY(_kept.isEmpty());
        QVERIFY(!screenshotPermissionAsked().state());
        QVERIFY(allSessionsClosed());
    }

    // A desktop that ends the session at once, asking nobody (a wlroots desktop without a GPU),
    // sends the caller another way for the rest of the run: no session is tried again.
    void aDesktopThatCannotCastSendsTheCallerElsewhere()
    {
        auto client = std::make_shared<ScreenCastPortal>(QDBusConnection(kClientConnection), keeper(), quick());
        _portal->answer = PortalStandIn::Answer::cannotCast;
        const int sessions = int(_portal->sessions.size());
        QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::unavailable));
        QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::unavailable));
        QCOMPARE(int(_portal->sessions.size()), sessions + 1);
        QVERIFY(!screenshotPermissionAsked().state());
        QVERIFY(allSessionsClosed());
    }

    // A portal without a usable screen cast sends the caller another way, and asks nothing.
    void withoutAScreenCastPortalTheCallerIsSentElsewhere()
    {
        // Nobody serves the portal on this bus.
        PrivateBus empty;
        QVERIFY(empty.start());
        const QString name = QStringLiteral("screencast-empty");
        QVERIFY(QDBusConnection::connectToBus(empty.address(), name).isConnected());
        {
            auto client = std::make_shared<ScreenCastPortal>(QDBusConnection(name), keeper(), quick());
            QCOMPARE(int(shoot(client).outcome), int(ScreenCastPortal::Outcome::unavailable));
            QVERIFY(client->unavailable());
        }
        QDBusConnection::disconnectFromBus(name);
    }

    // The frame reader alone: the stream's picture, and nothing from a node that is not there.
    void theFrameReaderReadsTheStream()
    {
        std::optional<QImage> image;
        auto grab = [](int fd, uint node, std::optional<QImage> &out) -> QCoro::Task<void> {
            out = co_await PipeWireFrame::grab(fd, node, std::chrono::seconds(10));
        };
        grab(g_pipewire->connectSocket(), _stream->node(), image);
        QVERIFY(QTest::qWaitFor([&] { return image.has_value(); }, kWait));
        QCOMPARE(image->size(), QSize(kWidth, kHeight));
        QCOMPARE(image->pixel(10, 10), kLeft);
        QCOMPARE(image->pixel(kWidth - 10, kHeight - 10), kRight);

        image.reset();
        grab(g_pipewire->connectSocket(), 999999, image);
        QVERIFY(QTest::qWaitFor([&] { return image.has_value(); }, kWait));
        QVERIFY(image->isNull());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    pw_init(nullptr, nullptr);
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    g_busAddress = bus.address();
    PipeWireSession pipewire;
    if (PipeWireSession::installed()) {
        if (!pipewire.start(bus.address())) {
            std::fprintf(stderr, "cannot start pipewire\n");
            return 1;
        }
        g_pipewire = &pipewire;
    }
    TestDesktopScreenCast test;
    const int result = QTest::qExec(&test, argc, argv);
    g_pipewire = nullptr;
    return result;
}

#include "tst_desktop_screencast.moc"
