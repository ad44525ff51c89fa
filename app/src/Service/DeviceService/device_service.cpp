#include "Service/DeviceService/device_service.h"
#include "Support/logging.h"

#include <QFile>
#include <QSysInfo>

namespace {
DeviceService::Plugin &plugin()
{
    static DeviceService::Plugin current = DeviceService::defaultPlugin();
    return current;
}

const QStringList kMachineIdFiles = {QStringLiteral("/var/lib/dbus/machine-id"), QStringLiteral("/etc/machine-id")};

QStringList &machineIdFilesInUse()
{
    static QStringList files = kMachineIdFiles;
    return files;
}
} // namespace

QCoro::Task<QString> DeviceService::getDeviceId()
{
    const QByteArray id = plugin()();
    if (id.isEmpty())
        qCWarning(lcSession).noquote() << missingIdMessage();
    co_return id.isEmpty() ? QStringLiteral("null") : QString::fromUtf8(id);
}

void DeviceService::setPlugin(Plugin plugin_) { plugin() = plugin_ ? std::move(plugin_) : defaultPlugin(); }

DeviceService::Plugin DeviceService::defaultPlugin()
{
    return [] {
        // Qt 6.4 reads only D-Bus's file, which a system without D-Bus lacks although systemd
        // keeps the same id in /etc/machine-id.
        if (QSysInfo::kernelType() == QLatin1String("linux"))
            return readMachineId(machineIdFiles());
        return QSysInfo::machineUniqueId();
    };
}

QStringList DeviceService::machineIdFiles() { return machineIdFilesInUse(); }

void DeviceService::setMachineIdFiles(const QStringList &files)
{
    machineIdFilesInUse() = files.isEmpty() ? kMachineIdFiles : files;
}

QByteArray DeviceService::readMachineId(const QStringList &files)
{
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray id = f.read(4096).trimmed();
        // systemd writes "uninitialized" until the first boot has committed an id.
        if (!id.isEmpty() && id != "uninitialized")
            return id;
    }
    return {};
}

QString DeviceService::missingIdMessage()
{
    return QStringLiteral("This computer has no machine id (") + machineIdFiles().join(QStringLiteral(", "))
           + QStringLiteral(" are missing or empty), so it cannot be registered for sign-in. An administrator makes "
                            "one with \"systemd-machine-id-setup\" or \"dbus-uuidgen --ensure\".");
}
