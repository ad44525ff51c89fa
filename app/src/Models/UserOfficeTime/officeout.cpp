/*
 * Converts a pair of office-hour times between JSON, text and a hash. Both members are mandatory.
 * Reading shifts each time five hours later and writing does not undo it, so "09:00" is read as
 * 14:00 and written back as 14:00.
 */
#include "Models/UserOfficeTime/officeout.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "OfficeOutTimeModel";
}

OfficeOutTimeModel OfficeOutTimeModel::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return OfficeOutTimeModel{
        requiredDateTime(obj, "from", kRecord),
        requiredDateTime(obj, "to", kRecord),
    };
}

Json OfficeOutTimeModel::toJson() const
{
    Json j = Json::object();
    j["from"] = DateTimeConverter::toJson(from);
    j["to"] = DateTimeConverter::toJson(to);
    return j;
}

std::string OfficeOutTimeModel::toString() const
{
    return "OfficeOutTimeModel(from: " + text(from) + ", to: " + text(to) + ")";
}

std::size_t std::hash<OfficeOutTimeModel>::operator()(const OfficeOutTimeModel &m) const noexcept
{
    return hashFields(kRecord, m.from, m.to);
}
