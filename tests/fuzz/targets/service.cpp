// The reference service's routes from raw request bytes to the answer, in memory: the HTTP
// library's parsing, the routes, forms, authentication and the store (the HTTPS front before
// them has its own target, service_https). Every answer is a well-formed HTTP answer; a 500
// means a handler failed unexpectedly.
#include "../fuzz_check.h"
#include "../request_stream.h"
#include "../service_fixture.h"

#include <httplib.h>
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
    const std::string_view request(reinterpret_cast<const char *>(data), size);
    fuzzing::RequestStream stream(request);
    fuzzing::ServerAccess::handle(g_service->routing(), stream);

    const std::string &answer = stream.answer();
    if (answer.empty())
        return 0;  // the library gave up on the connection before an answer
    FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12);
    const int status = std::atoi(answer.substr(9, 3).c_str());
    FUZZ_CHECK(status >= 200 && status < 500);
    const auto bodyAt = answer.find("\r\n\r\n");
    FUZZ_CHECK(bodyAt != std::string::npos);
    if (answer.find("Content-Type: application/json") != std::string::npos && answer.size() > bodyAt + 4)
        FUZZ_CHECK(!nlohmann::json::parse(answer.substr(bodyAt + 4), nullptr, false).is_discarded());
    return 0;
}
