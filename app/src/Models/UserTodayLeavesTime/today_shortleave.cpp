/*
 * Converts the list of today's short leaves to and from an object whose "data" member is the
 * array. Elements are read as LeaveDataModel, and one bad element makes the whole read throw.
 */
#include "Models/UserTodayLeavesTime/today_shortleave.h"

#include "Models/record_json.h"

using namespace RecordJson;

namespace {
constexpr std::string_view kRecord = "TodayShortLeave";
}

TodayShortLeave TodayShortLeave::fromJson(const Json &obj)
{
    requireObject(obj, kRecord);
    return TodayShortLeave{requiredList<LeaveDataModel>(obj, "data", kRecord)};
}

Json TodayShortLeave::toJson() const
{
    Json j = Json::object();
    j["data"] = listToJson(data);
    return j;
}

std::string TodayShortLeave::toString() const { return "TodayShortLeave(data: " + text(data) + ")"; }

std::size_t std::hash<TodayShortLeave>::operator()(const TodayShortLeave &m) const noexcept
{
    return hashFields(kRecord, m.data);
}
