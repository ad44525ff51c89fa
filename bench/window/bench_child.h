#pragma once
// Parent side of the window and monitor benchmarks: a private session bus, child programs
// started with their own environment and a report pipe (see frame_probe.h), the kernel's
// figures of a running child from /proc, and the window manager's part of minimising.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace benchchild {

inline long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the event loop for `ms` milliseconds without spinning.
inline void pause(int ms)
{
    QEventLoop loop;
    // A coarse timer may end a minute up to 3 s early.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The environment of a child: ours without anything that would reach the user's own
// desktop session or override the child's settings, plus `set`.
inline std::vector<std::string> childEnvironment(const std::map<std::string, std::string> &set)
{
    static const char *const dropped[] = {
        "DISPLAY=",         "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "DBUS_SESSION_BUS_ADDRESS=", "HOME=",
        "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",   "XDG_CACHE_HOME=",  "XDG_RUNTIME_DIR=",          "PRESENTIA_"};
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool keep = true;
        for (const char *prefix : dropped)
            keep = keep && entry.rfind(prefix, 0) != 0;
        if (keep)
            env.push_back(entry);
    }
    for (const auto &[name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

// A descriptor above the standard ones and fd 3, closed on exec.
inline int highDescriptor(int fd)
{
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// A child program with a report pipe on its fd 3 and its output in a log file.
class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    bool start(const QString &program, const QStringList &arguments, std::map<std::string, std::string> env,
               const QString &logFile)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return fail("pipe failed");
        _read = highDescriptor(fds[0]);
        const int write = highDescriptor(fds[1]);
        fcntl(_read, F_SETFL, fcntl(_read, F_GETFL) | O_NONBLOCK);
        env["PRESENTIA_BENCH_REPORT_FD"] = "3";

        const std::string path = program.toStdString();
        std::vector<std::string> args{path};
        for (const QString &a : arguments)
            args.push_back(a.toStdString());
        const std::vector<std::string> envs = childEnvironment(env);
        std::vector<char *> argv, envp;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : envs)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = logFile.toStdString();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&actions, write, 3);
        _spawnNs = monotonicNs();
        const int rc = posix_spawn(&_pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(write);
        if (rc != 0) {
            _pid = -1;
            return fail("cannot start " + path);
        }
        _notifier = std::make_unique<QSocketNotifier>(_read, QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { readReports(); });
        return true;
    }

    // The fields after `tag` of the child's report, waiting up to `timeoutMs` for it.
    std::optional<QList<QByteArray>> waitFor(const QByteArray &tag, int timeoutMs)
    {
        const long long deadline = monotonicNs() + static_cast<long long>(timeoutMs) * 1000000;
        while (!_reports.count(tag)) {
            if (_closed || monotonicNs() >= deadline)
                return std::nullopt;
            QEventLoop loop;
            QTimer::singleShot(std::max<long long>(1, (deadline - monotonicNs()) / 1000000), &loop, &QEventLoop::quit);
            QObject::connect(_notifier.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit,
                             Qt::QueuedConnection);
            loop.exec();
        }
        return _reports.at(tag);
    }

    // The child's monotonic stamp of `tag` minus the spawn time, in milliseconds.
    std::optional<double> msSinceSpawn(const QByteArray &tag, int timeoutMs)
    {
        const auto fields = waitFor(tag, timeoutMs);
        if (!fields || fields->isEmpty())
            return std::nullopt;
        return static_cast<double>(fields->at(0).toLongLong() - _spawnNs) / 1e6;
    }

    void stop()
    {
        _notifier.reset();
        if (_read >= 0) {
            ::close(_read);
            _read = -1;
        }
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
    }

    pid_t pid() const { return _pid; }
    QString error() const { return _error; }

private:
    bool fail(const std::string &why)
    {
        _error = QString::fromStdString(why);
        return false;
    }

    void readReports()
    {
        char chunk[512];
        for (;;) {
            const ssize_t n = ::read(_read, chunk, sizeof chunk);
            if (n > 0) {
                _buffer.append(chunk, n);
                continue;
            }
            if (n == 0) {
                _closed = true;
                _notifier->setEnabled(false);
            }
            break;
        }
        qsizetype end;
        while ((end = _buffer.indexOf('\n')) >= 0) {
            QList<QByteArray> fields = _buffer.left(end).split(' ');
            _buffer.remove(0, end + 1);
            const QByteArray tag = fields.takeFirst();
            _reports.emplace(tag, fields);
        }
    }

    pid_t _pid = -1;
    int _read = -1;
    long long _spawnNs = 0;
    bool _closed = false;
    QByteArray _buffer;
    std::map<QByteArray, QList<QByteArray>> _reports;
    std::unique_ptr<QSocketNotifier> _notifier;
    QString _error;
};

// A session bus of our own, so the children find one (as on a desktop) without reaching
// the user's: no credential store answers on it, and nothing else listens.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    ~PrivateSessionBus()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const int read = highDescriptor(fds[0]);
        const int write = highDescriptor(fds[1]);
        const std::string fd = "--print-address=3";
        const char *argv[] = {"dbus-daemon", "--session", "--nofork", fd.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write, 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&_pid, "dbus-daemon", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(write);
        if (rc != 0) {
            _pid = -1;
            ::close(read);
            return false;
        }
        char c;
        while (::read(read, &c, 1) == 1 && c != '\n')
            _address += c;
        ::close(read);
        return !_address.empty();
    }

    const std::string &address() const { return _address; }

private:
    pid_t _pid = -1;
    std::string _address;
};

