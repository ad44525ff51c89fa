#include "native/linux/linux_screen_state.h"
#include "Support/logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace {
// A bus that does not answer must not hold up the first sign-in for long.
constexpr int kLookupTimeoutMs = 2000;

QString latin(const char *text) { return QString::fromLatin1(text); }
} // namespace

LinuxScreenState::LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus, const QString &sessionPath,
                                   QObject *parent)
    : QObject(parent), _system(std::move(systemBus)), _session(std::move(sessionBus)), _sessionPath(sessionPath)
{
    if (!_system.isConnected())
        qCInfo(lcNative) << "No system bus: sleep and session lock are not followed";
    else if (_sessionPath.isEmpty())
        qCInfo(lcNative) << "No logind session found: lock and unlock come from the screensavers alone";
    if (!_session.isConnected())
        qCInfo(lcNative) << "No session bus: the screensavers are not followed";
    connectAll(true);
    // A program started while the screen is locked learns it here, before its first
    // screenshot, rather than at the unlock.
    if (_system.isConnected() && !_sessionPath.isEmpty()) {
        const QDBusReply<QDBusVariant> hint = _system.call(lockedHintQuery(), QDBus::Block, kLookupTimeoutMs);
        if (hint.isValid())
            setLocked(hint.value().variant().toBool());
        else
            qCInfo(lcNative) << "logind's lock hint could not be read:" << hint.error().message();
    }
}

LinuxScreenState::~LinuxScreenState() { connectAll(false); }

void LinuxScreenState::connectAll(bool connect)
{
    const auto follow = [connect, this](QDBusConnection &bus, const char *service, const QString &path,
                                        const char *interface, const QString &member, const char *slot) {
        if (!bus.isConnected())
            return;
        if (connect)
            bus.connect(latin(service), path, latin(interface), member, this, slot);
        else
            bus.disconnect(latin(service), path, latin(interface), member, this, slot);
    };
    if (!_sessionPath.isEmpty()) {
        follow(_system, kLogindService, _sessionPath, kLogindSession, QStringLiteral("Lock"), SLOT(onLock()));
        follow(_system, kLogindService, _sessionPath, kLogindSession, QStringLiteral("Unlock"), SLOT(onUnlock()));
        follow(_system, kLogindService, _sessionPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
               SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    follow(_system, kLogindService, latin(kLogindManagerPath), kLogindManager, QStringLiteral("PrepareForSleep"),
           SLOT(onPrepareForSleep(bool)));
    // The screensavers' object paths differ between desktops; the sender's name is what counts.
    follow(_session, kScreenSaverService, QString(), kScreenSaverInterface, QStringLiteral("ActiveChanged"),
           SLOT(onScreenSaverActiveChanged(bool)));
    follow(_session, kGnomeScreenSaverService, QString(), kGnomeScreenSaverInterface, QStringLiteral("ActiveChanged"),
           SLOT(onScreenSaverActiveChanged(bool)));
    follow(_session, kGnomeScreenShieldService, QString(), kGnomeScreenSaverInterface, QStringLiteral("ActiveChanged"),
           SLOT(onScreenSaverActiveChanged(bool)));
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
    if (reply.isValid() && !reply.value().path().isEmpty())
        return reply.value().path();
    // Started outside the session, as a unit of the user's service manager (GNOME starts the
    // programs of the login that way): the user's graphical session is ours.
    QDBusMessage get = QDBusMessage::createMethodCall(latin(kLogindService),
                                                      QStringLiteral("/org/freedesktop/login1/user/self"),
                                                      latin(kPropertiesInterface), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("Display");
    const QDBusMessage display = systemBus.call(get, QDBus::Block, kLookupTimeoutMs);
    if (display.type() != QDBusMessage::ReplyMessage || display.arguments().isEmpty())
        return {};
    const QVariant value = display.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(so)"))
        return {};
    QString id;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> id >> path;
    argument.endStructure();
    // "/" stands for none.
    return path.path() == QLatin1String("/") ? QString() : path.path();
}

void LinuxScreenState::setMethodCallHandler(MethodCallHandler handler)
{
    _handler = std::move(handler);
    // The state found at start reaches the handler too.
    if (_asleep)
        report(screenstate::kSleep);
    else if (_locked)
        report(screenstate::kLocked);
}

QDBusMessage LinuxScreenState::lockedHintQuery() const
{
    QDBusMessage get = QDBusMessage::createMethodCall(latin(kLogindService), _sessionPath, latin(kPropertiesInterface),
                                                      QStringLiteral("Get"));
    get << latin(kLogindSession) << latin(kLockedHint);
    return get;
}

void LinuxScreenState::readLockedHint()
{
    auto *watcher = new QDBusPendingCallWatcher(_system.asyncCall(lockedHintQuery(), kLookupTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, before = _lockEvents](QDBusPendingCallWatcher *) {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *watcher;
                if (reply.isError()) {
                    qCInfo(lcNative) << "logind's lock hint could not be read:" << reply.error().message();
                    return;
                }
                if (_lockEvents == before)
                    setLocked(reply.value().variant().toBool());
            });
}

void LinuxScreenState::setLocked(bool locked)
{
    ++_lockEvents;
    if (locked == _locked)
        return;
    _locked = locked;
    // While asleep the wake tells which it is.
    if (!_asleep)
        report(locked ? screenstate::kLocked : screenstate::kUnlocked);
}

void LinuxScreenState::setAsleep(bool asleep)
{
    if (asleep == _asleep)
        return;
    _asleep = asleep;
    if (asleep)
        report(screenstate::kSleep);
    else
        report(_locked ? screenstate::kLocked : screenstate::kAwaked);
}

void LinuxScreenState::report(const char *state)
{
    if (_handler)
        _handler(QLatin1String(screenstate::kStateChangeMethod), QString::fromLatin1(state));
}

void LinuxScreenState::onLock() { setLocked(true); }
void LinuxScreenState::onUnlock() { setLocked(false); }
void LinuxScreenState::onPrepareForSleep(bool start) { setAsleep(start); }
void LinuxScreenState::onScreenSaverActiveChanged(bool active) { setLocked(active); }

void LinuxScreenState::onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                                  const QStringList &invalidated)
{
    if (interface != QLatin1String(kLogindSession))
        return;
    const auto hint = changed.constFind(latin(kLockedHint));
    if (hint != changed.constEnd())
        setLocked(hint->toBool());
    else if (invalidated.contains(latin(kLockedHint)))
        readLockedHint();
}

std::unique_ptr<ScreenStateChannel> makePlatformScreenStateChannel()
{
    QDBusConnection system = QDBusConnection::systemBus();
    const QString sessionPath = LinuxScreenState::findSessionPath(system);
    return std::make_unique<LinuxScreenState>(system, QDBusConnection::sessionBus(), sessionPath);
}
