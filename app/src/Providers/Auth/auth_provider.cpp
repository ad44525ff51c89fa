#include "Providers/Auth/auth_provider.h"
#include "CustomException/custom_exception.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "constants/string_constants.h"

AuthProvider::AuthProvider(ProviderContainer *r, std::shared_ptr<AuthService> repo)
    : ref(r), repository(std::move(repo))
{}

QCoro::Task<void> AuthProvider::login(QString userKey)
{
    StringConstants::onLoading();
    QString problem;
    try {
        const QString deviceId = co_await DeviceService::getDeviceId();
        const UserModel user = co_await repository->login(deviceId, userKey);
        // A new sign-in starts from an empty store: the previous session, its day markers,
        // the last location and every cached answer go.
        co_await ref->userProvider().signIn(user);
        StringConstants::closeLoading();
        co_return;
    } catch (const CustomExcepton &e) {
        problem = e.exceptionmessage;
    } catch (const std::exception &e) {
        // Anything else (the device identifier unreadable, the store failing) must not
        // leave the overlay blocking the window either.
        problem = QStringLiteral("Sign-in failed: ") + QString::fromUtf8(e.what());
    }
    StringConstants::closeLoading();
    StringConstants::showToast(false, problem);
}
