#pragma once
// A headless sway for tests: its own runtime folder, one virtual output, software rendering.
// sway refuses to run as root, so under root it runs as "nobody"; clients of any user may
// connect to its socket. It ends with the process that started it, at the latest.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

class SwaySession {
public:
    // Bounds one start; a start that does not come up by then is tried once more.
    static constexpr int kStartWait = 10000;

    ~SwaySession() { stop(); }

    static bool installed()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("swaymsg")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty();
    }

    bool start(int width, int height)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (startOnce(width, height))
                return true;
            stop();
        }
        return false;
    }

    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        if (!_process.waitForFinished(kStartWait))
            _process.kill();
        _process.waitForFinished();
    }

    QString runtimeDir() const { return _dir ? _dir->path() : QString(); }
    QString waylandDisplay() const { return QStringLiteral("wayland-1"); }
    QString ipcSocket() const { return _ipc; }
    QString log() const { return _dir ? _dir->filePath(QStringLiteral("sway.log")) : QString(); }

    // Runs swaymsg against this sway; its standard output, empty on failure.
    QByteArray message(const QStringList &arguments) const
    {
        QProcess msg;
        msg.start(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), _ipc} + arguments);
        if (!msg.waitForFinished(kStartWait) || msg.exitCode() != 0)
            return {};
        return msg.readAllStandardOutput();
    }

    // The whole output as the compositor shows it, read with grim; empty on failure.
    bool grab(const QString &pngPath) const
    {
        QProcess grim;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay());
        grim.setProcessEnvironment(env);
        grim.start(QStringLiteral("grim"), {pngPath});
        return grim.waitForFinished(kStartWait) && grim.exitStatus() == QProcess::NormalExit && grim.exitCode() == 0;
    }

private:
    bool startOnce(int width, int height)
    {
        _dir = std::make_unique<QTemporaryDir>();
        if (!_dir->isValid())
            return false;
        QFile config(_dir->filePath(QStringLiteral("config")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral("output HEADLESS-1 resolution %1x%2\n").arg(width).arg(height).toUtf8());
        config.close();
        QStringList command;
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody)
                return false;
            for (const QString &path : {_dir->path(), config.fileName()}) {
                if (::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                    return false;
            }
            // Changing the user drops the parent-death signal; setpriv sets it again after.
            command << QStringLiteral("setpriv") << QStringLiteral("--pdeathsig=TERM")
                    << QStringLiteral("--reuid=%1").arg(nobody->pw_uid)
                    << QStringLiteral("--regid=%1").arg(nobody->pw_gid) << QStringLiteral("--clear-groups");
        }
        command << QStringLiteral("env") << QStringLiteral("-i") << QStringLiteral("XDG_RUNTIME_DIR=") + _dir->path()
                << QStringLiteral("HOME=") + _dir->path() << QStringLiteral("WLR_BACKENDS=headless")
                << QStringLiteral("WLR_RENDERER=pixman") << QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1")
                << QStringLiteral("PATH=/usr/bin:/bin") << QStringLiteral("sway") << QStringLiteral("-c")
                << config.fileName();
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _process.setStandardOutputFile(log());
        _process.setStandardErrorFile(log());
        _process.start(command.takeFirst(), command);
        if (!_process.waitForStarted(kStartWait))
            return false;
        // Ready once it listens for clients and for its own messages.
        QElapsedTimer clock;
        clock.start();
        const QDir dir(_dir->path());
        while (clock.elapsed() < kStartWait && _process.state() == QProcess::Running) {
            const QStringList ipc = dir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            if (!ipc.isEmpty() && dir.exists(waylandDisplay())) {
                _ipc = dir.filePath(ipc.constFirst());
                if (!message({QStringLiteral("-t"), QStringLiteral("get_outputs")}).isEmpty())
                    return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    std::unique_ptr<QTemporaryDir> _dir;
    QProcess _process;
    QString _ipc;
};
