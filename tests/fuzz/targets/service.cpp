// The reference service's routes from raw request bytes to the answer, in memory: the HTTP
// parsing and head checks, the routes, forms, authentication and the store (the network and TLS
// before them have their own target, service_https). Every answer is a well-formed HTTP answer;
// a 500 means a handler failed unexpectedly.
#include "../fuzz_check.h"
#include "../request_stream.h"
#include "../service_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

std::unique_ptr<presentia::server::Service> g_service;

void cleanUp()
{
    g_service.reset();
    fuzzing::removeFixtureDataDir();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_service = fuzzing::makeService();
    std::atexit(cleanUp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string answer = fuzzing::serve(*g_service, {reinterpret_cast<const char *>(data), size});
    if (answer.empty())
        return 0; // the bytes end before a whole request
    FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12);
    const int status = std::atoi(answer.substr(9, 3).c_str());
    // 501: a transfer coding the front does not take; never a failure of a handler.
    FUZZ_CHECK(status >= 200 && (status < 500 || status == 501));
    const auto bodyAt = answer.find("\r\n\r\n");
    FUZZ_CHECK(bodyAt != std::string::npos);
    if (answer.find("Content-Type: application/json") != std::string::npos && answer.size() > bodyAt + 4)
        FUZZ_CHECK(!nlohmann::json::parse(answer.substr(bodyAt + 4), nullptr, false).is_discarded());
    return 0;
}
