#include "Service/Update/server_version.h"
#include "Service/OfficeServices/office_service.h"
#include "Service/http/http_client.h"
#include "Support/detached.h"
#include "Support/logging.h"
#include "Support/process_runner.h"
#include "Support/settings.h"
#include "constants/api_routes.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QUrl>

ServerVersionCheck::ServerVersionCheck(std::function<QString()> documentsDirectory,
                                       std::shared_ptr<ProcessRunner> runner, bool macOS)
    : _documentsDirectory(std::move(documentsDirectory)), _runner(std::move(runner)), _macOS(macOS)
{}

ServerVersionCheck ServerVersionCheck::forThisSystem()
{
    return ServerVersionCheck(&applicationDocumentsDirectory, processRunner(),
                              QSysInfo::productType() == QLatin1String("macos"));
}

QCoro::Task<void> ServerVersionCheck::applicationnVersion(std::shared_ptr<OffcieService> service) const
{
    return check(*this, std::move(service));
}

QCoro::Task<void> ServerVersionCheck::downloadNewVersion(QString url) const { return download(*this, std::move(url)); }

QCoro::Task<void> ServerVersionCheck::mountDmgFile(QString path) const { return mount(*this, std::move(path)); }

QCoro::Task<void> ServerVersionCheck::check(ServerVersionCheck self, std::shared_ptr<OffcieService> service)
{
    // A contract log line: kept word for word, spelling and spacing included.
    qCInfo(lcApp) << "appversion";
    try {
        // The download starts only when the model is active and also carries a url; an active
        // model without one does nothing.
        const VersionModel model = co_await service->getAppVersion();
        if (model.active && model.url)
            runDetached(self.downloadNewVersion(QString::fromStdString(*model.url)),
                        QStringLiteral("downloading the published application"));
    } catch (...) {
        // The service's answer is advice; without it the program runs on as it is.
    }
}

std::optional<QString> ServerVersionCheck::fileNameOf(const QString &url)
{
    // Without any "/" lastIndexOf() gives -1, so the whole text is the name; with a trailing "/"
    // the name is empty and is refused below.
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    // Judged as the file system would see it once decoded: "%2F" is a separator too.
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    if (decoded.isEmpty() || decoded == QLatin1String(".") || decoded == QLatin1String(".."))
        return std::nullopt;
    // For example "a%2Fb.dmg" decodes to "a/b.dmg" and is refused, and so is "a%0Ab.dmg" for its
    // line break.
    for (const QChar c : decoded) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    // The name goes back still encoded: "My%20App.dmg" is saved with the "%20" in it.
    return name;
}

QCoro::Task<void> ServerVersionCheck::download(ServerVersionCheck self, QString url)
{
    if (QUrl(url).scheme() != QLatin1String("https")) {
        qCWarning(lcApp).noquote() << "The published application is not downloaded: not an https address:" << url;
        co_return;
    }
    const std::optional<QString> name = fileNameOf(url);
    if (!name) {
        qCWarning(lcApp).noquote() << "The published application is not downloaded: its address names no file:" << url;
        co_return;
    }
    // Its own folder: whatever the service names the file, it never lands on the store's
    // files, nor on the verified update package, which the feed's updater keeps apart.
    const QString folder = self._documentsDirectory() + QStringLiteral("/published");
    if (!QDir().mkpath(folder)) {
        qCWarning(lcApp).noquote() << "The published application is not downloaded: cannot make the folder" << folder;
        co_return;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString target = folder + QLatin1Char('/') + *name;
    http::HttpClient client;
    http::RequestOptions request;
    request.method = "GET";
    request.url = url.toStdString();
    request.savePath = target;
    request.maxBodyBytes = kMaxDownloadBytes;
    co_await client.fetch(std::move(request));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    co_await self.mountDmgFile(target);
    qCInfo(lcApp).noquote() << "File Downloaded Path: " + target;
}

QCoro::Task<void> ServerVersionCheck::mount(ServerVersionCheck self, QString path)
{
    if (!self._macOS) {
        qCInfo(lcApp).noquote() << "No disk image to mount on this system; the download is kept at" << path;
        co_return;
    }
    const QStringList arguments{ApiRoutes::diskImageAttach, path};
    co_await self._runner->run(ApiRoutes::diskImageProgram, arguments);
}

QCoro::Task<void> mountDmgFile(QString path)
{
    // The check made here is a temporary that dies with this statement; the task goes on because
    // mount() took its own copy.
    return ServerVersionCheck::forThisSystem().mountDmgFile(std::move(path));
}
