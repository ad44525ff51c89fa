#pragma once
#include "Providers/UserProvider/screen_state.h"
#include "Support/state_notifier.h"
#include "native/screenstate_channel.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

// The process-wide receiver of the "screenstate" channel. The first access to instance()
// creates it and installs its handler on the channel; it stays for the rest of the process.
class DesktopScreenState {
public:
    using ChannelFactory = std::function<std::unique_ptr<ScreenStateChannel>()>;

    static DesktopScreenState &instance();

    // The active state: awaked at first, notifies only on a change.
    StateNotifier<ScreenState> &activeState() { return _activeState; }

    // The channel's handler: only "onScreenStateChange" counts; its argument names the state.
    void handleMethodCall(const QString &method, const QVariant &argument);
    // The first value, in declared order, whose name equals `text`; awaked when none does.
    static ScreenState parse(const QString &text);

    // Tests: the channel the next instance() listens on, and dropping the current instance.
    static void setChannelFactoryForTesting(ChannelFactory factory);
    static void resetForTesting();

private:
    explicit DesktopScreenState(std::unique_ptr<ScreenStateChannel> channel);

    std::unique_ptr<ScreenStateChannel> _channel;
    StateNotifier<ScreenState> _activeState{ScreenState::awaked};
};
