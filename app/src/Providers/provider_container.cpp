#include "Providers/provider_container.h"
#include "Providers/HomeProvider/home_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/version_privder/version_provider.h"
#include "Providers/Auth/auth_provider.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Service/AuthService/auth_repository.h"
#include "Service/OfficeServices/office_repository.h"

namespace {
QCoro::Task<AllLeavesModel> fetchLeaves(ProviderContainer *container, bool forceRefresh)
{
    const std::shared_ptr<OffcieService> repository = container->officeReposityProvider();
    co_return co_await repository->getAllLeaves(forceRefresh);
}
} // namespace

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

HomeProvider &ProviderContainer::homeProvider()
{
    if (!_home)
        _home = std::make_unique<HomeProvider>();
    return *_home;
}

std::shared_ptr<OffcieService> ProviderContainer::officeReposityProvider()
{
    if (auto existing = _officeRepository.lock())
        return existing;
    std::shared_ptr<OffcieService> made = _officeRepositoryFactory ? _officeRepositoryFactory()
                                                                   : std::make_shared<OfficeRepository>(userProvider());
    _officeRepository = made;
    return made;
}

void ProviderContainer::overrideOfficeReposityProvider(std::function<std::shared_ptr<OffcieService>()> factory)
{
    _officeRepositoryFactory = std::move(factory);
    _officeRepository.reset();
}

AuthProvider &ProviderContainer::authProvider()
{
    if (!_auth)
        _auth = std::make_unique<AuthProvider>(this, std::make_shared<AuthRepository>());
    return *_auth;
}

std::shared_ptr<FutureProvider<AttendanceDataModel>> ProviderContainer::userDataProvider(bool forceRefresh)
{
    auto &slot = _userData[forceRefresh ? 1 : 0];
    if (auto existing = slot.lock())
        return existing;
    auto made = AttendanceDataProvider::create([this, forceRefresh] { return getUserAttendace(this, forceRefresh); });
    slot = made;
    return made;
}

std::shared_ptr<FutureProvider<AllLeavesModel>> ProviderContainer::leaveProvider(bool forceRefresh)
{
    auto &slot = _leaves[forceRefresh ? 1 : 0];
    if (auto existing = slot.lock())
        return existing;
    auto made = LeaveProvider::create([this, forceRefresh] { return fetchLeaves(this, forceRefresh); });
    slot = made;
    return made;
}
