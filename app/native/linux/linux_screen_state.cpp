#include "native/linux/linux_screen_state.h"
#include "Support/logging.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <unistd.h>

namespace {
// A bus that does not answer must not hold up the first sign-in for long.
constexpr int kLookupTimeoutMs = 2000;
}

LinuxScreenState::LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus, const QString &sessionPath,
                                   QObject *parent)
    : QObject(parent), _system(std::move(systemBus)), _session(std::move(sessionBus)), _sessionPath(sessionPath)
{
    if (_system.isConnected()) {
        if (!_sessionPath.isEmpty()) {
            _system.connect(QLatin1String(kLogindService), _sessionPath, QLatin1String(kLogindSession),
                            QStringLiteral("Lock"), this, SLOT(onLock()));
            _system.connect(QLatin1String(kLogindService), _sessionPath, QLatin1String(kLogindSession),
                            QStringLiteral("Unlock"), this, SLOT(onUnlock()));
        } else {
            qCInfo(lcNative) << "No logind session found: lock and unlock come from the screensaver alone";
        }
        _system.connect(QLatin1String(kLogindService), QLatin1String(kLogindManagerPath), QLatin1String(kLogindManager),
                        QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    } else {
        qCInfo(lcNative) << "No system bus: sleep and session lock are not followed";
    }
    if (_session.isConnected()) {
        // The screensaver object's path differs between desktops; the sender name is what counts.
        _session.connect(QLatin1String(kScreenSaverService), QString(), QLatin1String(kScreenSaverInterface),
                         QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActiveChanged(bool)));
    } else {
        qCInfo(lcNative) << "No session bus: the screensaver is not followed";
    }
}

LinuxScreenState::~LinuxScreenState()
{
    if (_system.isConnected()) {
        _system.disconnect(QLatin1String(kLogindService), _sessionPath, QLatin1String(kLogindSession),
                           QStringLiteral("Lock"), this, SLOT(onLock()));
        _system.disconnect(QLatin1String(kLogindService), _sessionPath, QLatin1String(kLogindSession),
                           QStringLiteral("Unlock"), this, SLOT(onUnlock()));
        _system.disconnect(QLatin1String(kLogindService), QLatin1String(kLogindManagerPath),
                           QLatin1String(kLogindManager), QStringLiteral("PrepareForSleep"), this,
                           SLOT(onPrepareForSleep(bool)));
    }
    if (_session.isConnected())
        _session.disconnect(QLatin1String(kScreenSaverService), QString(), QLatin1String(kScreenSaverInterface),
                            QStringLiteral("ActiveChanged"), this, SLOT(onScreenSaverActiveChanged(bool)));
}

QString LinuxScreenState::findSessionPath(QDBusConnection systemBus)
{
    if (!systemBus.isConnected())
        return {};
    const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
    QDBusMessage call = sessionId.isEmpty() ? QDBusMessage::createMethodCall(
                            QLatin1String(kLogindService), QLatin1String(kLogindManagerPath),
                            QLatin1String(kLogindManager), QStringLiteral("GetSessionByPID"))
                                            : QDBusMessage::createMethodCall(
                                                QLatin1String(kLogindService), QLatin1String(kLogindManagerPath),
                                                QLatin1String(kLogindManager), QStringLiteral("GetSession"));
    if (sessionId.isEmpty())
        call << quint32(::getpid());
    else
        call << sessionId;
    const QDBusReply<QDBusObjectPath> reply = systemBus.call(call, QDBus::Block, kLookupTimeoutMs);
    if (!reply.isValid())
        return {};
    return reply.value().path();
}

void LinuxScreenState::setMethodCallHandler(MethodCallHandler handler) { _handler = std::move(handler); }

void LinuxScreenState::report(const char *state)
{
    if (_handler)
        _handler(QLatin1String(screenstate::kStateChangeMethod), QString::fromLatin1(state));
}

void LinuxScreenState::onLock() { report(screenstate::kLocked); }
void LinuxScreenState::onUnlock() { report(screenstate::kUnlocked); }
void LinuxScreenState::onPrepareForSleep(bool start) { report(start ? screenstate::kSleep : screenstate::kAwaked); }
void LinuxScreenState::onScreenSaverActiveChanged(bool active)
{
    report(active ? screenstate::kLocked : screenstate::kUnlocked);
}

std::unique_ptr<ScreenStateChannel> makePlatformScreenStateChannel()
{
    QDBusConnection system = QDBusConnection::systemBus();
    const QString sessionPath = LinuxScreenState::findSessionPath(system);
    return std::make_unique<LinuxScreenState>(system, QDBusConnection::sessionBus(), sessionPath);
}
