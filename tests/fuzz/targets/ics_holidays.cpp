// Public holidays read from an uploaded iCalendar file: any bytes give holidays or one message,
// never both, and every holiday is a real day with a bounded, printable name.
#include "forms.h"
#include "holiday_import.h"

#include "../fuzz_check.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const auto read = presentia::server::readIcsHolidays(bytes);
    FUZZ_CHECK(read.error.empty() != read.holidays.empty());
    for (const auto &h : read.holidays) {
        FUZZ_CHECK(h.day.ok());
        FUZZ_CHECK(!h.name.empty());
        FUZZ_CHECK(h.name.size() <= 4 * presentia::server::kMaxHolidayName);
        FUZZ_CHECK(presentia::server::isValidUtf8(h.name));
        for (char c : h.name)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    return 0;
}
