#pragma once
#include "native/screenstate_channel.h"

#include <QDBusConnection>
#include <QObject>

// Screen lock, unlock, sleep and wake on Linux, from D-Bus: logind's Lock and Unlock of our
// session and the manager's PrepareForSleep on the system bus, and the screensaver's
// ActiveChanged on the session bus.
class LinuxScreenState : public QObject, public ScreenStateChannel {
    Q_OBJECT
public:
    static constexpr char kLogindService[] = "org.freedesktop.login1";
    static constexpr char kLogindManagerPath[] = "/org/freedesktop/login1";
    static constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
    static constexpr char kLogindSession[] = "org.freedesktop.login1.Session";
    static constexpr char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
    static constexpr char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";

    // `sessionPath` is our logind session object; empty: lock and unlock are not followed.
    LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus, const QString &sessionPath,
                     QObject *parent = nullptr);
    ~LinuxScreenState() override;

    void setMethodCallHandler(MethodCallHandler handler) override;

    // Our logind session object on `systemBus`, empty when logind does not know us.
    static QString findSessionPath(QDBusConnection systemBus);

private Q_SLOTS:
    void onLock();
    void onUnlock();
    void onPrepareForSleep(bool start);
    void onScreenSaverActiveChanged(bool active);

private:
    void report(const char *state);

    QDBusConnection _system;
    QDBusConnection _session;
    QString _sessionPath;
    MethodCallHandler _handler;
};
