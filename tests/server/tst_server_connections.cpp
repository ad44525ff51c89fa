// Connections as the desktop client uses them: one kept open across status posts (counted as
// handshakes on the service's side), kept while idle for longer than the old few seconds, and a
// reconnect resuming its TLS session instead of paying a full handshake.
#include "server_harness.h"

#include <QtTest>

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

} // namespace

class TestServerConnections : public QObject {
    Q_OBJECT

private slots:
    void statusPostsShareOneConnection();
    void idleConnectionIsKept();
    void reconnectResumesTheSession();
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

QTEST_GUILESS_MAIN(TestServerConnections)
#include "tst_server_connections.moc"
