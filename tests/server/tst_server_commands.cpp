// The executable as an administrator meets it: help for every command with the code's own
// defaults, wrong command lines refused, settings from the file, the environment and the command
// line, the certificate reloaded under open connections, and what its log tells the journal.
#include "server_process.h"

#include "log.h"
#include "service.h"
#include "tls.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSet>
#include <QtTest>

#include <sys/stat.h>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

Run run(const QStringList &args, const QProcessEnvironment &env = cleanEnvironment())
{
    return runServer(args, {}, env);
}

// The command names as the program's own help lists them.
QStringList listedCommands()
{
    QStringList names;
    bool inList = false;
    for (const auto &line : run({"--help"}).out.split('\n')) {
        if (line == "Commands:") {
            inList = true;
        } else if (inList && line.isEmpty()) {
            break;
        } else if (inList && line.startsWith("  ") && line.at(2) != ' ') {
            names << line.mid(2).section(' ', 0, 0);
        }
    }
    return names;
}

// The options one command's help lists.
QStringList listedOptions(const QString &command)
{
    QStringList options;
    static const QRegularExpression option(QStringLiteral("^  (--[a-z-]+)"));
    for (const auto &line : run({command, "--help"}).out.split('\n'))
        if (const auto m = option.match(line); m.hasMatch())
            options << m.captured(1);
    return options;
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A request on the connection and its answer's status; the connection stays open.
int statusOn(RawTls &c)
{
    if (!c.send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"))
        return 0;
    return c.answer().status;
}

} // namespace

class TestServerCommands : public QObject {
    Q_OBJECT

private slots:
    void explainsItself_data();
    void explainsItself();
    void everyCommandHasHelpAndItsOptionsAreDocumented();
    void refusesWrongCommandLines_data();
    void refusesWrongCommandLines();
    void settingsFileEnvironmentAndCommandLine_data();
    void settingsFileEnvironmentAndCommandLine();
    void badSettingsNameTheirSource_data();
    void badSettingsNameTheirSource();
    void servesFromTheSettingsFileAlone();
    void certificateNamesAreKept();
    void certificateReloadKeepsOpenConnections();
    void journalGetsPrioritiesAndNoTimeStamps();
    void refusalsAreLoggedOncePerClientAndMinute();
    void logThrottleLetsOneLinePerPeriod();
};

void TestServerCommands::explainsItself_data()
{
    const ServiceOptions d;
    const TransportLimits t;
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("--help") << QStringList{"--help"}
                            << QStringList{"Usage: presentia-server COMMAND", "backup", "restore", "serve"};
    QTest::newRow("-h") << QStringList{"-h"} << QStringList{"Usage: presentia-server COMMAND"};
    QTest::newRow("help") << QStringList{"help"} << QStringList{"Usage: presentia-server COMMAND"};
    // The defaults are the ones the service really starts with.
    const QStringList serveDefaults{"--threads N",
                                    "default " + QString::number(d.threads),
                                    "default " + QString::number(t.maxConnections),
                                    "default " + QString::number(t.maxConnectionsPerAddress),
                                    "default " + QString::number(d.port),
                                    "default " + QString::fromStdString(d.host),
                                    "default " + QString::number(d.batchWindow.count())};
    QTest::newRow("help serve") << QStringList{"help", "serve"} << serveDefaults;
    QTest::newRow("serve --help") << QStringList{"serve", "--help"} << serveDefaults;
    QTest::newRow("serve -h among other options")
        << QStringList{"serve", "--port", "1", "-h"} << QStringList{"Usage: presentia-server serve"};
    // "--version" of publish is its own option, so only the program's stands first.
    QTest::newRow("publish --help") << QStringList{"publish", "--help"} << QStringList{"--version V", "--url URL"};
    QTest::newRow("backup --help") << QStringList{"backup", "--help"} << QStringList{"--to DIR", "MANIFEST"};
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{"presentia-server 1."};
}

void TestServerCommands::explainsItself()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    // No data folder, no settings: help needs neither.
    const auto r = run(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // Long lines are wrapped: the words count, not where the line breaks.
    const auto words = r.out.simplified();
    for (const auto &text : expected)
        QVERIFY2(words.contains(text), qPrintable(text + " missing in:\n" + r.out));
    if (args == QStringList{"--version"})
        QVERIFY2(QRegularExpression("^presentia-server \\d+\\.\\d+\\.\\d+\\n$").match(r.out).hasMatch(),
                 qPrintable(r.out));
}

void TestServerCommands::everyCommandHasHelpAndItsOptionsAreDocumented()
{
    const auto commands = listedCommands();
    QVERIFY2(commands.size() > 10, qPrintable(commands.join(' ')));
    const auto manual = readAll(QStringLiteral(PRESENTIA_SOURCE_DIR "/packaging/man/presentia-server.8"));
    const auto completion = readAll(QStringLiteral(PRESENTIA_SOURCE_DIR "/packaging/presentia-server.bash-completion"));
    QVERIFY(!manual.isEmpty());
    QVERIFY(!completion.isEmpty());
    for (const auto &command : commands) {
        const auto viaHelp = run({"help", command});
        const auto viaOption = run({command, "--help"});
        QCOMPARE(viaHelp.exitCode, 0);
        QCOMPARE(viaOption.exitCode, 0);
        QCOMPARE(viaHelp.out, viaOption.out);
        QVERIFY2(viaHelp.out.startsWith("Usage: presentia-server " + command), qPrintable(viaHelp.out));
        // The manual page has a section per command, the completion knows it and its options.
        QVERIFY2(manual.contains(".SS " + QString(command).replace("-", "\\-") + "\n"),
                 qPrintable(command + " has no section in presentia-server(8)"));
        QVERIFY2(completion.contains(QRegularExpression("\\b" + QRegularExpression::escape(command) + "\\b")),
                 qPrintable(command + " unknown to the completion"));
        for (const auto &option : listedOptions(command)) {
            QVERIFY2(manual.contains(QString(option).replace("-", "\\-")),
                     qPrintable(command + " " + option + " not in presentia-server(8)"));
            QVERIFY2(completion.contains(option), qPrintable(command + " " + option + " unknown to the completion"));
        }
    }
    // Every setting the settings file may hold is explained in the file shipped and its page.
    const auto conf = readAll(QStringLiteral(PRESENTIA_SOURCE_DIR "/packaging/server/presentia-server.conf"));
    const auto confManual = readAll(QStringLiteral(PRESENTIA_SOURCE_DIR "/packaging/man/presentia-server.conf.5"));
    static const QRegularExpression setting(QStringLiteral("\\[setting ([a-z-]+),"));
    QSet<QString> settings;
    for (const auto &command : commands)
        for (auto it = setting.globalMatch(run({command, "--help"}).out.replace('\n', ' ').simplified()); it.hasNext();)
            settings.insert(it.next().captured(1));
    QVERIFY(settings.contains("port") && settings.contains("console-port") && settings.contains("data"));
    for (const auto &name : settings) {
        QVERIFY2(conf.contains(QRegularExpression("^#? ?" + name + " =( |$)", QRegularExpression::MultilineOption)),
                 qPrintable(name + " not in presentia-server.conf"));
        QVERIFY2(confManual.contains(QString(name).replace("-", "\\-")),
                 qPrintable(name + " not in presentia-server.conf(5)"));
    }
}

void TestServerCommands::refusesWrongCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown command") << QStringList{"frobnicate", "--data", "/nonexistent"}
                                     << "unknown command frobnicate";
    QTest::newRow("unknown option") << QStringList{"serve", "--bogus"} << "unknown option --bogus for serve";
    QTest::newRow("another command's option")
        << QStringList{"list", "employees", "--threads", "4"} << "unknown option --threads for list";
    QTest::newRow("option before the command") << QStringList{"--data", "x", "serve"} << "unknown option --data";
    QTest::newRow("help on nothing") << QStringList{"help", "frobnicate"} << "unknown command frobnicate";
    QTest::newRow("value missing") << QStringList{"serve", "--port"} << "--port needs a value";
    QTest::newRow("flag with a value") << QStringList{"serve", "--log-requests=yes"} << "--log-requests takes no value";
    QTest::newRow("twice") << QStringList{"serve", "--port", "1", "--port", "2"} << "--port is given twice";
    QTest::newRow("stray argument") << QStringList{"seed-demo", "now"} << "seed-demo takes no argument now";
    QTest::newRow("no data folder") << QStringList{"list", "employees"} << "list needs --data";
    QTest::newRow("nothing") << QStringList{} << "say which command to run";
    QTest::newRow("port out of range") << QStringList{"serve", "--data", "/nonexistent", "--port=70000"}
                                       << "--port must be a whole number from 0 to 65535";
    const QStringList serve{"serve", "--data", "/nonexistent"};
    const QStringList mail = serve + QStringList{"--smtp-server", "mail.example.com"};
    QTest::newRow("mail without a sender") << mail << "--smtp-from must be one plain address";
    QTest::newRow("mail from two senders")
        << mail + QStringList{"--smtp-from", "a@example.com,b@example.com"} << "--smtp-from must be one plain address";
    QTest::newRow("a password without TLS")
        << mail + QStringList{"--smtp-from", "a@example.com", "--smtp-security", "plain", "--smtp-user", "u"}
        << "--smtp-user needs TLS";
    QTest::newRow("an account without its password")
        << mail + QStringList{"--smtp-from", "a@example.com", "--smtp-user", "u"}
        << "--smtp-user needs --smtp-password-file";
    QTest::newRow("an unreadable password file")
        << mail + QStringList{"--smtp-from", "a@example.com",        "--smtp-user",
                              "u",           "--smtp-password-file", "/nonexistent/pw"}
        << "cannot read a password from --smtp-password-file";
    QTest::newRow("unknown security") << mail + QStringList{"--smtp-from", "a@example.com", "--smtp-security", "ssl3"}
                                      << "--smtp-security must be starttls, tls or plain";
    QTest::newRow("mail settings without a server")
        << serve + QStringList{"--smtp-user", "u"} << "--smtp-user needs --smtp-server";
    QTest::newRow("digest at no time") << serve + QStringList{"--digest-time", "25:00"}
                                       << "--digest-time must be HH:MM or off";
    QTest::newRow("console address without TLS") << serve + QStringList{"--console-url", "http://console.example.com"}
                                                 << "--console-url must be an https:// address";
}

