#include "native/linux/screencast_portal.h"
#include "StorageService/storage_service.h"
#include "Support/logging.h"
#include "native/linux/linux_screen_capture.h"
#include "native/linux/pipewire_frame.h"
#include "native/screencapture_channel.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace {
QString latin(const char *text) { return QString::fromLatin1(text); }

// A path or a text: portals answer session handles either way.
QString pathText(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// The node of the first stream Start answered with.
std::optional<uint> firstNode(const QVariantMap &results)
{
    const QVariant streams = results.value(QStringLiteral("streams"));
    if (streams.userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    std::optional<uint> node;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        if (!node)
            node = id;
    }
    argument.endArray();
    return node;
}
} // namespace

ScreenCastPortal::TokenKeeper ScreenCastPortal::storeKeeper()
{
    return TokenKeeper{[] {
                           if (!hasStorageService())
                               return QString();
                           const Json value = storageService().get(kTokenKey);
                           return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
                       },
                       [](const QString &token) {
                           if (hasStorageService())
                               storageService().set(kTokenKey, Json(token.toStdString()));
                       }};
}

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, TokenKeeper keeper)
    : ScreenCastPortal(std::move(bus), std::move(keeper), Timing{})
{}

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, TokenKeeper keeper, Timing timing)
    : _bus(std::move(bus)), _keeper(std::move(keeper)), _timing(timing)
{
    _askedTimer.setSingleShot(true);
    connect(&_askedTimer, &QTimer::timeout, this, [] { screenshotPermissionAsked().setState(true); });
}

ScreenCastPortal::~ScreenCastPortal()
{
    for (const QString &path : QStringList(_listening))
        stopListening(path);
    if (_pendingStart) {
        closeSession(_pendingStart->session);
        screenshotPermissionAsked().setState(false);
    }
}

QString ScreenCastPortal::newToken() const
{
    return QStringLiteral("presentia%1").arg(QRandomGenerator::system()->generate());
}

