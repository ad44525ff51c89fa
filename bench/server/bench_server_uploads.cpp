// Screenshot uploads against the reference service on pinned cores: a number of employees each
// upload one screenshot after another on their kept-alive TLS connection (the service takes one
// upload per employee at a time), so that many are in flight; every file is synced before its
// answer. Reports uploads per second, p50/p99, the service's CPU per upload and the database's
// cost per upload (PostgreSQL's CPU and WAL bytes; SQLite's file growth). Then one run is
// killed with SIGKILL while uploads are in flight, the service started again on the same data,
// and every upload answered 2xx is looked for: its record, and its file on disk with the digest
// of the bytes sent. Each run's pictures (gigabytes at these rates) are removed once checked.
//
//   bench_server_uploads [--in-flight 4,16,64] [--seconds 8] [--file-bytes 150000]
//                        [--runs sqlite,pg] [--kill-after 4] [--service-cpus 0,1]
//                        [--database-cpus 2,3] [--server PATH] [--keep DIR]
#include "load_support.h"

#include "crypto.h"
#include "service.h"
#include "store.h"
#include "timeutil.h"
#include "tls.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>

using namespace presentia::server;
using namespace presentia::bench;

namespace {

struct Options {
    std::string inFlight = "4,16,64";
    double seconds = 8;
    size_t fileBytes = 150000;
    std::string runs = "sqlite,pg";
    double killAfter = 4;
    std::string serviceCpus = "0,1";
    std::string databaseCpus = "2,3";
    std::string server = PRESENTIA_SERVER_BIN;
    std::string keep;
};

Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const std::string v = argv[i + 1];
        if (k == "--in-flight")
            o.inFlight = v;
        else if (k == "--seconds")
            o.seconds = std::stod(v);
        else if (k == "--file-bytes")
            o.fileBytes = std::stoul(v);
        else if (k == "--runs")
            o.runs = v;
        else if (k == "--kill-after")
            o.killAfter = std::stod(v);
        else if (k == "--service-cpus")
            o.serviceCpus = v;
        else if (k == "--database-cpus")
            o.databaseCpus = v;
        else if (k == "--server")
            o.server = v;
        else if (k == "--keep")
            o.keep = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    return o;
}

pid_t spawn(std::vector<std::string> args, const std::string &out)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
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

// A JPEG by its first bytes; the rest random, with a counter that makes every upload's digest
// its own.
class Picture {
public:
    explicit Picture(size_t bytes, unsigned seed) : bytes_(std::max<size_t>(bytes, 64), char(0))
    {
        std::mt19937_64 random(seed);
        bytes_[0] = char(0xFF);
        bytes_[1] = char(0xD8);
        bytes_[2] = char(0xFF);
        bytes_[3] = char(0xE0);
        for (size_t i = 4; i < bytes_.size(); i += 8) {
            const auto r = random();
            std::memcpy(&bytes_[i], &r, std::min<size_t>(8, bytes_.size() - i));
        }
    }

    const std::string &next()
    {
        ++count_;
        std::memcpy(&bytes_[4], &count_, sizeof count_);
        return bytes_;
    }

private:
    std::string bytes_;
    std::uint64_t count_ = 0;
};

std::string uploadBody(int employee, const std::string &picture)
{
    std::string body = "--benchb\r\nContent-Disposition: form-data; name=\"user_id\"\r\n\r\n"
                       + std::to_string(employee + 1)
                       + "\r\n--benchb\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"shot.jpg\"\r\n"
                         "Content-Type: image/jpeg\r\n\r\n";
    body.reserve(body.size() + picture.size() + 16);
    body += picture;
    body += "\r\n--benchb--\r\n";
    return body;
}

struct Result {
    bool ran = false;
    std::string label;
    int inFlight = 0;
    double perSecond = 0;
    long ok = 0;
    long failed = 0;
    double p50 = 0;
    double p99 = 0;
    double serviceCpuMs = 0;  // per upload
    double databaseCpuMs = 0; // per upload
    double databaseBytes = 0; // per upload: WAL on PostgreSQL, file growth on SQLite
    // The SIGKILL run.
    bool killed = false;
    long missingRecord = 0;
    long missingFile = 0;
    long wrongBytes = 0;
    long recordsWithoutFile = 0;
    long filesWithoutRecord = 0;
    long incomingLeft = 0;
};

