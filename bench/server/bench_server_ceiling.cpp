// The status-post ceiling of the reference service on pinned cores. Employees sign in, one
// kept-alive TLS connection each, spread over several client threads (each its own event loop on
// cores apart from the service's); the offered rate of status posts then rises step by step until
// a step loses a post (failed, or unanswered a moment after the step) or its p99 passes the
// limit. The same client, connections and steps run first against nginx answering a fixed 200
// over TLS on the same cores: the HTTP floor. With PostgreSQL, pgbench then runs the status
// upserts against the same server: the database floor. Afterwards the database is counted, so a
// post answered 200 and not recorded counts as lost.
//
//   bench_server_ceiling [--employees 10000] [--client-threads 6] [--step-seconds 5]
//                        [--start 10000] [--step 5000] [--max 200000] [--p99-ms 100]
//                        [--service-cpus 0,1] [--database-cpus 2,3] [--client-cpus 4-9]
//                        [--runs nginx,sqlite-each,sqlite-batch,pg-two] [--server PATH]
//                        [--perf-dir DIR] [--perf-rate 20000] [--perf-call-graph fp|dwarf]
//                        [--nginx PATH] [--keep DIR]
#include "load_support.h"

#include "crypto.h"
#include "service.h"
#include "store.h"
#include "timeutil.h"
#include "tls.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <thread>

using namespace presentia::server;
using namespace presentia::bench;

namespace {

struct Options {
    int employees = 10000;
    int clientThreads = 6;
    double stepSeconds = 5;
    double start = 10000;
    double step = 5000;
    double max = 200000;
    double p99Ms = 100;
    std::string serviceCpus = "0,1";
    std::string databaseCpus = "2,3";
    std::string clientCpus = "4-9";
    std::string runs = "nginx,sqlite-each,sqlite-batch,pg-two";
    std::string server = PRESENTIA_SERVER_BIN;
    std::string nginx = "/usr/sbin/nginx";
    std::string perfDir;
    double perfRate = 20000;
    std::string perfCallGraph = "fp"; // or "dwarf": callers through libraries built without frame pointers
    std::string keep;                 // a folder for the data of every run, kept; empty: temporary, removed
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const std::string v = argv[i + 1];
        if (k == "--employees")
            o.employees = std::stoi(v);
        else if (k == "--client-threads")
            o.clientThreads = std::max(1, std::stoi(v));
        else if (k == "--step-seconds")
            o.stepSeconds = std::stod(v);
        else if (k == "--start")
            o.start = std::stod(v);
        else if (k == "--step")
            o.step = std::stod(v);
        else if (k == "--max")
            o.max = std::stod(v);
        else if (k == "--p99-ms")
            o.p99Ms = std::stod(v);
        else if (k == "--service-cpus")
            o.serviceCpus = v;
        else if (k == "--database-cpus")
            o.databaseCpus = v;
        else if (k == "--client-cpus")
            o.clientCpus = v;
        else if (k == "--runs")
            o.runs = v;
        else if (k == "--server")
            o.server = v;
        else if (k == "--nginx")
            o.nginx = v;
        else if (k == "--perf-dir")
            o.perfDir = v;
        else if (k == "--perf-rate")
            o.perfRate = std::stod(v);
        else if (k == "--perf-call-graph")
            o.perfCallGraph = v;
        else if (k == "--keep")
            o.keep = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    return o;
}

// "4-9,12" as a CPU set.
cpu_set_t cpuSet(const std::string &list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const auto &part : split(list)) {
        const auto dash = part.find('-');
        const int from = std::stoi(part.substr(0, dash));
        const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
        for (int c = from; c <= to; ++c)
            CPU_SET(c, &set);
    }
    return set;
}

// Seconds the given CPUs were busy (anyone's work, interrupts and time stolen by the host), and
// how many CPUs the set has.
double busySeconds(const std::string &cpus, int *count = nullptr)
{
    const cpu_set_t set = cpuSet(cpus);
    std::ifstream in("/proc/stat");
    std::string line;
    double ticks = 0;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        fields >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set))
            continue;
        ticks += user + nice + system + irq + softirq + steal;
        ++n;
    }
    if (count)
        *count = n;
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

double selfCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

pid_t spawn(std::vector<std::string> args, const std::string &out = {})
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

