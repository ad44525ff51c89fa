#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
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
};
