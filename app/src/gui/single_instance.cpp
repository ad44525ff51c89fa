#include "gui/single_instance.h"
#include "Support/logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kShow[] = "show\n";
constexpr char kShown[] = "ok\n";
// A Unix socket's path must fit in sun_path (108 bytes with its end).
constexpr int kMaxSocketPath = 100;

// A folder only this user can enter, or empty.
QString privateRuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    struct stat info {};
    if (::lstat(runtime.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(runtime);
}

// The temp folder is shared: a socket there counts only when it is this user's.
bool ownedByMe(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)
           && info.st_uid == ::geteuid();
}
} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent), _dataFolder(std::move(dataFolder))
{
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QDir(_dataFolder).absolutePath()),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(16);
    const QString name = QStringLiteral("presentia-") + QString::fromLatin1(key) + QStringLiteral(".socket");
    const QString runtime = privateRuntimeFolder();
    if (!runtime.isEmpty() && (runtime + QLatin1Char('/') + name).size() < kMaxSocketPath)
        _serverName = runtime + QLatin1Char('/') + name;
    else
        _serverName = QStringLiteral("presentia-%1-").arg(::geteuid()) + name;
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds patience)
{
    QDir().mkpath(_dataFolder);
    _lock = std::make_unique<QLockFile>(_dataFolder + QStringLiteral("/presentia.lock"));
    // Held for the whole run; only a lock whose process has ended is taken over.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0)) {
        // Like every file of the data folder: this user's alone, whatever the umask.
        QFile::setPermissions(_dataFolder + QStringLiteral("/presentia.lock"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        listen();
        return Role::first;
    }
    if (_lock->error() != QLockFile::LockFailedError) {
        // A data folder that cannot hold the lock must not keep the person from working.
        qCWarning(lcApp).noquote() << "Cannot tell whether Presentia is already running: the lock file in"
                                   << _dataFolder << "cannot be written; starting anyway";
        _lock.reset();
        return Role::first;
    }
    _lock.reset();
    return forward(patience) ? Role::handedOver : Role::unreachable;
}

void SingleInstance::listen()
{
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a program that ended without closing: the lock says it is gone.
    QLocalServer::removeServer(_serverName);
    if (!_server->listen(_serverName)) {
        qCWarning(lcApp).noquote() << "A later start cannot bring this window forward:" << _server->errorString();
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = _server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine()) {
                    if (peer->bytesAvailable() > 64)
                        peer->abort();
                    return;
                }
                if (peer->readLine(64) == kShow) {
                    qCInfo(lcApp) << "Presentia was started again: its window comes forward";
                    Q_EMIT showRequested();
                    peer->write(kShown);
                    peer->flush();
                }
                peer->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::forward(std::chrono::milliseconds patience)
{
    const QDeadlineTimer deadline(patience);
    const bool shared = !_serverName.startsWith(QLatin1Char('/'));
    const QString socketPath = shared ? QDir::tempPath() + QLatin1Char('/') + _serverName : _serverName;
    // The running one may be between taking the lock and listening: ask again until the deadline.
    while (!deadline.hasExpired()) {
        if (!shared || ownedByMe(socketPath)) {
            QLocalSocket socket;
            socket.connectToServer(_serverName);
            if (socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000)))) {
                socket.write(kShow);
                socket.waitForBytesWritten(int(std::min<qint64>(deadline.remainingTime(), 1000)));
                while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState
                       && socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {}
                if (socket.canReadLine() && socket.readLine(64) == kShown)
                    return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}
