#pragma once
#include "Service/AuthService/auth_service.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

class ProviderContainer;

// The sign-in flow around the sign-in request: loading overlay, device identifier, local
// store, session and the error toast.
class AuthProvider {
public:
    AuthProvider(ProviderContainer *ref, std::shared_ptr<AuthService> repository);

    ProviderContainer *const ref;
    const std::shared_ptr<AuthService> repository;

    // Ends when the flow has ended: signed in, or the error shown in a toast. userKey is
    // the unique ID as typed, white space already trimmed by the page.
    QCoro::Task<void> login(QString userKey);
};