void TestServerCommands::refusesWrongCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const auto r = run(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("presentia-server: " + message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestServerCommands::settingsFileEnvironmentAndCommandLine_data()
{
    QTest::addColumn<bool>("inEnvironment");
    QTest::addColumn<bool>("onCommandLine");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("file") << false << false << "file";
    QTest::newRow("environment over file") << true << false << "environment";
    QTest::newRow("command line over both") << true << true << "command-line";
}

void TestServerCommands::settingsFileEnvironmentAndCommandLine()
{
    QFETCH(bool, inEnvironment);
    QFETCH(bool, onCommandLine);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    const auto conf = dir.filePath("presentia-server.conf");
    writeFile(conf, ("# a comment\n\n  data = " + dir.filePath("file") + "  \n").toUtf8());
    auto env = cleanEnvironment();
    env.insert("PRESENTIA_SERVER_CONFIG", conf);
    if (inEnvironment)
        env.insert("PRESENTIA_SERVER_DATA", dir.filePath("environment"));
    QStringList args{"init-tls"};
    if (onCommandLine)
        args << "--data" << dir.filePath("command-line");
    const auto r = run(args, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out.trimmed(), dir.filePath(chosen + "/tls/ca.pem"));
    // --config names the file as well, over the environment's.
    auto other = cleanEnvironment();
    other.insert("PRESENTIA_SERVER_CONFIG", dir.filePath("missing.conf"));
    QCOMPARE(run({"init-tls", "--config", conf}, other).out.trimmed(), dir.filePath("file/tls/ca.pem"));
}

void TestServerCommands::badSettingsNameTheirSource_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("file") << QByteArray("data = /nonexistent\n\nthreads = 1\n") << "" << QStringList{}
                          << "threads in %1 line 3 must be a whole number from 2 to 1024";
    QTest::newRow("environment") << QByteArray("data = /nonexistent\nthreads = 4\n") << "1" << QStringList{}
                                 << "PRESENTIA_SERVER_THREADS must be a whole number from 2 to 1024";
    QTest::newRow("command line") << QByteArray("data = /nonexistent\n") << "4" << QStringList{"--threads", "x"}
                                  << "--threads must be a whole number from 2 to 1024";
    QTest::newRow("unknown setting") << QByteArray("data = /x\nlisten = 0.0.0.0\n") << "" << QStringList{}
                                     << "%1 line 2: unknown setting \"listen\"";
    QTest::newRow("no equals sign") << QByteArray("port 8443\n") << "" << QStringList{}
                                    << "%1 line 1: expected name = value";
    QTest::newRow("console neither port nor off")
        << QByteArray("data = /nonexistent\nconsole-port = none\n") << "" << QStringList{}
        << "console-port in %1 line 2 must be a port from 0 to 65535, or off";
    QTest::newRow("flag neither yes nor no") << QByteArray("data = /nonexistent\nlog-requests = maybe\n") << ""
                                             << QStringList{} << "log-requests in %1 line 2 must be yes or no";
}

void TestServerCommands::badSettingsNameTheirSource()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, environment);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const auto conf = dir.filePath("presentia-server.conf");
    writeFile(conf, file);
    auto env = cleanEnvironment();
    env.insert("PRESENTIA_SERVER_CONFIG", conf);
    if (!environment.isEmpty())
        env.insert("PRESENTIA_SERVER_THREADS", environment);
    const auto r = run(QStringList{"serve"} + args, env);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith("presentia-server: " + message.arg(conf)), qPrintable(r.err));
}

