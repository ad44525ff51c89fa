#include "Service/AuthService/auth_repository.h"
#include "Service/OfficeServices/error_mapping.h"
#include "Service/OfficeServices/office_repository.h"
#include "Support/logging.h"

AuthRepository::AuthRepository() : client(std::make_unique<http::HttpClient>()) {}

Json AuthRepository::_decodeData(const Json &answer) { return ErrorMap::decodeData(answer); }

CustomExcepton AuthRepository::_throwException(const std::exception &failure)
{
    return ErrorMap::throwException(failure);
}

QCoro::Task<UserModel> AuthRepository::login(QString laptopID, QString userKey)
{
    const auto self = weak_from_this().lock();
    http::FormData form;
    form.addField("userKey", userKey.toStdString()).addField("laptopID", laptopID.toStdString());
    client->headers()["Accept"] = "application/json";

    std::exception_ptr failure;
    try {
        const http::Response response = co_await client->post(attendanceUrl("/api/login"), std::move(form));
        if (response.statusCode == 200)
            co_return UserModel::fromJson(_decodeData(response.data));
        throw CustomExcepton(ErrorMap::memberText(response.data, "msg")
                                 .value_or("The sign-in was not accepted (status "
                                           + std::to_string(response.statusCode.value_or(0)) + ")."));
    } catch (...) {
        failure = std::current_exception();
    }
    // The texts logged here never hold the unique ID or the token: neither the form nor
    // the answer is part of a failure's text form.
    ErrorMap::raise(
        failure, ErrorMapping::signIn, RequestSession::detached(),
        {nullptr, [](const std::string &text) { qCInfo(lcNet).noquote() << QString::fromStdString(text); }});
}
