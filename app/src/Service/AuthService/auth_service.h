#pragma once
#include "Models/User/user_model.h"

#include <QCoro/QCoroTask>
#include <QString>

// The sign-in client of the attendance service.
class AuthService {
public:
    virtual ~AuthService() = default;
    // laptopID: the device identifier; userKey: the unique ID the user typed.
    // Failures arrive as CustomExcepton.
    virtual QCoro::Task<UserModel> login(QString laptopID, QString userKey) = 0;
};
