#pragma once
// The native screen-state service, which calls the program over the method channel
// "screenstate". One implementation per OS (native/linux, native/macos); tests hand in
// their own.
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace screenstate {
inline constexpr char kChannel[] = "screenstate";
inline constexpr char kStateChangeMethod[] = "onScreenStateChange";
// The argument texts the service sends.
inline constexpr char kSleep[] = "sleep";
inline constexpr char kAwaked[] = "awaked";
inline constexpr char kLocked[] = "locked";
inline constexpr char kUnlocked[] = "unlocked";
} // namespace screenstate

class ScreenStateChannel {
public:
    // Called on the program's event loop with the method name and its argument.
    using MethodCallHandler = std::function<void(const QString &method, const QVariant &argument)>;

    virtual ~ScreenStateChannel() = default;
    // Replaces the handler; the service starts calling it from now on.
    virtual void setMethodCallHandler(MethodCallHandler handler) = 0;
};

// The service of the OS the program is built for.
std::unique_ptr<ScreenStateChannel> makePlatformScreenStateChannel();
