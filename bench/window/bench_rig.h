#pragma once
// What the window and monitor benchmarks share: a private X server and session bus, a
// temporary home, data folder and INI file for the program, a scripted HTTPS service in this
// process, and the two child programs started against all of that.
#include "bench_child.h"

#include "support/https_peer.h"
#include "support/test_certificates.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace benchchild {

// "--name=value" or "--name value" from the command line, else the environment variable,
// else the default.
inline int option(int argc, char *argv[], const char *name, const char *envName, int fallback)
{
    const std::string flag = std::string("--") + name;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(flag + "=", 0) == 0)
            return std::atoi(arg.c_str() + flag.size() + 1);
        if (arg == flag && i + 1 < argc)
            return std::atoi(argv[i + 1]);
    }
    if (const char *env = std::getenv(envName))
        return std::atoi(env);
    return fallback;
}

class Rig {
public:
    static constexpr int kScreenWidth = 1920;
    static constexpr int kScreenHeight = 1080;

    // False, with the reason printed, when a piece of the rig cannot be had.
    bool start()
    {
        if (!_root.isValid())
            return fail("no temporary folder");
        for (const char *sub : {"home", "runtime", "data", "logs"})
            QDir(_root.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(path("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!_xvfb.start(kScreenWidth, kScreenHeight))
            return fail(_xvfb.error().toStdString());
        if (!_bus.start())
            return fail("cannot start a private dbus-daemon");
        _peer = std::make_unique<HttpsPeer>();
        writeSettings();
        return true;
    }

    QString path(const char *sub) const { return _root.path() + QLatin1Char('/') + QLatin1String(sub); }
    QString dataDir() const { return path("data"); }
    QString display() const { return _xvfb.display(); }
    HttpsPeer &peer() { return *_peer; }
    const std::string &busAddress() const { return _bus.address(); }

    std::map<std::string, std::string> environment() const
    {
        return {{"DISPLAY", _xvfb.display().toStdString()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", _bus.address()},
                {"HOME", path("home").toStdString()},
                {"XDG_RUNTIME_DIR", path("runtime").toStdString()},
                {"PRESENTIA_CONFIG_FILE", path("presentia.ini").toStdString()}};
    }

    // `compared`: another build's bench/window/window_child_app (setComparedProgram), run beside
    // this build's to compare the two in one run.
    enum class Kind { program, bare, textTls, compared };

    void setComparedProgram(const QString &file) { _compared = file; }

    // Starts one of the children; its output goes to logs/<name>.log.
    std::unique_ptr<Child> launch(Kind kind, bool minimise, const QString &logName)
    {
        auto child = std::make_unique<Child>();
        const char *file = kind == Kind::program ? PRESENTIA_BENCH_APP_CHILD
                           : kind == Kind::bare  ? PRESENTIA_BENCH_BARE_CHILD
                                                 : PRESENTIA_BENCH_TEXT_TLS_CHILD;
        const QString program = kind == Kind::compared ? _compared : QString::fromLatin1(file);
        const QStringList args = minimise ? QStringList{QStringLiteral("--minimise")} : QStringList{};
        if (!child->start(program, args, environment(),
                          path("logs") + QLatin1Char('/') + logName + QStringLiteral(".log"))) {
            std::fprintf(stderr, "%s\n", qPrintable(child->error()));
            return nullptr;
        }
        return child;
    }

    // Keeps the logs of the children for a look after the run.
    void keep() { _root.setAutoRemove(false); }

    // start(), keeping the children's logs when the command line says "--keep-logs".
    bool start(int argc, char *argv[])
    {
        if (!start())
            return false;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--keep-logs") == 0) {
                keep();
                std::printf("children's logs: %s\n", qPrintable(path("logs")));
                break;
            }
        }
        return true;
    }

private:
    bool fail(const std::string &why)
    {
        std::fprintf(stderr, "cannot set up the benchmark: %s\n", why.c_str());
        return false;
    }

    void writeSettings()
    {
        QFile ini(path("presentia.ini"));
        if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        const QString base = _peer->baseUrl();
        ini.write(QStringLiteral("[General]\n"
                                 "attendanceServiceBaseUrl=%1\n"
                                 "trackingServiceBaseUrl=%1\n"
                                 "updateFeedUrl=%1/appcast.xml\n"
                                 "officeLatitude=24.8607\n"
                                 "officeLongitude=67.0011\n"
                                 "caFile=%2\n"
                                 "dataDir=%3\n")
                      .arg(base, testCertificates().caFile, dataDir())
                      .toUtf8());
    }

    QTemporaryDir _root;
    XvfbDisplay _xvfb;
    PrivateSessionBus _bus;
    std::unique_ptr<HttpsPeer> _peer;
    QString _compared;
};

} // namespace benchchild
