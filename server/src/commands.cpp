#include "commands.h"

#include "backup.h"

#include "console/accounts.h"
#include "crypto.h"
#include "data_owner.h"
#include "log.h"
#include "mail/message.h"
#include "records.h"
#include "releases.h"
#include "screenshots.h"
#include "service.h"
#include "store.h"
#include "tls.h"

#include <cctype>
#include <csignal>
#include <fstream>
#include <limits>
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

constexpr const char *kProgram = "presentia-server";
constexpr const char *kDefaultConfig = "/etc/presentia-server/presentia-server.conf";
constexpr int kDefaultConsolePort = 8444;
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

struct Option {
    std::string name;  // "--port"
    std::string value; // "N"; empty for a flag
    std::string help;  // ends with the default, where there is one
    // May also come from the environment (PRESENTIA_SERVER_PORT) or the settings file (port = ...).
    bool setting = false;
    std::int64_t min = 0, max = 0; // a whole number's range, when max > min
    bool repeatable = false;
};

struct Command {
    std::string name;
    std::string arguments; // what stands after the name besides options
    std::string summary;
    std::vector<Option> options;
    size_t positional = 0; // how many plain arguments it takes
};

std::string text(std::int64_t n) { return std::to_string(n); }

Option dataOption()
{
    return {"--data", "DIR", "the data folder: database, screenshots, TLS files, releases and signing key", true};
}
Option databaseOption()
{
    return {"--database", "TARGET",
            "sqlite:PATH or postgresql://...; default: the SQLite file presentia.db in the data folder", true};
}
Option configOption()
{
    return {"--config", "FILE",
            std::string("the settings file; default: $PRESENTIA_SERVER_CONFIG, else ") + kDefaultConfig
                + " when it exists"};
}
Option userOption(bool required = true)
{
    return {"--user", "ID", required ? "the employee's id (see: list employees)" : "only this employee's rows",
            false,    1,    kNoLimit};
}

