// What an unfriendly client on the network can send: oversized and endless heads and bodies,
// slow connections by the dozen, bytes after a refused request, empty forms, and an employee
// who uploads without end. Each is refused or served within its bounds, and others are served.
#include "server_harness.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;
using namespace std::chrono_literals;

namespace {

// Builds a raw request exactly as given. Only Host is added and no length is computed, so each
// caller declares the body's framing itself; that is what lets the tests send missing, wrong or
// contradictory lengths.
QByteArray request(const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headers,
                   const QByteArray &body = {})
{
    QByteArray r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto &h : headers)
        r += h + "\r\n";
    return r + "\r\n" + body;
}

// Gives an empty string when the answer is not a JSON object or has no string under msg, so a
// comparison fails with a readable difference instead of an exception from the JSON access.
QString msgOf(const RawTls::Answer &a)
{
    const auto j = a.json();
    return j.is_object() && j.contains("msg") && j["msg"].is_string()
               ? QString::fromStdString(j["msg"].get<std::string>())
               : QString();
}

QByteArray bearer(const ServerHarness::Account &a) { return "Authorization: Bearer " + a.token.toUtf8(); }

// The size goes out in hexadecimal: 10 bytes are announced as "a", 65536 as "10000". Empty data
// would announce 0, which ends a chunked body, so callers pass data that is not empty.
QByteArray chunk(const QByteArray &data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

// Values go in unescaped, so none may contain the boundary. Without fields the result is the
// closing delimiter alone.
QByteArray form(const QByteArray &boundary, const QList<QPair<QByteArray, QByteArray>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

// Sends `piece` until an answer arrives or `total` bytes went out; true when the answer came first.
bool sendUntilAnswered(RawTls &c, const QByteArray &piece, qint64 total)
{
    // The total is checked before a piece goes out, so the last piece may pass it: 16 MiB in
    // chunks of 65545 bytes takes 256 sends and ends 2304 bytes over.
    for (qint64 sent = 0; sent < total; sent += piece.size()) {
        if (c.readable(0))
            return true;
        // A failed send can mean that the service has already answered and closed. That answer may
        // still be on its way, so it gets a longer wait than the poll above before the attempt
        // counts as unanswered.
        if (!c.send(piece))
            return c.readable(1000);
    }
    return c.readable(2000);
}

} // namespace

class TestServerLimits : public QObject {
    Q_OBJECT

private slots:
    void oversizedHeadIsRefused();
    void slowHeadAndBodyMeetTheirDeadlines();
    void slowClientsDoNotStarveOthers();
    void connectionsPerAddressAreCapped();
    void refusalEndsTheConnection_data();
    void refusalEndsTheConnection();
    void chunkedBodiesAreHeldToTheRouteLimit();
    void emptyFormIsAFormWithoutFields_data();
    void emptyFormIsAFormWithoutFields();
    void slowUploadsCannotStarveOthers();
    void screenshotQuotas();
    void leaveQuota();
};

void TestServerLimits::oversizedHeadIsRefused()
{
    ServerHarness h([](ServiceOptions &o) { o.transport.lingerTimeout = 200ms; });
    // One header line of a megabyte, sent until the service answers.
    auto c = h.raw();
    QVERIFY(c->connected());
    // The header line is left open and the filler never ends it, so the head cannot become
    // complete. An answer can only come from the size check, not from handling the request.
    QVERIFY(c->send("GET /api/health HTTP/1.1\r\nX-Filler: "));
    QVERIFY(sendUntilAnswered(*c, QByteArray(16 * 1024, 'a'), 1024 * 1024));
    const auto a = c->answer();
    QCOMPARE(a.status, 431);
    QCOMPARE(msgOf(a), QString("The request headers are too large."));
    QVERIFY(c->closedWithin(3000));

    // Just below the limits is a request like any other.
    QList<QByteArray> headers;
    // Each line is 6012 bytes long, so the ten together make a head of about 60 KB that must still
    // be accepted.
    for (int i = 0; i < 10; ++i)
        headers << "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(6000, 'b');
    auto fine = h.raw();
    QVERIFY(fine->send(request("GET", "/api/health", headers)));
    QCOMPARE(fine->answer().status, 200);

    // A single line beyond what any header needs is refused the same way.
    auto line = h.raw();
    // This head is far smaller than the one accepted above, but its one line of 9010 bytes is
    // longer than any there. The refusal therefore shows a bound on the single line, apart from
    // the bound on the whole head.
    QVERIFY(line->send(request("GET", "/api/health", {"X-Filler: " + QByteArray(9000, 'c')})));
    QCOMPARE(line->answer().status, 431);
    QVERIFY(line->closedWithin(3000));
}

void TestServerLimits::slowHeadAndBodyMeetTheirDeadlines()
{
    ServerHarness h([](ServiceOptions &o) {
        o.transport.headTimeout = 400ms;
        o.transport.bodyGrace = 400ms;
        o.transport.minBodyRate = 1024 * 1024;
        o.transport.lingerTimeout = 100ms;
    });
    const auto account = h.addEmployee();

    // A head trickled a byte at a time is cut off at its deadline, however steady the trickle.
    auto head = h.raw();
    QVERIFY(head->connected());
    QElapsedTimer timer;
    timer.start();
    // These are 234 bytes without the empty line that ends a head. At 20 ms a byte the whole
    // trickle would take about 4.7 seconds, more than ten times the head timeout of 400 ms.
    const QByteArray text = "GET /api/health HTTP/1.1\r\nX-Slow: " + QByteArray(200, 's');
    for (char byte : text) {
        if (head->readable(0) || !head->send(QByteArray(1, byte)))
            break;
        QTest::qWait(20);
    }
    const auto late = head->answer(3000);
    QCOMPARE(late.status, 408);
    // This bound tells a fixed deadline from one that each byte renews: with a renewed one, the
    // answer could not come before the trickle ended after 4.7 seconds.
    QVERIFY2(timer.elapsed() < 2000, QByteArray::number(timer.elapsed()));
    QVERIFY(head->closedWithin(3000));

    // A connection that never sends anything is closed after the same deadline.
    auto silent = h.raw();
    QVERIFY(silent->connected());
    QVERIFY(silent->closedWithin(3000));

    // A body that stops arriving is cut off too.
    auto body = h.raw();
    // 1000 bytes are declared, but only the 12 of "version=1.0&" are sent, and they already form a
    // complete field.
    QVERIFY(body->send(request(
        "POST", "/api/officeIn",
        {bearer(account), "Content-Type: application/x-www-form-urlencoded", "Content-Length: 1000"}, "version=1.0&")));
    const auto stalled = body->answer(3000);
    QCOMPARE(stalled.status, 408);
    QVERIFY(body->closedWithin(3000));
    // The field that did arrive must not be acted on: the store still has no version for the
    // employee, because a form counts only once its whole body is in.
    QVERIFY(!h.store().employee(account.id)->appVersion);

    QCOMPARE(h.get("/api/health").status, 200);
}

void TestServerLimits::slowClientsDoNotStarveOthers()
{
    // With 80 slow connections on 4 threads, a service that tied a thread to a connection until
    // its head was complete would be stuck after the first four.
    ServerHarness h([](ServiceOptions &o) { o.threads = 4; });
    const auto account = h.addEmployee();

    // Eighty connections from another address, each trickling its head.
    std::vector<std::unique_ptr<RawTls>> slow;
    for (int i = 0; i < 80; ++i) {
        slow.push_back(h.raw("127.0.0.2"));
        QVERIFY(slow.back()->connected());
        QVERIFY(slow.back()->send("P"));
    }
    for (int round = 0; round < 3; ++round) {
        // After three rounds each connection has sent "POOO", which is still not a complete
        // request line, so all 80 remain in the middle of their heads while the others are served.
        for (auto &c : slow)
            QVERIFY(c->send("O"));
        // The clock covers just the two ordinary requests of this round, not the sends on the slow
        // connections.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(h.get("/api/health").status, 200);
        QCOMPARE(h.post("/api/app/get-active-status", {{"user_id", QString::number(account.id)}, {"status", "1"}},
                        account.token)
                     .status,
                 200);
        QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()));
    }
    // They are still there, not dropped to make room.
    for (auto &c : slow)
        QVERIFY(!c->readable(0));
}