// Resident memory of a process, in KiB.
struct Memory {
    double rss = 0, anon = 0, file = 0, shmem = 0;
};

inline Memory memoryOf(pid_t pid)
{
    Memory m;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        const double kb = parts[1].toDouble();
        if (parts[0] == "VmRSS:")
            m.rss = kb;
        else if (parts[0] == "RssAnon:")
            m.anon = kb;
        else if (parts[0] == "RssFile:")
            m.file = kb;
        else if (parts[0] == "RssShmem:")
            m.shmem = kb;
    }
    return m;
}

// Resident KiB per mapped file of a process ("[heap]", "[anon]" and the like for the rest),
// to see where a difference in memory lies.
inline std::map<QString, double> residentByMapping(pid_t pid)
{
    std::map<QString, double> out;
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString current;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !parts[0].endsWith(':')) {
            // "start-end perms offset dev inode [path]"
            current = parts.size() >= 6 ? QString::fromLocal8Bit(parts[5]).section(QLatin1Char('/'), -1)
                                        : QStringLiteral("[anon]");
        } else if (parts.size() >= 2 && parts[0] == "Rss:") {
            out[current] += parts[1].toDouble();
        }
    }
    return out;
}

// User plus system CPU time of every thread of a process, dead ones included, in seconds.
inline double cpuSecondsOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name may hold spaces; the fields after it start past the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // utime and stime are the 14th and 15th fields of the whole line.
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of a process from the scheduler's per-thread figures, in nanoseconds where
// /proc/<pid>/stat counts in ticks of 10 ms. A thread that ends between two samples loses
// only its last stretch, so sample often.
class CpuMeter {
public:
    explicit CpuMeter(pid_t pid) : _pid(pid) { _last = threadTimes(); }

    // Seconds of CPU since the meter was made, as of now.
    double sample()
    {
        const std::map<QString, long long> now = threadTimes();
        for (const auto &[tid, ns] : now) {
            const auto before = _last.find(tid);
            // A thread not seen before was born since the last sample.
            _ns += ns - (before != _last.end() ? before->second : 0);
        }
        _last = now;
        return static_cast<double>(_ns) / 1e9;
    }

private:
    std::map<QString, long long> threadTimes() const
    {
        std::map<QString, long long> out;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(_pid));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
            if (f.open(QIODevice::ReadOnly))
                out[task] = f.readAll().split(' ').value(0).toLongLong();
        }
        return out;
    }

    pid_t _pid;
    std::map<QString, long long> _last;
    long long _ns = 0;
};

// Voluntary and involuntary context switches of the live threads: how often the process
// woke up.
inline long long contextSwitchesOf(pid_t pid)
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/status"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}

inline int threadsOf(pid_t pid)
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Xvfb runs no window manager, so minimising asks nobody: this does the manager's part of
// iconifying a window (ICCCM 4.1.4) — the state property set to Iconic and the window
// unmapped, so the program sees itself minimised and no longer exposed, as on a desktop.
inline bool iconify(const QString &display, quint32 window)
{
    xcb_connection_t *c = xcb_connect(display.toLatin1().constData(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 8, "WM_STATE"), nullptr);
    bool ok = atom != nullptr;
    if (ok) {
        const quint32 iconicState[2] = {3, XCB_NONE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32, 2, iconicState);
        xcb_unmap_window(c, window);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    std::free(atom);
    xcb_disconnect(c);
    return ok;
}

} // namespace benchchild