// Every command with its options. The defaults shown are the code's own, read from the same
// structures the service starts with.
const std::vector<Command> &commands()
{
    static const std::vector<Command> all = [] {
        const ServiceOptions d;
        const TransportLimits t;
        std::vector<Command> c;
        c.push_back(
            {"serve",
             "",
             "Runs the attendance and tracking service over HTTPS, and the office console.",
             {dataOption(),
              databaseOption(),
              {"--host", "ADDRESS", "the address to listen on (0.0.0.0 or :: for every one); default " + d.host, true},
              {"--port", "N", "the HTTPS port, 0 for a free one; default " + text(d.port), true, 0, 65535},
              {"--cert", "FILE",
               "the server certificate, followed by its chain (PEM); default: the data folder's own, made by "
               "init-tls",
               true},
              {"--key", "FILE", "the certificate's private key (PEM); given together with --cert", true},
              {"--console-host", "ADDRESS", "the office console's address; default: the same as --host", true},
              {"--console-port", "N|off",
               "the office console's port, or off for no console; default " + text(kDefaultConsolePort)
                   + " (a free one when --port is given on the command line)",
               true},
              {"--threads", "N", "requests handled at once; default " + text(std::int64_t(d.threads)), true, 2, 1024},
              {"--max-connections", "N",
               "open connections at most; default " + text(std::int64_t(t.maxConnections))
                   + ": what half the memory and the file limit hold, found at start",
               true, 0, 1000000},
              {"--max-connections-per-address", "N",
               "open connections from one address that have not yet shown an employee's token; default "
                   + text(std::int64_t(t.maxConnectionsPerAddress)),
               true, 1, 100000},
              {"--max-handshakes-per-address", "N",
               "connections from one address still in their TLS handshake at once; default "
                   + text(std::int64_t(t.maxHandshakesPerAddress)),
               true, 1, 100000},
              {"--handshakes-per-second-per-address", "N",
               "new connections one address may open per second (as many at once); default "
                   + text(std::int64_t(t.handshakesPerSecondPerAddress)),
               true, 1, 1000000},
              {"--max-screenshot-bytes", "N",
               "largest screenshot file; default " + text(std::int64_t(d.maxScreenshotBytes)), true, 1024,
               64 * 1024 * 1024},
              {"--max-screenshots-per-hour", "N",
               "screenshots per employee and hour; default " + text(std::int64_t(d.maxScreenshotsPerHour)), true, 1,
               100000},
              {"--max-screenshot-bytes-per-day", "N",
               "screenshot bytes per employee and day; default " + text(d.maxScreenshotBytesPerDay), true, 1024,
               std::int64_t(1) << 40},
              {"--max-leaves-per-day", "N",
               "leave requests per employee and day; default " + text(std::int64_t(d.maxLeavesPerDay)), true, 1, 10000},
              {"--batch-window-us", "N",
               "how long status posts gather before one write, in microseconds (0: at once, with whatever else waits); "
               "default "
                   + text(d.batchWindow.count()),
               true, 0, 1000000},
              {"--session-idle-days", "N",
               "an employee's session ends after this many days without a request (0: never); default "
                   + text(std::chrono::duration_cast<std::chrono::hours>(d.sessionIdleLimit).count() / 24),
               true, 0, 3650},
              {"--auto-close-hours", "N",
               "a record left open closes by itself this many hours after its day's scheduled end, at that end, "
               "marked for a person to correct (never sooner than 16 hours after its office-in, never later than "
               "24); default "
                   + text(std::chrono::duration_cast<std::chrono::hours>(d.autoCloseMargin).count()),
               true, 0, 24},
              {"--log-requests", "", "log every answered request (refusals at most once per client and minute)", true},
              {"--smtp-server", "HOST", "the mail server that e-mail notices go through; default: none, no mail", true},
              {"--smtp-port", "N", "its port; default " + text(d.mail.smtp.port), true, 1, 65535},
              {"--smtp-security", "starttls|tls|plain",
               "starttls: TLS after connecting, required; tls: TLS from the start (port 465); plain: none, only for "
               "a relay on this computer, without a password; default starttls",
               true},
              {"--smtp-user", "NAME", "the mail server account; default: none, no sign-in", true},
              {"--smtp-password-file", "FILE",
               "a file whose first line is that account's password (keep it owner-only); never logged", true},
              {"--smtp-from", "ADDRESS", "the sender of the notices, such as attendance@example.com", true},
              {"--smtp-ca-file", "FILE",
               "a CA certificate to trust for the mail server besides the system's; default: the system's only", true},
              {"--console-url", "URL",
               "the office console's address as people open it, for the links in mails (https://...); default: none",
               true},
              {"--digest-time", "HH:MM|off",
               "when each manager's morning digest goes, company time; default " + clockText(*d.mail.digestMinute),
               true},
              {"--mail-retry-seconds", "N",
               "a mail that could not go is tried again after this, doubled each time up to an hour; default "
                   + text(d.mail.retryAfter.count()),
               true, 1, 3600},
              configOption()},
             0});
        c.push_back({"init-tls",
                     "",
                     "Makes the data folder's private CA and a server certificate signed by it (kept, and renewed "
                     "before it runs out); prints the CA file for the clients' caFile. With --cert and --key "
                     "configured it only checks that they can be used.",
                     {dataOption(),
                      {"--name", "NAME",
                       "a host name or IP address the certificate is for, besides 127.0.0.1 and localhost; repeat for "
                       "more; kept for later runs; default: the names given last time",
                       false, 0, 0, true},
                      {"--publish", "FILE", "also copy the CA certificate there, readable by everyone"},
                      {"--cert", "FILE", "the company's certificate (see serve)", true},
                      {"--key", "FILE", "its private key (see serve)", true},
                      configOption()},
                     0});
        c.push_back({"wait-ready",
                     "",
                     "Waits until the service on this computer answers over HTTPS; exit 1 if not.",
                     {dataOption(),
                      {"--port", "N", "the service's port; default " + text(d.port), true, 1, 65535},
                      {"--timeout", "SECONDS", "how long to wait; default 10", false, 1, 600},
                      configOption()},
                     0});
        c.push_back(
            {"backup",
             "",
             "Copies the database (SQLite's online backup, consistent while the service runs), the screenshot "
             "files, the TLS files, the release signing key and the releases into a new folder, with a "
             "MANIFEST of sizes and SHA-256 checksums. A PostgreSQL database is left to pg_dump.",
             {{"--to", "DIR", "the new (or empty) backup folder"}, dataOption(), databaseOption(), configOption()},
             0});
        c.push_back({"restore",
                     "",
                     "Checks a backup against its MANIFEST and copies it into a new or empty data folder; never over "
                     "one in use. Start the service on the folder afterwards.",
                     {{"--from", "DIR", "the backup folder"}, dataOption(), databaseOption(), configOption()},
                     0});
        c.push_back({"seed-demo",
                     "",
                     "Adds the demo employee (or gives it a new unique ID); prints its unique ID.",
                     {dataOption(), databaseOption(), configOption()},
                     0});
        c.push_back({"employee-add",
                     "",
                     "Adds an employee; prints id= and, unless one was given, the new unique_id= to hand over.",
                     {dataOption(),
                      databaseOption(),
                      {"--email", "E", "the e-mail address (1 to 200 characters)"},
                      {"--name", "N", "the name"},
                      {"--father", "F", "the father's name"},
                      {"--from", "HH:MM",
                       "the working day's start, company time; default " + clockText(Employee{}.scheduleFrom)},
                      {"--to", "HH:MM", "its end; default " + clockText(Employee{}.scheduleTo)},
                      {"--unique-id", "ID|-",
                       "a chosen unique ID (at least 12 letters and digits), - to read it from standard input; "
                       "default: a new one is made"},
                      {"--department", "NAME", "the department (at most 100 characters); default: none"},
                      {"--manager", "EMAIL",
                       "the console user who manages the employee (sees them, approves when an approver); default: "
                       "none, admins only"},
                      configOption()},
                     0});
        c.push_back({"employee-set",
                     "",
                     "Changes an employee's details, schedule or unique ID.",
                     {dataOption(),
                      databaseOption(),
                      userOption(),
                      {"--email", "E", "a new e-mail address"},
                      {"--name", "N", "a new name"},
                      {"--father", "F", "a new father's name"},
                      {"--from", "HH:MM", "a new start of the working day"},
                      {"--to", "HH:MM", "a new end"},
                      {"--unique-id", "ID|-|new",
                       "a chosen unique ID, - to read one from standard input, new to have one made; ends the "
                       "employee's sessions"},
                      {"--department", "NAME", "a new department, or - for none"},
                      {"--manager", "EMAIL|-", "a new manager (a console user's email), or - for none"},
                      {"--active", "yes|no",
                       "no deactivates: the sessions end and the unique ID no longer signs in, the records stay"},
                      configOption()},
                     0});
        c.push_back({"release-device",
                     "",
                     "Unbinds the employee's computer and ends their sessions.",
                     {dataOption(), databaseOption(), userOption(), configOption()},
                     0});
        c.push_back({"leave-approve",
                     "",
                     "Approves a leave request.",
                     {dataOption(),
                      databaseOption(),
                      {"--leave", "ID", "the leave's id (see: list leaves)", false, 1, kNoLimit},
                      configOption()},
                     0});
        c.push_back(
            {"set-frequency",
             "",
             "Sets how often an employee's computer sends a screenshot.",
             {dataOption(), databaseOption(), userOption(), {"--minutes", "N", "1 to 1440 minutes"}, configOption()},
             0});
        c.push_back({"publish",
                     "",
                     "Offers a new desktop version through /api/get-application.",
                     {dataOption(),
                      databaseOption(),
                      {"--os", "N", "the operating system's code (2: macOS)", false, 1, 99},
                      {"--version", "V", "the version (1 to 32 characters)"},
                      {"--url", "URL", "its https:// download address"},
                      {"--inactive", "", "record it without offering it"},
                      configOption()},
                     0});
        c.push_back({"release-key",
                     "",
                     "Makes the update signing key unless it exists; prints updatePublicKey= for the clients.",
                     {dataOption(), configOption()},
                     0});
        c.push_back({"publish-release",
                     "",
                     "Signs a package, keeps it and offers it in /appcast.xml.",
                     {dataOption(),
                      {"--file", "PKG", "the package file"},
                      {"--version", "V", "its version"},
                      {"--notes", "TEXT", "the release notes"},
                      {"--key", "KEYFILE", "the signing key (see: release-key)"},
                      configOption()},
                     0});
        c.push_back({"console-user-add",
                     "",
                     "Adds an office console user; the password is the first line of standard input (at least 10 "
                     "characters).",
                     {dataOption(),
                      databaseOption(),
                      {"--email", "E", "the user's e-mail address"},
                      {"--role", "admin|approver|viewer", "what the user may do"},
                      configOption()},
                     0});
        c.push_back({"list",
                     "employees|attendance|leaves|screenshots|screen-events|status|versions",
                     "Prints records as tab-separated lines, a heading first.",
                     {dataOption(),
                      databaseOption(),
                      userOption(false),
                      {"--pending", "", "leaves: only those not approved"},
                      configOption()},
                     1});
        c.push_back({"prune",
                     "",
                     "Removes the screenshots (records and files) of the days before a day.",
                     {dataOption(),
                      databaseOption(),
                      {"--before", "YYYY-MM-DD", "the first day kept (today at the latest)"},
                      configOption()},
                     0});
        c.push_back(
            {"migrate",
             "",
             "Copies every table of a SQLite database into an empty PostgreSQL one (ids kept).",
             {{"--from", "sqlite:PATH", "the SQLite database"}, {"--to", "postgresql://...", "the empty database"}},
             0});
        c.push_back({"help", "[COMMAND]", "Explains the commands, or one command.", {}, 1});
        return c;
    }();
    return all;
}

