// Memory per idle kept-alive TLS connection: the service holds many connections on one process,
// each of which made its TLS handshake and one request and then waits, as a desktop client's
// connection waits between its status posts. The same client, in the same run, holds
// connections on nginx answering a fixed 200 (the floor: what a lean TLS server spends), and,
// with --baseline, on another build of the service.
//
// Per set-up: the server's resident memory before (after a warm-up round of connections that
// are closed again), with half the connections held, and with all of them held; the figure is
// the growth per connection, over all and over the second half (which leaves out what a server
// allocates once). Afterwards every held connection sends a second request on the same
// connection: a connection that the server dropped meanwhile counts as lost.
//
// The client runs in several processes (each under the file limit), from source addresses
// 127.1.x.y, a few dozen connections per address, so neither the ephemeral ports nor the
// service's per-address limits bind. Raise the hard file limit (ulimit -Hn, LimitNOFILE) for
// counts beyond it: each process holds at most its limit of descriptors.
//
//   bench_idle_connections [--connections 100000] [--nginx-connections N (default: the same,
//                          0: none)] [--server PATH] [--baseline PATH] [--per-address 64]
//                          [--per-client 9000] [--nginx PATH] [--runs service,nginx]
#include "load_support.h"
#include "tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

using namespace presentia::server;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

struct Options {
    long connections = 100000;
    long nginxConnections = -1; // -1: the same as the service's
    long perAddress = 64;
    long perClient = 9000;
    std::string server = PRESENTIA_SERVER_BIN;
    std::string baseline;
    std::string nginx = "/usr/sbin/nginx";
    std::string runs = "service,nginx";
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const std::string v = argv[i + 1];
        if (k == "--connections")
            o.connections = std::stol(v);
        else if (k == "--nginx-connections")
            o.nginxConnections = std::stol(v);
        else if (k == "--per-address")
            o.perAddress = std::stol(v);
        else if (k == "--per-client")
            o.perClient = std::stol(v);
        else if (k == "--server")
            o.server = v;
        else if (k == "--baseline")
            o.baseline = v;
        else if (k == "--nginx")
            o.nginx = v;
        else if (k == "--runs")
            o.runs = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "option %s needs a value\n", argv[argc - 1]);
        std::exit(2);
    }
    return o;
}

using presentia::bench::familyCpuSeconds;
using presentia::bench::freePort;
using presentia::bench::raiseFileLimit;
using presentia::bench::rssKb;

// The process and its children (nginx's workers).
long familyRssKb(pid_t parent)
{
    long total = rssKb(parent);
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
            total += rssKb(pid_t(std::stol(name)));
    }
    return total;
}

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        std::exit(1);
    }
    return pid;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// ---- The load side: one process holds its share of connections on one epoll loop. ----

const char kRequest[] = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Connection {
    enum State : unsigned char { connecting, handshaking, sending, receiving, idle, failed };
    int fd = -1;
    SSL *ssl = nullptr;
    State state = connecting;
    std::string in;
};

struct Tally {
    long held = 0;   // answered 200 and waiting
    long failed = 0; // no connection, no handshake or no answer
};