void stopAndWait(pid_t pid, int signal)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// One client thread: its own event loop, TLS context and share of the employees.
struct ClientThread {
    asio::io_context ioc{1};
    ssl::context ctx{ssl::context::tls_client};
    std::vector<int> employees;
    std::vector<std::shared_ptr<Client>> clients;
    Stats stats;
    long sent = 0;
    std::thread thread;
};

struct Step {
    double offered = 0;
    double answered = 0; // per second, up to the last answer
    long sent = 0;
    long ok = 0;
    long failed = 0;
    long unanswered = 0;
    double p50 = 0;
    double p99 = 0;
    double serviceCpuMs = 0; // per 1,000 answered
    double databaseCpuMs = 0;
    double clientCpuMs = 0;
    double serviceCores = 0; // CPU seconds per second of the step
    double othersCores = 0;  // what else ran on the service's CPUs meanwhile, in CPUs
    bool passed() const { return failed == 0 && unanswered == 0; }
};

struct Setup {
    std::string name;
    std::string label;
    std::vector<std::string> extraArgs;
    int processes = 1;
    bool postgres = false;
    bool nginx = false;
};

struct Result {
    bool ran = false;
    std::vector<Step> steps;
    std::optional<Step> ceiling; // the highest step that passed
    std::optional<Step> firstFailed;
    long lostInDatabase = 0; // answered 200 but not recorded, over all steps
    double pgbenchRowsPerSecond = 0;
    double pgbenchCpuMs = 0; // PostgreSQL's CPU per 1,000 rows under pgbench
    double pgbenchPerRowCpuMs = 0;
    double pgbenchPerRowRate = 0;
    std::string note;
};

