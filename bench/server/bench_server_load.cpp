// Loopback load test of the reference service. Simulated employees each post the active status
// every 30 seconds and upload a screenshot every few minutes, on a timeline compressed by
// --speedup (10: ten times what that many employees produce). Requests go out on schedule over
// keep-alive HTTPS connections; a request that cannot be sent on time is sent late and the lag
// is reported. The service runs as its own process; afterwards the database and the disk are
// counted, so an accepted request that was not recorded counts as lost like a failed one.
//
//   bench_server_load [--employees 10000] [--speedup 10] [--seconds 20] [--connections 32]
//                     [--screenshot-minutes 10] [--screenshot-bytes 150000]
//                     [--server-threads 64] [--server PATH]
#include "crypto.h"
#include "service.h"
#include "store.h"
#include "tls.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace presentia::server;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double kStatusPeriodSeconds = 30;

struct Options {
    int employees = 10000;
    double speedup = 10;
    int seconds = 20;
    int connections = 32;
    double screenshotMinutes = 10; // the client's frequency until the service sets another
    size_t screenshotBytes = 150000;
    int serverThreads = 64;
    std::string server = PRESENTIA_SERVER_BIN;
};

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
        else if (k == "--connections")
            o.connections = std::stoi(v);
        else if (k == "--screenshot-minutes")
            o.screenshotMinutes = std::stod(v);
        else if (k == "--screenshot-bytes")
            o.screenshotBytes = std::stoul(v);
        else if (k == "--server-threads")
            o.serverThreads = std::stoi(v);
        else if (k == "--server")
            o.server = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    return o;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::unique_ptr<httplib::SSLClient> client(int port, const fs::path &ca)
{
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(ca.c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(30);
    c->set_write_timeout(30);
    return c;
}

struct Counts {
    std::atomic<long> statusOk{0}, statusFailed{0}, shotsOk{0}, shotsFailed{0};
};

struct Event {
    double at; // seconds of wall time after the start
    int employee;
    bool screenshot;
    bool operator<(const Event &o) const { return at < o.at; }
};

// Every employee's statuses and screenshots in the run, phases spread evenly.
std::vector<Event> schedule(const Options &o)
{
    std::vector<Event> events;
    const double simulated = o.seconds * o.speedup;
    const double shotPeriod = o.screenshotMinutes * 60;
    for (int i = 0; i < o.employees; ++i) {
        for (double t = kStatusPeriodSeconds * i / o.employees; t < simulated; t += kStatusPeriodSeconds)
            events.push_back({t / o.speedup, i, false});
        for (double t = shotPeriod * i / o.employees; t < simulated; t += shotPeriod)
            events.push_back({t / o.speedup, i, true});
    }
    std::sort(events.begin(), events.end());
    return events;
}

} // namespace