class Client {
public:
    Client(int port, const std::string &caFile, long first, long count, long perAddress)
        : port_(port), first_(first), perAddress_(perAddress), connections_(size_t(count))
    {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_mode(ctx_, SSL_MODE_RELEASE_BUFFERS);
        SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    }
    ~Client()
    {
        closeAll();
        SSL_CTX_free(ctx_);
        ::close(epoll_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Opens connections [from, to) of this client's share, each with one request; returns when
    // every one is held or has failed.
    Tally open(size_t from, size_t to)
    {
        Tally t;
        size_t next = from;
        size_t busy = 0;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(180);
        while ((next < to || busy > 0) && SteadyClock::now() < deadline) {
            while (next < to && busy < kInFlight)
                if (start(next++, t))
                    ++busy;
            busy -= poll(t);
        }
        t.failed += long(busy);
        return t;
    }

    // A second request on every held connection; returns how many were answered on it.
    Tally again()
    {
        Tally t;
        size_t next = 0;
        size_t busy = 0;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(180);
        while ((next < connections_.size() || busy > 0) && SteadyClock::now() < deadline) {
            while (next < connections_.size() && busy < kInFlight) {
                auto &c = connections_[next++];
                if (c.state != Connection::idle)
                    continue;
                c.state = Connection::sending;
                step(c, t);
                if (c.state == Connection::sending || c.state == Connection::receiving)
                    ++busy;
            }
            busy -= poll(t);
        }
        t.failed += long(busy);
        return t;
    }

    void closeAll()
    {
        for (auto &c : connections_) {
            if (c.ssl)
                SSL_free(c.ssl);
            if (c.fd >= 0)
                ::close(c.fd);
            c = Connection{};
        }
    }

private:
    static constexpr size_t kInFlight = 64;

    bool start(size_t i, Tally &t)
    {
        auto &c = connections_[i];
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const long address = (first_ + long(i)) / perAddress_;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (unsigned(address / 250) << 8)
                                     | unsigned(1 + address % 250));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (c.fd < 0 || ::bind(c.fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
            || (::connect(c.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            fail(c, t);
            return false;
        }
        c.ssl = SSL_new(ctx_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c.ssl), "127.0.0.1");
        SSL_set_fd(c.ssl, c.fd);
        SSL_set_connect_state(c.ssl);
        c.state = Connection::connecting;
        epoll_event e{};
        e.events = EPOLLOUT;
        e.data.u64 = i;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &e);
        return true;
    }

    // Handles what is ready; returns how many connections left the busy states.
    size_t poll(Tally &t)
    {
        epoll_event events[256];
        const int n = ::epoll_wait(epoll_, events, 256, 1000);
        size_t settled = 0;
        for (int k = 0; k < n; ++k) {
            auto &c = connections_[events[k].data.u64];
            const auto before = c.state;
            if (before == Connection::idle) {
                // The server closed a held connection (or sent something unasked).
                char byte;
                ERR_clear_error();
                errno = 0;
                const int got = SSL_read(c.ssl, &byte, 1);
                const int error = got <= 0 ? SSL_get_error(c.ssl, got) : SSL_ERROR_NONE;
                if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ) {
                    std::fprintf(stderr, "held connection %ld ended: TLS error %d, %s, %s\n",
                                 first_ + long(events[k].data.u64), error, std::strerror(errno),
                                 ERR_reason_error_string(ERR_peek_last_error())
                                     ? ERR_reason_error_string(ERR_peek_last_error())
                                     : "-");
                    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
                    c.state = Connection::failed;
                    ++lost_;
                }
                continue;
            }
            if (before == Connection::failed)
                continue;
            if (before == Connection::connecting) {
                int error = 0;
                socklen_t len = sizeof error;
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0) {
                    fail(c, t);
                    ++settled;
                    continue;
                }
                c.state = Connection::handshaking;
            }
            step(c, t);
            if (c.state == Connection::idle || c.state == Connection::failed)
                ++settled;
        }
        return settled;
    }

    // Drives one connection as far as it goes without waiting.
    void step(Connection &c, Tally &t)
    {
        for (;;) {
            ERR_clear_error();
            int r = 1;
            if (c.state == Connection::handshaking) {
                r = SSL_do_handshake(c.ssl);
                if (r == 1) {
                    c.state = Connection::sending;
                    continue;
                }
            } else if (c.state == Connection::sending) {
                r = SSL_write(c.ssl, kRequest, int(sizeof kRequest - 1));
                if (r > 0) {
                    c.state = Connection::receiving;
                    continue;
                }
            } else if (c.state == Connection::receiving) {
                char chunk[4096];
                r = SSL_read(c.ssl, chunk, sizeof chunk);
                if (r > 0) {
                    c.in.append(chunk, size_t(r));
                    const auto end = c.in.find("\r\n\r\n");
                    if (end == std::string::npos)
                        continue;
                    long length = 0;
                    if (const auto at = c.in.find("Content-Length: "); at != std::string::npos && at < end)
                        length = std::atol(c.in.c_str() + at + 16);
                    if (c.in.size() < end + 4 + size_t(length))
                        continue;
                    const bool ok = c.in.compare(0, 12, "HTTP/1.1 200") == 0;
                    std::string().swap(c.in);
                    if (!ok)
                        return fail(c, t);
                    c.state = Connection::idle;
                    ++t.held;
                    watch(c, EPOLLIN);
                    return;
                }
            } else {
                return;
            }
            const int e = SSL_get_error(c.ssl, r);
            if (e == SSL_ERROR_WANT_READ)
                return watch(c, EPOLLIN);
            if (e == SSL_ERROR_WANT_WRITE)
                return watch(c, EPOLLOUT);
            return fail(c, t);
        }
    }

