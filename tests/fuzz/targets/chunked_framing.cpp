// Chunked framing as the HTTPS front reads it: each input is the body of a chunked request
// (chunk-size lines, extensions, chunk data, trailers) after a fixed head, sent over a fresh TLS
// connection. A byte 0xFE followed by a count and a byte stands for that byte repeated, so
// lines and trailers longer than a connection may hold are within reach. The answer over the
// network must agree with the in-memory path's on the status, and a 500 means a handler failed.
#include "../fuzz_check.h"
#include "../tls_service.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace srv = presentia::server;

constexpr std::size_t kRepeatUnit = 512;
constexpr std::size_t kMaxExpanded = 1024 * 1024;

// A signed-in small form and an upload: two body limits, two worker pools.
std::string head(std::uint8_t which)
{
    const char *path = which % 2 ? "/api/app/screenshot" : "/api/app/get-active-status";
    return std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + fuzzing::kToken
           + "\r\nContent-Type: multipart/form-data; boundary=fuzzboundary\r\nTransfer-Encoding: chunked\r\n\r\n";
}

std::string expanded(const std::uint8_t *data, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size && out.size() < kMaxExpanded; ++i) {
        if (data[i] == 0xFE && i + 2 < size) {
            out.append((std::size_t(data[i + 1]) + 1) * kRepeatUnit, char(data[i + 2]));
            i += 2;
        } else {
            out.push_back(char(data[i]));
        }
    }
    return out;
}

int statusOf(const std::string &answer)
{
    FUZZ_CHECK(answer.rfind("HTTP/1.", 0) == 0 && answer.size() >= 12);
    return std::atoi(answer.substr(9, 3).c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzing::startServiceOverTls([](srv::ServiceOptions &o) {
        o.threads = 4;
        // Deadlines that never pass while an input is sent: the answer depends on the bytes alone.
        o.transport.headTimeout = srv::Millis(5000);
        o.transport.bodyGrace = srv::Millis(5000);
        o.transport.lingerTimeout = srv::Millis(20);
        o.transport.writeTimeout = srv::Millis(2000);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto request = head(data[0]) + expanded(data + 1, size - 1);
    const fuzzing::ServiceOverTls &service = fuzzing::serviceOverTls();
    const auto overTls = service.exchange(reinterpret_cast<const std::uint8_t *>(request.data()), request.size());
    const auto inMemory = service.service->serveInMemory(request);
    if (!overTls.empty()) {
        const int status = statusOf(overTls);
        FUZZ_CHECK(status != 500);
        if (!inMemory.empty())
            FUZZ_CHECK(statusOf(inMemory) == status);
    }
    return 0;
}
