#pragma once
#include <string>

// The mode of a leave page: the short-leave pages use the first two, the advance-leave
// page the last two (sickLeave is its single-day mode).
enum class ModeType { earlyOfficeOut, forSpecificTime, spcificDays, sickLeave };

// "ModeType.earlyOfficeOut"
inline std::string toString(ModeType m)
{
    switch (m) {
    case ModeType::earlyOfficeOut:
        return "ModeType.earlyOfficeOut";
    case ModeType::forSpecificTime:
        return "ModeType.forSpecificTime";
    case ModeType::spcificDays:
        return "ModeType.spcificDays";
    case ModeType::sickLeave:
        return "ModeType.sickLeave";
    }
    return "ModeType." + std::to_string(static_cast<int>(m));
}