    void watch(Connection &c, std::uint32_t events)
    {
        epoll_event e{};
        e.events = events;
        e.data.u64 = std::uint64_t(&c - connections_.data());
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e);
    }

    void fail(Connection &c, Tally &t)
    {
        ERR_clear_error();
        if (c.fd >= 0)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.state = Connection::failed;
        ++t.failed;
    }

public:
    // Held connections the server closed since the last call.
    long takeLost() { return std::exchange(lost_, 0); }

private:
    int port_;
    long first_;
    long perAddress_;
    std::vector<Connection> connections_;
    SSL_CTX *ctx_ = nullptr;
    int epoll_ = -1;
    long lost_ = 0;
};

// A client process, driven over two pipes: 'h' opens the first half of its share, 'H' the rest,
// 'r' sends the second request on each, 'q' closes everything and ends. Each step answers one
// line "held failed lost".
struct ClientProcess {
    pid_t pid = 0;
    int commands = -1;
    FILE *replies = nullptr;

    Tally ask(char command)
    {
        if (::write(commands, &command, 1) != 1)
            return {};
        Tally t;
        long lost = 0;
        if (std::fscanf(replies, "%ld %ld %ld", &t.held, &t.failed, &lost) != 3)
            return {};
        t.failed += lost;
        return t;
    }
};

ClientProcess forkClient(int port, const std::string &caFile, long first, long count, long perAddress)
{
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0)
        std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        Client client(port, caFile, first, count, perAddress);
        const size_t half = size_t(count / 2);
        char command = 0;
        while (::read(down[0], &command, 1) == 1 && command != 'q') {
            Tally t;
            if (command == 'h')
                t = client.open(0, half);
            else if (command == 'H')
                t = client.open(half, size_t(count));
            else if (command == 'r')
                t = client.again();
            const auto line = std::to_string(t.held) + " " + std::to_string(t.failed) + " "
                              + std::to_string(client.takeLost()) + "\n";
            if (::write(up[1], line.data(), line.size()) < 0)
                break;
        }
        client.closeAll();
        std::_Exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    return {pid, down[1], ::fdopen(up[0], "r")};
}

struct Result {
    std::string name;
    long connections = 0;
    long held = 0;
    long failed = 0;
    long answeredAgain = 0;
    long rssBefore = 0, rssHalf = 0, rssHeld = 0;
    double seconds = 0;
    double perConnection() const { return held ? double(rssHeld - rssBefore) / double(held) : 0; }
    double perConnectionSecondHalf(long halfHeld) const
    {
        return held > halfHeld ? double(rssHeld - rssHalf) / double(held - halfHeld) : 0;
    }
    long halfHeld = 0;
    double cpuMsPerConnection = 0; // the server's, for a handshake and a request
};