int main(int argc, char **argv)
{
    const auto o = parse(argc, argv);
    char pattern[] = "/tmp/presentia-bench-XXXXXX";
    const fs::path data = ::mkdtemp(pattern);
    std::printf("data folder %s\n", data.c_str());

    // Employees straight into the database, before the service starts.
    {
        Store store(prepareDataDir(data));
        for (int i = 0; i < o.employees; ++i) {
            Employee e;
            e.email = "employee" + std::to_string(i) + "@bench.example";
            store.addEmployee(e, sha256Hex("bench-" + std::to_string(i)), systemNow());
        }
    }
    const auto tls = ensureTls(data);
    const int port = freePort();

    const std::string portText = std::to_string(port);
    const std::string threadsText = std::to_string(o.serverThreads);
    std::vector<std::string> args = {o.server, "serve", "--data", data.string(), "--port", portText, "--threads", threadsText};
    std::vector<char *> argvServer;
    for (auto &a : args)
        argvServer.push_back(a.data());
    argvServer.push_back(nullptr);
    pid_t server = 0;
    if (posix_spawn(&server, o.server.c_str(), nullptr, nullptr, argvServer.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", o.server.c_str());
        return 1;
    }
    {
        auto c = client(port, tls.caCert);
        const auto deadline = SteadyClock::now() + std::chrono::seconds(15);
        while (true) {
            if (auto r = c->Get("/api/health"); r && r->status == 200)
                break;
            if (SteadyClock::now() > deadline) {
                std::fprintf(stderr, "the service did not start\n");
                kill(server, SIGKILL);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Every employee signs in once, from their own computer.
    std::vector<std::string> tokens(size_t(o.employees));
    {
        std::vector<std::thread> threads;
        std::printf("signing in %d employees\n", o.employees);
        std::atomic<int> failed{0};
        for (int t = 0; t < o.connections; ++t) {
            threads.emplace_back([&, t] {
                auto c = client(port, tls.caCert);
                for (int i = t; i < o.employees; i += o.connections) {
                    httplib::MultipartFormDataItems form = {
                        {"userKey", "bench-" + std::to_string(i), "", ""},
                        {"laptopID", "bench-laptop-" + std::to_string(i), "", ""}};
                    auto r = c->Post("/api/login", form);
                    if (!r || r->status != 200) {
                        ++failed;
                        continue;
                    }
                    const auto at = r->body.find("\"token\":\"");
                    tokens[size_t(i)] = r->body.substr(at + 9, kTokenBytes * 2);
                }
            });
        }
        for (auto &t : threads)
            t.join();
        if (failed) {
            std::fprintf(stderr, "%d sign-ins failed\n", failed.load());
            kill(server, SIGKILL);
            return 1;
        }
    }

    std::string screenshot("\x89PNG\r\n\x1a\n", 8);
    screenshot.resize(o.screenshotBytes, 'x');
    const auto events = schedule(o);
    Counts counts;
    std::atomic<size_t> next{0};
    std::vector<double> lags(events.size(), 0);
    std::vector<std::thread> threads;
    const auto started = SteadyClock::now();
    for (int t = 0; t < o.connections; ++t) {
        threads.emplace_back([&] {
            auto c = client(port, tls.caCert);
            for (size_t k = next++; k < events.size(); k = next++) {
                const auto &e = events[k];
                const auto due = started + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(e.at));
                std::this_thread::sleep_until(due);
                lags[k] = std::chrono::duration<double>(SteadyClock::now() - due).count();
                const auto uid = std::to_string(e.employee + 1);
                const httplib::Headers auth = {{"Authorization", "Bearer " + tokens[size_t(e.employee)]}};
                if (e.screenshot) {
                    httplib::MultipartFormDataItems shot = {{"user_id", uid, "", ""},
                                                            {"file[]", screenshot, "screen.png", "image/png"}};
                    auto r = c->Post("/api/app/screenshot", auth, shot);
                    (r && r->status == 200 ? counts.shotsOk : counts.shotsFailed)++;
                } else {
                    httplib::MultipartFormDataItems status = {{"user_id", uid, "", ""},
                                                              {"status", k % 7 ? "1" : "2", "", ""}};
                    auto r = c->Post("/api/app/get-active-status", auth, status);
                    (r && r->status == 200 ? counts.statusOk : counts.statusFailed)++;
                }
            }
        });
    }
    for (auto &t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
    std::sort(lags.begin(), lags.end());
    const auto lagAt = [&lags](double q) { return lags.empty() ? 0.0 : lags[size_t(q * double(lags.size() - 1))]; };

    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);

    // What reached the database and the disk.
    long recordedStatus = 0, recordedShots = 0, shotsOnDisk = 0;
    {
        Store store(databasePath(data));
        for (const auto &d : store.statusDays(std::nullopt))
            recordedStatus += d.activeReports + d.idleReports;
        for (const auto &s : store.screenshots(std::nullopt)) {
            ++recordedShots;
            std::error_code ec;
            if (fs::file_size(data / s.file, ec) == o.screenshotBytes)
                ++shotsOnDisk;
        }
    }
    const long lost = counts.statusFailed + counts.shotsFailed + std::max(0L, counts.statusOk - recordedStatus)
                      + std::max(0L, counts.shotsOk - shotsOnDisk);

    const long statusSent = counts.statusOk + counts.statusFailed;
    const long shotsSent = counts.shotsOk + counts.shotsFailed;
    std::printf("%d employees, status every %.0f s, screenshot (%zu bytes) every %g min, timeline x%g\n",
                o.employees, kStatusPeriodSeconds, o.screenshotBytes, o.screenshotMinutes, o.speedup);
    std::printf("offered: %.0f status posts/s and %.1f screenshots/s for %d s, over %d connections, %u cores\n",
                o.employees / kStatusPeriodSeconds * o.speedup, o.employees / (o.screenshotMinutes * 60) * o.speedup,
                o.seconds, o.connections, std::thread::hardware_concurrency());
    std::printf("status posts:  %ld sent, %ld accepted (%.0f per second), %ld recorded\n", statusSent,
                counts.statusOk.load(), double(counts.statusOk) / elapsed, recordedStatus);
    std::printf("screenshots:   %ld sent, %ld accepted (%.1f per second), %ld on disk and recorded\n", shotsSent,
                counts.shotsOk.load(), double(counts.shotsOk) / elapsed, shotsOnDisk);
    std::printf("lag behind schedule: median %.3f s, p99 %.3f s, max %.3f s; run took %.1f s\n", lagAt(0.5),
                lagAt(0.99), lagAt(1.0), elapsed);
    std::printf("accepted requests per second: %.0f\n", double(counts.statusOk + counts.shotsOk) / elapsed);
    std::printf("lost: %ld\n", lost);
    const bool met = double(counts.statusOk) / elapsed >= 3000 && lost == 0;
    std::printf("target (>= 3000 status posts per second, 0 lost): %s\n", met ? "met" : "NOT met");

    std::error_code ec;
    fs::remove_all(data, ec);
    return lost == 0 ? 0 : 1;
}
