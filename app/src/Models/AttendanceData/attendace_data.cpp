/*
 * Maps one attendance record to and from JSON, with a text form and a hash over the fields that
 * equality compares. Reading goes through the required and optional helpers, which are given the
 * record name for their errors.
 */
#include "Models/AttendanceData/attendace_data.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "AttendanceData";
}

AttendanceData AttendanceData::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    // The order must match the member declarations. id and user_id share a type, as do the two
    // minute totals, so swapping either pair would still compile and silently exchange the values.
    return AttendanceData{
        requiredNumber(obj, "id", kRecord),
        requiredNumber(obj, "user_id", kRecord),
        requiredDateTime(obj, "officeIn", kRecord),
        requiredDateTime(obj, "created_at", kRecord),
        optionalDateTime(obj, "officeOut", kRecord),
        optionalNumber(obj, "totalAttendingMins", kRecord),
        optionalNumber(obj, "totalWorkingMins", kRecord),
    };
}

Json AttendanceData::toJson() const
{
    Json j = Json::object();
    j["id"] = id.toJson();
    j["user_id"] = userId.toJson();
    j["officeIn"] = DateTimeConverter::toJson(officeIn);
    j["created_at"] = DateTimeConverter::toJson(createdAt);
    // The namespace is needed here: inside this class a plain toJson finds the member function,
    // which takes no argument.
    j["officeOut"] = RecordJson::toJson(officeOut);
    j["totalAttendingMins"] = RecordJson::toJson(totalAttendingMins);
    j["totalWorkingMins"] = RecordJson::toJson(totalWorkingMins);
    return j;
}

std::string AttendanceData::toString() const
{
    return "AttendanceData(id: " + text(id) + ", userId: " + text(userId) + ", officeIn: " + text(officeIn)
           + ", createdAt: " + text(createdAt) + ", officeOut: " + text(officeOut) + ", totalAttendingMins: "
           + text(totalAttendingMins) + ", totalWorkingMins: " + text(totalWorkingMins) + ")";
}

std::size_t std::hash<AttendanceData>::operator()(const AttendanceData &a) const noexcept
{
    return hashFields(kRecord, a.id, a.userId, a.officeIn, a.createdAt, a.officeOut, a.totalAttendingMins,
                      a.totalWorkingMins);
}
