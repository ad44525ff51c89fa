#include "Providers/provider_container.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/version_privder/version_provider.h"

ProviderContainer::ProviderContainer() = default;
ProviderContainer::~ProviderContainer() = default;

UserNotifier &ProviderContainer::userProvider()
{
    if (!_user)
        _user = std::make_unique<UserNotifier>(this);
    return *_user;
}

void ProviderContainer::overrideUserProvider(std::unique_ptr<UserNotifier> notifier) { _user = std::move(notifier); }

VersionNotifier &ProviderContainer::versionNotifier()
{
    if (!_version)
        _version = std::make_unique<VersionNotifier>();
    return *_version;
}

StateNotifier<int> &ProviderContainer::indexP()
{
    if (!_indexP)
        _indexP = std::make_unique<StateNotifier<int>>(0);
    return *_indexP;
}

StateNotifier<double> &ProviderContainer::totalWorkedHoursProvider()
{
    if (!_totalWorkedHours)
        _totalWorkedHours = std::make_unique<StateNotifier<double>>(0.0);
    return *_totalWorkedHours;
}

StateNotifier<double> &ProviderContainer::totalHoursProvider()
{
    if (!_totalHours)
        _totalHours = std::make_unique<StateNotifier<double>>(0.0);
    return *_totalHours;
}
