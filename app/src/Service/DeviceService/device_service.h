#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

// Which computer this is, as the attendance service binds a sign-in to it.
class DeviceService {
public:
    DeviceService() = delete;

    // The machine's unique id as text: IOPlatformUUID on macOS, the machine id on Linux;
    // "null" when the system reports none.
    static QCoro::Task<QString> getDeviceId();

    // The process-wide device-information source; tests put their own in place.
    using Plugin = std::function<QByteArray()>;
    static void setPlugin(Plugin plugin);
    static Plugin defaultPlugin();

    // Where Linux keeps the machine id, first found wins: D-Bus's file, then systemd's
    // (/var/lib/dbus/machine-id, /etc/machine-id). Tests point it at their own files; an
    // empty list restores these.
    static QStringList machineIdFiles();
    static void setMachineIdFiles(const QStringList &files);
    // The id in the first of `files` that holds one; empty when none does.
    static QByteArray readMachineId(const QStringList &files);
    // What a person or administrator is told when the computer has no id at all.
    static QString missingIdMessage();
};
