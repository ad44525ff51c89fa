/*
 * Maps the employee record to and from JSON, with id and email required and name and father
 * optional.
 */
#include "Models/User/user.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "User";
}

User User::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    // Values follow the member order of the header; email, name and father all hold text, so a
    // mix-up would be easy to miss.
    return User{
        requiredNumber(obj, "id", kRecord),
        requiredString(obj, "email", kRecord),
        optionalString(obj, "name", kRecord),
        optionalString(obj, "father", kRecord),
    };
}

Json User::toJson() const
{
    Json j = Json::object();
    j["id"] = id.toJson();
    j["email"] = email;
    // Qualified to reach the helper for optional values past the member toJson().
    j["name"] = RecordJson::toJson(name);
    j["father"] = RecordJson::toJson(father);
    return j;
}

std::string User::toString() const
{
    return "User(id: " + text(id) + ", email: " + email + ", name: " + text(name) + ", father: " + text(father) + ")";
}

std::size_t std::hash<User>::operator()(const User &u) const noexcept
{
    return hashFields(kRecord, u.id, u.email, u.name, u.father);
}
