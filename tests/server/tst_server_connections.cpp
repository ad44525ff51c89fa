// Connections as the desktop client uses them: one kept open across status posts (counted as
// handshakes on the service's side), kept while idle for longer than the old few seconds, a
// reconnect resuming its TLS session instead of paying a full handshake, a whole office behind
// one address, and what one unfriendly address is held to.
#include "server_harness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace presentia::server;
using namespace presentia::server::testing;
using namespace std::chrono_literals;

namespace {

QByteArray statusPost(const ServerHarness::Account &a)
{
    const QByteArray body = "user_id=" + QByteArray::number(qlonglong(a.id)) + "&status=1";
    return "POST /api/app/get-active-status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.token.toUtf8()
           + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

namespace asio = boost::asio;
namespace http = boost::beast::http;

// Employees of one office, all behind one address, arriving a few at a time: each opens its own
// connection (a full handshake), posts with its token and keeps the connection; later every one
// posts again on the connection it kept.
class Office {
public:
    Office(int port, const std::string &caFile, QByteArray request)
        : ssl_(asio::ssl::context::tls_client), to_(asio::ip::make_address("127.0.0.1"), std::uint16_t(port)),
          request_(std::move(request))
    {
        ssl_.load_verify_file(caFile);
        ssl_.set_verify_mode(asio::ssl::verify_peer);
    }

    // The number whose post was answered 200.
    int arrive(int employees, int atOnce)
    {
        served_ = 0;
        for (int i = 0; i < atOnce && next_ < employees; ++i)
            open(employees);
        ioc_.run();
        ioc_.restart();
        return served_;
    }
    int postAgain()
    {
        served_ = 0;
        for (auto &d : desks_)
            if (d->kept)
                post(*d, [] {});
        ioc_.run();
        ioc_.restart();
        return served_;
    }

private:
    struct Desk {
        Desk(asio::io_context &ioc, asio::ssl::context &ssl) : stream(ioc, ssl) {}
        asio::ssl::stream<asio::ip::tcp::socket> stream;
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> answer;
        bool kept = false;
    };

    void open(int employees)
    {
        ++next_;
        auto &d = *desks_.emplace_back(std::make_unique<Desk>(ioc_, ssl_));
        auto &socket = d.stream.next_layer();
        boost::system::error_code ec;
        socket.open(asio::ip::tcp::v4(), ec);
        socket.bind({asio::ip::make_address("127.0.0.1"), 0}, ec);
        auto then = [this, employees] {
            if (next_ < employees)
                open(employees);
        };
        socket.async_connect(to_, [this, &d, then](const boost::system::error_code &e) {
            if (e)
                return then();
            d.stream.async_handshake(asio::ssl::stream_base::client,
                                     [this, &d, then](const boost::system::error_code &e) {
                                         if (e)
                                             return then();
                                         post(d, then);
                                     });
        });
    }

    template<typename Then>
    void post(Desk &d, Then then)
    {
        asio::async_write(d.stream, asio::buffer(request_.constData(), size_t(request_.size())),
                          [this, &d, then](const boost::system::error_code &e, size_t) {
                              if (e)
                                  return then();
                              d.answer = {};
                              http::async_read(d.stream, d.buffer, d.answer,
                                               [this, &d, then](const boost::system::error_code &e, size_t) {
                                                   d.kept = !e && d.answer.result_int() == 200 && d.answer.keep_alive();
                                                   served_ += d.kept ? 1 : 0;
                                                   then();
                                               });
                          });
    }

    asio::io_context ioc_;
    asio::ssl::context ssl_;
    asio::ip::tcp::endpoint to_;
    QByteArray request_;
    std::vector<std::unique_ptr<Desk>> desks_;
    int next_ = 0;
    int served_ = 0;
};

// A TCP connection from `from` that never starts its handshake.
int silentConnection(int port, const char *from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The service has ended the connection (nothing is ever sent on a silent one but its end).
bool endedBy(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

class TestServerConnections : public QObject {
    Q_OBJECT

private slots:
    void statusPostsShareOneConnection();
    void idleConnectionIsKept();
    void reconnectResumesTheSession();
    void officeBehindOneAddressStaysConnected();
    void handshakesInProgressAreCappedPerAddress();
    void handshakeFloodIsHeldBackPerAddress();
    void stalledHandshakeIsCutAtItsDeadline_data();
    void stalledHandshakeIsCutAtItsDeadline();
    void requestsInOneRecordAreAllAnswered_data();
    void requestsInOneRecordAreAllAnswered();
    void closingConnectionSaysGoodbye_data();
    void closingConnectionSaysGoodbye();
};

void TestServerConnections::statusPostsShareOneConnection()
{
    ServerHarness h;
    // Signing in opens the client's connection; every later post travels on it.
    const auto account = h.addEmployee();
    const auto afterSignIn = h.service().counters();
    QCOMPARE(afterSignIn.handshakes, std::uint64_t(1));
    for (int i = 0; i < 6; ++i) {
        const auto r = h.post("/api/app/get-active-status", {{"user_id", QString::number(account.id)}, {"status", "1"}},
                              account.token);
        QCOMPARE(r.status, 200);
    }
    const auto after = h.service().counters();
    QCOMPARE(after.handshakes, std::uint64_t(1));
    QCOMPARE(after.requests, afterSignIn.requests + 6);
    QCOMPARE(h.store().statusDays(account.id).at(0).activeReports, 6);
}

void TestServerConnections::idleConnectionIsKept()
{
    ServerHarness h;
    const auto account = h.addEmployee();
    auto c = h.raw();
    QVERIFY(c->connected());
    QVERIFY(c->send(statusPost(account)));
    const auto first = c->answer();
    QCOMPARE(first.status, 200);
    QVERIFY2(first.head.contains("Connection: keep-alive"), first.head.constData());
    QVERIFY2(first.head.contains("Keep-Alive: timeout=75"), first.head.constData());
    const auto handshakes = h.service().counters().handshakes;

    // Longer than the old five seconds of idleness, still the same connection.
    QVERIFY(!c->closedWithin(6000));
    QVERIFY(c->send(statusPost(account)));
    QCOMPARE(c->answer().status, 200);
    QCOMPARE(h.service().counters().handshakes, handshakes);
}

void TestServerConnections::reconnectResumesTheSession()
{
    ServerHarness h;
    const auto ca = QString::fromStdString(ServerHarness::sharedTls().caCert.string());
    SSL_SESSION *session = nullptr;
    {
        RawTls first(h.port(), ca);
        QVERIFY(first.connected());
        QVERIFY(!first.resumed());
        QVERIFY(first.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(first.answer().status, 200);
        session = first.session();
    }
    QVERIFY(session);
    RawTls again(h.port(), ca, "127.0.0.1", session);
    SSL_SESSION_free(session);
    QVERIFY(again.connected());
    QVERIFY(again.resumed());
    QVERIFY(again.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(again.answer().status, 200);
    QTRY_COMPARE(h.service().counters().handshakes, std::uint64_t(2));
    QCOMPARE(h.service().counters().resumed, std::uint64_t(1));
}

void TestServerConnections::officeBehindOneAddressStaysConnected()
{
    constexpr int kEmployees = 2000;
    // Both ends are in this process: its sockets and the service's. The service raises the limit
    // when it listens; this is the same, before the harness exists.
    rlimit files{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 2 * kEmployees + 200)
        QSKIP("the file limit is too low for both ends of the office's connections");
    // The per-second budget has its own test; the default caps on what is still unsigned hold here.
    ServerHarness h([](ServiceOptions &o) { o.transport.handshakesPerSecondPerAddress = 1000000; });
    const auto account = h.addEmployee();
    const auto before = h.service().openConnections();
    Office office(h.port(), ServerHarness::sharedTls().caCert.string(), statusPost(account));
    // Far more than the connections of one address that have not shown a token yet.
    QVERIFY(kEmployees > 4 * int(TransportLimits{}.maxConnectionsPerAddress));
    QCOMPARE(office.arrive(kEmployees, 32), kEmployees);
    QCOMPARE(h.service().openConnections(), before + kEmployees);
    QCOMPARE(office.postAgain(), kEmployees);
    QCOMPARE(h.service().counters().handshakes, std::uint64_t(kEmployees + 1));
}

void TestServerConnections::handshakesInProgressAreCappedPerAddress()
{
    constexpr int kCap = 8;
    constexpr int kSilent = 40;
    ServerHarness h([](ServiceOptions &o) { o.transport.maxHandshakesPerAddress = kCap; });
    const auto account = h.addEmployee({}, "");
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i)
        silent.push_back(silentConnection(h.port(), "127.0.0.2"));
    QVERIFY(std::all_of(silent.begin(), silent.end(), [](int fd) { return fd >= 0; }));
    auto ended = [&] {
        return int(std::count_if(silent.begin(), silent.end(), [](int fd) { return endedBy(fd, 0); }));
    };
    // Beyond the cap each is closed as it arrives; those within wait for their head deadline.
    QTRY_COMPARE_WITH_TIMEOUT(ended(), kSilent - kCap, 5000);
    // Meanwhile another address signs in and posts, and so does this one with a real handshake
    // once one of its silent connections goes.
    const auto token = h.signIn(account.uniqueId, "laptop-1");
    QVERIFY(!token.isEmpty());
    QCOMPARE(
        h.post("/api/app/get-active-status", {{"user_id", QString::number(account.id)}, {"status", "1"}}, token).status,
        200);
    QVERIFY(!h.raw("127.0.0.2")->connected());
    QCOMPARE(ended(), kSilent - kCap);
    for (auto fd : silent)
        ::close(fd);
    std::unique_ptr<RawTls> again;
    QVERIFY(QTest::qWaitFor(
        [&] {
            again = h.raw("127.0.0.2");
            return again->connected();
        },
        3000));
    QVERIFY(again->send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(again->answer().status, 200);
}

void TestServerConnections::handshakeFloodIsHeldBackPerAddress()
{
    constexpr int kPerSecond = 20;
    ServerHarness h([](ServiceOptions &o) { o.transport.handshakesPerSecondPerAddress = kPerSecond; });
    const auto account = h.addEmployee({}, "");
    const auto ca = QString::fromStdString(ServerHarness::sharedTls().caCert.string());
    const int port = h.port();
    std::atomic<bool> signedIn{false};
    std::atomic<int> completed{0}, refused{0};
    QElapsedTimer timer;
    timer.start();
    // Full handshakes one after another as fast as they go, until well past what the budget lets
    // through (and at least until the other address has signed in).
    std::thread flood([&] {
        while (timer.elapsed() < 20000) {
            const auto budget = kPerSecond + kPerSecond * timer.elapsed() / 1000;
            if (signedIn && refused > 0 && completed + refused > budget + 50)
                break;
            RawTls c(port, ca, "127.0.0.2");
            ++(c.connected() ? completed : refused);
        }
    });
    const auto token = h.signIn(account.uniqueId, "laptop-1");
    const auto posted = h.post("/api/app/get-active-status",
                               {{"user_id", QString::number(account.id)}, {"status", "1"}}, token);
    signedIn = true;
    flood.join();
    const auto elapsed = timer.elapsed();
    QVERIFY(!token.isEmpty());
    QCOMPARE(posted.status, 200);
    // One second's worth at once, then the rate; the rest closed before any TLS work.
    QVERIFY2(refused > 0, qPrintable(QString::number(completed)));
    QVERIFY2(completed <= kPerSecond + kPerSecond * (elapsed + 1000) / 1000,
             qPrintable(QString("%1 handshakes in %2 ms").arg(completed.load()).arg(elapsed)));
    QVERIFY(h.service().counters().handshakes <= std::uint64_t(completed + 2));
}

void TestServerConnections::stalledHandshakeIsCutAtItsDeadline_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("nothing") << QByteArray();
    // A handshake record announcing 512 bytes, of which a few arrive.
    QTest::newRow("part of a ClientHello") << QByteArray::fromHex("1603010200010001fc0303");
}

void TestServerConnections::stalledHandshakeIsCutAtItsDeadline()
{
    QFETCH(QByteArray, sent);
    constexpr int kCap = 2;
    ServerHarness h([](ServiceOptions &o) {
        o.transport.headTimeout = 300ms;
        o.transport.maxHandshakesPerAddress = kCap;
    });
    // Started before the connections: each is cut no sooner than its deadline after arriving.
    QElapsedTimer timer;
    timer.start();
    std::vector<int> stalled;
    for (int i = 0; i < kCap; ++i) {
        stalled.push_back(silentConnection(h.port(), "127.0.0.3"));
        QVERIFY(stalled.back() >= 0);
        if (!sent.isEmpty())
            QCOMPARE(::send(stalled.back(), sent.constData(), size_t(sent.size()), MSG_NOSIGNAL), sent.size());
    }
    for (const int fd : stalled)
        QVERIFY(endedBy(fd, 5000));
    QVERIFY2(timer.elapsed() >= 290, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(h.service().counters().handshakes, std::uint64_t(0));
    for (const int fd : stalled)
        ::close(fd);
    // Their handshake slots are free again.
    std::unique_ptr<RawTls> again;
    QVERIFY(QTest::qWaitFor(
        [&] {
            again = h.raw("127.0.0.3");
            return again->connected();
        },
        3000));
    QVERIFY(again->send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(again->answer().status, 200);
}

void TestServerConnections::requestsInOneRecordAreAllAnswered_data()
{
    // The first request's length, around the sizes the service reads at a time: whatever it
    // leaves undecrypted or unread of the record must still be served, after the handshake and
    // after the connection was idle.
    QTest::addColumn<int>("firstBytes");
    for (const int n : {200, 511, 512, 513, 4095, 4096, 4097, 8000})
        QTest::addRow("%d bytes", n) << n;
}

void TestServerConnections::requestsInOneRecordAreAllAnswered()
{
    QFETCH(int, firstBytes);
    ServerHarness h;
    const QByteArray start = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    const QByteArray first = start + QByteArray(firstBytes - start.size() - end.size(), 'p') + end;
    QCOMPARE(first.size(), firstBytes);
    const QByteArray second = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto c = h.raw();
    QVERIFY(c->connected());
    for (const char *when : {"after the handshake", "after idling"}) {
        // One write: one TLS record with both requests.
        QVERIFY(c->send(first + second));
        QVERIFY2(c->answer().status == 200, when);
        QVERIFY2(c->answer().status == 200, when);
    }
    QCOMPARE(h.service().counters().handshakes, std::uint64_t(1));
}

void TestServerConnections::closingConnectionSaysGoodbye_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("answer with Connection: close")
        << QByteArray("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n") << 200;
    QTest::newRow("refusal") << QByteArray("GET /api/health HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("kept alive, then idle too long")
        << QByteArray("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 200;
}

// The service ends a connection it closes with TLS's own goodbye, so the client can tell a
// finished exchange from a cut one.
void TestServerConnections::closingConnectionSaysGoodbye()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    ServerHarness h([](ServiceOptions &o) {
        o.transport.idleTimeout = 300ms;
        o.transport.lingerTimeout = 100ms;
    });
    auto c = h.raw();
    QVERIFY(c->connected());
    QVERIFY(c->send(request));
    QCOMPARE(c->answer().status, status);
    QVERIFY(c->closedWithin(5000));
    QVERIFY(c->saidGoodbye());
}

QTEST_GUILESS_MAIN(TestServerConnections)
#include "tst_server_connections.moc"
