/*
 * Wraps the attendance records in an object with a single "data" array, reading and writing them
 * in list order through the shared list helpers.
 */
#include "Models/AttendanceData/attendance_data_model.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "AttendanceDataModel";
}

AttendanceDataModel AttendanceDataModel::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return AttendanceDataModel{requiredList<AttendanceData>(obj, "data", kRecord)};
}

Json AttendanceDataModel::toJson() const
{
    Json j = Json::object();
    // The JSON key differs from the member name attendaceData; fromJson reads this same key, so
    // the two must stay equal.
    j["data"] = listToJson(attendaceData);
    return j;
}

std::string AttendanceDataModel::toString() const
{
    return "AttendanceDataModel(attendaceData: " + text(attendaceData) + ")";
}

std::size_t std::hash<AttendanceDataModel>::operator()(const AttendanceDataModel &m) const noexcept
{
    return hashFields(kRecord, m.attendaceData);
}