void seedEmployees(Store &store, int employees)
{
    const auto now = toMillis(systemNow());
    store.transact([&](sql::Connection &db) {
        for (int i = 0; i < employees; ++i)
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

// nginx with two workers answering every request with a fixed 200 over TLS, with the service's
// certificate, session cache and keep-alive settings.
pid_t startNginx(const Options &o, const fs::path &dir, const TlsFiles &tls, int port)
{
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "temp");
    std::ofstream conf(dir / "nginx.conf");
    conf << "daemon off;\nmaster_process on;\nworker_processes 2;\nworker_rlimit_nofile " << (o.employees * 2 + 1000)
         << ";\npid " << (dir / "nginx.pid").string() << ";\nerror_log " << (dir / "logs/error.log").string()
         << " warn;\nevents { worker_connections " << (o.employees + 1000)
         << "; }\nhttp {\n  access_log off;\n  keepalive_timeout 75s;\n  keepalive_requests 100000000;\n"
         << "  client_body_temp_path " << (dir / "temp/body").string() << ";\n  proxy_temp_path "
         << (dir / "temp/proxy").string() << ";\n  fastcgi_temp_path " << (dir / "temp/fastcgi").string()
         << ";\n  uwsgi_temp_path " << (dir / "temp/uwsgi").string() << ";\n  scgi_temp_path "
         << (dir / "temp/scgi").string() << ";\n  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
         << "    ssl_certificate " << tls.serverCert.string() << ";\n    ssl_certificate_key " << tls.serverKey.string()
         << ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    ssl_session_cache shared:bench:32m;\n    ssl_session_timeout 12h;\n"
         << "    default_type application/json;\n    location / { return 200 '{\"msg\":\"ok\"}'; }\n  }\n}\n";
    conf.close();
    return spawn({"/usr/bin/taskset", "-c", o.serviceCpus, o.nginx, "-p", dir.string(), "-e",
                  (dir / "logs/error.log").string(), "-c", (dir / "nginx.conf").string()});
}

std::string statusBody(int employee)
{
    return formBody({{"user_id", std::to_string(employee + 1)}, {"status", "1"}}, "benchb");
}

// Runs `work` on every client thread (pinned to the client cores) and waits for them all.
void onEveryThread(std::vector<std::unique_ptr<ClientThread>> &threads, const cpu_set_t &cpus,
                   const std::function<void(ClientThread &)> &work)
{
    for (auto &t : threads)
        t->thread = std::thread([&cpus, &work, t = t.get()] {
            if (CPU_COUNT(&cpus) > 0)
                ::sched_setaffinity(0, sizeof cpus, &cpus);
            work(*t);
        });
    for (auto &t : threads)
        t->thread.join();
}

class Ramp {
public:
    Ramp(const Options &o, std::vector<std::unique_ptr<ClientThread>> &threads, const std::vector<std::string> &tokens,
         std::function<double()> serviceCpu, std::function<double()> databaseCpu)
        : o_(o), threads_(threads), tokens_(tokens), serviceCpu_(std::move(serviceCpu)),
          databaseCpu_(std::move(databaseCpu))
    {}

    Step run(double rate)
    {
        const cpu_set_t cpus = cpuSet(o_.clientCpus);
        for (auto &t : threads_) {
            t->stats = {};
            t->sent = 0;
            for (auto &c : t->clients)
                c->countIn(t->stats);
        }
        const double period = double(o_.employees) / rate;
        const auto started = SteadyClock::now() + std::chrono::milliseconds(50);
        const auto end = started + seconds(o_.stepSeconds);
        // Answers due within a second of the step's end; later ones are lost for this figure.
        const auto grace = end + std::chrono::seconds(1);
        const double service0 = serviceCpu_();
        const double database0 = databaseCpu_();
        const double client0 = selfCpuSeconds();
        const double busy0 = busySeconds(o_.serviceCpus);
        onEveryThread(threads_, cpus, [&](ClientThread &t) {
            std::vector<std::unique_ptr<asio::steady_timer>> timers;
            std::vector<SteadyClock::time_point> due(t.employees.size());
            std::function<void(size_t)> arm = [&](size_t k) {
                if (due[k] >= end)
                    return;
                timers[k]->expires_at(due[k]);
                timers[k]->async_wait([&, k](const beast::error_code &ec) {
                    if (ec)
                        return;
                    const int i = t.employees[k];
                    ++t.sent;
                    t.clients[k]->post(
                        "/api/app/get-active-status", tokens_[size_t(i)], statusBody(i), [](bool) {}, due[k]);
                    due[k] += seconds(period);
                    arm(k);
                });
            };
            for (size_t k = 0; k < t.employees.size(); ++k) {
                timers.push_back(std::make_unique<asio::steady_timer>(t.ioc));
                due[k] = started + seconds(period * t.employees[k] / o_.employees);
                arm(k);
            }
            t.ioc.restart();
            t.ioc.run_until(grace);
            for (auto &timer : timers)
                timer->cancel();
            // The cancelled timers' handlers run now, while `due` and `arm` still exist.
            t.ioc.restart();
            t.ioc.poll();
        });
        Step s;
        s.offered = rate;
        std::vector<double> latencies;
        SteadyClock::time_point last = started;
        for (auto &t : threads_) {
            s.sent += t->sent;
            s.ok += t->stats.ok;
            s.failed += t->stats.failed;
            latencies.insert(latencies.end(), t->stats.latencies.begin(), t->stats.latencies.end());
            last = std::max(last, t->stats.lastAnswer);
        }
        s.unanswered = std::max(0L, s.sent - s.ok - s.failed);
        const double elapsed = std::max(o_.stepSeconds, std::chrono::duration<double>(last - started).count());
        s.answered = double(s.ok) / elapsed;
        s.p50 = percentile(latencies, 0.50);
        s.p99 = percentile(latencies, 0.99);
        if (s.ok > 0) {
            s.serviceCpuMs = (serviceCpu_() - service0) * 1e6 / double(s.ok);
            s.databaseCpuMs = (databaseCpu_() - database0) * 1e6 / double(s.ok);
            s.clientCpuMs = (selfCpuSeconds() - client0) * 1e6 / double(s.ok);
        }
        const double stepSeconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
        s.serviceCores = s.serviceCpuMs * double(s.ok) / 1e6 / stepSeconds;
        s.othersCores = std::max(0.0, (busySeconds(o_.serviceCpus) - busy0) / stepSeconds - s.serviceCores);
        std::printf("  %7.0f offered: %7.0f/s answered, %ld failed, %ld unanswered, p50 %.1f ms, p99 %.1f ms; "
                    "CPU per 1,000: service %.1f ms (%.2f cores; others on its cores %.2f), database %.1f ms, "
                    "client %.1f ms\n",
                    rate, s.answered, s.failed, s.unanswered, s.p50, s.p99, s.serviceCpuMs, s.serviceCores,
                    s.othersCores, s.databaseCpuMs, s.clientCpuMs);
        std::fflush(stdout);
        return s;
    }

private:
    static SteadyClock::duration seconds(double s)
    {
        return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(s));
    }

    const Options &o_;
    std::vector<std::unique_ptr<ClientThread>> &threads_;
    const std::vector<std::string> &tokens_;
    std::function<double()> serviceCpu_;
    std::function<double()> databaseCpu_;
};

// The status upserts the write batch makes, fed by pgbench: `rows` employees a transaction
// (consecutive ids, so two transactions lock in one order), with PostgreSQL's CPU per row.
void pgbenchFloor(const Options &o, PgServer &pg, const std::string &database, int rows, int clients,
                  double *rowsPerSecond, double *cpuMsPerThousand)
{
    const fs::path script = fs::path(pg.socketDir()) / ("status-" + std::to_string(rows) + ".sql");
    {
        std::ofstream out(script);
        out << "\\set u random(1, " << std::max(1, o.employees - rows + 1) << ")\n"
            << "\\set now " << toMillis(systemNow()) << "\n"
            << "BEGIN;\n"
            << "INSERT INTO status_days(user_id, day, active_reports, idle_reports, last_status, last_at)"
               " SELECT g, '"
            << dayText(companyDate(systemNow())) << "', 1, 0, 1, :now FROM generate_series(:u, :u + " << (rows - 1)
            << ") g ON CONFLICT(user_id, day) DO UPDATE SET"
               " active_reports = status_days.active_reports + excluded.active_reports,"
               " idle_reports = status_days.idle_reports + excluded.idle_reports,"
               " last_status = CASE WHEN excluded.last_at > status_days.last_at"
               " OR (excluded.last_at = status_days.last_at AND excluded.last_status > status_days.last_status)"
               " THEN excluded.last_status ELSE status_days.last_status END,"
               " last_at = CASE WHEN excluded.last_at > status_days.last_at"
               " THEN excluded.last_at ELSE status_days.last_at END;\n"
            << "INSERT INTO status_hours(user_id, day, hour, active_reports, idle_reports) SELECT g, '"
            << dayText(companyDate(systemNow())) << "', 10, 1, 0 FROM generate_series(:u, :u + " << (rows - 1)
            << ") g ON CONFLICT(user_id, day, hour) DO UPDATE SET"
               " active_reports = status_hours.active_reports + excluded.active_reports,"
               " idle_reports = status_hours.idle_reports + excluded.idle_reports;\n"
            << "COMMIT;\n";
    }
    fs::permissions(script, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Sized for about the step length at the rates seen here.
    const int transactions = std::max(50, int(o.stepSeconds * 40000 / rows / clients));
    // postgresql://presentia@/NAME?host=...
    const auto from = database.find("@/") + 2;
    const auto dbName = database.substr(from, database.find('?') - from);
    const double cpu0 = familyCpuSeconds(pg.pid());
    const auto t0 = SteadyClock::now();
    const bool ok = pg.run({"/usr/bin/taskset", "-c", o.clientCpus, std::string(PgServer::kPgBin) + "/pgbench", "-n",
                            "-h", pg.socketDir(), "-U", "presentia", "-c", std::to_string(clients), "-j", "2", "-t",
                            std::to_string(transactions), "-f", script.string(), dbName});
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double total = double(transactions) * clients * rows;
    *rowsPerSecond = ok ? total / seconds : 0;
    *cpuMsPerThousand = ok ? (familyCpuSeconds(pg.pid()) - cpu0) * 1e6 / total : 0;
}

Result measure(const Options &o, const Setup &setup, PgServer *pg)
{
    Result result;
    fs::path data;
    if (!o.keep.empty()) {
        data = fs::absolute(fs::path(o.keep) / setup.name);
        fs::remove_all(data);
        fs::create_directories(data);
    } else {
        char pattern[] = "/tmp/presentia-bench-ceiling-XXXXXX";
        data = ::mkdtemp(pattern);
    }
    prepareDataDir(data);
    const std::string database = setup.postgres ? pg->createDatabase() : std::string();
    std::printf("\n== %s (data %s)\n", setup.label.c_str(), data.c_str());
    std::fflush(stdout);
    auto openStore = [&] {
        return setup.postgres ? std::make_unique<Store>(sql::Target{sql::Engine::PostgreSQL, database}, 2)
                              : std::make_unique<Store>(databasePath(data));
    };
    if (!setup.nginx) {
        auto store = openStore();
        seedEmployees(*store, o.employees);
    }
    const auto tls = ensureTls(data);

    std::vector<int> ports;
    std::vector<pid_t> servers;
    for (int p = 0; p < setup.processes; ++p) {
        const int port = freePort();
        pid_t pid = 0;
        if (setup.nginx) {
            pid = startNginx(o, data / "nginx", tls, port);
        } else {
            std::vector<std::string> args = {"/usr/bin/taskset",
                                             "-c",
                                             o.serviceCpus,
                                             o.server,
                                             "serve",
                                             "--data",
                                             data.string(),
                                             "--port",
                                             std::to_string(port),
                                             "--max-connections",
                                             std::to_string(o.employees + 500),
                                             "--max-connections-per-address",
                                             std::to_string(o.employees + 500),
                                             "--max-handshakes-per-address",
                                             std::to_string(o.employees + 500),
                                             "--handshakes-per-second-per-address",
                                             "1000000"};
            if (setup.postgres)
                args.insert(args.end(), {"--database", database});
            args.insert(args.end(), setup.extraArgs.begin(), setup.extraArgs.end());
            pid = spawn(args, (data / ("service-" + std::to_string(p) + ".log")).string());
        }
        if (!pid) {
            result.note = "cannot start " + (setup.nginx ? o.nginx : o.server);
            for (const pid_t s : servers)
                stopAndWait(s, SIGTERM);
            return result;
        }
        servers.push_back(pid);
        ports.push_back(port);
    }
    auto stopServers = [&] {
        for (const pid_t pid : servers)
            stopAndWait(pid, setup.nginx ? SIGQUIT : SIGTERM);
        servers.clear();
    };
    // Whatever way this run ends, its servers end with it.
    struct StopAtExit {
        std::function<void()> stop;
        ~StopAtExit() { stop(); }
    } stopAtExit{stopServers};

    std::vector<std::unique_ptr<ClientThread>> threads;
    for (int t = 0; t < o.clientThreads; ++t) {
        threads.push_back(std::make_unique<ClientThread>());
        auto &ctx = threads.back()->ctx;
        ctx.load_verify_file(tls.caCert.string());
        ctx.set_verify_mode(ssl::verify_peer);
        SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_CLIENT);
    }
    for (int i = 0; i < o.employees; ++i) {
        auto &t = *threads[size_t(i % o.clientThreads)];
        t.employees.push_back(i);
        t.clients.push_back(std::make_shared<Client>(t.ioc, t.ctx, ports[size_t(i) % ports.size()], t.stats));
    }

    // Up: a health request (nginx answers anything) until it answers.
    for (const int port : ports) {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(15);
        bool up = false;
        Stats probeStats;
        while (!up && SteadyClock::now() < deadline) {
            auto c = std::make_shared<Client>(threads[0]->ioc, threads[0]->ctx, port, probeStats);
            c->post("/api/health", {}, {}, [&](bool ok) { up = ok; });
            runFor(threads[0]->ioc, 0.5);
            if (!up)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!up) {
            result.note = "the server on port " + std::to_string(port) + " did not start";
            stopServers();
            return result;
        }
    }

    // Every employee signs in on their own connection, which then stays open (for nginx: one
    // first post opens it).
    std::vector<std::string> tokens(size_t(o.employees));
    std::atomic<long> signInFailed{0};
    const cpu_set_t cpus = cpuSet(o.clientCpus);
    onEveryThread(threads, cpus, [&](ClientThread &t) {
        size_t next = 0;
        int inFlight = 0;
        std::function<void()> launch = [&] {
            while (inFlight < 32 && next < t.clients.size()) {
                const size_t k = next++;
                const int i = t.employees[k];
                ++inFlight;
                auto c = t.clients[k];
                auto body = setup.nginx ? statusBody(i)
                                        : formBody({{"userKey", "bench-unique-id-" + std::to_string(i)},
                                                    {"laptopID", "bench-laptop-" + std::to_string(i)}},
                                                   "benchb");
                c->post(setup.nginx ? "/api/app/get-active-status" : "/api/login", setup.nginx ? "x" : "",
                        std::move(body), [&, i, c](bool ok) {
                            --inFlight;
                            if (!ok)
                                ++signInFailed;
                            else if (setup.nginx)
                                tokens[size_t(i)] = std::string(kTokenBytes * 2, 'a');
                            else if (const auto at = c->lastBody.find("\"token\":\""); at != std::string::npos)
                                tokens[size_t(i)] = c->lastBody.substr(at + 9, kTokenBytes * 2);
                            launch();
                        });
            }
        };
        launch();
        t.ioc.restart();
        t.ioc.run();
    });
    std::printf("%d connections signed in (%ld failed) on %d client threads; service on CPUs %s\n", o.employees,
                signInFailed.load(), o.clientThreads, o.serviceCpus.c_str());
    std::fflush(stdout);

    auto serviceCpu = [&] {
        double total = 0;
        for (const pid_t pid : servers)
            total += setup.nginx ? familyCpuSeconds(pid) : cpuSeconds(pid);
        return total;
    };
    auto databaseCpu = [&] { return setup.postgres && pg->pid() ? familyCpuSeconds(pg->pid()) : 0.0; };
    Ramp ramp(o, threads, tokens, serviceCpu, databaseCpu);
    long answeredTotal = 0;
    for (double rate = o.start; rate <= o.max; rate += o.step) {
        pid_t perf = 0;
        if (!o.perfDir.empty() && !setup.nginx && rate == o.perfRate) {
            std::string pids;
            for (const pid_t pid : servers)
                pids += (pids.empty() ? "" : ",") + std::to_string(pid);
            fs::create_directories(o.perfDir);
            perf = spawn({"/usr/bin/perf", "record", "--call-graph", o.perfCallGraph, "-F",
                          o.perfCallGraph == "fp" ? "999" : "249", "-o",
                          (fs::path(o.perfDir) / (setup.name + ".perf.data")).string(), "-p", pids},
                         (fs::path(o.perfDir) / (setup.name + ".perf.log")).string());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        auto step = ramp.run(rate);
        if (perf)
            stopAndWait(perf, SIGINT);
        answeredTotal += step.ok;
        result.steps.push_back(step);
        if (!step.passed() || step.p99 > o.p99Ms) {
            result.firstFailed = step;
            break;
        }
        result.ceiling = step;
    }

    // Whatever is still in flight ends with the servers.
    stopServers();
    for (auto &t : threads) {
        t->ioc.restart();
        t->ioc.run_for(std::chrono::seconds(5));
        t->clients.clear();
        t->ioc.restart();
        t->ioc.poll();
    }
    // With the clients gone, so pgbench inherits none of their sockets.
    if (setup.postgres) {
        // On a database of its own with the same schema and employees, so the count below is
        // the service's alone.
        const auto floorDatabase = pg->createDatabase();
        {
            Store store(sql::Target{sql::Engine::PostgreSQL, floorDatabase}, 1);
            seedEmployees(store, o.employees);
        }
        pgbenchFloor(o, *pg, floorDatabase, 64, 4, &result.pgbenchRowsPerSecond, &result.pgbenchCpuMs);
        pgbenchFloor(o, *pg, floorDatabase, 1, 16, &result.pgbenchPerRowRate, &result.pgbenchPerRowCpuMs);
        std::printf("  pgbench, the same upserts: 64 rows a transaction %.0f rows/s, PostgreSQL %.1f ms CPU per "
                    "1,000 rows; one row a transaction %.0f rows/s, %.1f ms per 1,000\n",
                    result.pgbenchRowsPerSecond, result.pgbenchCpuMs, result.pgbenchPerRowRate,
                    result.pgbenchPerRowCpuMs);
    }

    if (!setup.nginx) {
        long recorded = 0;
        auto store = openStore();
        for (const auto &d : store->statusDays(std::nullopt))
            recorded += d.activeReports + d.idleReports;
        result.lostInDatabase = std::max(0L, answeredTotal - recorded);
    }
    result.ran = true;
    if (o.keep.empty()) {
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const auto o = parse(argc, argv);
    raiseFileLimit();
    std::signal(SIGPIPE, SIG_IGN);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("%d employees on %d client threads (CPUs %s), servers on CPUs %s, PostgreSQL on %s; steps of %.0f s "
                "from %.0f by %.0f posts/s until one is lost or p99 > %.0f ms; %u cores, load average %.1f\n",
                o.employees, o.clientThreads, o.clientCpus.c_str(), o.serviceCpus.c_str(), o.databaseCpus.c_str(),
                o.stepSeconds, o.start, o.step, o.p99Ms, std::thread::hardware_concurrency(), load[0]);

    std::vector<Setup> setups;
    for (const auto &run : split(o.runs)) {
        if (run == "nginx")
            setups.push_back({run, "nginx, 2 workers, fixed 200", {}, 1, false, true});
        else if (run == "sqlite-each")
            setups.push_back({run, "SQLite, window 0", {"--batch-window-us", "0"}, 1, false, false});
        else if (run == "sqlite-batch")
            setups.push_back({run, "SQLite, group commit", {}, 1, false, false});
        else if (run == "pg-two")
            setups.push_back({run, "PostgreSQL, 2 processes", {}, 2, true, false});
        else {
            std::fprintf(stderr, "unknown run %s\n", run.c_str());
            return 2;
        }
        if (setups.back().nginx && !fs::exists(o.nginx)) {
            std::fprintf(stderr, "%s is missing: scripts/bench-server.sh installs it\n", o.nginx.c_str());
            return 2;
        }
    }
    std::unique_ptr<PgServer> pg;
    std::vector<Result> results;
    for (const auto &setup : setups) {
        if (setup.postgres && !pg) {
            pg = std::make_unique<PgServer>();
            std::string why;
            if (!pg->start(&why, o.databaseCpus)) {
                std::printf("\n== %s: not run: %s\n", setup.label.c_str(), why.c_str());
                results.push_back({});
                continue;
            }
        }
        // A run that throws (a full disk, say) is reported and the next one runs; the throwaway
        // PostgreSQL is still stopped at the end.
        try {
            results.push_back(measure(o, setup, pg.get()));
        } catch (const std::exception &e) {
            results.push_back({});
            results.back().note = e.what();
        }
        if (!results.back().note.empty())
            std::printf("  not run: %s\n", results.back().note.c_str());
    }

    // The floor of HTTP: nginx's CPU per exchange at the same offered rate.
    std::map<double, double> nginxCpu;
    for (size_t i = 0; i < setups.size(); ++i)
        if (setups[i].nginx)
            for (const auto &s : results[i].steps)
                nginxCpu[s.offered] = s.serviceCpuMs;
    std::printf("\n%-34s %12s %10s %10s %14s %14s %12s %12s\n", "", "ceiling/s", "p99 ms", "first lost", "svc ms/1000",
                "x nginx", "db ms/1000", "client ms");
    bool ok = true;
    for (size_t i = 0; i < setups.size(); ++i) {
        const auto &r = results[i];
        if (!r.ran) {
            std::printf("%-34s not run\n", setups[i].label.c_str());
            continue;
        }
        ok = ok && r.lostInDatabase == 0;
        char failed[32] = "none";
        if (r.firstFailed)
            std::snprintf(failed, sizeof failed, "%.0f", r.firstFailed->offered);
        if (!r.ceiling) {
            std::printf("%-34s %12s %10s %10s\n", setups[i].label.c_str(), "below start", "-", failed);
            continue;
        }
        const auto &c = *r.ceiling;
        const auto floor = nginxCpu.find(c.offered);
        char ratio[32] = "-";
        if (floor != nginxCpu.end() && floor->second > 0 && !setups[i].nginx)
            std::snprintf(ratio, sizeof ratio, "x%.2f", c.serviceCpuMs / floor->second);
        std::printf("%-34s %12.0f %10.1f %10s %14.1f %14s %12.1f %12.1f\n", setups[i].label.c_str(), c.answered, c.p99,
                    failed, c.serviceCpuMs, ratio, c.databaseCpuMs, c.clientCpuMs);
        if (r.lostInDatabase)
            std::printf("%-34s %ld posts answered 200 but not recorded\n", "", r.lostInDatabase);
    }
    // CPU per post at every rate both measured, beside nginx's.
    std::printf("\nservice CPU ms per 1,000 posts by offered rate (nginx: per 1,000 exchanges)\n%-10s", "offered");
    for (const auto &s : setups)
        std::printf(" %26s", s.label.c_str());
    std::printf("\n");
    std::map<double, std::vector<std::string>> rows;
    for (size_t i = 0; i < setups.size(); ++i)
        for (const auto &s : results[i].steps) {
            auto &row = rows[s.offered];
            row.resize(setups.size(), "-");
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.1f%s", s.serviceCpuMs,
                          (!s.passed() || s.p99 > o.p99Ms) ? " (over)" : "");
            row[i] = cell;
        }
    for (auto &[rate, row] : rows) {
        row.resize(setups.size(), "-");
        std::printf("%-10.0f", rate);
        for (const auto &cell : row)
            std::printf(" %26s", cell.c_str());
        std::printf("\n");
    }
    return ok ? 0 : 1;
}