const Command *findCommand(const std::string &name)
{
    for (const auto &c : commands())
        if (c.name == name)
            return &c;
    return nullptr;
}

const Option *findOption(const Command &c, const std::string &name)
{
    for (const auto &o : c.options)
        if (o.name == name)
            return &o;
    return nullptr;
}

// The environment variable of a setting: --console-port is PRESENTIA_SERVER_CONSOLE_PORT.
std::string environmentName(const std::string &option)
{
    std::string name = "PRESENTIA_SERVER_";
    for (char ch : option.substr(2))
        name += ch == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(ch)));
    return name;
}

// Text in lines of at most 100 columns, every line but the first indented by `indent`.
std::string wrapped(const std::string &text, size_t indent)
{
    std::string out;
    size_t column = indent;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (column > indent && column + 1 + word.size() > 100) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

void printUsage(std::ostream &out)
{
    out << "Usage: " << kProgram << " COMMAND [OPTION]...\n"
        << "The Presentia attendance and tracking service, and its administration.\n\nCommands:\n";
    for (const auto &c : commands()) {
        auto head = "  " + c.name + (c.arguments.empty() ? "" : " " + c.arguments);
        if (head.size() > 24) {
            out << head << "\n";
            head.clear();
        }
        out << head << std::string(26 - head.size(), ' ') << wrapped(c.summary, 26) << "\n";
    }
    out << "\nRun \"" << kProgram << " help COMMAND\" or \"" << kProgram << " COMMAND --help\" for its options.\n"
        << "  --help, -h                show this help\n"
        << "  --version                 show the version\n\n"
        << "Settings: the options marked [setting] may also stand in the settings file (" << kDefaultConfig
        << ", \"port = 8443\")\nor the environment (PRESENTIA_SERVER_PORT=8443); the command line wins over the "
           "environment, the\nenvironment over the file.\nExit status: 0 done, 1 failed, 2 a wrong command line.\n";
}

void printCommandHelp(const Command &c, std::ostream &out)
{
    out << "Usage: " << kProgram << " " << c.name << (c.arguments.empty() ? "" : " " + c.arguments)
        << (c.options.empty() ? "" : " [OPTION]...") << "\n"
        << wrapped(c.summary, 0) << "\n";
    if (!c.options.empty())
        out << "\nOptions:\n";
    for (const auto &o : c.options) {
        auto head = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
        if (head.size() > 30) {
            out << head << "\n";
            head.clear();
        }
        auto help = o.help;
        if (o.max > o.min)
            help += " (" + std::to_string(o.min) + " to "
                    + (o.max == kNoLimit ? std::string("any") : std::to_string(o.max)) + ")";
        if (o.setting)
            help += " [setting " + o.name.substr(2) + ", " + environmentName(o.name) + "]";
        out << head << std::string(32 - head.size(), ' ') << wrapped(help, 32) << "\n";
    }
    out << "  --help, -h" << std::string(20, ' ') << "show this help\n";
}

// The settings file: "name = value" lines, "#" comments. A name is a settable option without
// its dashes.
struct SettingsFile {
    std::string path;
    std::map<std::string, std::pair<std::string, int>> values; // name: value, line
};

std::set<std::string> settableNames()
{
    std::set<std::string> names;
    for (const auto &c : commands())
        for (const auto &o : c.options)
            if (o.setting)
                names.insert(o.name.substr(2));
    return names;
}

SettingsFile readSettings(const std::string &path, bool mustExist)
{
    SettingsFile f;
    f.path = path;
    std::ifstream in(path);
    if (!in) {
        if (mustExist)
            throw UsageError("cannot read the settings file " + path);
        return f;
    }
    const auto known = settableNames();
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const auto eq = line.find('=');
        const auto where = path + " line " + std::to_string(number);
        if (eq == std::string::npos)
            throw UsageError(where + ": expected name = value");
        auto name = std::string(trimBlanks(std::string_view(line).substr(0, eq)));
        auto value = std::string(trimBlanks(std::string_view(line).substr(eq + 1)));
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        if (!known.count(name))
            throw UsageError(where + ": unknown setting \"" + printable(name) + "\"");
        f.values[name] = {value, number};
    }
    return f;
}

