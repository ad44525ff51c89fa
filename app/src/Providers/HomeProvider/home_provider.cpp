#include "Providers/HomeProvider/home_provider.h"

std::string toString(WindowType type)
{
    switch (type) {
    case WindowType::none:
        return "WindowType.none";
    case WindowType::home:
        return "WindowType.home";
    case WindowType::profile:
        return "WindowType.profile";
    case WindowType::leaves:
        return "WindowType.leaves";
    case WindowType::shortLeave:
        return "WindowType.shortLeave";
    case WindowType::advanceLeave:
        return "WindowType.advanceLeave";
    case WindowType::late:
        return "WindowType.late";
    case WindowType::allLeaves:
        return "WindowType.allLeaves";
    case WindowType::refresh:
        return "WindowType.refresh";
    case WindowType::setting:
        return "WindowType.setting";
    }
    return "WindowType." + std::to_string(static_cast<int>(type));
}