// Holds `count` connections on the server at `port` (its memory read through `rss`).
Result measure(const std::string &name, int port, const std::string &caFile, long count, const Options &o,
               const std::function<long()> &rss, pid_t server)
{
    Result r;
    r.name = name;
    r.connections = count;
    {
        // Warm-up: threads, pools and the TLS library's first use are not the connections' cost.
        auto warm = forkClient(port, caFile, 0, std::min<long>(256, count), o.perAddress);
        warm.ask('h');
        warm.ask('H');
        warm.ask('q');
        ::waitpid(warm.pid, nullptr, 0);
        std::fclose(warm.replies);
        ::close(warm.commands);
    }
    r.rssBefore = rss();
    const double cpuBefore = familyCpuSeconds(server);
    std::vector<ClientProcess> clients;
    const long processes = (count + o.perClient - 1) / o.perClient;
    for (long p = 0; p < processes; ++p) {
        const long first = p * count / processes;
        const long last = (p + 1) * count / processes;
        // Source addresses follow the warm-up's, so no address starts with a spent budget.
        clients.push_back(forkClient(port, caFile, 256 + first, last - first, o.perAddress));
    }
    const auto started = SteadyClock::now();
    auto round = [&clients](char command) {
        // Every process works at once; the answers are read afterwards.
        for (auto &c : clients)
            if (::write(c.commands, &command, 1) != 1)
                std::exit(1);
        Tally all;
        for (auto &c : clients) {
            long held = 0, failed = 0, lost = 0;
            if (std::fscanf(c.replies, "%ld %ld %ld", &held, &failed, &lost) == 3) {
                all.held += held;
                all.failed += failed + lost;
            }
        }
        return all;
    };
    const auto half = round('h');
    r.halfHeld = half.held;
    r.rssHalf = rss();
    const auto rest = round('H');
    r.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    r.held = half.held + rest.held;
    r.failed = half.failed + rest.failed;
    r.rssHeld = rss();
    r.cpuMsPerConnection = r.held ? (familyCpuSeconds(server) - cpuBefore) * 1000 / double(r.held) : 0;
    r.answeredAgain = round('r').held;
    for (auto &c : clients) {
        const char q = 'q';
        if (::write(c.commands, &q, 1) != 1) {}
        ::waitpid(c.pid, nullptr, 0);
        std::fclose(c.replies);
        ::close(c.commands);
    }
    std::printf("%s: %ld of %ld connections held (%ld failed) in %.1f s; resident memory %ld kB before, %ld kB "
                "with %ld held, %ld kB with %ld: %.1f kB per connection (%.1f kB over the second half); %ld "
                "answered a second request on the same connection; server CPU %.2f ms per connection opened\n",
                name.c_str(), r.held, count, r.failed, r.seconds, r.rssBefore, r.rssHalf, r.halfHeld, r.rssHeld, r.held,
                r.perConnection(), r.perConnectionSecondHalf(r.halfHeld), r.answeredAgain, r.cpuMsPerConnection);
    std::fflush(stdout);
    return r;
}