struct Args {
    const Command *command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::vector<std::string>> given; // from the command line
    std::set<std::string> flags;
    SettingsFile settings;
    bool helpRequested = false;

    struct Found {
        std::string value;
        std::string source; // "--port", "PRESENTIA_SERVER_PORT", "port in FILE line 3"
    };
    std::optional<Found> find(const std::string &name) const
    {
        if (const auto it = given.find(name); it != given.end())
            return Found{it->second.back(), name};
        const auto *option = findOption(*command, name);
        if (!option || !option->setting)
            return std::nullopt;
        const auto env = environmentName(name);
        if (const char *v = std::getenv(env.c_str()); v && *v)
            return Found{v, env};
        if (const auto it = settings.values.find(name.substr(2)); it != settings.values.end())
            return Found{it->second.first,
                         name.substr(2) + " in " + settings.path + " line " + std::to_string(it->second.second)};
        return std::nullopt;
    }
    bool fromCommandLine(const std::string &name) const { return given.count(name) > 0 || flags.count(name) > 0; }
    bool has(const std::string &name) const { return find(name).has_value(); }
    std::string value(const std::string &name) const
    {
        if (auto f = find(name))
            return f->value;
        const auto *option = findOption(*command, name);
        if (option && option->setting)
            throw UsageError(command->name + " needs " + name + " (or " + name.substr(2)
                             + " = ... in the settings file, or " + environmentName(name) + ")");
        throw UsageError(command->name + " needs " + name);
    }
    std::optional<std::string> optional(const std::string &name) const
    {
        if (auto f = find(name))
            return f->value;
        return std::nullopt;
    }
    std::vector<std::string> values(const std::string &name) const
    {
        const auto it = given.find(name);
        return it == given.end() ? std::vector<std::string>{} : it->second;
    }
    bool flag(const std::string &name) const
    {
        if (flags.count(name))
            return true;
        const auto f = find(name);
        if (!f)
            return false;
        if (f->value == "yes" || f->value == "true" || f->value == "1")
            return true;
        if (f->value == "no" || f->value == "false" || f->value == "0" || f->value.empty())
            return false;
        throw UsageError(f->source + " must be yes or no");
    }
    std::int64_t integer(const std::string &name) const
    {
        const auto *option = findOption(*command, name);
        const auto found = find(name);
        if (!found)
            throw UsageError(command->name + " needs " + name);
        const auto &text = found->value;
        std::int64_t n = 0;
        size_t used = 0;
        try {
            n = std::stoll(text, &used);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != text.size() || n < option->min || n > option->max)
            throw UsageError(found->source + " must be a whole number from " + std::to_string(option->min) + " to "
                             + (option->max == kNoLimit ? std::string("any") : std::to_string(option->max)));
        return n;
    }
    std::filesystem::path dataDir() const { return std::filesystem::absolute(value("--data")); }
    std::string database() const { return optional("--database").value_or(""); }
};