void TestServerLimits::connectionsPerAddressAreCapped()
{
    ServerHarness h([](ServiceOptions &o) { o.transport.maxConnectionsPerAddress = 3; });
    std::vector<std::unique_ptr<RawTls>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(h.raw("127.0.0.2"));
        QVERIFY(held.back()->connected());
    }
    // The fourth connection is a temporary and is gone at the end of this statement, so only the
    // three in the vector go on counting towards the cap.
    QVERIFY(!h.raw("127.0.0.2")->connected());
    // Other addresses are not affected.
    QCOMPARE(h.get("/api/health").status, 200);
    // A closed connection makes room again.
    held.pop_back();
    std::unique_ptr<RawTls> again;
    // The service learns of the close a little later than the client makes it, so an attempt
    // straight after it may still be refused. Each failed attempt is replaced by the next one.
    QVERIFY(QTest::qWaitFor(
        [&] {
            again = h.raw("127.0.0.2");
            return again->connected();
        },
        3000));
    // Being connected is not enough: a request on the new connection must be served too.
    QVERIFY(again->send(request("GET", "/api/health", {})));
    QCOMPARE(again->answer().status, 200);
}

void TestServerLimits::refusalEndsTheConnection_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("keepsConnection");
    const QByteArray inner = request("GET", "/api/health", {});
    const QByteArray b = "b0undary";
    const QByteArray type = "Content-Type: multipart/form-data; boundary=" + b;
    const QByteArray length = "Content-Length: " + QByteArray::number(inner.size());
    // TOKEN stands for a valid bearer header.
    QTest::newRow("no token, a request as the body")
        << request("POST", "/api/officeIn", {length}, inner) << 401 << false;
    QTest::newRow("unknown path with a body") << request("POST", "/api/nothing", {length}, inner) << 404 << false;
    QTest::newRow("declared beyond the limit")
        << request("POST", "/api/officeIn", {"TOKEN", type, "Content-Length: 1000000"}, inner) << 413 << false;
    QTest::newRow("compressed body") << request("POST", "/api/officeIn",
                                                {"TOKEN", type, "Content-Encoding: gzip", length}, inner)
                                     << 415 << false;
    QTest::newRow("unknown transfer coding")
        << request("POST", "/api/officeIn", {"TOKEN", type, "Transfer-Encoding: gzip, chunked"}, inner) << 501 << false;
    QTest::newRow("length and chunked") << request("POST", "/api/officeIn",
                                                   {"TOKEN", type, length, "Transfer-Encoding: chunked"}, inner)
                                        << 400 << false;
    QTest::newRow("bad chunk size") << request("POST", "/api/officeIn", {"TOKEN", type, "Transfer-Encoding: chunked"},
                                               "zz\r\n" + inner)
                                    << 400 << false;
    QTest::newRow("trailer line longer than any header")
        << request("POST", "/api/officeIn", {"TOKEN", type, "Transfer-Encoding: chunked"},
                   chunk(inner) + "0\r\nX-Long: " + QByteArray(70000, 'l') + "\r\n\r\n")
        << 400 << false;
    QTest::newRow("form the library cannot read")
        << request("POST", "/api/officeIn", {"TOKEN", type, "Content-Length: " + QByteArray::number(inner.size() + 12)},
                   "--" + b + "\r\n" + inner)
        << 400 << false;
    // What a proxy in front might read otherwise than the service does.
    QTest::newRow("folded header line") << request("POST", "/api/officeIn",
                                                   {"TOKEN", type, "X-Note: one", " folded", length}, inner)
                                        << 400 << false;
    QTest::newRow("indented first header")
        << QByteArray("GET /api/health HTTP/1.1\r\n Host: 127.0.0.1\r\n\r\n") << 400 << false;
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET /api/health HTTP/1.1\r\n\r\n") << 400 << false;
    QTest::newRow("two Host lines") << request("GET", "/api/health", {"Host: elsewhere.example"}) << 400 << false;
    QTest::newRow("chunked on HTTP/1.0") << QByteArray("POST /api/officeIn HTTP/1.0\r\nHost: 127.0.0.1\r\nTOKEN\r\n"
                                                       + type + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(inner)
                                                       + "0\r\n\r\n")
                                         << 400 << false;
    // HTTP/1.0 needs no Host, and closes after its answer.
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /api/health HTTP/1.0\r\n\r\n") << 200 << false;
    // A refusal of the service itself takes the whole request: the connection may go on.
    const QByteArray noVersion = form(b, {{"time", "x"}});
    QTest::newRow("missing field") << request(
        "POST", "/api/officeIn", {"TOKEN", type, "Content-Length: " + QByteArray::number(noVersion.size())}, noVersion)
                                   << 422 << true;
}

