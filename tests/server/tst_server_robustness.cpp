// Bad input never hurts the service: every malformed or unknown request gets a 4xx with a JSON
// "msg", nothing is stored, and the service keeps serving.
#include "server_harness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace presentia::server;
using namespace presentia::server::testing;

using Headers = QList<QPair<QByteArray, QByteArray>>;

namespace {

QByteArray multipart(const QByteArray &boundary, const QList<QPair<QByteArray, QByteArray>> &parts, bool close = true)
{
    QByteArray body;
    for (const auto &[disposition, content] : parts)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
    if (close)
        body += "--" + boundary + "--\r\n";
    return body;
}

int storedFiles(const QString &dir)
{
    int n = 0;
    for (const QString &file : filesBelow(dir))
        n += file.contains("/presentia.db") ? 0 : 1;
    return n;
}

// The real executable on free ports of its own, its console included.
class ServiceProcess {
public:
    explicit ServiceProcess(const QString &dataDir) : dataDir_(dataDir) {}
    ~ServiceProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    bool start()
    {
        QProcess tls;
        tls.start(QStringLiteral(PRESENTIA_SERVER_BIN), {"init-tls", "--data", dataDir_});
        if (!tls.waitForFinished(30000) || tls.exitCode() != 0)
            return false;
        ca_ = QString::fromUtf8(tls.readAllStandardOutput()).trimmed();
        // Freed blocks wait in AddressSanitizer's quarantine (256 MB by default) and would count
        // as the service's memory; other builds ignore this.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=4");
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(PRESENTIA_SERVER_BIN), {"serve", "--data", dataDir_, "--port", "0"});
        QByteArray out;
        const bool listening = QTest::qWaitFor(
            [&] {
                out += process_.readAllStandardOutput();
                return process_.state() == QProcess::NotRunning || out.contains("console listening on port ");
            },
            15000);
        if (!listening || process_.state() != QProcess::Running)
            return false;
        const auto text = QString::fromUtf8(out);
        apiPort_ = text.section("listening on port ", 1, 1).section('\n', 0, 0).toInt();
        consolePort_ = text.section("console listening on port ", 1, 1).section('\n', 0, 0).toInt();
        return apiPort_ > 0 && consolePort_ > 0;
    }
    int apiPort() const { return apiPort_; }
    int consolePort() const { return consolePort_; }
    QString caFile() const { return ca_; }
    QUrl url(int port, const QString &path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path));
    }
    qint64 peakResidentKb() const { return testing::peakResidentKb(process_.processId()); }

private:
    QString dataDir_;
    QString ca_;
    int apiPort_ = 0;
    int consolePort_ = 0;
    QProcess process_;
};

} // namespace

class TestServerRobustness : public QObject {
    Q_OBJECT

private slots:
    void malformedBodies_data();
    void malformedBodies();
    void unknownRoutes_data();
    void unknownRoutes();
    void hugeUploadIsRefusedWhole();
    void urlencodedFormsAreAccepted();
    void endlessFramingIsRefusedOnBothPorts();
};