void TestServerCommands::servesFromTheSettingsFileAlone()
{
    QTemporaryDir dir;
    const auto conf = dir.filePath("presentia-server.conf");
    writeFile(conf, ("data = " + dir.filePath("data")
                     + "\nhost = 127.0.0.1\nport = 0\nconsole-host = 127.0.0.1\n"
                       "console-port = 0\nlog-requests = yes\n")
                        .toUtf8());
    auto env = cleanEnvironment();
    env.insert("PRESENTIA_SERVER_CONFIG", conf);
    ServeProcess s(env);
    QVERIFY2(s.start({}), qPrintable(s.takeLog()));
    QVERIFY2(s.out().contains("console listening on port "), qPrintable(s.out()));
    HttpsClient client(dir.filePath("data/tls/ca.pem"));
    QCOMPARE(client.get(s.url("/api/health")).status, 200);
    QString log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            log += s.takeLog();
            return log.contains("GET /api/health 200");
        },
        5000));
    s.stop();
    QCOMPARE(s.exitCode(), 0);

    // The console can be switched off.
    writeFile(conf, ("data = " + dir.filePath("data") + "\nport = 0\nconsole-port = off\n").toUtf8());
    ServeProcess quiet(env);
    QVERIFY(quiet.start({}));
    QVERIFY2(!quiet.out().contains("console"), qPrintable(quiet.out()));
}

