/*
 * Maps one request record to and from JSON, and gives it a text form and a hash. Both directions
 * spell the snake_case keys separately, so a renamed key must change in fromJson and toJson
 * together.
 */
#include "Models/AllLeaveModel/all_leaves_data.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "AllLeavesData";
}

AllLeavesData AllLeavesData::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    // Aggregate initialisation: the values must follow the order in which the header declares the
    // members. They are read left to right, so the first bad one decides the error.
    return AllLeavesData{
        requiredDateTime(obj, "created_at", kRecord), requiredNumber(obj, "type", kRecord),
        requiredDateTime(obj, "date", kRecord),       optionalDateTime(obj, "from", kRecord),
        optionalDateTime(obj, "to", kRecord),         requiredInteger(obj, "is_approved", kRecord),
    };
}

Json AllLeavesData::toJson() const
{
    Json j = Json::object();
    j["created_at"] = DateTimeConverter::toJson(createdAt);
    j["type"] = type.toJson();
    j["date"] = DateTimeConverter::toJson(date);
    // Qualified because the member toJson() would otherwise hide the helper for optional values.
    j["from"] = RecordJson::toJson(from);
    j["to"] = RecordJson::toJson(to);
    j["is_approved"] = isApproved;
    return j;
}

std::string AllLeavesData::toString() const
{
    return "AllLeavesData(createdAt: " + text(createdAt) + ", type: " + text(type) + ", date: " + text(date)
           + ", from: " + text(from) + ", to: " + text(to) + ", isApproved: " + text(isApproved) + ")";
}

std::size_t std::hash<AllLeavesData>::operator()(const AllLeavesData &d) const noexcept
{
    return hashFields(kRecord, d.createdAt, d.type, d.date, d.from, d.to, d.isApproved);
}