void TestServerRobustness::malformedBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray b = "xYzBoundary";
    const QByteArray formType = "multipart/form-data; boundary=" + b;
    const QByteArray png = pngBytes(64);
    static constexpr char kGarbage[] = "\x00\x01\x02 not a form at all";
    QTest::newRow("multipart without boundary")
        << "/api/app/screenshot" << Headers{{"Content-Type", "multipart/form-data"}} << QByteArray("user_id=1") << 400;
    QTest::newRow("multipart cut short")
        << "/api/app/screenshot" << Headers{{"Content-Type", formType}}
        << multipart(b, {{"name=\"user_id\"", "SELF"}, {"name=\"file[]\"; filename=\"a.png\"", png}}, false) << 400;
    QTest::newRow("multipart garbage") << "/api/app/screenshot" << Headers{{"Content-Type", formType}}
                                       << QByteArray::fromRawData(kGarbage, sizeof(kGarbage) - 1) << 400;
    QTest::newRow("json body") << "/api/app/get-active-status" << Headers{{"Content-Type", "application/json"}}
                               << QByteArray("{\"user_id\": 1, \"status\": 1}") << 415;
    QTest::newRow("bad percent escape") << "/api/app/get-active-status"
                                        << Headers{{"Content-Type", "application/x-www-form-urlencoded"}}
                                        << QByteArray("user_id=SELF&status=%zz") << 400;
    QTest::newRow("field that is not UTF-8")
        << "/api/app/set-user-app-version" << Headers{{"Content-Type", formType}}
        << multipart(b, {{"name=\"user_id\"", "SELF"}, {"name=\"app_version\"", "v1\xff\xfe"}}) << 422;
    QTest::newRow("user id with NUL") << "/api/app/get-active-status" << Headers{{"Content-Type", formType}}
                                      << multipart(
                                             b, {{"name=\"user_id\"", QByteArray("1\0", 2)}, {"name=\"status\"", "1"}})
                                      << 422;
    QTest::newRow("user id overflowing") << "/api/app/get-active-status" << Headers{{"Content-Type", formType}}
                                         << multipart(b, {{"name=\"user_id\"", "99999999999999999999999"},
                                                          {"name=\"status\"", "1"}})
                                         << 422;
    QTest::newRow("negative user id") << "/api/app/get-active-status" << Headers{{"Content-Type", formType}}
                                      << multipart(b, {{"name=\"user_id\"", "-1"}, {"name=\"status\"", "1"}}) << 422;
    QTest::newRow("file name climbing out")
        << "/api/app/screenshot" << Headers{{"Content-Type", formType}}
        << multipart(b, {{"name=\"user_id\"", "SELF"}, {"name=\"file[]\"; filename=\"../../x.sh\"", "#!/bin/sh"}})
        << 422;
}

void TestServerRobustness::malformedBodies()
{
    QFETCH(QString, path);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    ServerHarness h;
    const auto a = h.addEmployee();
    body.replace("SELF", QByteArray::number(qlonglong(a.id)));
    headers.append({"Authorization", "Bearer " + a.token.toUtf8()});

    const auto r = h.client().raw("POST", h.url(path), body, headers);
    QCOMPARE(r.status, status);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QVERIFY2(!r.msg().empty(), r.body.constData());

    QVERIFY(h.store().screenshots(std::nullopt).empty());
    QVERIFY(h.store().statusDays(std::nullopt).empty());
    QVERIFY(!h.store().employee(a.id)->appVersion);
    QCOMPARE(storedFiles(h.dataDir()), 0);
    // Still serving, on a fresh connection and on the same client.
    QCOMPARE(h.get("/api/health").status, 200);
    QCOMPARE(
        h.post("/api/app/get-active-status", {{"user_id", QString::number(a.id)}, {"status", "1"}}, a.token).status,
        200);
}

void TestServerRobustness::unknownRoutes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing";
    QTest::newRow("unknown tracking path") << QByteArray("POST") << "/api/app/keystrokes";
    QTest::newRow("wrong method") << QByteArray("GET") << "/api/login";
    QTest::newRow("put") << QByteArray("PUT") << "/api/officeIn";
    QTest::newRow("delete") << QByteArray("DELETE") << "/api/app/screenshot";
    QTest::newRow("climbing path") << QByteArray("GET") << "/api/app/%2e%2e/%2e%2e/tls/server-key.pem";
    QTest::newRow("data folder") << QByteArray("GET") << "/presentia.db";
}

void TestServerRobustness::unknownRoutes()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    ServerHarness h;
    const auto r = h.client().raw(method, QUrl(h.url("").toString() + path), {}, {});
    QCOMPARE(r.status, 404);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QCOMPARE(r.msg(), std::string("There is no such endpoint."));
    QCOMPARE(h.get("/api/health").status, 200);
}

void TestServerRobustness::hugeUploadIsRefusedWhole()
{
    ServerHarness h([](ServiceOptions &o) { o.maxRequestBytes = 1024 * 1024; });
    const auto a = h.addEmployee();
    const auto r = h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token,
                          {{"small.png", pngBytes(1000)}, {"huge.png", pngBytes(3 * 1024 * 1024)}});
    QCOMPARE(r.status, 413);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QCOMPARE(r.msg(), std::string("The request is too large."));
    QVERIFY(h.store().screenshots(std::nullopt).empty());
    QCOMPARE(storedFiles(h.dataDir()), 0);

    const auto ok = h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token,
                           {{"small.png", pngBytes(1000)}});
    QCOMPARE(ok.status, 200);
    QCOMPARE(storedFiles(h.dataDir()), 1);
}

