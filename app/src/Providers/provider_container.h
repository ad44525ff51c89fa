#pragma once
#include "Support/state_notifier.h"

#include <QObject>
#include <memory>

class UserNotifier;
class VersionNotifier;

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

    // The router belongs to the window; the container keeps it for the run.
    QObject *routerProvider() const { return _router.get(); }
    void setRouterProvider(std::unique_ptr<QObject> router) { _router = std::move(router); }

    // Lets a test or the monitor supply its own session holder before the first read.
    void overrideUserProvider(std::unique_ptr<UserNotifier> notifier);

private:
    std::unique_ptr<UserNotifier> _user;
    std::unique_ptr<VersionNotifier> _version;
    std::unique_ptr<StateNotifier<int>> _indexP;
    std::unique_ptr<StateNotifier<double>> _totalWorkedHours;
    std::unique_ptr<StateNotifier<double>> _totalHours;
    std::unique_ptr<QObject> _router;
};
