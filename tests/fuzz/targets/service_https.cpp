// The reference service as a client meets it: each input is sent over a fresh TLS connection
// on loopback to the service's HTTPS front (head reading and limits, the token check before
// the body, body framing), then its routes. The client closes its side after sending, so the
// front's deadlines are short here. A 500 means a handler failed unexpectedly.
#include "../fuzz_check.h"
#include "../service_fixture.h"
#include "../tls_exchange.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace srv = presentia::server;

std::unique_ptr<srv::Service> g_service;
std::thread g_serving;
SSL_CTX *g_client = nullptr;
int g_port = 0;

void cleanUp()
{
    if (g_service) {
        g_service->stop();
        g_serving.join();
        g_service.reset();
    }
    SSL_CTX_free(g_client);
    fuzzing::removeFixtureDataDir();
}

std::string exchange(const std::uint8_t *data, std::size_t size)
{
    return fuzzing::exchangeOverTls(g_client, g_port, data, size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_service = fuzzing::makeService([](srv::ServiceOptions &o) {
        o.threads = 4;
        o.transport.headTimeout = srv::Millis(100);
        o.transport.idleTimeout = srv::Millis(50);
        o.transport.bodyGrace = srv::Millis(100);
        o.transport.lingerTimeout = srv::Millis(20);
        o.transport.writeTimeout = srv::Millis(2000);
    });
    g_port = g_service->bind();
    g_serving = std::thread([] { g_service->run(); });
    g_client = SSL_CTX_new(TLS_client_method());
    FUZZ_CHECK(g_client);
    SSL_CTX_set_verify(g_client, SSL_VERIFY_NONE, nullptr);
    std::atexit(cleanUp);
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