void TestServerCommands::certificateNamesAreKept()
{
    QTemporaryDir dir;
    const auto data = dir.filePath("data");
    const auto r = run({"init-tls", "--data", data, "--name", "attendance.example.com", "--name", "10.0.0.5"});
    QCOMPARE(r.exitCode, 0);
    const auto names = [&] {
        QFile f(data + "/tls/server.pem");
        f.open(QIODevice::ReadOnly);
        const auto cert = QSslCertificate(f.readAll());
        QStringList all;
        for (const auto &n : cert.subjectAlternativeNames())
            all << n;
        all.sort();
        return all;
    };
    const QStringList wanted{"10.0.0.5", "127.0.0.1", "attendance.example.com", "localhost"};
    QCOMPARE(names(), wanted);
    // Each start of the unit runs init-tls without names: the certificate stays as it is.
    const auto before = readAll(data + "/tls/server.pem");
    QCOMPARE(run({"init-tls", "--data", data}).exitCode, 0);
    QCOMPARE(readAll(data + "/tls/server.pem"), before);
    // New names give a new certificate; the CA is constrained to the names it was made for, so
    // names outside them come with a new CA, which the clients need.
    const auto first = readAll(data + "/tls/ca.pem");
    QCOMPARE(run({"init-tls", "--data", data, "--name", "presence.example.org"}).exitCode, 0);
    QCOMPARE(names(), (QStringList{"127.0.0.1", "localhost", "presence.example.org"}));
    const auto ca = readAll(data + "/tls/ca.pem");
    QVERIFY(ca != first);
    // A name that could smuggle another entry into the certificate is refused.
    for (const char *bad : {"a.example.com,IP:192.0.2.1", "-bad", "with space", ""}) {
        const auto refused = run({"init-tls", "--data", data, "--name", bad});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("neither a host name nor an IP address"), qPrintable(refused.err));
    }
    QCOMPARE(names(), (QStringList{"127.0.0.1", "localhost", "presence.example.org"}));
    // --publish copies the CA for everyone to read.
    QCOMPARE(run({"init-tls", "--data", data, "--publish", dir.filePath("ca.pem")}).exitCode, 0);
    QCOMPARE(readAll(dir.filePath("ca.pem")), ca);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("ca.pem")).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0644);
}

