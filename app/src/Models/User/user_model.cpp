/*
 * Maps the session to and from JSON, leaving the nested "user" object to User's own conversions.
 */
#include "Models/User/user_model.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "UserModel";
}

UserModel UserModel::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return UserModel{
        requiredString(obj, "token", kRecord),
        requiredRecord<User>(obj, "user", kRecord),
    };
}

Json UserModel::toJson() const
{
    Json j = Json::object();
    // Written in clear, unlike in toString(), because fromJson must get the token back; keep this
    // JSON out of logs.
    j["token"] = token;
    j["user"] = user.toJson();
    return j;
}

std::string UserModel::toString() const { return "UserModel(token: ****, user: " + user.toString() + ")"; }

std::size_t std::hash<UserModel>::operator()(const UserModel &m) const noexcept
{
    return hashFields(kRecord, m.token, m.user);
}
