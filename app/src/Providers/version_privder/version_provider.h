#pragma once
#include "Support/state_notifier.h"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

// The simplified version of the running program, for the menu; none until refreshed.
class VersionNotifier : public StateNotifier<std::optional<std::string>> {
public:
    VersionNotifier() : StateNotifier(std::nullopt) {}
    QCoro::Task<void> refreshVersion();
};

// The running program's version as the package information reports it.
std::string platformVersion();