QString ScreenCastPortal::requestPathFor(const QString &token) const
{
    const QString sender = _bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void ScreenCastPortal::listen(const QString &path)
{
    if (_listening.contains(path))
        return;
    _listening << path;
    _bus.connect(latin(kService), path, latin(kRequestInterface), QStringLiteral("Response"), this,
                 SLOT(onResponse(uint, QVariantMap)));
}

void ScreenCastPortal::stopListening(const QString &path)
{
    if (!_listening.removeOne(path))
        return;
    _bus.disconnect(latin(kService), path, latin(kRequestInterface), QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
}

void ScreenCastPortal::closeSession(const QString &session)
{
    if (session.isEmpty())
        return;
    _bus.asyncCall(
        QDBusMessage::createMethodCall(latin(kService), session, latin(kSessionInterface), QStringLiteral("Close")));
}

void ScreenCastPortal::keepToken(const QVariantMap &results)
{
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    if (!token.isEmpty() && _keeper.save)
        _keeper.save(token);
}

void ScreenCastPortal::onResponse(uint response, const QVariantMap &results)
{
    // The signal's own path tells which request it answers.
    const QString path = message().path();
    stopListening(path);
    if (_pendingStart && path == _pendingStart->requestPath) {
        lateStartAnswer(response, results);
        return;
    }
    // Kept: the answer may come before the call's own reply.
    _early.insert(path, std::make_tuple(response, results));
    Q_EMIT answered(path, response, results);
}

void ScreenCastPortal::lateStartAnswer(uint response, const QVariantMap &results)
{
    const Pending pending = *std::exchange(_pendingStart, std::nullopt);
    _askedTimer.stop();
    screenshotPermissionAsked().setState(false);
    _waitingLogged = false;
    if (response == 0) {
        keepToken(results);
        qCInfo(lcNative) << "The desktop allowed sharing the screen after its shot ended: the next screenshot can be "
                            "taken";
    } else if (response == 1) {
        _refused = true;
        qCWarning(lcNative) << "Sharing the screen was refused: no screenshots under Wayland in this run";
    } else {
        _askAgainAt = std::chrono::steady_clock::now() + _timing.askAgainAfter;
        qCWarning(lcNative) << "The desktop ended its question about sharing the screen without an answer";
    }
    closeSession(pending.session);
}

QCoro::Task<std::optional<std::tuple<uint, QVariantMap>>>
ScreenCastPortal::request(QString method, QList<QVariant> arguments, QString token, std::chrono::milliseconds wait)
{
    // Listen before asking, so a quick answer is not missed.
    QString path = requestPathFor(token);
    listen(path);
    QDBusMessage call = QDBusMessage::createMethodCall(latin(kService), latin(kPath), latin(kInterface), method);
    call.setArguments(arguments);
    const QDBusMessage reply = co_await _bus.asyncCall(call, static_cast<int>(_timing.callWait.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        stopListening(path);
        _early.remove(path);
        qCWarning(lcNative).noquote() << "The screen-cast portal refused" << method << ":" << reply.errorMessage();
        co_return std::nullopt;
    }
    // An older portal names the request itself.
    const QString named = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!named.isEmpty() && named != path) {
        stopListening(path);
        path = named;
        if (!_early.contains(path))
            listen(path);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!_early.contains(path)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        co_await qCoro(this, &ScreenCastPortal::answered, left);
    }
    if (!_early.contains(path)) {
        // Still listening: the caller decides what a late answer means.
        _lastOpenRequest = path;
        co_return std::nullopt;
    }
    co_return _early.take(path);
}

QCoro::Task<bool> ScreenCastPortal::checkPortal()
{
    _checked = true;
    auto property = [this](const char *name) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            latin(kService), latin(kPath), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << latin(kInterface) << latin(name);
        return _bus.asyncCall(get, static_cast<int>(_timing.callWait.count()));
    };
    const QDBusMessage version = co_await property("version");
    const QDBusMessage sources = co_await property("AvailableSourceTypes");
    QString why;
    if (version.type() != QDBusMessage::ReplyMessage || sources.type() != QDBusMessage::ReplyMessage)
        why = QStringLiteral("the desktop has no screen-cast portal (%1)").arg(version.errorMessage());
    else if (version.arguments().constFirst().value<QDBusVariant>().variant().toUInt() < kPersistVersion)
        why = QStringLiteral("the desktop's screen-cast portal cannot keep a permission");
    else if (!(sources.arguments().constFirst().value<QDBusVariant>().variant().toUInt() & kMonitorSource))
        why = QStringLiteral("the desktop's screen-cast portal shares no screens");
    if (!why.isEmpty()) {
        _unavailable = true;
        qCInfo(lcNative).noquote() << "Screenshots through the screenshot portal:" << why;
    }
    co_return !_unavailable;
}

QCoro::Task<ScreenCastPortal::Result> ScreenCastPortal::capture(std::shared_ptr<ScreenCastPortal> portal,
                                                                QString folder)
{
    ScreenCastPortal &self = *portal;
    if (!self._bus.isConnected())
        self._unavailable = true;
    if (!self._checked && !self._unavailable)
        co_await self.checkPortal();
    if (self._unavailable)
        co_return Result{Outcome::unavailable, {}};
    if (self._refused)
        co_return Result{Outcome::refused, {}};
    if (self._pendingStart) {
        if (!std::exchange(self._waitingLogged, true))
            qCInfo(lcNative) << "The desktop is still asking whether the screen may be shared; not asked again";
        co_return Result{Outcome::waiting, {}};
    }
    // Not asked again so soon; the caller may take another way meanwhile.
    if (self._askAgainAt && std::chrono::steady_clock::now() < *self._askAgainAt)
        co_return Result{Outcome::failed, {}};
    self._askAgainAt.reset();
    // One shot at a time: a second would open a second question beside the first.
    if (self._busy)
        co_return Result{Outcome::waiting, {}};
    self._busy = true;
    struct Done {
        ScreenCastPortal &portal;
        ~Done() { portal._busy = false; }
    } done{self};

    const QString sessionToken = self.newToken();
    // Argument lists are made before each co_await: GCC 12 cannot keep an initializer list's
    // array across one.
    QVariantMap createOptions;
    const QString createToken = self.newToken();
    createOptions.insert(QStringLiteral("handle_token"), createToken);
    createOptions.insert(QStringLiteral("session_handle_token"), sessionToken);
    QList<QVariant> createArguments;
    createArguments << createOptions;
    const auto created = co_await self.request(QStringLiteral("CreateSession"), createArguments, createToken,
                                               self._timing.callWait);
    if (!created || std::get<0>(*created) != 0) {
        if (!created && !self._lastOpenRequest.isEmpty())
            self.stopListening(std::exchange(self._lastOpenRequest, QString()));
        co_return Result{Outcome::failed, {}};
    }
    const QString session = pathText(std::get<1>(*created).value(QStringLiteral("session_handle")));
    if (session.isEmpty())
        co_return Result{Outcome::failed, {}};

    const QString selectToken = self.newToken();
    QVariantMap select;
    select.insert(QStringLiteral("handle_token"), selectToken);
    select.insert(QStringLiteral("types"), kMonitorSource);
    select.insert(QStringLiteral("multiple"), false);
    select.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
    const QString kept = self._keeper.load ? self._keeper.load() : QString();
    if (!kept.isEmpty())
        select.insert(QStringLiteral("restore_token"), kept);
    QList<QVariant> selectArguments;
    selectArguments << QVariant::fromValue(QDBusObjectPath(session)) << select;
    const auto selected = co_await self.request(QStringLiteral("SelectSources"), selectArguments, selectToken,
                                                self._timing.callWait);
    if (!selected || std::get<0>(*selected) != 0) {
        if (!selected && !self._lastOpenRequest.isEmpty())
            self.stopListening(std::exchange(self._lastOpenRequest, QString()));
        self.closeSession(session);
        co_return Result{Outcome::failed, {}};
    }

    // Here the desktop may ask the person, for as long as they take.
    self._askedTimer.start(self._timing.askedAfter);
    const QString startToken = self.newToken();
    QVariantMap startOptions;
    startOptions.insert(QStringLiteral("handle_token"), startToken);
    QList<QVariant> startArguments;
    startArguments << QVariant::fromValue(QDBusObjectPath(session)) << QString() << startOptions;
    const auto started = co_await self.request(QStringLiteral("Start"), startArguments, startToken,
                                               self._timing.stepWait);
    if (!started) {
        const QString open = std::exchange(self._lastOpenRequest, QString());
        if (open.isEmpty()) {
            // The call itself failed: nobody is being asked.
            self._askedTimer.stop();
            screenshotPermissionAsked().setState(false);
            self.closeSession(session);
            co_return Result{Outcome::failed, {}};
        }
        self._pendingStart = Pending{open, session};
        qCInfo(lcNative) << "No answer about sharing the screen in time; the question stays open";
        co_return Result{Outcome::waiting, {}};
    }
    // Whether the answer took long enough for someone to be asked.
    const bool asked = screenshotPermissionAsked().state();
    self._askedTimer.stop();
    screenshotPermissionAsked().setState(false);
    const uint code = std::get<0>(*started);
    const QVariantMap results = std::get<1>(*started);
    if (code == 1) {
        self._refused = true;
        self.closeSession(session);
        qCWarning(lcNative) << "Sharing the screen was refused: no screenshots under Wayland in this run";
        co_return Result{Outcome::refused, {}};
    }
    if (code != 0) {
        self.closeSession(session);
        if (!asked) {
            // Nobody was asked: this desktop cannot cast its screen (a wlroots desktop without
            // a GPU), and will not by the next shot either.
            self._unavailable = true;
            qCWarning(lcNative) << "The desktop cannot share the screen here, code" << code
                                << ": screenshots through the screenshot portal";
            co_return Result{Outcome::unavailable, {}};
        }
        self._askAgainAt = std::chrono::steady_clock::now() + self._timing.askAgainAfter;
        qCWarning(lcNative) << "The desktop ended its question about sharing the screen without an answer, code"
                            << code;
        co_return Result{Outcome::failed, {}};
    }
    self.keepToken(results);
    const std::optional<uint> node = firstNode(results);

    QImage image;
    // A compositor sends a frame when its screen changes, and one when a reader joins; a reader
    // whose buffers were not ready for that one waits for a change that may not come on a still
    // screen. Joining again brings a new first frame.
    for (int attempt = 0; node && image.isNull() && attempt < kFrameAttempts; ++attempt) {
        QDBusMessage open = QDBusMessage::createMethodCall(latin(kService), latin(kPath), latin(kInterface),
                                                           QStringLiteral("OpenPipeWireRemote"));
        open << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
        const QDBusMessage remote = co_await self._bus.asyncCall(open, static_cast<int>(self._timing.callWait.count()));
        int fd = -1;
        if (remote.type() == QDBusMessage::ReplyMessage && !remote.arguments().isEmpty()) {
            const QDBusUnixFileDescriptor given = remote.arguments().constFirst().value<QDBusUnixFileDescriptor>();
            if (given.isValid())
                fd = ::fcntl(given.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        } else
            qCWarning(lcNative).noquote()
                << "The screen-cast portal gave no PipeWire connection:" << remote.errorMessage();
        if (fd < 0)
            break;
        image = co_await PipeWireFrame::grab(fd, *node, self._timing.frameWait);
    }
    if (!node) {
        qCWarning(lcNative) << "The screen-cast portal started without a stream";
    }
    self.closeSession(session);
    if (image.isNull())
        co_return Result{Outcome::failed, {}};
    const QString path = QDir(folder).filePath(LinuxScreenCapture::fileNameFor(0));
    if (!LinuxScreenCapture::writeJpeg(image, path))
        co_return Result{Outcome::failed, {}};
    co_return Result{Outcome::shot, {path}};
}
