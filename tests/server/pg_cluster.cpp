/*
 * Runs one PostgreSQL server for the whole process. shared makes a single attempt to start it,
 * under a mutex, and hands out the cluster only if that succeeded, so createDatabase can count on
 * a running server. start prepares a temporary folder that holds both data and socket, and the
 * destructor of the static instance stops the server and removes the folder at exit.
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace presentia::server::testing {

namespace {

const char *const kBin = "/usr/lib/postgresql/15/bin";

// Runs a program without a shell; true when it exits with 0. initdb refuses to run as root,
// so as root the server's programs run as the postgres user.
bool run(std::vector<std::string> args, bool asPostgres)
{
    // The command becomes "runuser -u postgres -- program ...". execv does not search PATH, so
    // programs are given by absolute path.
    if (asPostgres)
        args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The programs' chatter stays out of the test log; their errors still show.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0)
            dup2(null, 1);
        // The pointers refer to the strings in args, which stay in place until the program takes
        // over; execv needs the closing null.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and static destructors
        // copied from the parent, and 127 makes run return false.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child's status is there.
    while (waitpid(pid, &status, 0) < 0) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

PgCluster *PgCluster::shared(std::string *why)
{
    static std::mutex mutex;
    static std::unique_ptr<PgCluster> cluster;
    static std::string failure;
    std::lock_guard lock(mutex);
    // The failure text doubles as a memory: after a failed start later calls do not try again but
    // report the same reason.
    if (!cluster && failure.empty()) {
        auto c = std::unique_ptr<PgCluster>(new PgCluster);
        if (c->start(&failure))
            cluster = std::move(c);
    }
    if (!cluster && why)
        *why = failure;
    return cluster.get();
}

bool PgCluster::start(std::string *why)
{
    namespace fs = std::filesystem;
    if (!fs::exists(fs::path(kBin) / "initdb") || !fs::exists(fs::path(kBin) / "pg_ctl")) {
        *why = "PostgreSQL 15 is not installed (" + std::string(kBin) + "/initdb); scripts/install-deps.sh installs it";
        return false;
    }
    char pattern[] = "/tmp/presentia-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        *why = "cannot make a temporary folder";
        return false;
    }
    dir_ = pattern;
    // mkdtemp makes a folder for its owner alone, so as root it must be handed to postgres before
    // the server's programs can use it.
    asPostgres_ = geteuid() == 0;
    if (asPostgres_) {
        const passwd *pw = getpwnam("postgres");
        if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            *why = "running as root, and there is no postgres user to run the server as";
            return false;
        }
    }
    const auto data = dir_ + "/data";
    if (!run({std::string(kBin) + "/initdb", "-D", data, "--auth=trust", "-U", "presentia", "-E", "UTF8",
              "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
             asPostgres_)) {
        *why = "initdb failed in " + dir_;
        return false;
    }
    // -w waits until the server is up, so databases can be created straight after. The empty
    // listen_addresses leaves just the Unix socket in the folder.
    if (!run({std::string(kBin) + "/pg_ctl", "-D", data, "-l", dir_ + "/server.log", "-w", "-s", "-o",
              "-k " + dir_ + " -c listen_addresses='' -c max_connections=200", "start"},
             asPostgres_)) {
        *why = "the PostgreSQL server did not start; see " + dir_ + "/server.log";
        return false;
    }
    running_ = true;
    return true;
}

std::string PgCluster::createDatabase()
{
    // In process 4211 the names run t4211_1, t4211_2 and so on.
    const auto name = "t" + std::to_string(getpid()) + "_" + std::to_string(++next_);
    if (!run({std::string(kBin) + "/createdb", "-h", dir_, "-U", "presentia", name}, false))
        throw std::runtime_error("createdb " + name + " failed on " + dir_);
    // The host is left empty before the slash and given as a parameter, because it is a socket
    // folder and not a machine name.
    return "postgresql://presentia@/" + name + "?host=" + dir_;
}

PgCluster::~PgCluster()
{
    // An immediate stop skips the orderly shutdown, which is fine for data about to be deleted.
    if (running_)
        run({std::string(kBin) + "/pg_ctl", "-D", dir_ + "/data", "-m", "immediate", "-s", "-w", "stop"}, asPostgres_);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

} // namespace presentia::server::testing
