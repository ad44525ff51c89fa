#include "Service/DeviceService/device_service.h"

#include <QSysInfo>

namespace {
DeviceService::Plugin &plugin()
{
    static DeviceService::Plugin current = DeviceService::defaultPlugin();
    return current;
}
} // namespace

QCoro::Task<QString> DeviceService::getDeviceId()
{
    const QByteArray id = plugin()();
    co_return id.isEmpty() ? QStringLiteral("null") : QString::fromUtf8(id);
}

void DeviceService::setPlugin(Plugin plugin_) { plugin() = plugin_ ? std::move(plugin_) : defaultPlugin(); }

DeviceService::Plugin DeviceService::defaultPlugin()
{
    return [] { return QSysInfo::machineUniqueId(); };
}
