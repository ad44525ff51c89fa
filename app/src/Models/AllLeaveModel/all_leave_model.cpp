/*
 * Converts the list of requests between JSON and typed records: fromJson checks the outer object,
 * then has requiredList build the AllLeavesData entries from "data", and toJson writes the list
 * back under that same key.
 */
#include "Models/AllLeaveModel/all_leave_model.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "AllLeavesModel";
}

AllLeavesModel AllLeavesModel::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return AllLeavesModel{requiredList<AllLeavesData>(obj, "data", kRecord)};
}

Json AllLeavesModel::toJson() const
{
    Json j = Json::object();
    j["data"] = listToJson(data);
    return j;
}

std::string AllLeavesModel::toString() const { return "AllLeavesModel(data: " + text(data) + ")"; }

std::size_t std::hash<AllLeavesModel>::operator()(const AllLeavesModel &m) const noexcept
{
    return hashFields(kRecord, m.data);
}