Args parse(const std::vector<std::string> &argv)
{
    Args a;
    if (argv.empty())
        throw UsageError("say which command to run");
    if (argv[0].rfind("-", 0) == 0)
        throw UsageError("unknown option " + printable(argv[0]) + " (the command comes first)");
    a.command = findCommand(argv[0]);
    if (!a.command)
        throw UsageError("unknown command " + printable(argv[0]));
    for (size_t i = 1; i < argv.size(); ++i) {
        auto arg = argv[i];
        if (arg == "-h") {
            a.helpRequested = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (a.positional.size() >= a.command->positional)
                throw UsageError(a.command->name + " takes no argument " + printable(arg));
            a.positional.push_back(arg);
            continue;
        }
        if (arg == "--help") {
            a.helpRequested = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const auto *option = findOption(*a.command, arg);
        if (!option)
            throw UsageError("unknown option " + printable(arg) + " for " + a.command->name);
        if (option->value.empty()) {
            if (inlineValue)
                throw UsageError(arg + " takes no value");
            a.flags.insert(arg);
            continue;
        }
        if (!inlineValue && i + 1 >= argv.size())
            throw UsageError(arg + " needs a value (" + option->value + ")");
        auto &slot = a.given[arg];
        if (!slot.empty() && !option->repeatable)
            throw UsageError(arg + " is given twice");
        slot.push_back(inlineValue ? *inlineValue : argv[++i]);
    }
    if (a.helpRequested)
        return a;
    if (const auto config = a.given.find("--config"); config != a.given.end())
        a.settings = readSettings(config->second.back(), true);
    else if (const char *env = std::getenv("PRESENTIA_SERVER_CONFIG"); env && *env)
        a.settings = readSettings(env, true);
    else
        a.settings = readSettings(kDefaultConfig, false);
    return a;
}

// The program's own --help and --version, before any command.
std::optional<int> answersItself(const std::vector<std::string> &argv, std::ostream &out)
{
    if (argv.empty())
        return std::nullopt;
    if (argv[0] == "--version") {
        out << kProgram << " " << PRESENTIA_VERSION << "\n";
        return 0;
    }
    if (argv[0] == "--help" || argv[0] == "-h") {
        printUsage(out);
        return 0;
    }
    return std::nullopt;
}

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

// The console user named by --manager; "-" for none.
std::optional<std::int64_t> managerOption(Store &store, const Args &a)
{
    const auto email = a.value("--manager");
    if (email == "-")
        return std::nullopt;
    const auto id = store.consoleUserByEmail(email);
    if (!id)
        throw UsageError("there is no console user " + printable(email) + " (--manager)");
    return id;
}

std::string departmentOption(const Args &a)
{
    const auto name = a.value("--department");
    if (name == "-")
        return {};
    if (name.empty() || name.size() > 100)
        throw UsageError("--department must be 1 to 100 characters, or -");
    return name;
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
    // An end before the start is a night shift that ends the next day.
    if (e.scheduleFrom == e.scheduleTo)
        throw UsageError("the schedule must not start and end at the same time (--from and --to)");
    return e;
}

std::optional<std::int64_t> userFilter(const Args &a)
{
    if (!a.has("--user"))
        return std::nullopt;
    return a.integer("--user");
}

mail::MailSettings mailSettings(const Args &a)
{
    mail::MailSettings m;
    if (a.has("--digest-time")) {
        const auto text = a.value("--digest-time");
        if (text == "off") {
            m.digestMinute.reset();
        } else {
            m.digestMinute = parseClockTime(text);
            if (!m.digestMinute)
                throw UsageError("--digest-time must be HH:MM or off");
        }
    }
    if (a.has("--mail-retry-seconds"))
        m.retryAfter = std::chrono::seconds(a.integer("--mail-retry-seconds"));
    if (a.has("--console-url")) {
        m.consoleUrl = a.value("--console-url");
        if (!m.consoleUrl.starts_with("https://") || m.consoleUrl.size() > 300
            || m.consoleUrl.find_first_of(" \t\r\n\"<>") != std::string::npos)
            throw UsageError("--console-url must be an https:// address");
    }
    if (!a.has("--smtp-server")) {
        for (const auto *name : {"--smtp-user", "--smtp-password-file", "--smtp-from", "--smtp-ca-file"})
            if (a.has(name))
                throw UsageError(std::string(name) + " needs --smtp-server");
        return m;
    }
    auto &s = m.smtp;
    s.server = a.value("--smtp-server");
    if (s.server.empty() || s.server.find_first_of(" /@?#[]\t\r\n") != std::string::npos)
        throw UsageError("--smtp-server must be a host name or address");
    if (a.has("--smtp-port"))
        s.port = int(a.integer("--smtp-port"));
    const auto security = a.has("--smtp-security") ? a.value("--smtp-security") : std::string("starttls");
    if (security == "starttls")
        s.security = mail::SmtpSettings::Security::StartTls;
    else if (security == "tls")
        s.security = mail::SmtpSettings::Security::Tls;
    else if (security == "plain")
        s.security = mail::SmtpSettings::Security::Plain;
    else
        throw UsageError("--smtp-security must be starttls, tls or plain");
    if (!a.has("--smtp-from") || !mail::plainAddress(a.value("--smtp-from")))
        throw UsageError("--smtp-from must be one plain address, such as attendance@example.com");
    s.from = a.value("--smtp-from");
    if (a.has("--smtp-user")) {
        s.user = a.value("--smtp-user");
        if (s.security == mail::SmtpSettings::Security::Plain)
            throw UsageError("--smtp-user needs TLS: a password is never sent with --smtp-security plain");
        if (!a.has("--smtp-password-file"))
            throw UsageError("--smtp-user needs --smtp-password-file");
        std::ifstream in(a.value("--smtp-password-file"));
        if (!in || !std::getline(in, s.password) || s.password.empty())
            throw UsageError("cannot read a password from --smtp-password-file");
        if (!s.password.empty() && s.password.back() == '\r')
            s.password.pop_back();
    } else if (a.has("--smtp-password-file")) {
        throw UsageError("--smtp-password-file needs --smtp-user");
    }
    if (a.has("--smtp-ca-file")) {
        s.caFile = a.value("--smtp-ca-file");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(s.caFile, ec))
            throw UsageError("--smtp-ca-file is not a readable file");
    }
    return m;
}

