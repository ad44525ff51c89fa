#pragma once
// The real executable as a child process: one-shot commands and a running `serve`.
#include "server_harness.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace presentia::server::testing {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

inline Run runServer(const QStringList &args, const QByteArray &input = {},
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PRESENTIA_SERVER_BIN), args);
    p.waitForStarted();
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The environment without any of the service's own settings, so the machine's cannot leak in.
inline QProcessEnvironment cleanEnvironment()
{
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto &name : env.keys())
        if (name.startsWith("PRESENTIA_SERVER_") || name == "JOURNAL_STREAM")
            env.remove(name);
    env.insert("PRESENTIA_SERVER_CONFIG", "/dev/null");
    return env;
}

inline int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// `serve` with the given arguments; the port it took is read from its first line.
class ServeProcess {
public:
    explicit ServeProcess(QProcessEnvironment env = cleanEnvironment()) { process_.setProcessEnvironment(env); }
    ~ServeProcess() { stop(); }

    // Appended to, so several processes can share one file.
    void setStandardErrorFile(const QString &file) { process_.setStandardErrorFile(file, QIODevice::Append); }

    // True once it listens; `port_` is then the one it reported.
    bool start(const QStringList &args)
    {
        // Under AddressSanitizer freed blocks wait in a quarantine that would count as memory.
        auto env = process_.processEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=4");
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(PRESENTIA_SERVER_BIN), QStringList{"serve"} + args);
        if (!process_.waitForStarted())
            return false;
        const bool listening = QTest::qWaitFor(
            [this] {
                out_ += QString::fromUtf8(process_.readAllStandardOutput());
                return out_.contains("listening on port ") || process_.state() == QProcess::NotRunning;
            },
            15000);
        const auto at = out_.indexOf("listening on port ");
        if (!listening || at < 0)
            return false;
        port_ = out_.mid(at + 18).section('\n', 0, 0).toInt();
        return port_ > 0;
    }
    // Standard output so far (the listening lines).
    QString out()
    {
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        return out_;
    }
    QString takeLog() { return QString::fromUtf8(process_.readAllStandardError()); }
    void signal(int sig) { ::kill(pid_t(process_.processId()), sig); }
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            signal(SIGTERM);
            if (!process_.waitForFinished(15000)) {
                process_.kill();
                process_.waitForFinished();
            }
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }
    int exitCode() const { return process_.exitCode(); }
    int port() const { return port_; }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)); }

private:
    QProcess process_;
    QString out_;
    int port_ = 0;
};

} // namespace presentia::server::testing
