#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Models/number.h"
#include "Support/json.h"

// The employee as the attendance service knows them.
struct User {
    Number id; // sent to the tracking service as "user_id"
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> father;

    static User fromJson(const Json &obj); // TypeError on a missing, null or wrong-kind member
    Json toJson() const;
    std::string toString() const;

    friend bool operator==(const User &, const User &) = default;
};

template<>
struct std::hash<User> {
    std::size_t operator()(const User &u) const noexcept;
};