void TestServerLimits::refusalEndsTheConnection()
{
    QFETCH(QByteArray, first);
    QFETCH(int, status);
    QFETCH(bool, keepsConnection);
    ServerHarness h([](ServiceOptions &o) { o.transport.lingerTimeout = 200ms; });
    const auto account = h.addEmployee();
    // The account exists only once this row's harness runs, so the header is filled in here. TOKEN
    // occurs in the header lines and never in a body, so the lengths computed with the rows stay
    // right.
    first.replace("TOKEN", bearer(account));

    auto c = h.raw();
    // The refused request and a good one go out in a single send, so the good one is already
    // waiting when the refusal is decided. It must be answered exactly when the connection is
    // kept.
    QVERIFY(c->send(first + request("GET", "/api/health", {})));
    const auto refused = c->answer();
    QCOMPARE(refused.status, status);
    QVERIFY(refused.head.contains("Content-Type: application/json"));
    QVERIFY(!refused.json().is_discarded());
    if (keepsConnection) {
        QCOMPARE(c->answer().status, 200);
    } else {
        QVERIFY(refused.head.contains("Connection: close"));
        QByteArray rest;
        QVERIFY2(c->closedWithin(3000, &rest), rest.constData());
    }
    // None of the rows may leave a trace, including those that carry a valid token for
    // /api/officeIn.
    QVERIFY(h.store().allAttendance(std::nullopt).empty());
}

