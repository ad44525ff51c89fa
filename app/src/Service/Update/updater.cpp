#include "Service/Update/updater.h"
#include "Service/Update/deb_package.h"
#include "Service/Update/ed25519.h"
#include "Service/Update/version_compare.h"
#include "Service/http/http_client.h"
#include "Support/logging.h"
#include "Support/process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The person gets this one sentence for every refusal; the exact reason goes to the log.
const QString kNotVerified = QStringLiteral("The update could not be verified, so it was not installed.");

QByteArray decodeKey(const QString &base64)
{
    // A decoding error gives an empty array, so the caller's length check catches bad text as well
    // as a key of the wrong size.
    return QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
}
} // namespace

Updater::Updater(UpdaterOptions options)
    : _options(std::move(options)), _client(std::make_unique<http::HttpClient>()), _timer(std::make_unique<QTimer>())
{
    if (!_options.installer)
        _options.installer = &Updater::systemInstaller;
    // The timer is sender and context of this connection and belongs to the updater, so the
    // captured this cannot be used after the updater is gone. A tick during a running check is
    // dropped, not queued.
    QObject::connect(_timer.get(), &QTimer::timeout, _timer.get(), [this] {
        if (!_checking)
            (void)check();
    });
}

Updater::~Updater() = default;

QCoro::Task<void> Updater::setFeedURL(QString url)
{
    _feedURL = std::move(url);
    co_return;
}

QCoro::Task<void> Updater::checkForUpdates()
{
    // A QCoro task starts at once and runs to its first real wait; dropping the returned task does
    // not stop it.
    if (!_checking)
        (void)check(); // check() handles every failure itself
    co_return;
}

QCoro::Task<void> Updater::setScheduledCheckInterval(int seconds)
{
    // Zero and negative values become one second, which is 1000 ms for the timer. Calling this
    // again restarts the countdown with the new interval.
    _timer->start(std::max(1, seconds) * 1000);
    co_return;
}

// 0 means that no schedule was set; the smallest running schedule reports 1.
int Updater::scheduledCheckInterval() const { return _timer->isActive() ? _timer->interval() / 1000 : 0; }

QCoro::Task<void> Updater::check()
{
    // Lives in the coroutine's frame, so the updater survives the waits below even if its last
    // outside owner lets go.
    const auto self = shared_from_this();
    if (_options.publicKey.isEmpty()) {
        qCInfo(lcApp) << "Update check skipped: no updatePublicKey setting to verify packages with";
        co_return;
    }
    if (_checking || _feedURL.isEmpty())
        co_return;
    // Set before the first wait, so that a timer tick or a second call arriving during the fetch
    // finds it set.
    _checking = true;
    std::optional<AppcastItem> offer;
    try {
        http::RequestOptions request;
        request.method = "GET";
        request.url = _feedURL.toStdString();
        request.maxBodyBytes = kMaxFeedBytes;
        const http::Response answer = co_await _client->fetch(std::move(request));
        // The HTTP client hands over a body that is not JSON as a string. Any other value is
        // treated as an empty feed text.
        const QByteArray text = answer.data.is_string() ? QByteArray::fromStdString(answer.data.get<std::string>())
                                                        : QByteArray();
        if (const auto feed = Appcast::parse(text))
            offer = newestUpdate(feed->items, _options.runningVersion);
        else
            qCInfo(lcApp) << "The update feed is not an appcast";
    } catch (const std::exception &e) {
        qCInfo(lcApp).noquote() << "The update feed could not be read:" << e.what();
    }
    // Without a UI nobody can accept a release, so the check ends after reading the feed.
    if (offer && _options.ui) {
        try {
            if (co_await _options.ui->offer(*offer))
                co_await install(*offer);
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "Update failed:" << e.what();
        }
    }
    // Reached after a failed fetch or installation too, since the handlers above swallow the
    // exception; otherwise every later check would return early.
    _checking = false;
}

Updater::Outcome Updater::refuse(const QString &path, const QString &why)
{
    // An empty path means that nothing has been downloaded yet. Otherwise the refused file is
    // deleted, so that it does not stay in the update folder.
    if (!path.isEmpty())
        QFile::remove(path);
    qCWarning(lcApp).noquote() << "Update refused:" << why;
    if (_options.ui)
        _options.ui->finished(false, kNotVerified);
    return Outcome::refused;
}

