// What the service benches share: ports, process CPU and memory from /proc, percentiles,
// multipart bodies, a kept-alive TLS client per simulated employee and a throwaway PostgreSQL.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace presentia::bench {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

inline int freePort()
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

inline long rssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The sum of fields `first` to `last` of a process's stat, in seconds; 0 once it is gone.
inline double statSeconds(pid_t pid, int first, int last)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The fields after the command name, which may hold blanks: state is the 3rd.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= last && fields >> field; ++i)
        if (i >= first)
            ticks += std::atof(field.c_str());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// CPU seconds (user and system, fields 14 and 15) a process has used so far.
inline double cpuSeconds(pid_t pid) { return statSeconds(pid, 14, 15); }

// CPU seconds of the children a process has waited for (fields 16 and 17).
inline double reapedChildrenCpuSeconds(pid_t pid) { return statSeconds(pid, 16, 17); }

// The soft file limit raised to the hard one, as the service does (both ends of many
// connections may live in one process); returns it.
inline long raiseFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return 1024;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
    return r.rlim_cur == RLIM_INFINITY ? 1L << 20 : long(r.rlim_cur);
}

// The process, every child it has now (PostgreSQL's backends are the postmaster's children) and
// those that have ended, so a backend that served a short session still counts.
inline double familyCpuSeconds(pid_t parent)
{
    double total = cpuSeconds(parent) + reapedChildrenCpuSeconds(parent);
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
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            total += cpuSeconds(pid_t(std::stol(name)));
    }
    return total;
}

inline double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

inline std::string formBody(const std::vector<std::pair<std::string, std::string>> &fields, const std::string &boundary)
{
    std::string body;
    for (const auto &[k, v] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

struct Stats {
    long ok = 0;
    long failed = 0;
    long handshakes = 0;
    long resumed = 0;
    std::vector<double> latencies;
    SteadyClock::time_point lastAnswer{};
};

// One simulated desktop client: its own connection, kept while the service keeps it; a new
// one (resuming the TLS session) when the service closed it.
class Client : public std::enable_shared_from_this<Client> {
public:
    Client(asio::io_context &ioc, ssl::context &ctx, int port, Stats &stats)
        : ioc_(ioc), ctx_(ctx), port_(port), stats_(&stats)
    {}
    void countIn(Stats &stats) { stats_ = &stats; }
    ~Client()
    {
        if (session_)
            SSL_SESSION_free(session_);
    }

    // Sends one POST; `done(ok)` when answered or failed.
    void post(std::string target, std::string token, std::string body, std::function<void(bool)> done)
    {
        post(std::move(target), std::move(token), std::move(body), std::move(done), SteadyClock::now());
    }

    // A post's latency counts from when it was due, its wait behind the last one included.
    void post(std::string target, std::string token, std::string body, std::function<void(bool)> done,
              SteadyClock::time_point due)
    {
        // One request at a time per connection, as the desktop client does: a post due while the
        // last is unanswered goes out after it.
        if (busy_) {
            queue_.push_back({std::move(target), std::move(token), std::move(body), std::move(done), due});
            return;
        }
        busy_ = true;
        // Without a token or a body it is a GET.
        const bool get = token.empty() && body.empty();
        req_ = {get ? http::verb::get : http::verb::post, target, 11};
        req_.set(http::field::host, "127.0.0.1");
        if (!token.empty())
            req_.set(http::field::authorization, "Bearer " + token);
        if (!get)
            req_.set(http::field::content_type, "multipart/form-data; boundary=benchb");
        req_.body() = std::move(body);
        req_.prepare_payload();
        done_ = std::move(done);
        started_ = due;
        if (stream_ && open_)
            return send(true);
        connect();
    }

    bool open() const { return stream_ && open_; }
    std::string lastBody;

private:
    // A stream is never destroyed inside its own completion handler: it goes after it returns.
    void retire()
    {
        if (stream_)
            asio::post(ioc_, [old = std::shared_ptr<beast::ssl_stream<beast::tcp_stream>>(std::move(stream_))] {});
    }

    void connect()
    {
        open_ = false;
        retire();
        stream_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc_, ctx_);
        if (session_)
            SSL_set_session(stream_->native_handle(), session_);
        auto &layer = beast::get_lowest_layer(*stream_);
        layer.expires_after(std::chrono::seconds(30));
        layer.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port_)),
            [self = shared_from_this()](const beast::error_code &ec) {
                if (ec)
                    return self->fail();
                // As desktop HTTP stacks do (Qt sets it): a request's last small
                // record would otherwise wait for the service's delayed ACK.
                beast::error_code ignored;
                beast::get_lowest_layer(*self->stream_).socket().set_option(tcp::no_delay(true), ignored);
                self->stream_->async_handshake(ssl::stream_base::client, [self](const beast::error_code &ec) {
                    if (ec)
                        return self->fail();
                    ++self->stats_->handshakes;
                    if (SSL_session_reused(self->stream_->native_handle()))
                        ++self->stats_->resumed;
                    self->open_ = true;
                    self->send(false);
                });
            });
    }

    void send(bool reused)
    {
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(30));
        http::async_write(*stream_, req_, [self = shared_from_this(), reused](const beast::error_code &ec, size_t) {
            if (ec)
                return reused ? self->connect() : self->fail();
            self->res_ = {};
            http::async_read(*self->stream_, self->buffer_, self->res_,
                             [self, reused](const beast::error_code &ec, size_t) {
                                 // A kept connection the service closed meanwhile: once more on a new one.
                                 if (ec)
                                     return reused ? self->connect() : self->fail();
                                 if (SSL_SESSION *s = SSL_get1_session(self->stream_->native_handle())) {
                                     if (self->session_)
                                         SSL_SESSION_free(self->session_);
                                     self->session_ = s;
                                 }
                                 if (!self->res_.keep_alive())
                                     self->open_ = false;
                                 self->finish(self->res_.result_int() == 200);
                             });
        });
    }

    void fail()
    {
        open_ = false;
        finish(false);
    }

    void finish(bool ok)
    {
        const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - started_).count();
        if (ok) {
            ++stats_->ok;
            stats_->latencies.push_back(ms);
            stats_->lastAnswer = SteadyClock::now();
            lastBody = res_.body();
        } else {
            ++stats_->failed;
        }
        if (!open_)
            retire();
        auto done = std::move(done_);
        busy_ = false;
        if (done)
            done(ok);
        if (!busy_ && !queue_.empty()) {
            auto next = std::move(queue_.front());
            queue_.pop_front();
            post(std::move(next.target), std::move(next.token), std::move(next.body), std::move(next.done), next.due);
        }
    }

    struct Queued {
        std::string target;
        std::string token;
        std::string body;
        std::function<void(bool)> done;
        SteadyClock::time_point due;
    };
    std::deque<Queued> queue_;
    bool busy_ = false;

    asio::io_context &ioc_;
    ssl::context &ctx_;
    int port_;
    Stats *stats_;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> stream_;
    bool open_ = false;
    SSL_SESSION *session_ = nullptr;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
    beast::flat_buffer buffer_;
    std::function<void(bool)> done_;
    SteadyClock::time_point started_;
};

