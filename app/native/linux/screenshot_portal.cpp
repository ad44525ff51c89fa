#include "native/linux/screenshot_portal.h"
#include "Support/logging.h"
#include "native/linux/linux_screen_capture.h"
#include "native/screencapture_channel.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QUrl>

namespace {
QString latin(const char *text) { return QString::fromLatin1(text); }

// The portal's copy of a picture was made for us alone; leaving it would fill the person's
// pictures folder.
void removePortalCopy(const QVariantMap &results)
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (uri.isLocalFile())
        QFile::remove(uri.toLocalFile());
}
} // namespace

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus) : ScreenshotPortal(std::move(bus), Timing{}) {}

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus, Timing timing) : _bus(std::move(bus)), _timing(timing)
{
    _askedTimer.setSingleShot(true);
    connect(&_askedTimer, &QTimer::timeout, this, [] { screenshotPermissionAsked().setState(true); });
}

ScreenshotPortal::~ScreenshotPortal()
{
    if (requestOpen()) {
        stopListening();
        screenshotPermissionAsked().setState(false);
    }
}

void ScreenshotPortal::listen(const QString &path)
{
    _requestPath = path;
    _bus.connect(latin(kService), _requestPath, latin(kRequestInterface), QStringLiteral("Response"), this,
                 SLOT(onResponse(uint, QVariantMap)));
}

void ScreenshotPortal::stopListening()
{
    _bus.disconnect(latin(kService), _requestPath, latin(kRequestInterface), QStringLiteral("Response"), this,
                    SLOT(onResponse(uint, QVariantMap)));
    _requestPath.clear();
}

void ScreenshotPortal::onResponse(uint response, const QVariantMap &results)
{
    stopListening();
    _askedTimer.stop();
    screenshotPermissionAsked().setState(false);
    _openLogged = false;
    if (_stepWaiting) {
        // Kept: the answer may come before the call's own reply.
        _answer = std::make_tuple(response, results);
        Q_EMIT answered(response, results);
        return;
    }
    // The step that asked has ended; the desktop keeps the answer for the next one.
    removePortalCopy(results);
    qCInfo(lcNative) << "The screenshot portal answered after its step, code" << response
                     << (response == 0 ? ": the next screenshot can be taken" : "");
}

QCoro::Task<QStringList> ScreenshotPortal::capture(std::shared_ptr<ScreenshotPortal> portal, QString folder)
{
    ScreenshotPortal &self = *portal;
    if (!self._bus.isConnected()) {
        if (!std::exchange(self._missingLogged, true))
            qCWarning(lcNative) << "No session bus: screenshots are not available under Wayland";
        co_return {};
    }
    if (self.requestOpen()) {
        if (!std::exchange(self._openLogged, true))
            qCInfo(lcNative) << "The desktop is still asking whether screenshots may be taken; not asked again";
        co_return {};
    }
    const QString token = QStringLiteral("presentia%1").arg(QRandomGenerator::system()->generate());
    const QString sender = self._bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    // Listen before asking, so a quick answer is not missed.
    self.listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
    self._askedTimer.start(self._timing.askedAfter);

    QDBusMessage call = QDBusMessage::createMethodCall(latin(kService), latin(kPath), latin(kInterface),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    self._stepWaiting = true;
    const QDBusMessage replyMessage = co_await self._bus.asyncCall(call, 5000);
    const QDBusPendingReply<QDBusObjectPath> reply = replyMessage;
    if (reply.isError()) {
        self._stepWaiting = false;
        if (self.requestOpen())
            self.stopListening();
        self._askedTimer.stop();
        screenshotPermissionAsked().setState(false);
        if (!std::exchange(self._missingLogged, true))
            qCWarning(lcNative).noquote() << "The screenshot portal does not answer (" + reply.error().message()
                                                 + "): no screenshots under Wayland";
        co_return {};
    }
    // An older portal names the request itself.
    if (self.requestOpen() && reply.value().path() != self._requestPath) {
        self.stopListening();
        self.listen(reply.value().path());
    }
    if (!self._answer && self.requestOpen())
        co_await qCoro(&self, &ScreenshotPortal::answered, self._timing.stepWait);
    self._stepWaiting = false;
    const std::optional<std::tuple<uint, QVariantMap>> answer = std::exchange(self._answer, std::nullopt);
    if (!answer) {
        qCInfo(lcNative) << "No answer from the screenshot portal in time; the request stays open";
        co_return {};
    }
    const auto &[code, results] = *answer;
    if (code != 0) {
        qCWarning(lcNative) << "The screenshot portal refused the screenshot, code" << code;
        co_return {};
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        co_return {};
    const QImage image(uri.toLocalFile());
    removePortalCopy(results);
    if (image.isNull())
        co_return {};
    const QString path = QDir(folder).filePath(LinuxScreenCapture::fileNameFor(0));
    if (!LinuxScreenCapture::writeJpeg(image, path))
        co_return {};
    co_return QStringList{path};
}
