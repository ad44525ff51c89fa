// Date-time texts as the services send them. A text that parses prints in both forms, and
// the ISO form of a UTC value parses back to the same instant.
#include "Models/date_time.h"
#include "Support/errors.h"

#include "../fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    DateTime d;
    try {
        d = DateTime::parse(text);
    } catch (const FormatError &) {
        return 0;
    }
    const std::string iso = d.toIso8601();
    (void)d.toString();
    (void)d.weekday();
    (void)d.isSameDay(d.toUtc());
    (void)d.toQDateTime();
    if (d.isUtc())
        FUZZ_CHECK(DateTime::parse(iso) == d);
    try {
        (void)DateTimeConverter::fromJson(Json(std::string(text)));
    } catch (const FormatError &) {
        FUZZ_CHECK(false); // parsed above, so the converter must read it too
    }
    return 0;
}
