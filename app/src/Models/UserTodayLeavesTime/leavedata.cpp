/*
 * Converts one short-leave record between JSON, text and a hash. The type code is mandatory, while
 * either time may be missing or null.
 */
#include "Models/UserTodayLeavesTime/leavedata.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "LeaveDataModel";
}

LeaveDataModel LeaveDataModel::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return LeaveDataModel{
        requiredInteger(obj, "type", kRecord),
        optionalDateTime(obj, "from", kRecord),
        optionalDateTime(obj, "to", kRecord),
    };
}

Json LeaveDataModel::toJson() const
{
    Json j = Json::object();
    j["type"] = type;
    // Qualified because inside this method a plain toJson would find the member function, which
    // takes no argument.
    j["from"] = RecordJson::toJson(from);
    j["to"] = RecordJson::toJson(to);
    return j;
}

std::string LeaveDataModel::toString() const
{
    return "LeaveDataModel(type: " + text(type) + ", from: " + text(from) + ", to: " + text(to) + ")";
}

std::size_t std::hash<LeaveDataModel>::operator()(const LeaveDataModel &d) const noexcept
{
    return hashFields(kRecord, d.type, d.from, d.to);
}
