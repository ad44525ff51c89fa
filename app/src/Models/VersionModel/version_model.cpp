/*
 * Converts the answer about the published application between JSON, text and a hash. The url may
 * be missing or null, but active must be a real boolean: 0 or 1 is refused.
 */
#include "Models/VersionModel/version_model.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "VersionModel";
}

VersionModel VersionModel::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return VersionModel{
        optionalString(obj, "url", kRecord),
        requiredBool(obj, "active", kRecord),
    };
}

Json VersionModel::toJson() const
{
    Json j = Json::object();
    // Qualified so that the call does not find this member function.
    j["url"] = RecordJson::toJson(url);
    j["active"] = active;
    return j;
}

std::string VersionModel::toString() const
{
    return "VersionModel(url: " + text(url) + ", active: " + text(active) + ")";
}

std::size_t std::hash<VersionModel>::operator()(const VersionModel &m) const noexcept
{
    return hashFields(kRecord, m.url, m.active);
}
