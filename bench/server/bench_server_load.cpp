// Loopback load test of the reference service, modelled on real desktop clients: one TLS
// connection per simulated employee, kept open and idle between status posts, the 30 s post
// period compressed by --speedup so the service sees a steady rate. The service runs as its own
// process(es); afterwards the database is counted, so an accepted post that was not recorded
// counts as lost like a failed one. The same load runs against several set-ups in one run, each
// figure printed beside the first (SQLite, one process, a transaction per post):
//   - sqlite-each: one process on SQLite, every status post in its own transaction;
//   - sqlite-batch: one process on SQLite with group commit;
//   - pg-two: two processes behind one address list (client i talks to process i % 2) on one
//     throwaway PostgreSQL 15 with fsync on, with group commit;
//   - with --baseline PATH, another build (SQLite, its own defaults) first of all; or, when a
//     run is named with "-baseline" (pg-two-baseline,pg-two), that set-up with the other build.
// Figures: status posts per second recorded, and lost; p50/p99 post latency; office-in latency
// of employees signing in to the office while the load runs; handshakes per post; service
// memory per open idle connection; p99 of a status post while --downloads slow readers fetch a
// release file, and the service's memory growth meanwhile; the CPU time the service processes
// and the PostgreSQL processes spent per 1,000 posts, which other work on the machine does not
// change the way it changes the rates.
//
//   bench_server_load [--employees 10000] [--speedup 30] [--seconds 20] [--downloads 64]
//                     [--release-bytes 8388608] [--office-ins 2000] [--runs sqlite-each,sqlite-batch,pg-two]
//                     [--threads N (each service's workers; a waiting status post holds none)]
//                     [--server PATH] [--baseline PATH]
#include "load_support.h"

#include "crypto.h"
#include "releases.h"
#include "service.h"
#include "store.h"
#include "tls.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs each chosen set-up through the same sequence in measure(): fill a fresh database, start the
// service processes, sign the employees in, post statuses on a fixed schedule, add slow downloads,
// stop the services and count what was stored. main() turns the options into a list of Setup and
// prints one column per Result. Client and SlowReader are callback chains on a single io_context
// driven from the main thread, so the counters in Stats need no locks. PgServer is started at the
// first set-up that needs it and lives until main() returns.
extern char **environ;

using namespace presentia::server;
using namespace presentia::bench;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The uncompressed time between two posts of one employee. measure() divides it by the speedup: 30
// s at a speedup of 30 gives one post per employee per second.
constexpr double kStatusPeriodSeconds = 30;

// The defaults offer 10,000 employees / (30 s / 30) = 10,000 posts per second for 20 s, which is
// 200,000 posts per set-up.
struct Options {
    int employees = 10000;
    double speedup = 30;
    int officeIns = 2000;
    int threads = 0; // 0: the service's default
    std::string runs = "sqlite-each,sqlite-batch,pg-two";
    int seconds = 20;
    int downloads = 64;
    size_t releaseBytes = 8 * 1024 * 1024;
    std::string server = PRESENTIA_SERVER_BIN;
    std::string baseline;
};

// Arguments are read in pairs of name and value, so i moves by two and argv[i + 1] always exists
// inside the loop. An unknown name ends the program with status 2, which main() also returns for a
// bad run name; a value that is not a number throws out of std::stoi and its siblings.
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const std::string v = argv[i + 1];
        if (k == "--employees")
            o.employees = std::stoi(v);
        else if (k == "--speedup")
            o.speedup = std::stod(v);
        else if (k == "--seconds")
            o.seconds = std::stoi(v);
        else if (k == "--downloads")
            o.downloads = std::stoi(v);
        else if (k == "--release-bytes")
            o.releaseBytes = std::stoul(v);
        else if (k == "--office-ins")
            o.officeIns = std::stoi(v);
        else if (k == "--threads")
            o.threads = std::stoi(v);
        else if (k == "--runs")
            o.runs = v;
        else if (k == "--server")
            o.server = v;
        else if (k == "--baseline")
            o.baseline = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    return o;
}

