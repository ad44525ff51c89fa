// The reference service from raw request bytes to the answer, in memory: the HTTP library's
// parsing, the routes, forms, authentication and the store, on a data folder of its own.
// One employee is signed in with a known token, so requests can get past authentication.
// Every answer is a well-formed HTTP answer; a 5xx means a handler failed unexpectedly.
#include "crypto.h"
#include "service.h"
#include "store.h"
#include "timeutil.h"

#include "../fuzz_check.h"
#include "../request_stream.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace srv = presentia::server;

// The token every seed's Authorization header carries.
const char *const kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::filesystem::path g_dataDir;
std::unique_ptr<srv::Service> g_service;

void removeDataDir()
{
    g_service.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_dataDir, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string dir = (std::filesystem::temp_directory_path() / "presentia-fuzz-service-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        std::abort();
    g_dataDir = dir;
    std::atexit(removeDataDir);

    // A Thursday, 09:10 company time.
    const srv::TimePoint now = srv::fromMillis(1714623000000);
    srv::ServiceOptions options;
    options.dataDir = g_dataDir;
    options.port = 0;
    options.clock = [now] { return now; };
    options.maxScreenshotBytes = 4096;
    g_service = std::make_unique<srv::Service>(options);

    srv::Employee e;
    e.email = "fuzz@example.com";
    e.name = "Fuzz";
    auto &store = g_service->store();
    store.addEmployee(e, srv::sha256Hex("fuzz-unique-id"), now);
    const auto in = store.signIn(srv::sha256Hex("fuzz-unique-id"), "fuzz-laptop", srv::sha256Hex(kToken), now);
    FUZZ_CHECK(in.result == srv::Store::SignIn::Ok);
    store.publishVersion(1, "1.0.8", std::string("https://example.com/presentia-1.0.8.zip"), true, now);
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