class Service {
public:
    Service(const Options &o, fs::path data, std::string database, int port)
        : o_(o), data_(std::move(data)), database_(std::move(database)), port_(port)
    {}
    ~Service() { stop(SIGTERM); }

    bool start(asio::io_context &ioc, ssl::context &ctx)
    {
        std::vector<std::string> args = {"/usr/bin/taskset",
                                         "-c",
                                         o_.serviceCpus,
                                         o_.server,
                                         "serve",
                                         "--data",
                                         data_.string(),
                                         "--port",
                                         std::to_string(port_),
                                         "--max-screenshots-per-hour",
                                         "100000",
                                         "--max-screenshot-bytes-per-day",
                                         std::to_string(std::int64_t(1) << 40),
                                         "--max-connections-per-address",
                                         "5000",
                                         "--max-handshakes-per-address",
                                         "5000",
                                         "--handshakes-per-second-per-address",
                                         "100000"};
        if (!database_.empty())
            args.insert(args.end(), {"--database", database_});
        pid_ = spawn(args, (data_ / "service.log").string());
        if (!pid_)
            return false;
        const auto deadline = SteadyClock::now() + std::chrono::seconds(20);
        Stats probe;
        while (SteadyClock::now() < deadline) {
            bool up = false;
            auto c = std::make_shared<Client>(ioc, ctx, port_, probe);
            c->post("/api/health", {}, {}, [&](bool ok) { up = ok; });
            runFor(ioc, 0.5);
            if (up)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop(int signal)
    {
        stopAndWait(pid_, signal);
        pid_ = 0;
    }

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

private:
    const Options &o_;
    fs::path data_;
    std::string database_;
    int port_;
    pid_t pid_ = 0;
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

std::int64_t databaseBytes(Store &store, bool postgres, const fs::path &data)
{
    if (!postgres) {
        std::error_code ec;
        const auto db = databasePath(data);
        std::int64_t total = std::int64_t(fs::file_size(db, ec));
        return ec ? 0 : total;
    }
    std::int64_t bytes = 0;
    store.transact([&](sql::Connection &db) {
        auto q = db.prepare("SELECT CAST(pg_wal_lsn_diff(pg_current_wal_lsn(), '0/0') AS BIGINT)");
        if (q.step())
            bytes = q.integer(0);
    });
    return bytes;
}

Result measure(const Options &o, const std::string &engine, int inFlight, bool kill, PgServer *pg, int run)
{
    Result r;
    r.inFlight = inFlight;
    r.killed = kill;
    const bool postgres = engine == "pg";
    r.label = std::string(postgres ? "PostgreSQL" : "SQLite") + ", " + std::to_string(inFlight) + " in flight"
              + (kill ? ", SIGKILL" : "");
    fs::path data;
    if (!o.keep.empty()) {
        data = fs::absolute(fs::path(o.keep) / ("uploads-" + std::to_string(run)));
        fs::remove_all(data);
        fs::create_directories(data);
    } else {
        char pattern[] = "/tmp/presentia-bench-uploads-XXXXXX";
        data = ::mkdtemp(pattern);
    }
    prepareDataDir(data);
    // A run writes gigabytes of pictures: they go when it ends, whatever is kept of the rest.
    struct Cleanup {
        fs::path path;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{o.keep.empty() ? data : data / "screenshots"};
    const std::string database = postgres ? pg->createDatabase() : std::string();
    std::printf("\n== %s (data %s)\n", r.label.c_str(), data.c_str());
    std::fflush(stdout);
    auto openStore = [&] {
        return postgres ? std::make_unique<Store>(sql::Target{sql::Engine::PostgreSQL, database}, 1)
                        : std::make_unique<Store>(databasePath(data));
    };
    {
        auto store = openStore();
        seedEmployees(*store, inFlight);
    }
    const auto tls = ensureTls(data);
    asio::io_context ioc(1);
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(tls.caCert.string());
    ctx.set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_session_cache_mode(ctx.native_handle(), SSL_SESS_CACHE_CLIENT);
    Service service(o, data, database, freePort());
    if (!service.start(ioc, ctx)) {
        std::printf("  the service did not start; see %s\n", (data / "service.log").c_str());
        return r;
    }

    // Each employee signs in on their own connection, then uploads on it one after another.
    Stats signIn;
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<std::string> tokens(static_cast<size_t>(inFlight));
    for (int i = 0; i < inFlight; ++i) {
        auto c = std::make_shared<Client>(ioc, ctx, service.port(), signIn);
        clients.push_back(c);
        c->post("/api/login", {},
                formBody({{"userKey", "bench-unique-id-" + std::to_string(i)},
                          {"laptopID", "bench-laptop-" + std::to_string(i)}},
                         "benchb"),
                [&, i, c](bool ok) {
                    if (const auto at = c->lastBody.find("\"token\":\""); ok && at != std::string::npos)
                        tokens[size_t(i)] = c->lastBody.substr(at + 9, kTokenBytes * 2);
                });
    }
    ioc.restart();
    ioc.run();
    if (signIn.failed) {
        std::printf("  %ld sign-ins failed\n", signIn.failed);
        return r;
    }

    std::vector<Picture> pictures;
    for (int i = 0; i < inFlight; ++i)
        pictures.emplace_back(o.fileBytes, unsigned(run * 1000 + i));
    // The digests of the pictures answered 2xx, each with its employee.
    std::vector<std::pair<int, std::string>> accepted;
    Stats load;
    for (auto &c : clients)
        c->countIn(load);
    auto store = openStore();
    const auto bytes0 = databaseBytes(*store, postgres, data);
    const double service0 = cpuSeconds(service.pid());
    const double database0 = postgres ? familyCpuSeconds(pg->pid()) : 0.0;
    const auto started = SteadyClock::now();
    const auto end = started
                     + std::chrono::duration_cast<SteadyClock::duration>(
                         std::chrono::duration<double>(kill ? o.killAfter : o.seconds));
    bool stopping = false;
    std::function<void(int)> upload = [&](int i) {
        if (stopping || SteadyClock::now() >= end)
            return;
        const auto &picture = pictures[size_t(i)].next();
        auto digest = sha256Hex(picture);
        clients[size_t(i)]->post("/api/app/screenshot", tokens[size_t(i)], uploadBody(i, picture),
                                 [&, i, digest = std::move(digest)](bool ok) {
                                     if (ok)
                                         accepted.emplace_back(i, digest);
                                     upload(i);
                                 });
    };
    for (int i = 0; i < inFlight; ++i)
        upload(i);
    ioc.restart();
    ioc.run_until(end);
    double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
    if (kill) {
        // Uploads are in flight now: the service dies between any two of its steps.
        stopping = true;
        service.stop(SIGKILL);
        ioc.restart();
        ioc.run_for(std::chrono::seconds(5));
    } else {
        stopping = true;
        ioc.restart();
        ioc.run_for(std::chrono::seconds(30));
        elapsed = std::max(elapsed, std::chrono::duration<double>(load.lastAnswer - started).count());
    }
    r.ok = long(accepted.size());
    r.failed = load.failed;
    r.perSecond = double(r.ok) / elapsed;
    r.p50 = percentile(load.latencies, 0.50);
    r.p99 = percentile(load.latencies, 0.99);
    if (r.ok > 0 && !kill) {
        r.serviceCpuMs = (cpuSeconds(service.pid()) - service0) * 1e3 / double(r.ok);
        r.databaseCpuMs = postgres ? (familyCpuSeconds(pg->pid()) - database0) * 1e3 / double(r.ok) : 0.0;
        r.databaseBytes = double(databaseBytes(*store, postgres, data) - bytes0) / double(r.ok);
    }
    store.reset();
    clients.clear();
    runFor(ioc, 0.2);

    if (kill) {
        // Started again on the same data: its start-up finishes or removes what was in flight.
        if (!service.start(ioc, ctx)) {
            std::printf("  the service did not start again; see %s\n", (data / "service.log").c_str());
            return r;
        }
        service.stop(SIGTERM);
    } else {
        service.stop(SIGTERM);
    }
    // Every upload answered 2xx: its record, and its file with the bytes sent.
    {
        auto check = openStore();
        const auto rows = check->screenshots(std::nullopt);
        std::set<std::string> digests;
        std::set<fs::path> recordedFiles;
        for (const auto &row : rows) {
            digests.insert(row.sha256);
            const auto path = data / row.file;
            recordedFiles.insert(fs::weakly_canonical(path));
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                ++r.recordsWithoutFile;
                continue;
            }
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (sha256Hex(content) != row.sha256)
                ++r.wrongBytes;
        }
        for (const auto &[employee, digest] : accepted)
            if (!digests.count(digest))
                ++r.missingRecord;
        r.missingFile = r.recordsWithoutFile;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(data / "screenshots", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            const auto path = fs::weakly_canonical(it->path());
            const auto relative = path.lexically_relative(fs::weakly_canonical(data / "screenshots"));
            if (relative.begin() != relative.end() && relative.begin()->string() == ".incoming") {
                if (path.filename() != ".owner")
                    ++r.incomingLeft;
                continue;
            }
            if (!recordedFiles.count(path))
                ++r.filesWithoutRecord;
        }
        std::printf("  %zu records; answered 2xx without a record %ld, records without their file %ld, files "
                    "with other bytes %ld, files without a record %ld, left in incoming %ld\n",
                    rows.size(), r.missingRecord, r.recordsWithoutFile, r.wrongBytes, r.filesWithoutRecord,
                    r.incomingLeft);
    }
    std::printf("  %ld uploads answered 2xx (%ld failed) in %.1f s: %.0f per second, p50 %.1f ms, p99 %.1f ms", r.ok,
                r.failed, elapsed, r.perSecond, r.p50, r.p99);
    if (!kill)
        std::printf("; per upload: service CPU %.2f ms, database CPU %.2f ms, database %.0f bytes", r.serviceCpuMs,
                    r.databaseCpuMs, r.databaseBytes);
    std::printf("\n");
    std::fflush(stdout);
    r.ran = true;
    return r;
}

// A run that throws (a full disk, say) is reported and the next one runs; the throwaway
// PostgreSQL is still stopped at the end.
template<class Run>
Result guarded(Run run)
{
    try {
        return run();
    } catch (const std::exception &e) {
        std::printf("  not run to the end: %s\n", e.what());
        return {};
    }
}

} // namespace

int main(int argc, char **argv)
{
    const auto o = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("screenshots of %zu bytes, each synced before its answer; service on CPUs %s, PostgreSQL on %s; "
                "%u cores, load average %.1f\n",
                o.fileBytes, o.serviceCpus.c_str(), o.databaseCpus.c_str(), std::thread::hardware_concurrency(),
                load[0]);
    std::unique_ptr<PgServer> pg;
    std::vector<Result> results;
    int run = 0;
    for (const auto &engine : split(o.runs)) {
        if (engine != "sqlite" && engine != "pg") {
            std::fprintf(stderr, "unknown run %s\n", engine.c_str());
            return 2;
        }
        if (engine == "pg" && !pg) {
            pg = std::make_unique<PgServer>();
            std::string why;
            if (!pg->start(&why, o.databaseCpus)) {
                std::printf("\n== PostgreSQL: not run: %s\n", why.c_str());
                continue;
            }
        }
        const auto inFlight = split(o.inFlight);
        for (const auto &n : inFlight)
            results.push_back(guarded([&] { return measure(o, engine, std::stoi(n), false, pg.get(), ++run); }));
        // Killed at the largest count in flight.
        results.push_back(
            guarded([&] { return measure(o, engine, std::stoi(inFlight.back()), true, pg.get(), ++run); }));
    }
    std::printf("\n%-36s %10s %8s %8s %12s %12s %14s %10s\n", "", "uploads/s", "p50 ms", "p99 ms", "svc CPU ms",
                "db CPU ms", "db bytes", "lost");
    bool ok = true;
    for (const auto &r : results) {
        if (!r.ran) {
            std::printf("%-36s not run\n", r.label.c_str());
            ok = false;
            continue;
        }
        const long lost = r.missingRecord + r.recordsWithoutFile + r.wrongBytes;
        ok = ok && lost == 0 && r.filesWithoutRecord == 0 && r.incomingLeft == 0;
        std::printf("%-36s %10.0f %8.1f %8.1f %12.2f %12.2f %14.0f %10ld\n", r.label.c_str(), r.perSecond, r.p50, r.p99,
                    r.serviceCpuMs, r.databaseCpuMs, r.databaseBytes, lost);
    }
    return ok ? 0 : 1;
}
