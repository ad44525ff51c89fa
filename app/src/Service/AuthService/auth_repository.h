#pragma once
#include "CustomException/custom_exception.h"
#include "Service/AuthService/auth_service.h"
#include "Service/http/http_client.h"
#include "Support/json.h"

#include <exception>
#include <memory>

// Sends the sign-in on a client of its own: no bearer token, no response cache.
class AuthRepository : public AuthService, public std::enable_shared_from_this<AuthRepository> {
public:
    AuthRepository();

    const std::unique_ptr<http::HttpClient> client;

    QCoro::Task<UserModel> login(QString laptopID, QString userKey) override;

    static Json _decodeData(const Json &answer);
    static CustomExcepton _throwException(const std::exception &failure);
};