void TestServerLimits::chunkedBodiesAreHeldToTheRouteLimit()
{
    ServerHarness h([](ServiceOptions &o) {
        o.maxRequestBytes = 1024 * 1024;
        o.transport.lingerTimeout = 200ms;
    });
    const auto account = h.addEmployee();
    const QByteArray type = "Content-Type: multipart/form-data; boundary=b0undary";
    const QByteArray zeros = chunk(QByteArray(64 * 1024, '\0'));

    // Without a token nothing of the body is read.
    auto anonymous = h.raw();
    QVERIFY(anonymous->send(request("POST", "/api/app/screenshot", {type, "Transfer-Encoding: chunked"})));
    QVERIFY(sendUntilAnswered(*anonymous, zeros, 16 * 1024 * 1024));
    QCOMPARE(anonymous->answer().status, 401);
    QVERIFY(anonymous->closedWithin(3000));

    // With one, an upload stops at the upload limit and a small form at the form limit.
    for (const QByteArray path : {"/api/app/screenshot", "/api/app/get-active-status"}) {
        auto c = h.raw();
        QVERIFY(c->send(request("POST", path, {bearer(account), type, "Transfer-Encoding: chunked"})));
        QVERIFY(sendUntilAnswered(*c, zeros, 16 * 1024 * 1024));
        const auto a = c->answer();
        QCOMPARE(a.status, 413);
        QCOMPARE(msgOf(a), QString("The request is too large."));
        QVERIFY(c->closedWithin(3000));
    }
    QVERIFY(h.store().screenshots(std::nullopt).empty());

    // A chunked form within its limit is read like any other, trailers and all.
    const QByteArray body = form("b0undary", {{"user_id", QByteArray::number(qlonglong(account.id))}, {"status", "2"}});
    auto ok = h.raw();
    QVERIFY(
        ok->send(request("POST", "/api/app/get-active-status", {bearer(account), type, "Transfer-Encoding: chunked"},
                         chunk(body.left(10)) + chunk(body.mid(10)) + "0\r\nX-Trailer: t\r\n\r\n")));
    QCOMPARE(ok->answer().status, 200);
    QCOMPARE(h.store().statusDays(account.id).size(), size_t(1));
    QCOMPARE(int(h.store().statusDays(account.id)[0].idleReports), 1);

    // So is one in thirty thousand one-byte chunks, sent at once: more framing than body.
    const QByteArray padded = form(
        "b0undary",
        {{"user_id", QByteArray::number(qlonglong(account.id))}, {"status", "2"}, {"note", QByteArray(30000, 'n')}});
    QByteArray tiny;
    for (char c : padded)
        tiny += chunk(QByteArray(1, c));
    auto framed = h.raw();
    QVERIFY(framed->send(request("POST", "/api/app/get-active-status",
                                 {bearer(account), type, "Transfer-Encoding: chunked"}, tiny + "0\r\n\r\n")));
    QCOMPARE(framed->answer().status, 200);
    QCOMPARE(int(h.store().statusDays(account.id)[0].idleReports), 2);
}

