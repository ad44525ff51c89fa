// Two comparisons in one run, against an HTTPS responder on loopback:
//  - a cached answer of the day against a real request through the same client
//    (target: the cached answer at least 20x faster);
//  - our client against a bare QNetworkAccessManager request to the same responder
//    (target: within 1.2x).
// Run: build/bench/bench_http [--benchmark_min_time=2]
#include "../tests/support/test_certificates.h"

#include "Service/OfficeServices/cache_interceptor.h"
#include "Service/http/http_client.h"
#include "StorageService/hive_service.h"
#include "Support/settings.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include "bench_ratio.h"

#include <memory>

namespace {

// A keep-alive HTTPS responder that answers every request with one fixed JSON answer.
class LoopbackResponder {
public:
    // Everything that stays the same between requests is prepared here, so serving one costs a
    // parse and a write. The signal handlers keep `this`, so the object must stay at one address
    // while it serves.
    LoopbackResponder()
    {
        const TestCertificates &certs = testCertificates();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(certs.serverCertificatePem, QSsl::Pem));
        config.setPrivateKey(QSslKey(certs.serverKeyPem, QSsl::Ec, QSsl::Pem));
        // On the server side this means that no client certificate is asked for; how a client
        // checks the server is its own setting.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        _server.setSslConfiguration(config);
        // Port 0 lets the system pick a free port, which baseUrl() reads back; the URL is
        // therefore usable only after this call.
        if (!_server.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen on loopback");
        const QByteArray body = R"({"from":"2024-05-02T09:00:00.000","to":"2024-05-02T18:00:00.000"})";
        // The connection stays open after an answer, so the client finds its end by Content-Length
        // alone: 65 bytes for this body.
        _answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        // One signal may find several connections waiting, so the queue is drained until it
        // returns null.
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, &_server, [this] {
            while (QTcpSocket *s = _server.nextPendingConnection())
                serve(s);
        });
    }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(_server.serverPort()); }

private:
    void serve(QTcpSocket *socket)
    {
        // Reads can split or join requests anywhere, so each connection keeps its unparsed bytes
        // here; the handler's copy of the pointer keeps them alive between reads.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Answers each complete request in the buffer and leaves the rest for the next
            // readyRead.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                qsizetype length = 0;
                // Splitting at '\n' leaves a '\r' that trimmed() drops: "Content-Length: 12\r"
                // gives 12. Without the header, as in a plain GET, the length stays 0.
                for (const QByteArray &line : buffer->left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // With the blank line found at 100 and a body of 12, the request is whole at 116
                // bytes.
                if (buffer->size() < end + 4 + length)
                    return;
                buffer->remove(0, end + 4 + length);
                socket->write(_answer);
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QSslServer _server;
    QByteArray _answer;
};

// Benchmark functions receive only their state, so main() lends them its local objects through
// these pointers before running them.
LoopbackResponder *g_responder = nullptr;
http::HttpClient *g_client = nullptr;

std::string scheduleUrl() { return (g_responder->baseUrl() + QStringLiteral("/api/user-schedule")).toStdString(); }

http::RequestOptions cached()
{
    http::RequestOptions options;
    options.interceptors.push_back(std::make_shared<CacheInterceptor>(true));
    return options;
}

// The first request runs before the loop and is not timed. Building the URL, the options and a new
// interceptor is part of each timed pass.
void BM_CacheHit(benchmark::State &state)
{
    QCoro::waitFor(g_client->get(scheduleUrl(), cached())); // makes today's entry
    for (auto _ : state) {
        const http::Response r = QCoro::waitFor(g_client->get(scheduleUrl(), cached()));
        benchmark::DoNotOptimize(r.data);
    }
}

// The responder lives on this same thread: the event loop inside waitFor serves both ends, so the
// time includes the responder's work.
void BM_LoopbackRequest(benchmark::State &state)
{
    for (auto _ : state) {
        const http::Response r = QCoro::waitFor(g_client->get(scheduleUrl()));
        benchmark::DoNotOptimize(r.data);
    }
}

void BM_BareQnamRequest(benchmark::State &state)
{
    // One manager for all passes lets the connection be reused, so the TLS handshake is not paid
    // on each request.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(scheduleUrl())));
    request.setRawHeader("Accept", "application/json");
    request.setSslConfiguration(http::HttpClient::sslConfiguration());
    for (auto _ : state) {
        QNetworkReply *reply = manager.get(request);
        QCoro::waitFor(qCoro(reply).waitForFinished());
        const QByteArray body = reply->readAll();
        benchmark::DoNotOptimize(body);
        // Deletion waits for a later turn of the event loop; a reply still left at the end goes
        // with its parent, the manager.
        reply->deleteLater();
    }
}

// main() looks these results up by function name, so a rename has to be made in both places.
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopbackRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareQnamRequest)->Unit(benchmark::kMicrosecond);

// The log lines are still formatted, as in the program; only the terminal is spared.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);

    QTemporaryDir dir;
    // The store lives in a temporary folder, so each run starts without cached answers. It is
    // initialised before the move, which leaves `store` null.
    auto store = std::make_unique<HiveService>(dir.path(), std::make_unique<KeyFileSource>(dir.filePath("k")));
    QCoro::waitFor(store->init());
    resetStorageServiceForTesting(std::move(store));

    LoopbackResponder responder;
    g_responder = &responder;
    // The settings need the responder's port, and they are in place before the client is created.
    AppSettings settings;
    settings.attendanceServiceBaseUrl = responder.baseUrl();
    settings.trackingServiceBaseUrl = responder.baseUrl();
    settings.caFile = testCertificates().caFile;
    setAppSettings(settings);
    http::HttpClient client;
    client.headers()["Accept"] = "application/json";
    g_client = &client;

    const int rc = runWithRatios(
        argc, argv,
        {{"loopback request / cache hit", "BM_LoopbackRequest", "BM_CacheHit", "target >= 20x"},
         {"our client / bare QNetworkAccessManager", "BM_LoopbackRequest", "BM_BareQnamRequest", "target <= 1.2x"}});
    // Runs while `dir` still exists, since its destructor removes the folder.
    resetStorageServiceForTesting();
    return rc;
}
