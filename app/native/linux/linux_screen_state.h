#pragma once
#include "native/screenstate_channel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Screen lock, unlock, sleep and wake on Linux, from D-Bus. Each desktop tells the lock its
// own way, so every source is followed and folded into one state:
// - logind on the system bus: our session's LockedHint (read once at start, then its
//   PropertiesChanged), the session's Lock and Unlock, and the manager's PrepareForSleep;
// - on the session bus, GNOME's screen shield (under the shell's name and under its
//   org.gnome.ScreenSaver proxy) and the org.freedesktop.ScreenSaver that KDE and others
//   serve, each with ActiveChanged.
// The channel is called once per change of that state: GNOME's lock, which both sets the
// hint and signals its screensaver, is one "locked"; a wake into a screen that is still
// locked is "locked", not "awaked".
class LinuxScreenState : public QObject, public ScreenStateChannel {
    Q_OBJECT
public:
    static constexpr char kLogindService[] = "org.freedesktop.login1";
    static constexpr char kLogindManagerPath[] = "/org/freedesktop/login1";
    static constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
    static constexpr char kLogindSession[] = "org.freedesktop.login1.Session";
    static constexpr char kLockedHint[] = "LockedHint";
    static constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
    static constexpr char kScreenSaverService[] = "org.freedesktop.ScreenSaver";
    static constexpr char kScreenSaverInterface[] = "org.freedesktop.ScreenSaver";
    static constexpr char kGnomeScreenSaverService[] = "org.gnome.ScreenSaver";
    static constexpr char kGnomeScreenSaverInterface[] = "org.gnome.ScreenSaver";
    // The shell's own name for its screen shield; org.gnome.ScreenSaver is a proxy of it that
    // runs only once something has called it.
    static constexpr char kGnomeScreenShieldService[] = "org.gnome.Shell.ScreenShield";

    // `sessionPath` is our logind session object; empty: the session's lock is not followed.
    LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus, const QString &sessionPath,
                     QObject *parent = nullptr);
    ~LinuxScreenState() override;

    void setMethodCallHandler(MethodCallHandler handler) override;

    // Our logind session object on `systemBus` (by XDG_SESSION_ID, else by our process, else
    // the user's graphical session), empty when logind knows none.
    static QString findSessionPath(QDBusConnection systemBus);

private Q_SLOTS:
    void onLock();
    void onUnlock();
    void onPrepareForSleep(bool start);
    void onScreenSaverActiveChanged(bool active);
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                    const QStringList &invalidated);

private:
    // One place for every signal connection, so the destructor undoes exactly what was made.
    void connectAll(bool connect);
    QDBusMessage lockedHintQuery() const;
    // Asks again without waiting, when logind says the hint changed without its value.
    void readLockedHint();
    void setLocked(bool locked);
    void setAsleep(bool asleep);
    void report(const char *state);

    QDBusConnection _system;
    QDBusConnection _session;
    QString _sessionPath;
    MethodCallHandler _handler;
    bool _locked = false;
    bool _asleep = false;
    // Counts lock changes, so a hint read that was overtaken by a signal is not applied.
    quint64 _lockEvents = 0;
};
