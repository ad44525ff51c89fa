#pragma once
// Small stand-ins for logind and the display manager on a private system bus, as far as the
// desktops' lock screens ask them: which session is ours, its lock hint, and logind's Lock and
// Unlock signals (what `loginctl lock-session` and `unlock-session` make). Served from a
// thread of their own, so a desktop's blocking calls are answered while the test waits.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QString>
#include <QThread>

#include <atomic>

namespace loginstandins {
inline const QString kSessionId = QStringLiteral("c7");
inline const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
inline const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kDisplayManagerPath = QStringLiteral("/org/gnome/DisplayManager/Manager");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace loginstandins

// The three objects, answered message by message.
class LoginObjects : public QDBusVirtualObject {
public:
    std::atomic<int> inhibits{0};
    std::atomic<int> hintsSet{0};
    std::atomic<bool> lockedHint{false};

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &m, const QDBusConnection &bus) override
    {
        using namespace loginstandins;
        const QString member = m.member();
        if (m.path() == kManagerPath) {
            if (member == QStringLiteral("Inhibit")) {
                ++inhibits;
                return bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                   QStringLiteral("Not here")));
            }
            if (member == QStringLiteral("GetSession")) {
                // "auto": the caller's own session, which is ours.
                const QString id = m.arguments().value(0).toString();
                if (id != kSessionId && id != QStringLiteral("auto"))
                    return bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                                                       QStringLiteral("No such session")));
                return bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
            }
            // Every process asking is in our session.
            if (member == QStringLiteral("GetSessionByPID"))
                return bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
        }
        if (m.path() == kSessionPath) {
            if (member == QStringLiteral("SetLockedHint")) {
                lockedHint = m.arguments().value(0).toBool();
                ++hintsSet;
                QDBusMessage changed = QDBusMessage::createSignal(kSessionPath, kProperties,
                                                                  QStringLiteral("PropertiesChanged"));
                changed << kSessionInterface << QVariantMap{{QStringLiteral("LockedHint"), bool(lockedHint)}}
                        << QStringList();
                bus.send(changed);
                return bus.send(m.createReply());
            }
            if (member == QStringLiteral("SetIdleHint"))
                return bus.send(m.createReply());
            if (m.interface() == kProperties)
                return answerProperty(m, bus, sessionProperties());
        }
        if (m.path() == kDisplayManagerPath) {
            if (member == QStringLiteral("RegisterSession"))
                return bus.send(m.createReply());
            if (m.interface() == kProperties)
                return answerProperty(m, bus, {{QStringLiteral("Version"), QStringLiteral("43.0")}});
        }
        return false;
    }

private:
    QVariantMap sessionProperties() const
    {
        return {{QStringLiteral("Id"), loginstandins::kSessionId},
                {QStringLiteral("Active"), true},
                {QStringLiteral("Class"), QStringLiteral("user")},
                {QStringLiteral("LockedHint"), bool(lockedHint)}};
    }
    static bool answerProperty(const QDBusMessage &m, const QDBusConnection &bus, const QVariantMap &properties)
    {
        if (m.member() == QStringLiteral("GetAll"))
            return bus.send(m.createReply(properties));
        if (m.member() == QStringLiteral("Get")) {
            const QString name = m.arguments().value(1).toString();
            if (!properties.contains(name))
                return bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name));
            return bus.send(m.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
        }
        return false;
    }
};

// Served on one connection of the private system bus, from their own thread.
class LoginStandIns {
public:
    LoginObjects *objects = nullptr;

    // `connection`: a connection already made to the private system bus.
    bool serve(const QString &connection)
    {
        using namespace loginstandins;
        _connection = connection;
        QDBusConnection system(connection);
        objects = new LoginObjects;
        objects->moveToThread(&_thread);
        _thread.start();
        for (const QString &path : {kManagerPath, kSessionPath, kDisplayManagerPath})
            if (!system.registerVirtualObject(path, objects))
                return false;
        return system.registerService(QStringLiteral("org.freedesktop.login1"))
               && system.registerService(QStringLiteral("org.gnome.DisplayManager"));
    }

    // logind's own signal on our session: "Lock" or "Unlock".
    bool signal(const QString &member) const
    {
        return QDBusConnection(_connection)
            .send(QDBusMessage::createSignal(loginstandins::kSessionPath, loginstandins::kSessionInterface, member));
    }

    ~LoginStandIns()
    {
        using namespace loginstandins;
        if (!objects)
            return;
        QDBusConnection system(_connection);
        for (const QString &path : {kManagerPath, kSessionPath, kDisplayManagerPath})
            system.unregisterObject(path);
        _thread.quit();
        _thread.wait();
        delete objects;
    }

private:
    QString _connection;
    QThread _thread;
};