void TestServerCommands::certificateReloadKeepsOpenConnections()
{
    QTemporaryDir dir;
    // Two pairs from two CAs, standing in for the company's old and renewed certificates.
    const auto first = ensureTls(std::filesystem::path(dir.filePath("first").toStdString()));
    const auto second = ensureTls(std::filesystem::path(dir.filePath("second").toStdString()));
    const auto cert = dir.filePath("cert.pem");
    const auto key = dir.filePath("key.pem");
    const auto install = [&](const TlsFiles &pair) {
        writeFile(cert, readAll(QString::fromStdString(pair.serverCert.string())).toUtf8());
        writeFile(key, readAll(QString::fromStdString(pair.serverKey.string())).toUtf8());
    };
    install(first);
    const auto firstCa = QString::fromStdString(first.caCert.string());
    const auto secondCa = QString::fromStdString(second.caCert.string());

    ServeProcess s;
    QVERIFY(s.start(
        {"--data", dir.filePath("data"), "--port", "0", "--console-port", "off", "--cert", cert, "--key", key}));
    RawTls open(s.port(), firstCa);
    QVERIFY(open.connected());
    QCOMPARE(statusOn(open), 200);
    QVERIFY(!RawTls(s.port(), secondCa).connected());

    QString log;
    const auto logged = [&](const QString &text) {
        return QTest::qWaitFor(
            [&] {
                log += s.takeLog();
                return log.contains(text);
            },
            5000);
    };
    install(second);
    s.signal(SIGHUP);
    QVERIFY2(logged("reloaded the TLS certificate"), qPrintable(log));
    QVERIFY(RawTls(s.port(), secondCa).connected());
    QVERIFY(!RawTls(s.port(), firstCa).connected());
    // The connection made before goes on with the certificate it had.
    QCOMPARE(statusOn(open), 200);

    // A key that does not belong to the certificate is refused; the pair in use stays.
    writeFile(key, readAll(QString::fromStdString(first.serverKey.string())).toUtf8());
    s.signal(SIGHUP);
    QVERIFY2(logged("error: kept the TLS certificate in use"), qPrintable(log));
    QVERIFY(s.running());
    QVERIFY(RawTls(s.port(), secondCa).connected());
    QCOMPARE(statusOn(open), 200);
}