// Reads a release file a little at a time, as a client on a slow line does.
class SlowReader : public std::enable_shared_from_this<SlowReader> {
public:
    SlowReader(asio::io_context &ioc, ssl::context &ctx, int port, std::string target)
        : stream_(ioc, ctx), timer_(ioc), port_(port), target_(std::move(target))
    {}
    // Connects, does the handshake and sends a hand-written request, then leaves the rest to
    // read(). An error on the way just ends the chain: received stays at 0, and measure() does not
    // count this reader as streaming.
    void start()
    {
        beast::get_lowest_layer(stream_).async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port_)),
            [self = shared_from_this()](const beast::error_code &ec) {
                if (ec)
                    return;
                self->stream_.async_handshake(ssl::stream_base::client, [self](const beast::error_code &ec) {
                    if (ec)
                        return;
                    // The text is a member because async_write does not copy the buffer it is
                    // given; it must stay alive until the write completes. The answer is never
                    // parsed, so received includes the header bytes.
                    self->request_ = "GET " + self->target_
                                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-,0-,0-\r\n\r\n";
                    asio::async_write(self->stream_, asio::buffer(self->request_),
                                      [self](const beast::error_code &ec, size_t) {
                                          if (!ec)
                                              self->read();
                                      });
                });
            });
    }
    // Closing the socket ends a pending read with an error and cancelling the timer does the same
    // for a pending wait. Those callbacks hold the last references, so the event loop must run
    // once more after this for the reader to be released.
    void stop()
    {
        stopped_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
        timer_.cancel();
    }
    size_t received = 0;

private:
    // Reads at most 4,096 bytes, then pauses 100 ms, so about 40 kB per second. An 8 MiB file
    // would take at least 2,048 reads, or some 205 s, which keeps the download unfinished for the
    // whole measurement.
    void read()
    {
        if (stopped_)
            return;
        stream_.async_read_some(asio::buffer(buf_), [self = shared_from_this()](const beast::error_code &ec, size_t n) {
            self->received += n;
            if (ec || self->stopped_)
                return;
            self->timer_.expires_after(std::chrono::milliseconds(100));
            self->timer_.async_wait([self](const beast::error_code &ec) {
                if (!ec)
                    self->read();
            });
        });
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
    asio::steady_timer timer_;
    int port_;
    std::string target_;
    std::string request_;
    std::array<char, 4096> buf_{};
    bool stopped_ = false;
};

// One service set-up under the load.
struct Setup {
    // main() fills this struct by position, so the order of the members matters there.
    std::string label;
    std::string serverBin;
    std::vector<std::string> extraArgs;
    int processes = 1;
    bool postgres = false;
};

struct Result {
    // Set at the very end of measure(). While it is false the column prints as "-" and does not
    // affect the exit status.
    bool ran = false;
    double postsPerSecond = 0;
    double offered = 0;
    // Failed posts plus posts that were accepted but not found in the database.
    long lost = 0;
    long unanswered = 0;
    double handshakesPerPost = 0;
    double kbPerIdleConnection = 0;
    int connectionsHeld = 0;
    // Despite the name, p50Idle and p99Idle are latencies under the steady load, before the
    // downloads begin.
    double p50Idle = 0;
    double p99Idle = 0;
    long officeIns = 0;
    double officeInP50 = 0;
    double officeInP99 = 0;
    double p99WithDownloads = 0;
    double downloadMemoryMb = 0;
    int downloadsStreaming = 0;
    // CPU spent during the load per 1,000 status posts answered: the service processes, and the
    // database server's processes (0 on SQLite, which runs inside the service).
    double serviceCpuMs = 0;
    double databaseCpuMs = 0;
};

