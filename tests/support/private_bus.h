/*
 * Runs a dbus-daemon as a child process whose configuration and socket live in a temporary folder.
 * start() writes the configuration, launches the daemon and reads the bus address from its output,
 * so address() is empty until that has worked. stop() ends the daemon, and the destructor calls it
 * while the folder still exists.
 */
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A message bus of our own, so the test neither needs nor disturbs the machine's buses.
class PrivateBus {
public:
    // A loaded machine may be slow; the condition ends the wait.
    static constexpr int kBusWait = 30000;

    ~PrivateBus() { stop(); }

    bool start()
    {
        const QString config = _dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // No service folders: nothing gets activated behind the test's back.
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context='default'>"
                                  "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                                  "<allow own='*'/></policy></busconfig>")
                       .arg(_dir.path())
                       .toUtf8());
        // Closing flushes the text to disk before the daemon reads it.
        file.close();
        _process.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays the process that stop() can terminate; --print-address=1
        // sends the address to standard output.
        _process.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start();
        if (!_process.waitForStarted())
            return false;
        // Output may arrive in fragments, so this waits for a full line; each wait has its own
        // limit.
        while (!_process.canReadLine()) {
            if (!_process.waitForReadyRead(kBusWait))
                return false;
        }
        _address = QString::fromUtf8(_process.readLine().trimmed());
        return !_address.isEmpty();
    }

    void stop()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.terminate();
        if (!_process.waitForFinished(kBusWait))
            _process.kill();
        // Collects the process after kill().
        _process.waitForFinished();
    }

    QString address() const { return _address; }
    QString folder() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
    QProcess _process;
    QString _address;
};
