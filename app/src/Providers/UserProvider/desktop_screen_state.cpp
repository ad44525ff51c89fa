#include "Providers/UserProvider/desktop_screen_state.h"

#include <array>

namespace {
std::unique_ptr<DesktopScreenState> &current()
{
    static std::unique_ptr<DesktopScreenState> instance;
    return instance;
}

DesktopScreenState::ChannelFactory &channelFactory()
{
    static DesktopScreenState::ChannelFactory factory;
    return factory;
}
} // namespace

DesktopScreenState::DesktopScreenState(std::unique_ptr<ScreenStateChannel> channel) : _channel(std::move(channel))
{
    if (_channel)
        _channel->setMethodCallHandler(
            [this](const QString &method, const QVariant &argument) { handleMethodCall(method, argument); });
}

DesktopScreenState &DesktopScreenState::instance()
{
    auto &slot = current();
    if (!slot) {
        auto channel = channelFactory() ? channelFactory()() : makePlatformScreenStateChannel();
        slot.reset(new DesktopScreenState(std::move(channel)));
    }
    return *slot;
}

void DesktopScreenState::handleMethodCall(const QString &method, const QVariant &argument)
{
    if (method != QLatin1String(screenstate::kStateChangeMethod))
        return;
    _activeState.setState(parse(argument.toString()));
}

ScreenState DesktopScreenState::parse(const QString &text)
{
    static constexpr std::array values{ScreenState::sleep, ScreenState::awaked, ScreenState::locked,
                                       ScreenState::unlocked};
    for (ScreenState value : values) {
        const QString name = QString::fromStdString(toString(value));
        if (name.mid(name.lastIndexOf(QLatin1Char('.')) + 1) == text)
            return value;
    }
    return ScreenState::awaked;
}

void DesktopScreenState::setChannelFactoryForTesting(ChannelFactory factory) { channelFactory() = std::move(factory); }

void DesktopScreenState::resetForTesting() { current().reset(); }
