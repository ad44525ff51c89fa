#pragma once
// The reference service on a loopback port of its own, served by a thread of its own, and a
// client context that takes the fixture's certificate: started once per fuzzing process and
// stopped at its exit.
#include "fuzz_check.h"
#include "service_fixture.h"
#include "tls_exchange.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace fuzzing {

struct ServiceOverTls {
    std::unique_ptr<presentia::server::Service> service;
    std::thread serving;
    SSL_CTX *client = nullptr;
    int port = 0;

    std::string exchange(const std::uint8_t *data, std::size_t size) const
    {
        return exchangeOverTls(client, port, data, size);
    }
};

inline ServiceOverTls &serviceOverTls()
{
    static ServiceOverTls s;
    return s;
}

inline void startServiceOverTls(const std::function<void(presentia::server::ServiceOptions &)> &adjust)
{
    ServiceOverTls &s = serviceOverTls();
    s.service = makeService(adjust);
    s.port = s.service->bind();
    s.serving = std::thread([&s] { s.service->run(); });
    s.client = SSL_CTX_new(TLS_client_method());
    FUZZ_CHECK(s.client);
    SSL_CTX_set_verify(s.client, SSL_VERIFY_NONE, nullptr);
    std::atexit([] {
        ServiceOverTls &s = serviceOverTls();
        if (s.service) {
            s.service->stop();
            s.serving.join();
            s.service.reset();
        }
        SSL_CTX_free(s.client);
        s.client = nullptr;
        removeFixtureDataDir();
    });
}

} // namespace fuzzing