// A throwaway PostgreSQL 15 on a Unix socket in a temporary folder, with the server's defaults
// (fsync and synchronous commit on). initdb refuses to run as root, so as root the server's
// programs run as the postgres user.
class PgServer {
public:
    ~PgServer()
    {
        if (running_)
            run({std::string(kPgBin) + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-s", "-w", "stop"});
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    // `cpus`: a taskset list the server and its backends are kept on; empty: anywhere.
    bool start(std::string *why, const std::string &cpus = {})
    {
        if (!fs::exists(fs::path(kPgBin) / "initdb")) {
            *why = std::string("PostgreSQL 15 is not installed (") + kPgBin + "/initdb)";
            return false;
        }
        char pattern[] = "/tmp/presentia-bench-pg-XXXXXX";
        if (!::mkdtemp(pattern)) {
            *why = "cannot make a temporary folder";
            return false;
        }
        dir_ = pattern;
        asPostgres_ = ::geteuid() == 0;
        if (asPostgres_) {
            const passwd *pw = ::getpwnam("postgres");
            if (!pw || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                *why = "running as root without a postgres user to run the server as";
                return false;
            }
        }
        if (!run({std::string(kPgBin) + "/initdb", "-D", dir_ + "/data", "--auth=trust", "-U", "presentia", "-E",
                  "UTF8", "--locale=C.UTF-8", "--no-instructions"})) {
            *why = "initdb failed in " + dir_;
            return false;
        }
        std::vector<std::string> ctl = {std::string(kPgBin) + "/pg_ctl",
                                        "-D",
                                        dir_ + "/data",
                                        "-l",
                                        dir_ + "/server.log",
                                        "-w",
                                        "-s",
                                        "-o",
                                        "-k " + dir_ + " -c listen_addresses='' -c max_connections=300",
                                        "start"};
        if (!cpus.empty())
            ctl.insert(ctl.begin(), {"/usr/bin/taskset", "-c", cpus});
        if (!run(ctl)) {
            *why = "the PostgreSQL server did not start; see " + dir_ + "/server.log";
            return false;
        }
        running_ = true;
        return true;
    }

    // The postmaster, whose children are the backends and helpers; 0 when unknown.
    pid_t pid() const
    {
        std::ifstream in(dir_ + "/data/postmaster.pid");
        long pid = 0;
        in >> pid;
        return pid_t(pid);
    }

    std::string createDatabase()
    {
        const auto name = "bench" + std::to_string(++next_);
        run({std::string(kPgBin) + "/createdb", "-h", dir_, "-U", "presentia", name});
        return "postgresql://presentia@/" + name + "?host=" + dir_;
    }

    const std::string &socketDir() const { return dir_; }

    // Runs one of the server's programs (pgbench, psql) as the server's user; true when it
    // exited with 0.
    bool run(std::vector<std::string> args) const
    {
        if (asPostgres_)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The programs' chatter stays out of the figures; their errors still show.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {}
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static constexpr const char *kPgBin = "/usr/lib/postgresql/15/bin";

private:
    std::string dir_;
    bool asPostgres_ = false;
    bool running_ = false;
    int next_ = 0;
};

inline void runFor(asio::io_context &ioc, double seconds)
{
    ioc.restart();
    ioc.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

inline std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= list.size()) {
        const auto comma = list.find(',', from);
        const auto part = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!part.empty())
            out.push_back(part);
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return out;
}

} // namespace presentia::bench
