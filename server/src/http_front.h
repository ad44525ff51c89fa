#pragma once

#include "request.h"
#include "router.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace presentia::server {

class CertificateSource;

using Millis = std::chrono::milliseconds;

struct TransportLimits {
    size_t maxHeadBytes = 64 * 1024;
    size_t maxRequestLine = 8 * 1024;
    // The TLS handshake and the first request's head must be in within this of the connection's
    // arrival; a later request's head within this of its own first byte.
    Millis headTimeout{10000};
    // A kept-alive connection waits this long for the next request: longer than the desktop
    // client's 30 s between status posts, so they all travel on one connection.
    Millis idleTimeout{75000};
    // A body may take this long plus one second per `minBodyRate` body bytes received (an
    // upload's per `minUploadRate`: a screenshot over a slow office line is far faster)...
    Millis bodyGrace{10000};
    size_t minBodyRate = 4096;
    size_t minUploadRate = 32 * 1024;
    // ...and never more than this without a byte (framing included): bytes sent early buy no
    // idle time.
    Millis noProgressTimeout{10000};
    // Longest wait for the client to take any part of an answer.
    Millis writeTimeout{15000};
    // After a refusal the rest of what the client sends is discarded for at most this long, so
    // the answer is not lost to a reset.
    Millis lingerTimeout{1000};
    // 0: sized when listening from the machine's memory and the file limit.
    size_t maxConnections = 0;
    // One address may hold any number of connections that carry a signed-in employee's token (an
    // office behind one NAT address); what costs is limited instead: connections that have not yet
    // shown a token, those still in their TLS handshake, and new connections per second.
    size_t maxConnectionsPerAddress = 256;
    size_t maxHandshakesPerAddress = 64;
    size_t handshakesPerSecondPerAddress = 200;
    // Requests handled at once (their routes run on these threads, never on the network's).
    size_t workers = 64;
    // Uploads are handled on threads of their own, so small requests never wait behind them;
    // 0: a quarter of `workers`, at least one.
    size_t uploadWorkers = 0;
    // Upload bodies held in memory at once, across all connections and for one employee, counted
    // as their bytes arrive; one upload at a time per employee. Small bodies are bounded by their
    // route's limit and the connection cap instead.
    size_t maxBufferedBodyBytes = 192 * 1024 * 1024;
    size_t maxBodyBytesPerEmployee = 64 * 1024 * 1024;
    // Release files sent at once; each costs one piece of the file in memory.
    size_t maxDownloads = 64;
    size_t downloadPiece = 64 * 1024;
    // Threads that run the network; a connection costs no thread of its own.
    size_t ioThreads = 2;
    // The time TLS session-ticket keys rotate by; empty: the system's.
    std::function<std::chrono::system_clock::time_point()> clock = {};
};

// HTTPS on Boost.Beast over Asio. Owns the sockets and TLS, reads each head within a size and a
// deadline, asks the router (the token included) before reading a body, reads at most the
// route's limit with a minimum rate, then hands the request to the router on a worker thread.
// Release files are streamed from disk in pieces. A refused connection is closed.
class HttpsFront {
public:
    using RequestLog =
        std::function<void(const std::string &method, const std::string &path, int status, const std::string &client)>;

    HttpsFront(const std::filesystem::path &certFile, const std::filesystem::path &keyFile, TransportLimits limits,
               const Router &router);
    ~HttpsFront();
    HttpsFront(const HttpsFront &) = delete;
    HttpsFront &operator=(const HttpsFront &) = delete;

    void setRequestLog(RequestLog log);
    // Handshakes present the source's current chain and key from then on; set before serving.
    void useCertificate(std::shared_ptr<CertificateSource> source);
    // Header lines sent with every answer of this listener, refusals included; set before serving.
    void setCommonHeaders(std::vector<std::pair<std::string, std::string>> headers);

    // Port 0 picks a free one; returns the port. Throws when it cannot listen.
    int listenOn(const std::string &host, int port);
    // Accepts and serves until halt(); returns when every connection has ended.
    void serve();
    void halt();

    size_t openConnections() const;
    // The process-wide cap in force (sized from memory when the limits asked for 0).
    size_t maxConnections() const;
    struct Counters {
        std::uint64_t handshakes = 0; // completed TLS handshakes
        std::uint64_t resumed = 0;    // of which resumed a session
        std::uint64_t requests = 0;   // answered requests
    };
    Counters counters() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// One request from raw bytes to the raw answer, in memory and on the calling thread: the same
// head checks, admission and body limits as over the network. Empty when the bytes end before
// a whole request.
std::string serveInMemory(const Router &router, const TransportLimits &limits, std::string_view raw);

// Connections this machine's memory and the process's file limit hold, with room to spare.
size_t connectionsThatFit();

// Whether the service on loopback answers "/api/health" over HTTPS trusting only `caFile`.
bool healthAnswers(int port, const std::filesystem::path &caFile, Millis timeout);

} // namespace presentia::server
