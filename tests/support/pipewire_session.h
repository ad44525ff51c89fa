#pragma once
// A PipeWire daemon and its session manager for tests, in a runtime folder of their own and on a
// given session bus, as a desktop session has them. Both end with the process that started
// them, at the latest.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class PipeWireSession {
public:
    static constexpr int kStartWait = 10000;

    ~PipeWireSession() { stop(); }

    static bool installed()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("wireplumber")).isEmpty();
    }

    // `runtimeDir` empty: a folder of its own.
    bool start(const QString &busAddress, const QString &runtimeDir = {})
    {
        if (runtimeDir.isEmpty()) {
            _own = std::make_unique<QTemporaryDir>();
            _runtime = _own->path();
        } else
            _runtime = runtimeDir;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), _runtime);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _runtime + QStringLiteral("/pw-config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), _runtime + QStringLiteral("/pw-state"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        for (QProcess *p : {&_daemon, &_manager}) {
            p->setProcessEnvironment(env);
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
            p->setProcessChannelMode(QProcess::MergedChannels);
        }
        _daemon.setStandardOutputFile(_runtime + QStringLiteral("/pipewire.log"));
        _manager.setStandardOutputFile(_runtime + QStringLiteral("/wireplumber.log"));
        _daemon.start(QStringLiteral("pipewire"), {});
        if (!_daemon.waitForStarted(kStartWait) || !waitForSocket())
            return false;
        _manager.start(QStringLiteral("wireplumber"), {});
        return _manager.waitForStarted(kStartWait);
    }

    void stop()
    {
        for (QProcess *p : {&_manager, &_daemon}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(kStartWait))
                p->kill();
            p->waitForFinished();
        }
    }

    QString runtimeDir() const { return _runtime; }
    QString socketPath() const { return _runtime + QStringLiteral("/pipewire-0"); }

    // A new connection to the daemon, as a portal hands one out; -1 on failure.
    int connectSocket() const
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath());
        if (path.size() >= static_cast<int>(sizeof address.sun_path)) {
            ::close(fd);
            return -1;
        }
        memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    bool waitForSocket()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kStartWait && _daemon.state() == QProcess::Running) {
            const int fd = connectSocket();
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            QThread::msleep(10);
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> _own;
    QString _runtime;
    QProcess _daemon;
    QProcess _manager;
};