int serve(const Args &a, std::ostream &out)
{
    ServiceOptions o;
    o.dataDir = a.dataDir();
    o.database = a.database();
    if (a.has("--port"))
        o.port = int(a.integer("--port"));
    if (a.has("--host"))
        o.host = a.value("--host");
    if (a.has("--cert") || a.has("--key")) {
        o.certFile = a.value("--cert");
        o.keyFile = a.value("--key");
    }
    if (a.has("--threads"))
        o.threads = size_t(a.integer("--threads"));
    if (a.has("--max-screenshot-bytes"))
        o.maxScreenshotBytes = size_t(a.integer("--max-screenshot-bytes"));
    o.maxRequestBytes = std::max(o.maxRequestBytes, o.maxScreenshotBytes * 2 + 1024 * 1024);
    o.logRequests = a.flag("--log-requests");
    if (a.has("--max-connections"))
        o.transport.maxConnections = size_t(a.integer("--max-connections"));
    if (a.has("--max-connections-per-address"))
        o.transport.maxConnectionsPerAddress = size_t(a.integer("--max-connections-per-address"));
    if (a.has("--max-handshakes-per-address"))
        o.transport.maxHandshakesPerAddress = size_t(a.integer("--max-handshakes-per-address"));
    if (a.has("--handshakes-per-second-per-address"))
        o.transport.handshakesPerSecondPerAddress = size_t(a.integer("--handshakes-per-second-per-address"));
    if (a.has("--max-screenshots-per-hour"))
        o.maxScreenshotsPerHour = size_t(a.integer("--max-screenshots-per-hour"));
    if (a.has("--max-screenshot-bytes-per-day"))
        o.maxScreenshotBytesPerDay = a.integer("--max-screenshot-bytes-per-day");
    if (a.has("--max-leaves-per-day"))
        o.maxLeavesPerDay = size_t(a.integer("--max-leaves-per-day"));
    if (a.has("--batch-window-us"))
        o.batchWindow = std::chrono::microseconds(a.integer("--batch-window-us"));
    if (a.has("--session-idle-days"))
        o.sessionIdleLimit = std::chrono::hours(24) * a.integer("--session-idle-days");
    if (a.has("--auto-close-hours"))
        o.autoCloseMargin = std::chrono::hours(a.integer("--auto-close-hours"));
    if (a.has("--console-host"))
        o.consoleHost = a.value("--console-host");
    // A service moved off its usual port on the command line (as tests and side-by-side runs do)
    // does not take the console's usual one either.
    if (const auto console = a.find("--console-port")) {
        if (console->value != "off") {
            const auto *option = findOption(*a.command, "--console-port");
            std::int64_t n = -1;
            try {
                size_t used = 0;
                n = std::stoll(console->value, &used);
                if (used != console->value.size())
                    n = -1;
            } catch (...) {}
            if (n < 0 || n > 65535)
                throw UsageError(console->source + " must be a port from 0 to 65535, or off");
            (void)option;
            o.consolePort = int(n);
        }
    } else {
        o.consolePort = a.fromCommandLine("--port") ? 0 : kDefaultConsolePort;
    }

    o.mail = mailSettings(a);

    // The signals are taken by one waiting thread; every serving thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(o);
    const int port = service.bind();
    logLine("serving https://" + o.host + ":" + std::to_string(port) + " with data in " + o.dataDir.string()
            + ", at most " + std::to_string(service.maxConnections()) + " connections");
    logLine("database " + service.store().describeDatabase());
    if (o.mail.enabled())
        logLine("mail through " + o.mail.smtp.server + ":" + std::to_string(o.mail.smtp.port) + " from "
                + o.mail.smtp.from + (o.mail.smtp.user.empty() ? std::string() : " as " + o.mail.smtp.user));
    out << "listening on port " << port << std::endl;
    if (service.consolePort()) {
        logLine("console on https://" + (o.consoleHost.empty() ? o.host : o.consoleHost) + ":"
                + std::to_string(service.consolePort()));
        out << "console listening on port " << service.consolePort() << std::endl;
    }
    std::thread([&service, signals] {
        for (;;) {
            int sig = 0;
            sigwait(&signals, &sig);
            if (sig != SIGHUP) {
                logLine("stopping on signal " + std::to_string(sig));
                service.stop();
                return;
            }
            try {
                service.reloadCertificate();
                logLine("reloaded the TLS certificate and key; new connections get them");
            } catch (const std::exception &e) {
                logError("kept the TLS certificate in use: " + std::string(e.what()));
            }
        }
    }).detach();
    service.run();
    logLine("stopped");
    return 0;
}

