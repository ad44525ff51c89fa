#include "commands.h"

#include "console/accounts.h"
#include "crypto.h"
#include "data_owner.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "screenshots.h"
#include "service.h"
#include "store.h"
#include "tls.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <pthread.h>
#include <set>
#include <sstream>
#include <thread>

namespace presentia::server {

namespace {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const std::set<std::string> kFlags = {"--inactive", "--log-requests", "--pending"};

struct Args {
    std::string command;
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::set<std::string> flags;

    bool has(const std::string &name) const { return options.count(name) > 0; }
    std::string value(const std::string &name) const
    {
        const auto it = options.find(name);
        if (it == options.end())
            throw UsageError("missing " + name);
        return it->second;
    }
    std::optional<std::string> optional(const std::string &name) const
    {
        const auto it = options.find(name);
        if (it == options.end())
            return std::nullopt;
        return it->second;
    }
    std::int64_t integer(const std::string &name, std::int64_t min, std::int64_t max) const
    {
        const auto text = value(name);
        std::int64_t n = 0;
        size_t used = 0;
        try {
            n = std::stoll(text, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != text.size() || n < min || n > max)
            throw UsageError(name + " must be a whole number from " + std::to_string(min) + " to "
                             + std::to_string(max));
        return n;
    }
    std::filesystem::path dataDir() const { return std::filesystem::absolute(value("--data")); }
    // --database, else the service's environment (its settings file under systemd), else empty
    // for the data folder's SQLite file.
    std::string database() const
    {
        if (const auto given = optional("--database"))
            return *given;
        const char *env = std::getenv("PRESENTIA_SERVER_DATABASE");
        return env ? env : "";
    }
};

Args parse(const std::vector<std::string> &argv)
{
    Args a;
    for (size_t i = 0; i < argv.size(); ++i) {
        const auto &arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            if (kFlags.count(arg)) {
                a.flags.insert(arg);
            } else {
                if (i + 1 >= argv.size())
                    throw UsageError(arg + " needs a value");
                a.options[arg] = argv[++i];
            }
        } else if (a.command.empty()) {
            a.command = arg;
        } else {
            a.positional.push_back(arg);
        }
    }
    return a;
}

const char *const kUsage = R"(presentia-server: the attendance and tracking service, and its administration.

