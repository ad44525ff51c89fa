// Every record the program decodes from the services' answers and from its cache, fed the
// same JSON text. A record that decodes must encode, print, hash, and read back from what it
// wrote; a cache entry read back writes the same text again.
#include "Models/AllLeaveModel/all_leave_model.h"
#include "Models/AllLeaveModel/all_leaves_data.h"
#include "Models/AttendanceData/attendace_data.h"
#include "Models/AttendanceData/attendance_data_model.h"
#include "Models/Cache/cached_response.h"
#include "Models/User/user.h"
#include "Models/User/user_model.h"
#include "Models/UserOfficeTime/officeout.h"
#include "Models/UserTodayLeavesTime/leavedata.h"
#include "Models/UserTodayLeavesTime/today_shortleave.h"
#include "Models/VersionModel/version_model.h"
#include "Support/errors.h"
#include "Support/json.h"

#include "../fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

template<typename T>
void decode(const Json &json, bool stableText = false)
{
    T record;
    try {
        record = T::fromJson(json);
    } catch (const TypeError &) {
        return;
    } catch (const FormatError &) {
        return;
    }
    const Json written = record.toJson();
    (void)record.toString();
    (void)std::hash<T>{}(record);
    FUZZ_CHECK(record == record);
    // What the program writes (cache files, re-sent records) it must read again.
    const T again = T::fromJson(Json::parse(written.dump()));
    if (stableText)
        FUZZ_CHECK(again.toJson() == written);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Local-time fields and cache day markers follow TZ: one fixed zone with summer time.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    decode<UserModel>(json);
    decode<User>(json);
    decode<AttendanceDataModel>(json);
    decode<AttendanceData>(json);
    decode<OfficeOutTimeModel>(json);
    decode<AllLeavesModel>(json);
    decode<AllLeavesData>(json);
    decode<LeaveDataModel>(json);
    decode<TodayShortLeave>(json);
    decode<VersionModel>(json);
    decode<CachedResponse>(json, true);
    decode<CachedResponseData>(json, true);
    return 0;
}