Result measure(const Options &o, const Setup &setup, PgServer *pg)
{
    Result result;
    char pattern[] = "/tmp/presentia-bench-XXXXXX";
    const fs::path data = ::mkdtemp(pattern);
    prepareDataDir(data);
    const std::string database = setup.postgres ? pg->createDatabase() : std::string();
    std::printf("\n== %s: %s x%d (data %s%s)\n", setup.label.c_str(), setup.serverBin.c_str(), setup.processes,
                data.c_str(), setup.postgres ? ", PostgreSQL" : ", SQLite");
    std::fflush(stdout);
    auto openStore = [&] {
        return setup.postgres ? std::make_unique<Store>(sql::Target{sql::Engine::PostgreSQL, database}, 2)
                              : std::make_unique<Store>(databasePath(data));
    };
    {
        // One transaction for them all: the set-up is not what is measured.
        auto store = openStore();
        const auto now = toMillis(systemNow());
        store->transact([&](sql::Connection &db) {
            for (int i = 0; i < o.employees; ++i)
                db.prepare("INSERT INTO employees(unique_id_hash, email, schedule_from, schedule_to, frequency,"
                           " demo, created_at) VALUES(?, ?, ?, ?, ?, 0, ?)")
                    .bind(1, sha256Hex("bench-unique-id-" + std::to_string(i)))
                    .bind(2, "employee" + std::to_string(i) + "@bench.example")
                    .bind(3, kDefaultScheduleFrom)
                    .bind(4, kDefaultScheduleTo)
                    .bind(5, kDefaultFrequencyMinutes)
                    .bind(6, now)
                    .run();
        });
    }
    const auto tls = ensureTls(data);
    ensureReleaseKey(data);
    const fs::path package = data / "bench.deb";
    {
        std::ofstream out(package, std::ios::binary);
        std::string block(1 << 20, 'd');
        for (size_t left = o.releaseBytes; left > 0;) {
            const size_t n = std::min(left, block.size());
            out.write(block.data(), std::streamsize(n));
            left -= n;
        }
    }
    const auto release = publishRelease(data, package, "9.9.9", "bench", releaseKeyPath(data), systemNow());

    std::vector<int> ports;
    std::vector<pid_t> servers;
    auto stopServers = [&] {
        for (const pid_t pid : servers)
            kill(pid, SIGTERM);
        for (const pid_t pid : servers) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        servers.clear();
    };
    for (int p = 0; p < setup.processes; ++p) {
        const int port = freePort();
        std::vector<std::string> args = {setup.serverBin, "serve", "--data", data.string(), "--port",
                                         std::to_string(port), "--max-connections", std::to_string(o.employees + 500),
                                         "--max-connections-per-address", std::to_string(o.employees + 500),
                                         // Every employee connects from this one address at the start.
                                         "--max-handshakes-per-address", std::to_string(o.employees + 500),
                                         "--handshakes-per-second-per-address", "1000000"};
        if (setup.postgres)
            args.insert(args.end(), {"--database", database});
        args.insert(args.end(), setup.extraArgs.begin(), setup.extraArgs.end());
        if (o.threads > 0)
            args.insert(args.end(), {"--threads", std::to_string(o.threads)});
        std::vector<char *> argvServer;
        for (auto &a : args)
            argvServer.push_back(a.data());
        argvServer.push_back(nullptr);
        pid_t server = 0;
        if (posix_spawn(&server, setup.serverBin.c_str(), nullptr, nullptr, argvServer.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", setup.serverBin.c_str());
            stopServers();
            return result;
        }
        servers.push_back(server);
        ports.push_back(port);
    }
    auto portOf = [&](int employee) { return ports[size_t(employee) % ports.size()]; };

    asio::io_context ioc(1);
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(tls.caCert.string());
    ctx.set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_CLIENT);

    Stats setupStats;
    for (const int port : ports) {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(15);
        bool up = false;
        while (!up && SteadyClock::now() < deadline) {
            auto c = std::make_shared<Client>(ioc, ctx, port, setupStats);
            c->post("/api/health", {}, {}, [&](bool ok) { up = ok; });
            runFor(ioc, 0.5);
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!up) {
            std::fprintf(stderr, "the service on port %d did not start\n", port);
            stopServers();
            return result;
        }
    }

    // Every employee signs in once, from their own computer, on their own connection that
    // then stays open: the desktop client's pattern.
    std::printf("signing in %d employees, one connection each\n", o.employees);
    std::fflush(stdout);
    long rssBefore = 0;
    for (const pid_t pid : servers)
        rssBefore += rssKb(pid);
    Stats signIn;
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<std::string> tokens(size_t(o.employees));
    {
        int next = 0;
        int inFlight = 0;
        std::function<void()> launch = [&] {
            while (inFlight < 64 && next < o.employees) {
                const int i = next++;
                ++inFlight;
                auto c = std::make_shared<Client>(ioc, ctx, portOf(i), signIn);
                clients.push_back(c);
                c->post("/api/login", {},
                        formBody({{"userKey", "bench-unique-id-" + std::to_string(i)},
                                  {"laptopID", "bench-laptop-" + std::to_string(i)}},
                                 "benchb"),
                        [&, i, c](bool ok) {
                            --inFlight;
                            if (ok) {
                                const auto at = c->lastBody.find("\"token\":\"");
                                tokens[size_t(i)] = c->lastBody.substr(at + 9, kTokenBytes * 2);
                            }
                            launch();
                        });
            }
        };
        launch();
        ioc.restart();
        ioc.run();
    }
    if (signIn.failed) {
        std::fprintf(stderr, "%ld sign-ins failed\n", signIn.failed);
    }
    // Idle a moment, then count what the open connections cost the service.
    runFor(ioc, 1.0);
    int held = 0;
    for (auto &c : clients)
        held += c->open() ? 1 : 0;
    long rssHeld = 0;
    for (const pid_t pid : servers)
        rssHeld += rssKb(pid);
    result.connectionsHeld = held;
    result.kbPerIdleConnection = held ? double(rssHeld - rssBefore) / held : 0;

    // The steady load: each employee posts every period / speedup, phases spread evenly.
    std::printf("load for %d s\n", o.seconds);
    std::fflush(stdout);
    auto serviceCpu = [&] {
        double total = 0;
        for (const pid_t pid : servers)
            total += cpuSeconds(pid);
        return total;
    };
    auto databaseCpu = [&] { return pg && setup.postgres && pg->pid() ? familyCpuSeconds(pg->pid()) : 0.0; };
    const double serviceCpuBefore = serviceCpu();
    const double databaseCpuBefore = databaseCpu();
    Stats load;
    for (auto &c : clients)
        c->countIn(load);
    const double period = kStatusPeriodSeconds / o.speedup;
    const auto started = SteadyClock::now();
    const auto end = started
                     + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(o.seconds));
    std::vector<std::unique_ptr<asio::steady_timer>> timers;
    long sent = 0;
    for (int i = 0; i < o.employees; ++i) {
        auto timer = std::make_unique<asio::steady_timer>(ioc);
        auto *t = timer.get();
        timers.push_back(std::move(timer));
        auto at = std::make_shared<SteadyClock::time_point>(
            started
            + std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double>(period * i / o.employees)));
        auto tick = std::make_shared<std::function<void()>>();
        *tick = [&, i, t, at, tick] {
            if (*at >= end)
                return;
            t->expires_at(*at);
            t->async_wait([&, i, at, tick](const beast::error_code &ec) {
                if (ec)
                    return;
                ++sent;
                clients[size_t(i)]->post("/api/app/get-active-status", tokens[size_t(i)],
                                         formBody({{"user_id", std::to_string(i + 1)}, {"status", "1"}}, "benchb"),
                                         [](bool) {});
                *at += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(period));
                (*tick)();
            });
        };
        (*tick)();
    }
    // Meanwhile employees come in to the office, one after another on a connection of their own
    // per process, spread over the load.
    Stats officeIn;
    std::vector<std::shared_ptr<Client>> probes;
    std::vector<std::unique_ptr<asio::steady_timer>> probeTimers;
    std::vector<std::shared_ptr<std::function<void()>>> probeLoops;
    const int officeIns = std::min(o.officeIns, o.employees);
    if (officeIns > 0) {
        const auto gap = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(double(o.seconds) * double(ports.size()) / officeIns));
        for (size_t p = 0; p < ports.size(); ++p) {
            probes.push_back(std::make_shared<Client>(ioc, ctx, ports[p], officeIn));
            probeTimers.push_back(std::make_unique<asio::steady_timer>(ioc));
            auto next = std::make_shared<int>(int(p));
            auto loop = std::make_shared<std::function<void()>>();
            auto *probe = probes.back().get();
            auto *timer = probeTimers.back().get();
            *loop = [&, probe, timer, next, gap, loop = loop.get()] {
                if (*next >= officeIns || SteadyClock::now() >= end)
                    return;
                const int i = *next;
                *next += int(ports.size());
                probe->post("/api/officeIn", tokens[size_t(i)], formBody({{"version", "v1.7"}}, "benchb"),
                            [timer, gap, loop](bool) {
                                timer->expires_after(gap);
                                timer->async_wait([loop](const beast::error_code &ec) {
                                    if (!ec)
                                        (*loop)();
                                });
                            });
            };
            probeLoops.push_back(loop);
            (*loop)();
        }
    }
    ioc.restart();
    ioc.run_until(end + std::chrono::seconds(10));
    if (load.ok > 0) {
        result.serviceCpuMs = (serviceCpu() - serviceCpuBefore) * 1e6 / double(load.ok);
        result.databaseCpuMs = (databaseCpu() - databaseCpuBefore) * 1e6 / double(load.ok);
    }
    // A service that falls behind answers the backlog after the offered load ends: the rate is
    // taken over the time until its last answer.
    const double elapsed = std::max<double>(
        o.seconds, load.ok ? std::chrono::duration<double>(load.lastAnswer - started).count() : 0.0);
    result.offered = o.employees / period;
    result.p50Idle = percentile(load.latencies, 0.50);
    result.p99Idle = percentile(load.latencies, 0.99);
    result.officeIns = officeIn.ok;
    result.officeInP50 = percentile(officeIn.latencies, 0.50);
    result.officeInP99 = percentile(officeIn.latencies, 0.99);
    timers.clear();
    probeTimers.clear();
    probes.clear();

    // Slow downloads of the release while one more client posts statuses.
    Stats during;
    if (o.downloads > 0) {
        const long rssBeforeDownloads = rssKb(servers[0]);
        std::vector<std::shared_ptr<SlowReader>> readers;
        for (int i = 0; i < o.downloads; ++i) {
            readers.push_back(std::make_shared<SlowReader>(ioc, ctx, ports[0], "/releases/" + release.file));
            readers.back()->start();
        }
        runFor(ioc, 3.0);
        long peak = rssKb(servers[0]);
        auto probe = std::make_shared<Client>(ioc, ctx, ports[0], during);
        const auto until = SteadyClock::now() + std::chrono::seconds(5);
        std::function<void()> again = [&] {
            if (SteadyClock::now() >= until)
                return;
            probe->post("/api/app/get-active-status", tokens[0],
                        formBody({{"user_id", "1"}, {"status", "1"}}, "benchb"), [&](bool) {
                            peak = std::max(peak, rssKb(servers[0]));
                            auto t = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(5));
                            t->async_wait([&, t](const beast::error_code &) { again(); });
                        });
        };
        again();
        runFor(ioc, 6.0);
        int streaming = 0;
        for (auto &r : readers) {
            streaming += r->received > 0 ? 1 : 0;
            r->stop();
        }
        runFor(ioc, 0.5);
        result.downloadsStreaming = streaming;
        result.downloadMemoryMb = double(peak - rssBeforeDownloads) / 1024.0;
        result.p99WithDownloads = percentile(during.latencies, 0.99);
    }
    clients.clear();
    runFor(ioc, 0.5);
    stopServers();

    long recorded = 0;
    {
        auto store = openStore();
        for (const auto &d : store->statusDays(std::nullopt))
            recorded += d.activeReports + d.idleReports;
    }
    const long statusRecorded = recorded - during.ok;
    result.lost = load.failed + std::max(0L, load.ok - statusRecorded);
    result.unanswered = std::max(0L, sent - load.ok - load.failed);
    result.postsPerSecond = double(std::min(load.ok, statusRecorded)) / elapsed;
    result.handshakesPerPost = sent ? double(load.handshakes) / double(sent) : 0;
    result.ran = true;

    std::printf("sign-ins: %ld ok, %ld failed; %d of %d connections held open afterwards\n", signIn.ok, signIn.failed,
                held, o.employees);
    std::printf("status posts: %ld sent, %ld accepted, %ld recorded (%.0f per second of %.0f offered), lost %ld, "
                "p50 %.1f ms, p99 %.1f ms\n",
                sent, load.ok, statusRecorded, result.postsPerSecond, result.offered, result.lost, result.p50Idle,
                result.p99Idle);
    std::printf("CPU per 1,000 posts: service %.1f ms, database server %.1f ms\n", result.serviceCpuMs,
                result.databaseCpuMs);
    std::printf("office-ins under the load: %ld ok, %ld failed, p50 %.1f ms, p99 %.1f ms\n", officeIn.ok,
                officeIn.failed, result.officeInP50, result.officeInP99);
    std::printf("handshakes during the load: %ld (%.3f per post), %ld of them resumed\n", load.handshakes,
                result.handshakesPerPost, load.resumed);
    std::printf("service memory: %ld kB before, %ld kB with the connections open: %.1f kB per connection\n", rssBefore,
                rssHeld, result.kbPerIdleConnection);
    if (o.downloads > 0)
        std::printf("with %d slow downloads (%d streaming): status post p99 %.1f ms over %zu posts, memory +%.1f MB\n",
                    o.downloads, result.downloadsStreaming, result.p99WithDownloads, during.latencies.size(),
                    result.downloadMemoryMb);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(data, ec);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const auto o = parse(argc, argv);
    raiseFileLimit();
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("%d employees, status every %.0f s on a timeline x%g (%.0f posts/s offered) for %d s, %u cores\n",
                o.employees, kStatusPeriodSeconds, o.speedup, o.employees / kStatusPeriodSeconds * o.speedup, o.seconds,
                std::thread::hardware_concurrency());

    std::vector<Setup> setups;
    const auto runs = split(o.runs);
    const std::string kBaselineSuffix = "-baseline";
    auto isBaseline = [&](const std::string &run) {
        return run.size() > kBaselineSuffix.size()
               && run.compare(run.size() - kBaselineSuffix.size(), kBaselineSuffix.size(), kBaselineSuffix) == 0;
    };
    if (!o.baseline.empty() && std::none_of(runs.begin(), runs.end(), isBaseline))
        setups.push_back({"baseline build", o.baseline, {}, 1, false});
    for (const auto &listed : runs) {
        // "<run>-baseline": the same set-up with the --baseline build.
        const bool baseline = isBaseline(listed);
        const auto run = baseline ? listed.substr(0, listed.size() - kBaselineSuffix.size()) : listed;
        if (baseline && o.baseline.empty()) {
            std::fprintf(stderr, "%s needs --baseline PATH\n", listed.c_str());
            return 2;
        }
        const auto bin = baseline ? o.baseline : o.server;
        const std::string prefix = baseline ? "baseline: " : "";
        if (run == "sqlite-each")
            setups.push_back({prefix + "SQLite, 1 process, per post", bin, {"--batch-window-us", "0"}, 1, false});
        else if (run == "sqlite-batch")
            setups.push_back({prefix + "SQLite, 1 process, group", bin, {}, 1, false});
        else if (run == "pg-two")
            setups.push_back({prefix + "PostgreSQL, 2 processes, group", bin, {}, 2, true});
        else {
            std::fprintf(stderr, "unknown run %s\n", listed.c_str());
            return 2;
        }
    }
    std::unique_ptr<PgServer> pg;
    std::vector<Result> results;
    for (const auto &setup : setups) {
        if (setup.postgres && !pg) {
            pg = std::make_unique<PgServer>();
            std::string why;
            if (!pg->start(&why)) {
                std::printf("\n== %s: not run: %s\n", setup.label.c_str(), why.c_str());
                results.push_back({});
                continue;
            }
        }
        results.push_back(measure(o, setup, pg.get()));
    }

    std::printf("\n%-42s", "");
    for (const auto &setup : setups)
        std::printf(" %32s", setup.label.c_str());
    std::printf("\n");
    auto row = [&](const char *name, auto value, const char *fmt) {
        std::printf("%-42s", name);
        for (const auto &result : results) {
            char cell[40] = "-";
            if (result.ran)
                std::snprintf(cell, sizeof cell, fmt, double(value(result)));
            std::printf(" %32s", cell);
        }
        std::printf("\n");
    };
    row(
        "status posts per second recorded", [](const Result &r) { return r.postsPerSecond; }, "%.0f");
    // Beside the first set-up measured in this run.
    const double first = results.empty() ? 0 : results.front().postsPerSecond;
    row(
        "  as a multiple of the first column",
        [&](const Result &r) { return first > 0 ? r.postsPerSecond / first : 0; }, "x%.2f");
    row(
        "status posts per second offered", [](const Result &r) { return r.offered; }, "%.0f");
    row(
        "lost posts", [](const Result &r) { return r.lost; }, "%.0f");
    row(
        "posts still unanswered 10 s after the load", [](const Result &r) { return r.unanswered; }, "%.0f");
    row(
        "status p50 ms under the load", [](const Result &r) { return r.p50Idle; }, "%.1f");
    row(
        "status p99 ms under the load", [](const Result &r) { return r.p99Idle; }, "%.1f");
    row(
        "service CPU ms per 1,000 posts", [](const Result &r) { return r.serviceCpuMs; }, "%.1f");
    row(
        "database server CPU ms per 1,000 posts", [](const Result &r) { return r.databaseCpuMs; }, "%.1f");
    row(
        "office-ins answered under the load", [](const Result &r) { return r.officeIns; }, "%.0f");
    row(
        "office-in p50 ms under the load", [](const Result &r) { return r.officeInP50; }, "%.1f");
    row(
        "office-in p99 ms under the load", [](const Result &r) { return r.officeInP99; }, "%.1f");
    row(
        "connections held open after sign-in", [](const Result &r) { return r.connectionsHeld; }, "%.0f");
    row(
        "handshakes per post", [](const Result &r) { return r.handshakesPerPost; }, "%.3f");
    row(
        "service kB per open idle connection", [](const Result &r) { return r.kbPerIdleConnection; }, "%.1f");
    row(
        "status p99 ms during slow downloads", [](const Result &r) { return r.p99WithDownloads; }, "%.1f");
    row(
        "service MB growth during slow downloads", [](const Result &r) { return r.downloadMemoryMb; }, "%.1f");
    bool ok = !results.empty();
    for (const auto &result : results)
        ok = ok && (!result.ran || result.lost == 0);
    return ok ? 0 : 1;
}
