// Numbers in the services' JSON. A number prints to a text that reads back equal, and
// converts to an integer and a real without undefined behaviour.
#include "Models/number.h"
#include "Support/errors.h"

#include "../fuzz_check.h"

#include <cmath>
#include <cstdint>
#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Json json = Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    Number n;
    try {
        n = Number::fromJson(json);
    } catch (const TypeError &) {
        return 0;
    }
    (void)n.toInt();
    (void)std::hash<Number>{}(n);
    const std::string text = n.toString();
    FUZZ_CHECK(n.toJson() == json);
    if (std::isfinite(n.toDouble())) {
        const Json back = Json::parse(text, nullptr, false);
        FUZZ_CHECK(!back.is_discarded());
        FUZZ_CHECK(Number::fromJson(back) == n);
        FUZZ_CHECK(Number::fromJson(back).isInteger() == n.isInteger());
    }
    return 0;
}