void TestServerLimits::emptyFormIsAFormWithoutFields_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // The missing token is reported before the missing fields. Sign-in needs no token, so the same
    // empty form gets as far as the field check there.
    QTest::newRow("protected, no token") << "/api/officeIn" << false << 401 << "Unauthenticated.";
    QTest::newRow("leave request") << "/api/shortLeave" << true << 422 << "The type field is required.";
    QTest::newRow("tracking") << "/api/app/get-frequency" << true << 422 << "The user_id field is required.";
    QTest::newRow("sign-in") << "/api/login" << false << 422 << "The userKey field is required.";
    QTest::newRow("unknown path") << "/api/nothing" << false << 404 << "There is no such endpoint.";
}

void TestServerLimits::emptyFormIsAFormWithoutFields()
{
    QFETCH(QString, path);
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    QFETCH(QString, message);
    ServerHarness h;
    const auto account = h.addEmployee();
    // The boundary is quoted in the header and bare in the body, so the quotes must be taken off
    // before the two are compared.
    QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "multipart/form-data; boundary=\"xYz\""}};
    if (signedIn)
        headers.append({"Authorization", "Bearer " + account.token.toUtf8()});
    // The line end after the closing delimiter is optional, so both spellings must be read as a
    // form with no fields.
    for (const QByteArray &body : {QByteArray("--xYz--\r\n"), QByteArray("--xYz--")}) {
        const auto r = h.client().raw("POST", h.url(path), body, headers);
        QCOMPARE(r.status, status);
        QCOMPARE(QString::fromStdString(status == 401 ? r.message() : r.msg()), message);
    }
    QVERIFY(h.store().allLeaves(std::nullopt, false).empty());
}

void TestServerLimits::slowUploadsCannotStarveOthers()
{
    ServerHarness h([](ServiceOptions &o) { o.transport.bodyGrace = 500ms; });
    QList<ServerHarness::Account> staff;
    for (int i = 0; i < 5; ++i)
        staff << h.addEmployee({}, "laptop-" + std::to_string(i));
    const QByteArray type = "Content-Type: multipart/form-data; boundary=b0undary";
    auto upload = [&](const ServerHarness::Account &a, qint64 length) {
        return request("POST", "/api/app/screenshot",
                       {bearer(a), type, "Content-Length: " + QByteArray::number(length)});
    };

    // Four employees declare the largest upload and send a little of it.
    std::vector<std::unique_ptr<RawTls>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(h.raw());
        QVERIFY(held.back()->send(upload(staff[i], 48 * 1024 * 1024 - 1) + QByteArray(64 * 1024, 'x')));
    }
    // A second upload of one of them waits for the first...
    auto second = h.raw();
    QVERIFY(second->send(upload(staff[0], 1024)));
    QCOMPARE(second->answer().status, 503);
    // ...but what they declared holds nothing: a fifth employee's screenshot goes through.
    QCOMPARE(h.post("/api/app/screenshot", {{"user_id", QString::number(staff[4].id)}}, staff[4].token,
                    {{"desk.png", pngBytes(4096)}})
                 .status,
             200);

    // An upload that keeps coming, but slower than any screenshot upload, is cut off.
    auto slow = h.raw();
    QVERIFY(slow->send(upload(staff[4], 1024 * 1024)));
    QElapsedTimer timer;
    timer.start();
    while (!slow->readable(100) && timer.elapsed() < 10000)
        QVERIFY(slow->send(QByteArray(1024, 'y')));
    QCOMPARE(slow->answer().status, 408);
    QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()));
    QCOMPARE(h.store().screenshots(std::nullopt).size(), size_t(1));
}

