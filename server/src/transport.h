#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace presentia::server {

using Millis = std::chrono::milliseconds;

struct TransportLimits {
    size_t maxHeadBytes = 64 * 1024;
    size_t maxRequestLine = 8 * 1024;
    // The TLS handshake and the first request's head must be in within this of the connection's
    // first byte; a later request's head within this of its own first byte.
    Millis headTimeout{10000};
    // A kept-alive connection waits this long for the next request.
    Millis idleTimeout{5000};
    // A body may take this long plus one second per `minBodyRate` bytes received.
    Millis bodyGrace{10000};
    size_t minBodyRate = 4096;
    // Longest wait for the client to take any part of an answer.
    Millis writeTimeout{15000};
    // After a refusal the rest of what the client sends is discarded for at most this long, so
    // the answer is not lost to a reset.
    Millis lingerTimeout{1000};
    size_t maxConnections = 2000;
    size_t maxConnectionsPerAddress = 256;
    // Requests handled at once; the others wait with their bodies read.
    size_t workers = 64;
    // Request bodies held in memory at once, across all connections.
    size_t maxBufferedBodyBytes = 192 * 1024 * 1024;
};

// What the front knows of a request before reading its body.
struct RequestHead {
    std::string method;
    std::string target;
    std::string path; // percent-decoded, without the query
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of a header sent once; nullptr when absent. `repeated` tells a second copy.
    const std::string *header(std::string_view name, bool *repeated = nullptr) const;
};

// The route's verdict on a head: a refusal status, or how many body bytes it may read.
struct Admission {
    int status = 0;
    size_t maxBody = 0;
};

// HTTPS in front of cpp-httplib's routing. The library reads whatever body a client sends
// (chunked or compressed) before any handler runs, buffers header lines whole and ties a worker
// to every slow connection; so this front owns the sockets and TLS, reads and checks each head
// within a size and a deadline, asks the route (the token included) before reading a body,
// reads at most the route's limit with a minimum rate, and only then hands the request, framed
// by its length, to the library's routing. A connection that was refused is closed.
class BoundedHttpsServer : public httplib::Server {
public:
    using Gate = std::function<Admission(const RequestHead &)>;
    // The JSON answer of a refusal by the front or the gate.
    using RefusalBody = std::function<std::string(int status, const std::string &message)>;
    using RefusalLog = std::function<void(const std::string &method, const std::string &path, int status)>;

    BoundedHttpsServer(const std::filesystem::path &certFile, const std::filesystem::path &keyFile,
                       TransportLimits limits);
    ~BoundedHttpsServer() override;

    void setGate(Gate gate) { gate_ = std::move(gate); }
    void setRefusalBody(RefusalBody body) { refusalBody_ = std::move(body); }
    void setRefusalLog(RefusalLog log) { refusalLog_ = std::move(log); }

    // Port 0 picks a free one; returns the port. Throws when it cannot listen.
    int listenOn(const std::string &host, int port);
    // Accepts and serves until halt(); returns when every connection has ended.
    void serve();
    void halt();

    size_t openConnections() const;

    class Connection;

private:
    void accepted(int fd, std::string address, int port);
    void runConnection(Connection &c);
    bool serveRequest(Connection &c, bool first);
    void refuse(Connection &c, const RequestHead *head, int status, const std::string &message);

    TransportLimits limits_;
    SSL_CTX *ctx_ = nullptr;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string localAddress_;
    int localPort_ = 0;
    Gate gate_;
    RefusalBody refusalBody_;
    RefusalLog refusalLog_;

    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable allClosed_;
    std::map<std::string, size_t> perAddress_;
    std::set<int> open_;
    std::counting_semaphore<> workers_;
    std::atomic<size_t> buffered_{0};
};

} // namespace presentia::server