bool waitUntil(const std::function<bool()> &ready, std::chrono::seconds limit)
{
    const auto deadline = SteadyClock::now() + limit;
    while (SteadyClock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Whether a TLS handshake with the server at `port` completes.
bool handshakes(int port, const std::string &caFile)
{
    Client probe(port, caFile, 0, 1, 1);
    return probe.open(0, 1).held == 1;
}

Result runService(const std::string &name, const std::string &binary, const fs::path &root, long count,
                  const Options &o)
{
    const auto data = root / name;
    fs::create_directories(data);
    const auto tls = ensureTls(data);
    const int port = freePort();
    const pid_t pid = spawn({binary, "serve", "--data", data.string(), "--port", std::to_string(port), "--console-port",
                             "off", "--max-connections", std::to_string(count + 512)});
    if (!waitUntil([&] { return handshakes(port, tls.caCert.string()); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "%s did not start\n", binary.c_str());
        stop(pid);
        std::exit(1);
    }
    auto r = measure(
        name, port, tls.caCert.string(), count, o, [pid] { return rssKb(pid); }, pid);
    stop(pid);
    return r;
}

std::optional<Result> runNginx(const fs::path &root, long count, const Options &o, long fileLimit)
{
    if (count <= 0 || ::access(o.nginx.c_str(), X_OK) != 0) {
        std::printf("nginx: not run (%s)\n", count <= 0 ? "no connections asked" : "not installed");
        return std::nullopt;
    }
    const auto prefix = root / "nginx";
    fs::create_directories(prefix);
    const auto tls = ensureTls(root / "nginx-tls");
    const int port = freePort();
    const auto conf = prefix / "nginx.conf";
    {
        std::ofstream out(conf);
        out << "worker_processes 1;\nworker_rlimit_nofile " << fileLimit << ";\npid " << (prefix / "nginx.pid").string()
            << ";\nerror_log " << (prefix / "error.log").string()
            << " warn;\n"
            // nginx starts closing kept-alive connections once fewer than a 16th of these are free.
            << "events { worker_connections " << 2 * (count + 512) << "; }\n"
            << "http {\n  access_log off;\n  keepalive_timeout 600s;\n  keepalive_requests 1000000;\n"
            << "  client_body_temp_path " << (prefix / "body").string() << ";\n"
            << "  proxy_temp_path " << (prefix / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (prefix / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (prefix / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (prefix / "scgi").string() << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
            << "    ssl_certificate " << tls.serverCert.string() << ";\n"
            << "    ssl_certificate_key " << tls.serverKey.string() << ";\n"
            << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
            << "    location / { default_type application/json; return 200 '{\"msg\":\"ok\"}'; }\n  }\n}\n";
    }
    // Its workers run as another user: they read nothing from here after the start.
    const pid_t pid = spawn({o.nginx, "-p", prefix.string(), "-e", (prefix / "error.log").string(), "-c", conf.string(),
                             "-g", "daemon off;"});
    if (!waitUntil([&] { return handshakes(port, tls.caCert.string()); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "nginx did not start; see %s\n", (prefix / "error.log").c_str());
        stop(pid);
        return std::nullopt;
    }
    auto r = measure(
        "nginx", port, tls.caCert.string(), count, o, [pid] { return familyRssKb(pid); }, pid);
    ::kill(pid, SIGQUIT);
    ::waitpid(pid, nullptr, 0);
    std::ifstream log(prefix / "error.log");
    for (std::string line; std::getline(log, line);)
        std::printf("nginx: %s\n", line.c_str());
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    auto o = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    const long fileLimit = raiseFileLimit();
    // The server's descriptors beside the sockets: its database, logs, listening sockets.
    const long fits = fileLimit - 512;
    if (o.connections > fits) {
        std::printf("the file limit is %ld descriptors per process (ulimit -Hn): %ld connections instead of %ld\n",
                    fileLimit, fits, o.connections);
        o.connections = fits;
    }
    o.perClient = std::min(o.perClient, fileLimit - 64);
    const long nginxCount = o.nginxConnections < 0 ? o.connections : std::min(o.nginxConnections, fits);

    char pattern[] = "/tmp/presentia-idle-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path root = pattern;
    std::printf("%ld connections per server, %ld per source address, %ld per client process, %u cores\n", o.connections,
                o.perAddress, o.perClient, std::thread::hardware_concurrency());
    std::fflush(stdout);

    auto runs = [&o](const char *name) {
        return ("," + o.runs + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    std::vector<Result> results;
    if (!o.baseline.empty())
        results.push_back(runService("baseline", o.baseline, root, o.connections, o));
    if (runs("service"))
        results.push_back(runService("service", o.server, root, o.connections, o));
    if (runs("nginx"))
        if (auto n = runNginx(root, nginxCount, o, fileLimit))
            results.push_back(*n);
    fs::remove_all(root);

    std::printf("\n%-10s %12s %12s %14s %18s %14s %12s\n", "server", "connections", "held", "kB/connection",
                "kB (second half)", "CPU ms/conn.", "x nginx");
    const Result *nginx = nullptr;
    for (const auto &r : results)
        if (r.name == "nginx")
            nginx = &r;
    for (const auto &r : results) {
        std::printf("%-10s %12ld %12ld %14.1f %18.1f %14.2f", r.name.c_str(), r.connections, r.answeredAgain,
                    r.perConnection(), r.perConnectionSecondHalf(r.halfHeld), r.cpuMsPerConnection);
        if (nginx && nginx->perConnection() > 0)
            std::printf(" %12.2f", r.perConnection() / nginx->perConnection());
        std::printf("\n");
    }
    bool ok = true;
    for (const auto &r : results)
        ok = ok && r.failed == 0 && r.answeredAgain == r.held;
    return ok ? 0 : 1;
}