void TestServerLimits::screenshotQuotas()
{
    ServerHarness h([](ServiceOptions &o) {
        o.maxScreenshotsPerHour = 3;
        o.maxScreenshotBytesPerDay = 10000;
    });
    const auto a = h.addEmployee();
    const auto other = h.addEmployee();
    const Fields fields = {{"user_id", QString::number(a.id)}};
    h.setCompanyNow("2024-05-02T09:00");
    QCOMPARE(
        h.post("/api/app/screenshot", fields, a.token, {{"a.png", pngBytes(1000)}, {"b.png", pngBytes(1000)}}).status,
        200);
    // Two more would pass three an hour: refused whole.
    const auto over = h.post("/api/app/screenshot", fields, a.token,
                             {{"c.png", pngBytes(1000)}, {"d.png", pngBytes(1000)}});
    QCOMPARE(over.status, 429);
    QCOMPARE(over.msg(), std::string("At most 3 screenshots may be uploaded per hour."));
    QCOMPARE(h.post("/api/app/screenshot", fields, a.token, {{"c.png", pngBytes(1000)}}).status, 200);
    QCOMPARE(h.post("/api/app/screenshot", fields, a.token, {{"d.png", pngBytes(1000)}}).status, 429);
    // Another employee has quotas of their own.
    QCOMPARE(h.post("/api/app/screenshot", {{"user_id", QString::number(other.id)}}, other.token,
                    {{"e.png", pngBytes(1000)}})
                 .status,
             200);

    // An hour later the count starts again; the day's bytes (3000 so far) still add up.
    h.setCompanyNow("2024-05-02T10:00:01");
    QCOMPARE(h.post("/api/app/screenshot", fields, a.token, {{"f.png", pngBytes(6000)}}).status, 200);
    const auto bytes = h.post("/api/app/screenshot", fields, a.token, {{"g.png", pngBytes(1001)}});
    QCOMPARE(bytes.status, 429);
    QCOMPARE(bytes.msg(), std::string("At most 10000 bytes of screenshots may be uploaded per day."));
    QCOMPARE(h.post("/api/app/screenshot", fields, a.token, {{"g.png", pngBytes(1000)}}).status, 200);

    // The next company day starts afresh.
    h.setCompanyNow("2024-05-03T00:00");
    QCOMPARE(h.post("/api/app/screenshot", fields, a.token, {{"h.png", pngBytes(9000)}}).status, 200);

    QCOMPARE(h.store().screenshots(a.id).size(), size_t(6));
    QCOMPARE(filesBelow(h.dataDir() + "/screenshots").size(), 7);
    QVERIFY(filesBelow(h.dataDir() + "/screenshots/.incoming").isEmpty());
}

void TestServerLimits::leaveQuota()
{
    ServerHarness h([](ServiceOptions &o) { o.maxLeavesPerDay = 2; });
    const auto a = h.addEmployee();
    h.setCompanyNow("2024-05-02T09:00");
    // The three requests differ only in their day, so nothing but the quota can set the third
    // apart from the two accepted before it.
    const Fields first = {{"type", "4"}, {"start_date", "2024-06-03"}, {"end_date", "2024-06-03"}, {"reason", "r"}};
    const Fields second = {{"type", "4"}, {"start_date", "2024-06-04"}, {"end_date", "2024-06-04"}, {"reason", "r"}};
    const Fields third = {{"type", "4"}, {"start_date", "2024-06-05"}, {"end_date", "2024-06-05"}, {"reason", "r"}};
    QCOMPARE(h.post("/api/shortLeave", first, a.token).status, 200);
    QCOMPARE(h.post("/api/shortLeave", second, a.token).status, 200);
    // Almost 15 hours later the quota is still used up, and one minute after that it is free: it
    // follows the company's calendar day, not the time since the last request.
    h.setCompanyNow("2024-05-02T23:59");
    const auto over = h.post("/api/shortLeave", third, a.token);
    QCOMPARE(over.status, 429);
    QCOMPARE(over.msg(), std::string("At most 2 leave requests may be sent per day."));
    h.setCompanyNow("2024-05-03T00:00");
    QCOMPARE(h.post("/api/shortLeave", third, a.token).status, 200);
    QCOMPARE(h.store().allLeaves(a.id, false).size(), size_t(3));
}

// Runs the tests on a QCoreApplication, which gives networking its event loop without a display.
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_server_limits.moc"