  serve --data DIR [--database sqlite:PATH|postgresql://...] [--port 8443] [--host 127.0.0.1] [--cert FILE --key FILE] [--threads 64]
        [--max-screenshot-bytes N] [--log-requests] [--max-connections 2000]
        [--max-connections-per-address 256] [--max-screenshots-per-hour 120]
        [--max-screenshot-bytes-per-day 268435456] [--max-leaves-per-day 20] [--batch-window-us 2000] [--console-port 8444]
        [--session-idle-days 30]
  console-user-add --data DIR --email E --role admin|approver|viewer
                                           add an office console user; the password is the first line
                                           of standard input (at least 10 characters)
  init-tls --data DIR                      make the local CA and loopback certificate; prints the CA file
  wait-ready --data DIR [--port 8443] [--timeout 10]
  seed-demo --data DIR                     add the demo employee (or give it a new ID); prints its unique ID
  employee-add --data DIR --email E [--name N] [--father F] [--from 09:00] [--to 18:00] [--unique-id ID|-]
  employee-set --data DIR --user ID [--email E] [--name N] [--father F] [--from HH:MM] [--to HH:MM]
               [--unique-id ID|-|new]
  release-device --data DIR --user ID      unbind the computer and end the employee's sessions
  leave-approve --data DIR --leave ID
  set-frequency --data DIR --user ID --minutes N
  publish --data DIR --os 2 --version V --url https://... [--inactive]
  release-key --data DIR                   make the update signing key unless it exists; prints updatePublicKey=
  publish-release --data DIR --file PKG --version V --notes TEXT --key KEYFILE
                                           sign a package, keep it and offer it in /appcast.xml
  list employees|attendance|leaves|screenshots|screen-events|status|versions --data DIR [--user ID] [--pending]
  prune --before YYYY-MM-DD --data DIR     remove the screenshots (records and files) of the days before

The office console listens on --console-port (8444 unless --port is given, then a free port;
0 picks a free port), with the same certificate; its port is printed after the service's.
  migrate --from sqlite:PATH --to postgresql://...
                                           copy every table into an empty database (ids kept)

Every command that reads or writes records takes --database as serve does (default: the
PRESENTIA_SERVER_DATABASE environment variable, else DIR/presentia.db).
A unique ID given as "-" is read from standard input, so it stays out of the shell history.
A chosen unique ID needs at least 12 letters and digits; a replaced one ends the employee's sessions.
)";

std::string cell(const std::optional<std::string> &s) { return s ? printable(*s) : "-"; }

std::string timeCell(const std::optional<TimePoint> &t) { return t ? isoUtc(*t) : "-"; }

int scheduleMinute(const Args &a, const std::string &name)
{
    const auto m = parseClockTime(a.value(name));
    if (!m)
        throw UsageError(name + " must be a company-local time such as 09:00");
    return *m;
}

std::string readUniqueId(const std::string &given)
{
    std::string id = given;
    if (given == "-" && !std::getline(std::cin, id))
        throw UsageError("no unique ID on standard input");
    const auto first = id.find_first_not_of(" \t\r\n");
    const auto last = id.find_last_not_of(" \t\r\n");
    if (first == std::string::npos)
        throw UsageError("the unique ID is empty");
    id = id.substr(first, last - first + 1);
    if (id.size() > 200)
        throw UsageError("the unique ID is longer than 200 characters");
    // A chosen ID is the employee's only secret at sign-in: long and varied enough that guessing
    // it at the service's sign-in rate is hopeless.
    size_t symbols = 0;
    bool letters = false;
    bool digits = false;
    std::set<char> distinct;
    for (const char ch : id) {
        const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        const bool digit = ch >= '0' && ch <= '9';
        letters = letters || letter;
        digits = digits || digit;
        if (letter || digit) {
            ++symbols;
            distinct.insert(ch);
        }
    }
    if (symbols < 12 || !letters || !digits || distinct.size() < 6)
        throw UsageError("the unique ID must have at least 12 letters and digits, with both kinds and at least 6 "
                         "different ones (leave --unique-id out to have one made)");
    return id;
}

void checkText(const std::optional<std::string> &value, const std::string &name)
{
    if (value && (value->empty() || value->size() > 200))
        throw UsageError(name + " must be 1 to 200 characters");
}

Employee employeeFrom(const Args &a)
{
    Employee e;
    e.email = a.value("--email");
    e.name = a.optional("--name");
    e.father = a.optional("--father");
    checkText(e.email, "--email");
    checkText(e.name, "--name");
    checkText(e.father, "--father");
    if (a.has("--from"))
        e.scheduleFrom = scheduleMinute(a, "--from");
    if (a.has("--to"))
        e.scheduleTo = scheduleMinute(a, "--to");
    if (e.scheduleFrom >= e.scheduleTo)
        throw UsageError("the schedule must start before it ends (--from before --to)");
    return e;
}

std::optional<std::int64_t> userFilter(const Args &a)
{
    if (!a.has("--user"))
        return std::nullopt;
    return a.integer("--user", 1, std::numeric_limits<std::int64_t>::max());
}

int serve(const Args &a, std::ostream &out)
{
    ServiceOptions o;
    o.dataDir = a.dataDir();
    o.database = a.database();
    if (a.has("--port"))
        o.port = int(a.integer("--port", 0, 65535));
    if (a.has("--host"))
        o.host = a.value("--host");
    if (a.has("--cert") || a.has("--key")) {
        o.certFile = a.value("--cert");
        o.keyFile = a.value("--key");
    }
    if (a.has("--threads"))
        o.threads = size_t(a.integer("--threads", 2, 1024));
    if (a.has("--max-screenshot-bytes"))
        o.maxScreenshotBytes = size_t(a.integer("--max-screenshot-bytes", 1024, 64 * 1024 * 1024));
    o.maxRequestBytes = std::max(o.maxRequestBytes, o.maxScreenshotBytes * 2 + 1024 * 1024);
    o.logRequests = a.flags.count("--log-requests") > 0;
    if (a.has("--max-connections"))
        o.transport.maxConnections = size_t(a.integer("--max-connections", 16, 100000));
    if (a.has("--max-connections-per-address"))
        o.transport.maxConnectionsPerAddress = size_t(a.integer("--max-connections-per-address", 1, 100000));
    if (a.has("--max-screenshots-per-hour"))
        o.maxScreenshotsPerHour = size_t(a.integer("--max-screenshots-per-hour", 1, 100000));
    if (a.has("--max-screenshot-bytes-per-day"))
        o.maxScreenshotBytesPerDay = a.integer("--max-screenshot-bytes-per-day", 1024, std::int64_t(1) << 40);
    if (a.has("--max-leaves-per-day"))
        o.maxLeavesPerDay = size_t(a.integer("--max-leaves-per-day", 1, 10000));
    if (a.has("--batch-window-us"))
        o.batchWindow = std::chrono::microseconds(a.integer("--batch-window-us", 0, 1000000));
    if (a.has("--session-idle-days"))
        o.sessionIdleLimit = std::chrono::hours(24) * a.integer("--session-idle-days", 0, 3650);
    // A service moved off its usual port (as tests and side-by-side runs do) does not take the
    // console's usual one either.
    o.consolePort = a.has("--console-port") ? int(a.integer("--console-port", 0, 65535)) : a.has("--port") ? 0 : 8444;

    // The signals are taken by one waiting thread; every serving thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(o);
    const int port = service.bind();
    logLine("serving https://" + o.host + ":" + std::to_string(port) + " with data in " + o.dataDir.string());
    logLine("database " + service.store().describeDatabase());
    out << "listening on port " << port << std::endl;
    if (service.consolePort()) {
        logLine("console on https://" + o.host + ":" + std::to_string(service.consolePort()));
        out << "console listening on port " << service.consolePort() << std::endl;
    }
    std::thread([&service, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        logLine("stopping on signal " + std::to_string(sig));
        service.stop();
    }).detach();
    service.run();
    logLine("stopped");
    return 0;
}

int waitReady(const Args &a, std::ostream &err)
{
    const auto tls = tlsFiles(a.dataDir());
    const int port = a.has("--port") ? int(a.integer("--port", 1, 65535)) : 8443;
    const auto timeout = a.has("--timeout") ? a.integer("--timeout", 1, 600) : 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        if (healthAnswers(port, tls.caCert, std::chrono::seconds(1)))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    err << "the service does not answer on port " << port << "\n";
    return 1;
}

int list(const Args &a, std::ostream &out)
{
    if (a.positional.size() != 1)
        throw UsageError("say what to list");
    const auto what = a.positional[0];
    const auto user = userFilter(a);
    Store store(databaseTarget(a.database(), a.dataDir()), 1);
    if (what == "employees") {
        out << "id\temail\tname\tfather\tschedule\tcomputer\tfrequency\tapp_version\n";
        for (const auto &e : store.employees())
            out << e.id << '\t' << printable(e.email) << '\t' << cell(e.name) << '\t' << cell(e.father) << '\t'
                << clockText(e.scheduleFrom) << "-" << clockText(e.scheduleTo) << '\t' << (e.laptopId ? "bound" : "-")
                << '\t' << frequencyJson(e.frequency)["frequency"].dump() << '\t' << cell(e.appVersion)
                << (e.demo ? "\tdemo" : "") << '\n';
    } else if (what == "attendance") {
        out << "id\tuser\toffice_in\toffice_out\tattending_mins\tclosed\n";
        for (const auto &r : store.allAttendance(user)) {
            const auto mins = attendingMinutes(r);
            out << r.id << '\t' << r.userId << '\t' << isoUtc(r.officeIn) << '\t' << timeCell(r.officeOut) << '\t'
                << (mins ? std::to_string(*mins) : "-") << '\t'
                << (r.closedAutomatically ? "automatically" : (r.officeOut ? "by employee" : "open")) << '\n';
        }
    } else if (what == "leaves") {
        out << "id\tuser\ttype\tday\tend_day\tfrom\tto\tapproved\treason\n";
        for (const auto &l : store.allLeaves(user, a.flags.count("--pending") > 0))
            out << l.id << '\t' << l.userId << '\t' << l.type << '\t' << l.day << '\t' << l.endDay << '\t'
                << timeCell(l.from) << '\t' << timeCell(l.to) << '\t' << (l.isApproved ? "yes" : "no") << '\t'
                << printable(l.reason) << '\n';
    } else if (what == "screenshots") {
        out << "id\tuser\treceived_at\tbytes\ttype\tfile\toriginal_name\ttaken_at\n";
        for (const auto &s : store.screenshots(user))
            out << s.id << '\t' << s.userId << '\t' << isoUtc(s.receivedAt) << '\t' << s.bytes << '\t' << s.contentType
                << '\t' << printable(s.file) << '\t' << printable(s.originalName) << '\t'
                << (s.takenAt ? isoUtc(*s.takenAt) : std::string("-")) << '\n';
    } else if (what == "screen-events") {
        out << "id\tuser\tat\tscreen\n";
        for (const auto &e : store.screenEvents(user))
            out << e.id << '\t' << e.userId << '\t' << isoUtc(e.at) << '\t' << (e.screenOn ? "on" : "off") << '\n';
    } else if (what == "status") {
        out << "user\tday\tactive_reports\tidle_reports\tlast_status\tlast_at\n";
        for (const auto &s : store.statusDays(user))
            out << s.userId << '\t' << s.day << '\t' << s.activeReports << '\t' << s.idleReports << '\t'
                << (s.lastStatus == 1 ? "active" : "idle") << '\t' << isoUtc(s.lastAt) << '\n';
    } else if (what == "versions") {
        out << "id\tos\tversion\turl\tactive\tpublished_at\n";
        for (const auto &v : store.versions())
            out << v.id << '\t' << v.os << '\t' << printable(v.version) << '\t' << cell(v.url) << '\t'
                << (v.active ? "yes" : "no") << '\t' << isoUtc(v.publishedAt) << '\n';
    } else {
        throw UsageError("cannot list " + what);
    }
    return 0;
}

int migrate(const Args &a, std::ostream &out)
{
    const auto from = sql::parseTarget(a.value("--from"));
    const auto to = sql::parseTarget(a.value("--to"));
    if (from.engine == sql::Engine::SQLite && !std::filesystem::is_regular_file(from.location))
        throw UsageError("there is no database file " + from.location);
    Store source(from, 1);
    Store target(to, 1);
    for (const auto &[table, rows] : target.copyFrom(source))
        out << "copied " << rows << " row(s) of " << table << "\n";
    out << "moved " << sql::describe(from) << " to " << sql::describe(to) << "\n";
    return 0;
}

int dispatch(const Args &a, std::ostream &out, std::ostream &err)
{
    const auto &c = a.command;
    if (c.empty() || c == "help" || c == "--help") {
        out << kUsage;
        return 0;
    }
    if (a.has("--data"))
        requireDataOwner(a.dataDir(), c);
    if (c == "serve")
        return serve(a, out);
    if (c == "init-tls") {
        prepareDataDir(a.dataDir());
        out << ensureTls(a.dataDir()).caCert.string() << "\n";
        return 0;
    }
    if (c == "wait-ready")
        return waitReady(a, err);
    if (c == "list")
        return list(a, out);
    if (c == "release-key") {
        prepareDataDir(a.dataDir());
        out << "updatePublicKey=" << ensureReleaseKey(a.dataDir()) << "\n"
            << "key=" << releaseKeyPath(a.dataDir()).string() << "\n";
        return 0;
    }
    if (c == "publish-release") {
        prepareDataDir(a.dataDir());
        try {
            const auto r = publishRelease(a.dataDir(), a.value("--file"), a.value("--version"), a.value("--notes"),
                                          a.value("--key"), systemNow());
            out << "published release " << r.version << " as releases/" << r.file << " (" << r.length << " bytes)\n";
        } catch (const std::invalid_argument &e) {
            throw UsageError(e.what());
        }
        return 0;
    }

    if (c == "migrate")
        return migrate(a, out);
    prepareDataDir(a.dataDir());
    Store store(databaseTarget(a.database(), a.dataDir()), 1);
    const auto now = systemNow();
    if (c == "prune") {
        const auto before = a.value("--before");
        const auto day = parseDayText(before);
        if (!day || dayText(*day) != before)
            throw UsageError("--before must be a day such as 2024-05-02");
        // Today's uploads are still arriving; the latest cut keeps today.
        if (before > dayText(companyDate(now)))
            throw UsageError("--before must not be later than today, " + dayText(companyDate(now)));
        const auto pruned = pruneScreenshots(store, a.dataDir(), before);
        out << "removed " << pruned.records << " screenshot record(s) and " << pruned.files
            << " file(s) of the days before " << before << "\n";
        return 0;
    }
    if (c == "seed-demo") {
        const auto id = newUniqueId();
        if (auto demo = store.demoEmployee()) {
            store.setUniqueIdHash(demo->id, sha256Hex(id));
            store.releaseDevice(demo->id);
        } else {
            Employee e;
            e.email = "demo.employee@presentia.example";
            e.name = "Demo Employee";
            e.father = "Demo Father";
            e.demo = true;
            store.addEmployee(e, sha256Hex(id), now);
        }
        out << id << "\n";
        return 0;
    }
    if (c == "employee-add") {
        const auto e = employeeFrom(a);
        const bool generated = !a.has("--unique-id");
        const auto uniqueId = generated ? newUniqueId() : readUniqueId(a.value("--unique-id"));
        const auto id = store.addEmployee(e, sha256Hex(uniqueId), now);
        out << "id=" << id << "\n";
        if (generated)
            out << "unique_id=" << uniqueId << "\n";
        return 0;
    }
    if (c == "employee-set") {
        const auto user = a.integer("--user", 1, std::numeric_limits<std::int64_t>::max());
        const auto current = store.employee(user);
        if (!current)
            throw UsageError("there is no employee " + std::to_string(user));
        EmployeeChanges changes;
        changes.email = a.optional("--email");
        changes.name = a.optional("--name");
        changes.father = a.optional("--father");
        checkText(changes.email, "--email");
        checkText(changes.name, "--name");
        checkText(changes.father, "--father");
        if (a.has("--from"))
            changes.scheduleFrom = scheduleMinute(a, "--from");
        if (a.has("--to"))
            changes.scheduleTo = scheduleMinute(a, "--to");
        if (changes.scheduleFrom.value_or(current->scheduleFrom) >= changes.scheduleTo.value_or(current->scheduleTo))
            throw UsageError("the schedule must start before it ends (--from before --to)");
        store.updateEmployee(user, changes);
        if (a.has("--unique-id")) {
            const bool generated = a.value("--unique-id") == "new";
            const auto uniqueId = generated ? newUniqueId() : readUniqueId(a.value("--unique-id"));
            store.setUniqueIdHash(user, sha256Hex(uniqueId));
            if (generated)
                out << "unique_id=" << uniqueId << "\n";
        }
        out << "updated employee " << user << "\n";
        return 0;
    }
    if (c == "console-user-add") {
        const auto role = console::parseRole(a.value("--role"));
        if (!role)
            throw UsageError("--role must be admin, approver or viewer");
        std::string password;
        if (!std::getline(std::cin, password))
            throw UsageError("no password on standard input");
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
        console::Accounts accounts(store, {}, systemNow);
        try {
            const auto id = accounts.addUser(a.value("--email"), *role, password);
            out << "console user " << id << " added\n";
        } catch (const console::AccountError &e) {
            throw UsageError(e.what());
        }
        return 0;
    }
    if (c == "release-device") {
        const auto user = a.integer("--user", 1, std::numeric_limits<std::int64_t>::max());
        if (!store.releaseDevice(user))
            throw UsageError("there is no employee " + std::to_string(user));
        out << "released the computer of employee " << user << " and ended their sessions\n";
        return 0;
    }
    if (c == "leave-approve") {
        const auto leave = a.integer("--leave", 1, std::numeric_limits<std::int64_t>::max());
        if (!store.approveLeave(leave))
            throw UsageError("there is no leave " + std::to_string(leave));
        out << "approved leave " << leave << "\n";
        return 0;
    }
    if (c == "set-frequency") {
        const auto user = a.integer("--user", 1, std::numeric_limits<std::int64_t>::max());
        double minutes = 0;
        try {
            size_t used = 0;
            minutes = std::stod(a.value("--minutes"), &used);
            if (used != a.value("--minutes").size())
                minutes = 0;
        } catch (const std::invalid_argument &) {
        } catch (const std::out_of_range &) {}
        if (!(minutes >= 1 && minutes <= 1440))
            throw UsageError("--minutes must be a number from 1 to 1440");
        if (!store.setFrequency(user, minutes))
            throw UsageError("there is no employee " + std::to_string(user));
        out << "screenshots of employee " << user << " every " << frequencyJson(minutes)["frequency"].dump()
            << " minutes\n";
        return 0;
    }
    if (c == "publish") {
        const auto os = a.integer("--os", 1, 99);
        const auto version = a.value("--version");
        if (version.empty() || version.size() > 32)
            throw UsageError("--version must be 1 to 32 characters");
        const auto url = a.value("--url");
        if (url.rfind("https://", 0) != 0 || url.size() > 2000)
            throw UsageError("--url must be an https:// address");
        const bool active = a.flags.count("--inactive") == 0;
        const auto id = store.publishVersion(int(os), version, url, active, now);
        out << "published version " << version << " for os " << os << (active ? "" : " (inactive)") << " as " << id
            << "\n";
        return 0;
    }
    throw UsageError("unknown command " + c);
}

} // namespace

int runCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    try {
        return dispatch(parse(args), out, err);
    } catch (const UsageError &e) {
        err << "presentia-server: " << e.what() << "\n(run \"presentia-server help\" for the commands)\n";
        return 2;
    } catch (const std::exception &e) {
        err << "presentia-server: " << e.what() << "\n";
        return 1;
    }
}

} // namespace presentia::server
