#pragma once
// The reference service on a data folder of its own, with one employee signed in under a
// known token so that requests can get past authentication, and a clock that stands still.
#include "crypto.h"
#include "service.h"
#include "store.h"
#include "timeutil.h"

#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fuzzing {

// The token every seed's Authorization header carries.
inline const char *const kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::filesystem::path &fixtureDataDir()
{
    static std::filesystem::path dir;
    return dir;
}

inline std::unique_ptr<presentia::server::Service>
makeService(const std::function<void(presentia::server::ServiceOptions &)> &adjust = {})
{
    namespace srv = presentia::server;
    std::string dir = (std::filesystem::temp_directory_path() / "presentia-fuzz-service-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        std::abort();
    fixtureDataDir() = dir;

    // A Thursday, 09:10 company time.
    const srv::TimePoint now = srv::fromMillis(1714623000000);
    srv::ServiceOptions options;
    options.dataDir = dir;
    options.port = 0;
    options.clock = [now] { return now; };
    options.maxScreenshotBytes = 4096;
    // The clock stands still: quotas would soon refuse everything.
    options.maxScreenshotsPerHour = 1u << 30;
    options.maxScreenshotBytesPerDay = std::int64_t(1) << 40;
    options.maxLeavesPerDay = 1u << 30;
    if (adjust)
        adjust(options);
    auto service = std::make_unique<srv::Service>(options);

    srv::Employee e;
    e.email = "fuzz@example.com";
    e.name = "Fuzz";
    auto &store = service->store();
    store.addEmployee(e, srv::sha256Hex("fuzz-unique-id"), now);
    const auto in = store.signIn(srv::sha256Hex("fuzz-unique-id"), "fuzz-laptop", srv::sha256Hex(kToken), now);
    FUZZ_CHECK(in.result == srv::Store::SignIn::Ok);
    store.publishVersion(1, "1.0.8", std::string("https://example.com/presentia-1.0.8.zip"), true, now);
    return service;
}

inline void removeFixtureDataDir()
{
    std::error_code ec;
    std::filesystem::remove_all(fixtureDataDir(), ec);
}

} // namespace fuzzing