void TestServerRobustness::urlencodedFormsAreAccepted()
{
    ServerHarness h;
    const auto a = h.addEmployee({}, "");
    const auto r = h.client().raw("POST", h.url("/api/login"),
                                  "userKey=" + QUrl::toPercentEncoding(QString::fromStdString(a.uniqueId))
                                      + "&laptopID=guid%20with%20space",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(r.status, 200);
    QCOMPARE(h.store().employee(a.id)->laptopId.value(), std::string("guid with space"));
}

void TestServerRobustness::endlessFramingIsRefusedOnBothPorts()
{
    QTemporaryDir dir;
    ServiceProcess s(dir.path());
    QVERIFY(s.start());
    HttpsClient client(s.caFile());
    QCOMPARE(client.get(s.url(s.apiPort(), "/api/health")).status, 200);
    const qint64 base = s.peakResidentKb();
    QVERIFY(base > 0);

    // Open routes that read a small chunked body, on each port: a chunk-size line that never
    // ends, and a trailer that never ends, each sent as fast as the service takes it.
    struct Attack {
        const char *what;
        int port;
        QByteArray head;
        QByteArray piece;
    };
    const QByteArray chunked = "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray api = "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked;
    const QByteArray console = "POST /signin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked;
    const QByteArray digits(16 * 1024, '0');
    QByteArray trailer;
    while (trailer.size() < 16 * 1024)
        trailer += "X-Trailer: tttttttttttttttttttttttttttttttttttttttttttt\r\n";
    const QList<Attack> attacks = {
        {"chunk-size line, service", s.apiPort(), api + "1", digits},
        {"trailer, service", s.apiPort(), api + "1\r\nx\r\n0\r\n", trailer},
        {"chunk-size line, console", s.consolePort(), console + "1", digits},
        {"trailer, console", s.consolePort(), console + "1\r\nx\r\n0\r\n", trailer},
    };
    constexpr qint64 kAttackMs = 3000;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> refused(attacks.size());
    std::vector<std::atomic<qint64>> sentKb(attacks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < size_t(attacks.size()); ++i) {
        threads.emplace_back([&, i] {
            const auto &a = attacks[qsizetype(i)];
            while (!stop) {
                RawTls c(a.port, s.caFile());
                if (!c.connected() || !c.send(a.head))
                    continue;
                bool answered = false;
                while (!stop && !(answered = c.readable(0))) {
                    if (!c.send(a.piece))
                        break;
                    sentKb[i] += a.piece.size() / 1024;
                }
                if ((answered || c.readable(1000)) && c.answer(1000).status == 400)
                    ++refused[i];
            }
        });
    }
    // Meanwhile both ports keep answering.
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    bool answering = true;
    while (answering && timer.elapsed() < kAttackMs) {
        answering = client.get(s.url(s.apiPort(), "/api/health")).status == 200
                    && client.get(s.url(s.consolePort(), "/signin")).status == 200;
        ++rounds;
    }
    stop = true;
    for (auto &t : threads)
        t.join();
    QVERIFY2(answering, QByteArray::number(rounds));
    for (size_t i = 0; i < size_t(attacks.size()); ++i) {
        qInfo("%s: %d refused, %lld kB sent", attacks[qsizetype(i)].what, refused[i].load(), sentKb[i].load());
        QVERIFY2(refused[i] > 0, attacks[qsizetype(i)].what);
    }
    const auto peak = s.peakResidentKb();
    qInfo("peak resident %lld kB from %lld kB", peak, base);
    QVERIFY2(peak - base < 64 * 1024, (QByteArray::number(peak) + " kB from " + QByteArray::number(base)).constData());
    QCOMPARE(client.get(s.url(s.apiPort(), "/api/health")).status, 200);
}

QTEST_GUILESS_MAIN(TestServerRobustness)
#include "tst_server_robustness.moc"