int initTls(const Args &a, std::ostream &out)
{
    if (a.has("--cert") || a.has("--key")) {
        // The company's own pair: nothing to make, but a start with files that cannot be used
        // should fail here, with their names, rather than in the service.
        CertificateSource check(a.value("--cert"), a.value("--key"));
        out << "using " << check.certFile().string() << "\n";
        return 0;
    }
    prepareDataDir(a.dataDir());
    TlsFiles files;
    try {
        files = ensureTls(a.dataDir(), a.values("--name"));
    } catch (const std::invalid_argument &e) {
        throw UsageError(std::string("--name: ") + e.what());
    }
    if (const auto publish = a.optional("--publish")) {
        const auto temp = std::filesystem::path(*publish + ".tmp");
        std::filesystem::copy_file(files.caCert, temp, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(temp,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                         | std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::replace);
        std::filesystem::rename(temp, *publish);
    }
    out << files.caCert.string() << "\n";
    return 0;
}

int waitReady(const Args &a, std::ostream &err)
{
    const auto tls = tlsFiles(a.dataDir());
    const int port = a.has("--port") ? int(a.integer("--port")) : ServiceOptions{}.port;
    const auto timeout = a.has("--timeout") ? a.integer("--timeout") : 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
        if (healthAnswers(port, tls.caCert, std::chrono::seconds(1)))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    err << "the service does not answer on port " << port << "\n";
    return 1;
}

void printSummary(const BackupSummary &s, std::ostream &out)
{
    for (const auto &[table, rows] : s.tables)
        out << "table " << table << " " << rows << "\n";
    out << "files " << s.files << " (" << s.bytes << " bytes)\n";
}

int backup(const Args &a, std::ostream &out)
{
    const auto to = std::filesystem::absolute(a.value("--to"));
    const auto s = backupData(a.dataDir(), databaseTarget(a.database(), a.dataDir()), to, out);
    printSummary(s, out);
    out << "backed up to " << to.string() << (s.databaseIncluded ? "" : " (without the database)") << "\n";
    return 0;
}

int restore(const Args &a, std::ostream &out)
{
    const auto from = std::filesystem::absolute(a.value("--from"));
    const auto s = restoreData(from, a.dataDir(), databaseTarget(a.database(), a.dataDir()), out);
    printSummary(s, out);
    out << "restored " << from.string() << " into " << a.dataDir().string() << "\n";
    return 0;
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
        for (const auto &l : store.allLeaves(user, a.flag("--pending")))
            out << l.id << '\t' << l.userId << '\t' << l.type << '\t' << l.day << '\t' << l.endDay << '\t'
                << timeCell(l.from) << '\t' << timeCell(l.to) << '\t'
                << (l.declined()   ? "declined"
                    : l.isApproved ? "yes"
                                   : "no")
                << '\t' << printable(l.reason) << '\n';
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
    const auto &c = a.command->name;
    if (a.helpRequested) {
        printCommandHelp(*a.command, out);
        return 0;
    }
    if (c == "help") {
        if (a.positional.empty()) {
            printUsage(out);
            return 0;
        }
        const auto *about = findCommand(a.positional[0]);
        if (!about)
            throw UsageError("unknown command " + printable(a.positional[0]));
        printCommandHelp(*about, out);
        return 0;
    }
    if (c != "migrate")
        requireDataOwner(a.dataDir(), c);
    if (c == "serve")
        return serve(a, out);
    if (c == "init-tls")
        return initTls(a, out);
    if (c == "backup")
        return backup(a, out);
    if (c == "restore")
        return restore(a, out);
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
        auto e = employeeFrom(a);
        if (a.has("--department"))
            e.department = departmentOption(a);
        if (a.has("--manager"))
            e.managerId = managerOption(store, a);
        const bool generated = !a.has("--unique-id");
        const auto uniqueId = generated ? newUniqueId() : readUniqueId(a.value("--unique-id"));
        const auto id = store.addEmployee(e, sha256Hex(uniqueId), now);
        out << "id=" << id << "\n";
        if (generated)
            out << "unique_id=" << uniqueId << "\n";
        return 0;
    }
    if (c == "employee-set") {
        const auto user = a.integer("--user");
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
        if (changes.scheduleFrom.value_or(current->scheduleFrom) == changes.scheduleTo.value_or(current->scheduleTo))
            throw UsageError("the schedule must not start and end at the same time (--from and --to)");
        std::optional<bool> active;
        if (a.has("--active")) {
            if (a.value("--active") != "yes" && a.value("--active") != "no")
                throw UsageError("--active must be yes or no");
            active = a.value("--active") == "yes";
        }
        const auto department = a.has("--department") ? departmentOption(a) : current->department;
        const auto manager = a.has("--manager") ? managerOption(store, a) : current->managerId;
        store.updateEmployee(user, changes);
        store.setTeam(user, department, manager);
        if (active)
            store.setEmployeeActive(user, *active, now);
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
        const auto user = a.integer("--user");
        if (!store.releaseDevice(user))
            throw UsageError("there is no employee " + std::to_string(user));
        out << "released the computer of employee " << user << " and ended their sessions\n";
        return 0;
    }
    if (c == "leave-approve") {
        const auto leave = a.integer("--leave");
        const auto decided = store.approveLeave(leave, "the leave-approve command", systemNow());
        if (decided.result == Store::LeaveDecision::Unknown)
            throw UsageError("there is no leave " + std::to_string(leave));
        if (decided.result == Store::LeaveDecision::Declined)
            throw UsageError("leave " + std::to_string(leave) + " was declined; the employee may send it again");
        out << "approved leave " << leave << "\n";
        return 0;
    }
    if (c == "set-frequency") {
        const auto user = a.integer("--user");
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
        const auto os = a.integer("--os");
        const auto version = a.value("--version");
        if (version.empty() || version.size() > 32)
            throw UsageError("--version must be 1 to 32 characters");
        const auto url = a.value("--url");
        if (url.rfind("https://", 0) != 0 || url.size() > 2000)
            throw UsageError("--url must be an https:// address");
        const bool active = !a.flag("--inactive");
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
        if (const auto answered = answersItself(args, out))
            return *answered;
        return dispatch(parse(args), out, err);
    } catch (const UsageError &e) {
        err << (&err == &std::cerr && loggingToJournal() ? "<3>" : "") << "presentia-server: " << e.what()
            << "\n(run \"presentia-server --help\" for the commands)\n";
        return 2;
    } catch (const std::exception &e) {
        // Under the journal the failure that ends the service is recorded as an error.
        err << (&err == &std::cerr && loggingToJournal() ? "<3>" : "") << "presentia-server: " << e.what() << "\n";
        return 1;
    }
}

} // namespace presentia::server
