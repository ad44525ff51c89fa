// Decoding and encoding a month of attendance (31 records), as the home page does on every refresh.
#include <benchmark/benchmark.h>

#include <string>

#include "Models/AttendanceData/attendance_data_model.h"
#include "Models/date_time.h"

namespace {

// Builds the reply text by hand, with ids 1001 to 1031. May has 31 days, so each generated date is
// valid, and days below 10 get a leading zero: day 3 gives 2024-05-03.
std::string monthOfAttendance()
{
    std::string text = R"({"status":true,"data":[)";
    for (int day = 1; day <= 31; ++day) {
        const std::string d = (day < 10 ? "0" : "") + std::to_string(day);
        // The comma goes before each record but the first, since JSON allows none after the last.
        if (day > 1)
            text += ',';
        text += R"({"id":)" + std::to_string(1000 + day) + R"(,"user_id":7,"officeIn":"2024-05-)" + d
                + R"(T04:10:00.000000Z","created_at":"2024-05-)" + d + R"(T04:10:00.000000Z","officeOut":"2024-05-)" + d
                + R"(T13:05:00.000000Z","totalAttendingMins":535,"totalWorkingMins":520.5})";
    }
    return text + "]}";
}

void BM_DecodeAttendanceMonth(benchmark::State &state)
{
    // Built once outside the loop, so the timing covers only the parse and the model's decoding.
    const std::string text = monthOfAttendance();
    for (auto _ : state) {
        const AttendanceDataModel m = AttendanceDataModel::fromJson(Json::parse(text));
        benchmark::DoNotOptimize(m.attendaceData.size());
    }
}
BENCHMARK(BM_DecodeAttendanceMonth);

void BM_EncodeAttendanceMonth(benchmark::State &state)
{
    // Decoding happens before the loop; an iteration is toJson plus the dump to text.
    const AttendanceDataModel m = AttendanceDataModel::fromJson(Json::parse(monthOfAttendance()));
    for (auto _ : state)
        benchmark::DoNotOptimize(m.toJson().dump());
}
BENCHMARK(BM_EncodeAttendanceMonth);

void BM_ParseLocalDateTime(benchmark::State &state)
{
    // Unlike the records' times, this text has a space separator and no zone suffix.
    for (auto _ : state)
        benchmark::DoNotOptimize(DateTime::parse("2024-05-01 09:30:00.123456"));
}
BENCHMARK(BM_ParseLocalDateTime);

} // namespace

BENCHMARK_MAIN();
