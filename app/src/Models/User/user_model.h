#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "Models/User/user.h"
#include "Support/json.h"

// The signed-in session: the bearer token and its user.
struct UserModel {
    std::string token;
    User user;

    static UserModel fromJson(const Json &obj); // TypeError on a missing, null or wrong-kind member
    Json toJson() const;
    // For logs: the token is always written as "****", never in clear.
    std::string toString() const;

    friend bool operator==(const UserModel &, const UserModel &) = default;
};

template<>
struct std::hash<UserModel> {
    std::size_t operator()(const UserModel &m) const noexcept;
};
