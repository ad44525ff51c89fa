// The reference service as a client meets it: each input is sent over a fresh TLS connection
// on loopback to the service's HTTPS front (head reading and limits, the token check before
// the body, body framing), then its routes. The client closes its side after sending, so the
// front's deadlines are short here. A 500 means a handler failed unexpectedly.
#include "../fuzz_check.h"
#include "../tls_service.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace srv = presentia::server;

std::string exchange(const std::uint8_t *data, std::size_t size)
{
    return fuzzing::serviceOverTls().exchange(data, size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzing::startServiceOverTls([](srv::ServiceOptions &o) {
        o.threads = 4;
        o.transport.headTimeout = srv::Millis(100);
        o.transport.idleTimeout = srv::Millis(50);
        o.transport.bodyGrace = srv::Millis(100);
        o.transport.lingerTimeout = srv::Millis(20);
        o.transport.writeTimeout = srv::Millis(2000);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string answer = exchange(data, size);
    if (!answer.empty()) {
        FUZZ_CHECK(answer.rfind("HTTP/1.", 0) == 0 && answer.size() >= 12);
        FUZZ_CHECK(answer.compare(9, 3, "500") != 0);
    }
    return 0;
}