void TestServerCommands::journalGetsPrioritiesAndNoTimeStamps()
{
    QTemporaryDir dir;
    const auto errFile = dir.filePath("stderr");
    writeFile(errFile, {});
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(errFile).constData(), &st), 0);
    auto env = cleanEnvironment();
    // What systemd hands a service whose standard error is the journal.
    env.insert("JOURNAL_STREAM", QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    const auto tls = ensureTls(std::filesystem::path(dir.filePath("pair").toStdString()));
    ServeProcess s(env);
    s.setStandardErrorFile(errFile);
    QVERIFY(s.start({"--data", dir.filePath("data"), "--port", "0", "--console-port", "off", "--cert",
                     QString::fromStdString(tls.serverCert.string()), "--key", dir.filePath("missing-key.pem")})
            == false);
    // The unusable key ends the start; the failure is an error.
    QVERIFY(QTest::qWaitFor([&] { return !s.running(); }, 10000));
    QCOMPARE(s.exitCode(), 1);

    const auto key = dir.filePath("key.pem");
    QVERIFY(QFile::copy(QString::fromStdString(tls.serverKey.string()), key));
    ServeProcess good(env);
    good.setStandardErrorFile(errFile);
    QVERIFY(good.start({"--data", dir.filePath("data"), "--port", "0", "--console-port", "off", "--cert",
                        QString::fromStdString(tls.serverCert.string()), "--key", key}));
    writeFile(key, "not a key");
    good.signal(SIGHUP);
    QVERIFY(QTest::qWaitFor([&] { return readAll(errFile).contains("kept the TLS certificate"); }, 5000));
    good.stop();

    const auto lines = readAll(errFile).split('\n', Qt::SkipEmptyParts);
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d"));
    bool sawInfo = false;
    bool sawError = false;
    bool sawStartFailure = false;
    for (const auto &line : lines) {
        // The program's own lines; its runtime's (a sanitizer's summary) are not the service's.
        if (!line.startsWith('<') && !line.startsWith("presentia-server:"))
            continue;
        QVERIFY2(!stamp.match(line).hasMatch(), qPrintable(line));
        if (line.startsWith("<6>serving https://127.0.0.1:"))
            sawInfo = true;
        if (line.startsWith("<3>kept the TLS certificate in use"))
            sawError = true;
        if (line.startsWith("<3>presentia-server: the TLS certificate or key cannot be used"))
            sawStartFailure = true;
    }
    QVERIFY2(sawInfo && sawError && sawStartFailure, qPrintable(lines.join('\n')));
}

void TestServerCommands::refusalsAreLoggedOncePerClientAndMinute()
{
    QTemporaryDir dir;
    ServeProcess s;
    QVERIFY(s.start({"--data", dir.filePath("data"), "--port", "0", "--console-port", "off", "--log-requests"}));
    HttpsClient client(dir.filePath("data/tls/ca.pem"));
    for (int i = 0; i < 40; ++i)
        QCOMPARE(client.get(s.url(QStringLiteral("/api/nothing-%1").arg(i))).status, 404);
    RawTls other(s.port(), dir.filePath("data/tls/ca.pem"), "127.0.0.2");
    QVERIFY(other.connected());
    QVERIFY(other.send("GET /api/elsewhere HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(other.answer().status, 404);
    // Answers that are not refusals are logged each time; the last one closes the sequence.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(client.get(s.url("/api/health")).status, 200);
    QString log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            log += s.takeLog();
            return log.count("GET /api/health 200") == 3;
        },
        5000));
    QCOMPARE(log.count("404 from 127.0.0.1"), 1);
    QCOMPARE(log.count("GET /api/elsewhere 404 from 127.0.0.2"), 1);
}

void TestServerCommands::logThrottleLetsOneLinePerPeriod()
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    LogThrottle throttle(std::chrono::seconds(60), [&] { return now; });
    size_t held = 99;
    QVERIFY(throttle.allow("10.0.0.1", &held));
    QCOMPARE(held, size_t(0));
    for (int i = 0; i < 5; ++i)
        QVERIFY(!throttle.allow("10.0.0.1"));
    QVERIFY(throttle.allow("10.0.0.2"));
    now += std::chrono::seconds(59);
    QVERIFY(!throttle.allow("10.0.0.1"));
    now += std::chrono::seconds(1);
    QVERIFY(throttle.allow("10.0.0.1", &held));
    QCOMPARE(held, size_t(6));
    QVERIFY(!throttle.allow("10.0.0.1"));
}

QTEST_GUILESS_MAIN(TestServerCommands)
#include "tst_server_commands.moc"