QCoro::Task<Updater::Outcome> Updater::install(AppcastItem item)
{
    const auto self = shared_from_this();
    const QByteArray key = decodeKey(_options.publicKey);
    if (key.size() != 32)
        co_return refuse({}, QStringLiteral("the updatePublicKey setting is not the base64 text of 32 bytes"));
    if (item.url.scheme() != QLatin1String("https"))
        co_return refuse({}, QStringLiteral("the package address is not https: ") + item.url.toString());
    if (item.edSignature.isEmpty())
        co_return refuse({}, QStringLiteral("the feed gives no signature for version ") + item.displayVersion());
    const QByteArray signature = QByteArray::fromBase64(item.edSignature.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (signature.size() != 64)
        co_return refuse({}, QStringLiteral("the signature of version ") + item.displayVersion()
                                 + QStringLiteral(" is not the base64 text of 64 bytes"));

    if (item.length && *item.length > kMaxPackageBytes)
        co_return refuse(
            {}, QStringLiteral("the feed declares %1 bytes for version %2, more than the %3 a package may have")
                    .arg(*item.length)
                    .arg(item.displayVersion())
                    .arg(kMaxPackageBytes));

    const QString folder = _options.downloadDirectory() + QStringLiteral("/updates");
    if (!QDir().mkpath(folder))
        co_return refuse({}, QStringLiteral("cannot make the folder ") + folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder + QLatin1Char('/') + packageFileName(item);

    if (_options.ui)
        _options.ui->progress(0, item.length.value_or(-1));
    std::optional<QString> failure;
    try {
        http::RequestOptions request;
        request.method = "GET";
        request.url = item.url.toString(QUrl::FullyEncoded).toStdString();
        request.savePath = path;
        request.maxBodyBytes = item.length.value_or(kMaxPackageBytes);
        if (_options.ui)
            request.onReceiveProgress = [ui = _options.ui](qint64 received, qint64 total) {
                ui->progress(received, total);
            };
        co_await _client->fetch(std::move(request));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) {
        QFile::remove(path);
        qCWarning(lcApp).noquote() << "Update download failed:" << *failure;
        if (_options.ui)
            _options.ui->finished(
                false, QStringLiteral("The update could not be downloaded. It will be offered again later."));
        co_return Outcome::failed;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return refuse(path, QStringLiteral("cannot read the downloaded package ") + path);
    const QByteArray bytes = file.readAll();
    file.close();
    if (item.length && *item.length != bytes.size())
        co_return refuse(
            path, QStringLiteral("the package has %1 bytes, the feed says %2").arg(bytes.size()).arg(*item.length));
    if (!verifyEd25519(key, bytes, signature))
        co_return refuse(path, QStringLiteral("the signature of version ") + item.displayVersion()
                                   + QStringLiteral(" does not match the package"));

    // The package's own word on what it is: a feed must not steer the program to an older
    // release, however well signed.
    QString unreadable;
    const std::optional<QString> packaged = DebPackage::version(bytes, &unreadable);
    if (!packaged)
        co_return refuse(path, QStringLiteral("the package of version ") + item.displayVersion()
                                   + QStringLiteral(" cannot be read: ") + unreadable);
    if (compareVersions(DebPackage::upstreamVersion(*packaged), _options.runningVersion) <= 0)
        co_return refuse(path, QStringLiteral("the package holds version ") + *packaged
                                   + QStringLiteral(", not newer than the running ") + _options.runningVersion);
    if (const std::optional<QString> open = exposure(folder, path))
        co_return refuse(path, *open);

    if (const std::optional<QStringList> known = _options.installer(path); !known || known->isEmpty()) {
        qCInfo(lcApp).noquote() << "Update verified and kept at" << path << "(no package installer known here)";
        if (_options.ui)
            _options.ui->finished(false, QStringLiteral("The update was downloaded to ") + path + QStringLiteral("."));
        co_return Outcome::kept;
    }
    // The installer reads its own copy, written from the bytes just verified into a folder
    // made for this one hand-off: nothing that lands in the other folders later reaches it.
    QString handOffFolder;
    QString copyProblem;
    const std::optional<QString> handOff = writePrivateCopy(_options.downloadDirectory(), packageFileName(item), bytes,
                                                            &handOffFolder, &copyProblem);
    if (!handOff) {
        qCWarning(lcApp).noquote() << "Update not handed over:" << copyProblem;
        if (_options.ui)
            _options.ui->finished(false, QStringLiteral("The update could not be prepared for installing (the "
                                                        "disk may be full). It will be offered again later."));
        co_return Outcome::failed;
    }
    const std::optional<QStringList> command = _options.installer(*handOff);
    if (!command || command->isEmpty()) {
        QDir(handOffFolder).removeRecursively();
        co_return refuse({}, QStringLiteral("the installer has no command for ") + *handOff);
    }
    qCInfo(lcApp).noquote() << "Update verified; handing" << *handOff << "to" << command->join(QLatin1Char(' '));
    const QString program = command->first();
    const QStringList arguments = command->mid(1);
    const ProcessResult result = co_await _options.runner->run(program, arguments);
    QDir(handOffFolder).removeRecursively();
    if (!result.started && QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable()) {
        qCWarning(lcApp).noquote()
            << "The update cannot be installed:" << program
            << "is needed to install updates and is not installed; the verified package is kept at" << path;
        if (_options.ui)
            _options.ui->finished(
                false, QStringLiteral("Installing updates needs ") + program
                           + QStringLiteral(", which is not installed on this computer. The update was downloaded to ")
                           + path + QStringLiteral("."));
        co_return Outcome::kept;
    }
    if (!result.started || result.crashed || result.exitCode != 0) {
        qCWarning(lcApp).noquote() << "The package installer did not finish:"
                                   << QString::fromUtf8(result.standardError).trimmed();
        if (_options.ui)
            _options.ui->finished(false, installerFailureText(result));
        co_return Outcome::failed;
    }
    if (_options.ui)
        _options.ui->finished(true,
                              QStringLiteral("The update is installed. It takes effect when Presentia starts again."));
    co_return Outcome::handedOver;
}

std::optional<QString> Updater::writePrivateCopy(const QString &parent, const QString &fileName,
                                                 const QByteArray &bytes, QString *folder, QString *why)
{
    // What an earlier run left when it ended during an installation.
    for (const QString &old : QDir(parent).entryList({QStringLiteral("install-*")}, QDir::Dirs | QDir::NoSymLinks))
        QDir(parent + QLatin1Char('/') + old).removeRecursively();
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/install-XXXXXX"));
    if (!mkdtemp(pattern.data())) {
        *why = QStringLiteral("cannot make a private folder for the installer in ") + parent + QStringLiteral(": ")
               + QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    *folder = QFile::decodeName(pattern);
    const QString path = *folder + QLatin1Char('/') + fileName;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    bool written = fd >= 0;
    for (qsizetype at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        at += n > 0 ? n : 0;
    }
    written = written && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        *why = QStringLiteral("cannot write the installer's copy ") + path + QStringLiteral(": ")
               + QString::fromLocal8Bit(std::strerror(errno));
        QDir(*folder).removeRecursively();
        return std::nullopt;
    }
    if (const std::optional<QString> open = exposure(*folder, path)) {
        *why = *open;
        QDir(*folder).removeRecursively();
        return std::nullopt;
    }
    return path;
}

QString Updater::installerFailureText(const ProcessResult &result)
{
    const QString said = QString::fromUtf8(result.standardError);
    // pkexec's own words: 127 when it could not ask or was refused, 126 when the person
    // closed its password prompt.
    if (said.contains(QLatin1String("No authentication agent found")))
        return QStringLiteral(
            "The update was not installed: this desktop session has no password prompt running, so the "
            "administrator's permission could not be asked for. Start Presentia from your desktop's own "
            "session, or ask your administrator to install the update.");
    if (said.contains(QLatin1String("Error getting authority")))
        return QStringLiteral(
            "The update was not installed: the service that grants the administrator's permission is not "
            "running on this computer. Ask your administrator to install the update.");
    if (result.exitCode == 126 || said.contains(QLatin1String("Request dismissed")))
        return QStringLiteral(
            "The update was not installed because the administrator's password was not given. It will be "
            "offered again later.");
    if (said.contains(QLatin1String("Not authorized")))
        return QStringLiteral(
            "The update was not installed: your account may not install software on this computer. Ask your "
            "administrator to install the update.");
    if (result.crashed)
        return QStringLiteral("The update was not installed: the package installer stopped unexpectedly. It will "
                              "be offered again later.");
    return QStringLiteral("The update was not installed: the package installer reported an error. It will be "
                          "offered again later.");
}

std::optional<QString> Updater::exposure(const QString &folder, const QString &package)
{
    // The effective user is the one that new files belong to, so it is the owner to expect on both
    // folder and package.
    const uid_t me = geteuid();
    struct stat info {};
    // lstat() does not follow links, so a symbolic link standing in for the folder fails the
    // S_ISDIR test even when it points to a proper one.
    if (lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("the update folder ") + folder + QStringLiteral(" is not a plain folder");
    if (info.st_uid != me)
        return QStringLiteral("the update folder ") + folder + QStringLiteral(" belongs to another user");
    // Any group or other bit counts, even read: mode 0750 leaves 050 after the mask and is
    // reported as "0750".
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("the update folder ") + folder
               + QStringLiteral(" is open to other users (mode %1)").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (lstat(QFile::encodeName(package).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QStringLiteral("the package ") + package + QStringLiteral(" is not a plain file");
    // The package may be readable by others but not writable: 0644 passes, 0664 does not.
    if (info.st_uid != me || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the package ") + package + QStringLiteral(" can be changed by another user");
    return std::nullopt;
}

std::optional<QStringList> Updater::systemInstaller(const QString &packagePath)
{
    // apt checks the package's dependencies; pkexec asks for the administrator's consent.
    if (QFileInfo::exists(QStringLiteral("/etc/debian_version")))
        return QStringList{QStringLiteral("pkexec"), QStringLiteral("apt-get"), QStringLiteral("install"),
                           QStringLiteral("-y"), packagePath};
    // No known package tool here; install() then keeps the file instead of failing.
    return std::nullopt;
}

QString Updater::packageFileName(const AppcastItem &item)
{
    // The version comes from the feed: only characters that cannot leave the folder.
    QString version = item.version;
    // "1.4.0 beta" becomes "1.4.0beta", and "../../x" becomes "....x", which the next test
    // replaces because of its leading dot.
    version.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9.+~_-]")));
    // Also covers a version with no permitted character at all, which would leave the name without
    // a middle part.
    if (version.isEmpty() || version.startsWith(QLatin1Char('.')))
        version = QStringLiteral("update");
    return QStringLiteral("presentia_") + version + QStringLiteral(".deb");
}
