#pragma once
#include <string>

// The screen's state as the native screen-state service reports it, in this order.
enum class ScreenState { sleep, awaked, locked, unlocked };

inline std::string toString(ScreenState s)
{
    switch (s) {
    case ScreenState::sleep:
        return "ScreenState.sleep";
    case ScreenState::awaked:
        return "ScreenState.awaked";
    case ScreenState::locked:
        return "ScreenState.locked";
    case ScreenState::unlocked:
        return "ScreenState.unlocked";
    }
    return "ScreenState.awaked";
}
