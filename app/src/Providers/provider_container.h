#pragma once
#include "Support/state_notifier.h"

#include <QObject>
#include <functional>
#include <memory>

class UserNotifier;
class HomeProvider;
class VersionNotifier;
class OffcieService;
class AuthProvider;
struct AttendanceDataModel;
struct AllLeavesModel;
template<typename T>
class FutureProvider;

// The one provider container of the run. Every holder is made on its first read and kept
// until the container goes, which is the end of the process.
class ProviderContainer {
public:
    ProviderContainer();
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    UserNotifier &userProvider();
    VersionNotifier &versionNotifier();
    StateNotifier<int> &indexP();
    StateNotifier<double> &totalWorkedHoursProvider();
    StateNotifier<double> &totalHoursProvider();
    // The side menu's shared selection, kept for the run.
    HomeProvider &homeProvider();

    // The router belongs to the window; the container keeps it for the run.
    QObject *routerProvider() const { return _router.get(); }
    void setRouterProvider(std::unique_ptr<QObject> router) { _router = std::move(router); }

    // Lets a test or the monitor supply its own session holder before the first read.
    void overrideUserProvider(std::unique_ptr<UserNotifier> notifier);

    // Auto-disposing: while someone holds the handle it is the same repository; after the
    // last handle is gone the next read makes a new one on a new HTTP client.
    std::shared_ptr<OffcieService> officeReposityProvider();
    // Lets a test supply the backend client that officeReposityProvider makes.
    void overrideOfficeReposityProvider(std::function<std::shared_ptr<OffcieService>()> factory);
    // The sign-in flow, kept for the run.
    AuthProvider &authProvider();
    // Auto-disposing future families keyed by forceRefresh: the attendance list and the
    // month's leaves. The fetch starts when a key is first read.
    std::shared_ptr<FutureProvider<AttendanceDataModel>> userDataProvider(bool forceRefresh);
    std::shared_ptr<FutureProvider<AllLeavesModel>> leaveProvider(bool forceRefresh);

private:
    std::unique_ptr<UserNotifier> _user;
    std::unique_ptr<VersionNotifier> _version;
    std::unique_ptr<StateNotifier<int>> _indexP;
    std::unique_ptr<StateNotifier<double>> _totalWorkedHours;
    std::unique_ptr<StateNotifier<double>> _totalHours;
    std::unique_ptr<HomeProvider> _home;
    std::unique_ptr<QObject> _router;
    std::weak_ptr<OffcieService> _officeRepository;
    std::function<std::shared_ptr<OffcieService>()> _officeRepositoryFactory;
    std::unique_ptr<AuthProvider> _auth;
    std::weak_ptr<FutureProvider<AttendanceDataModel>> _userData[2];
    std::weak_ptr<FutureProvider<AllLeavesModel>> _leaves[2];
};
