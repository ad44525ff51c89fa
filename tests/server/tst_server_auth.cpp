// Sign-in, device binding and bearer tokens of the reference service, over real HTTPS.
#include "server_harness.h"

#include "crypto.h"
#include "signin_limit.h"

#include <QFile>
#include <QtTest>

#include <atomic>

using namespace presentia::server;
using namespace presentia::server::testing;
using namespace std::chrono_literals;

namespace {

// A sign-in sent from a loopback address of choice.
RawTls::Answer signInFrom(const ServerHarness &h, const char *from, const std::string &id)
{
    const QByteArray body = "userKey=" + QUrl::toPercentEncoding(QString::fromStdString(id)) + "&laptopID=guid-1";
    auto c = h.raw(from);
    c->send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return c->answer();
}

std::string msgOf(const RawTls::Answer &a)
{
    const auto j = a.json();
    return j.is_object() && j.contains("msg") && j["msg"].is_string() ? j["msg"].get<std::string>() : std::string();
}

} // namespace

class TestServerAuth : public QObject {
    Q_OBJECT

private slots:
    void signInAnswersTheSession();
    void signInBindsTheFirstComputer();
    void signInRefusals_data();
    void signInRefusals();
    void tokenIsRequired_data();
    void tokenIsRequired();
    void releasingTheDeviceRevokesTheToken();
    void secretsAreStoredOnlyAsHashes();
    void guessesAtOneIdAreHeldBackFromEveryAddress();
    void aRightIdFromABusyAddressWaitsOnlyBriefly();
    void addressesAreHeldBackByNetwork_data();
    void addressesAreHeldBackByNetwork();
};

void TestServerAuth::signInAnswersTheSession()
{
    ServerHarness h;
    Employee e;
    e.email = "amna@example.com";
    e.name = "Amna";
    const auto account = h.addEmployee(e, "");

    // The unique ID travels as userKey and the computer's identifier as laptopID; no token is
    // needed, since this request is what hands one out.
    const auto r = h.post("/api/login",
                          {{"userKey", QString::fromStdString(account.uniqueId)}, {"laptopID", "guid-1"}});
    QCOMPARE(r.status, 200);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QVERIFY(r.json.is_object());
    QVERIFY(r.json["token"].is_string());
    QVERIFY(looksLikeToken(r.json["token"].get<std::string>()));
    const auto &user = r.json["user"];
    QVERIFY(user.is_object());
    // The kind is checked before the value is read, because get would quietly convert a number
    // with a fraction to an integer.
    QVERIFY(user["id"].is_number_integer());
    QCOMPARE(user["id"].get<std::int64_t>(), account.id);
    QCOMPARE(user["email"], "amna@example.com");
    QCOMPARE(user["name"], "Amna");
    // A father's name was never set, and the member must still be sent, as null.
    QVERIFY(user.contains("father"));
    QVERIFY(user["father"].is_null());
}

// Follows one account through its binding: the first sign-in ties it to guid-A, the same computer
// may sign in again, guid-B is refused, and after a release guid-B is accepted.
void TestServerAuth::signInBindsTheFirstComputer()
{
    ServerHarness h;
    const auto account = h.addEmployee({}, "");
    const auto id = QString::fromStdString(account.uniqueId);

    const auto first = h.post("/api/login", {{"userKey", id}, {"laptopID", "guid-A"}});
    QCOMPARE(first.status, 200);
    const auto again = h.post("/api/login", {{"userKey", id}, {"laptopID", "guid-A"}});
    QCOMPARE(again.status, 200);
    QVERIFY(again.json["token"] != first.json["token"]);

    const auto other = h.post("/api/login", {{"userKey", id}, {"laptopID", "guid-B"}});
    QCOMPARE(other.status, 422);
    QVERIFY(other.msg().find("another computer") != std::string::npos);
    // The refused attempt must not have moved the binding to the new computer.
    QCOMPARE(h.store().employee(account.id)->laptopId.value(), std::string("guid-A"));

    // A new sign-in replaces the session: only the latest token is accepted.
    const auto oldToken = QString::fromStdString(first.json["token"].get<std::string>());
    const auto newToken = QString::fromStdString(again.json["token"].get<std::string>());
    QCOMPARE(h.get("/api/user-schedule", oldToken).status, 401);
    QCOMPARE(h.get("/api/user-schedule", newToken).status, 200);

    // The release is made directly in the store. It clears the binding, so the next computer to
    // sign in is treated as the first.
    h.store().releaseDevice(account.id);
    QCOMPARE(h.post("/api/login", {{"userKey", id}, {"laptopID", "guid-B"}}).status, 200);
}

// The rows hold a part of the expected message, which the test searches for. KNOWN stands for the
// employee's real unique ID, which exists only once the test has added the employee, so the test
// puts it in.
void TestServerAuth::signInRefusals_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("msgPart");
    QTest::newRow("no unique id") << Fields{{"laptopID", "guid"}} << "The userKey field is required.";
    // Spaces alone count as a missing field and get the same message.
    QTest::newRow("blank unique id") << Fields{{"userKey", "  "}, {"laptopID", "guid"}}
                                     << "The userKey field is required.";
    QTest::newRow("no device") << Fields{{"userKey", "KNOWN"}} << "The laptopID field is required.";
    // Here the device is the four-letter text null, not an absent field, and it has a message of
    // its own. If it were accepted, an account would be bound to a value that names no computer.
    QTest::newRow("device reported as null")
        << Fields{{"userKey", "KNOWN"}, {"laptopID", "null"}} << "no device identifier";
    QTest::newRow("unknown unique id") << Fields{{"userKey", "NOT-A-KNOWN-ID"}, {"laptopID", "guid"}} << "not known";
    // One character over the limit of 200.
    QTest::newRow("overlong unique id") << Fields{{"userKey", QString(201, 'K')}, {"laptopID", "guid"}}
                                        << "must not be longer than 200";
}

void TestServerAuth::signInRefusals()
{
    QFETCH(Fields, fields);
    QFETCH(QString, msgPart);
    ServerHarness h;
    const auto account = h.addEmployee({}, "");
    for (auto &f : fields)
        if (f.second == "KNOWN")
            f.second = QString::fromStdString(account.uniqueId);

    const auto r = h.post("/api/login", fields);
    QCOMPARE(r.status, 422);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QVERIFY2(r.msg().find(msgPart.toStdString()) != std::string::npos, r.body.constData());
    // Whichever field was refused, the account must stay unbound, or a failed attempt would lock
    // the employee's real computer out.
    QVERIFY(!h.store().employee(account.id)->laptopId);
}

void TestServerAuth::tokenIsRequired_data()
{
    QTest::addColumn<QByteArray>("authorization");
    // An empty value means that no Authorization header is sent at all.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not bearer") << QByteArray("Basic dXNlcjpwYXNz");
    QTest::newRow("malformed") << QByteArray("Bearer ../../etc/passwd");
    // A random value of kTokenBytes, which no sign-in gave out: unlike the malformed row, it has
    // to be refused because no session matches it.
    QTest::newRow("unknown") << QByteArray("Bearer ") + QByteArray::fromStdString(randomHex(kTokenBytes));
}

// Sends the same bad authorization to each endpoint in the list. The employee does have a session,
// but its token is never sent, so an endpoint that relied on user_id alone would be caught here.
// An endpoint that needs a token belongs in this list when it is added.
void TestServerAuth::tokenIsRequired()
{
    QFETCH(QByteArray, authorization);
    ServerHarness h;
    const auto account = h.addEmployee();
    const auto uid = QString::number(account.id);
    const QList<QPair<QByteArray, QByteArray>> headers = authorization.isEmpty()
                                                             ? QList<QPair<QByteArray, QByteArray>>{}
                                                             : QList<QPair<QByteArray, QByteArray>>{
                                                                 {"Authorization", authorization}};

    const QList<QPair<QByteArray, QString>> endpoints = {
        {"POST", "/api/officeIn"},
        {"POST", "/api/officeOut"},
        {"GET", "/api/user-schedule"},
        {"GET", "/api/user-today-short-leaves"},
        {"POST", "/api/user-attendance"},
        {"POST", "/api/user-short-leaves"},
        {"POST", "/api/shortLeave"},
        {"POST", "/api/app/screenshot"},
        {"POST", "/api/app/screen-on"},
        {"POST", "/api/app/screen-off"},
        {"POST", "/api/app/get-active-status"},
        {"POST", "/api/app/get-frequency"},
        {"POST", "/api/app/set-user-app-version"},
    };
    for (const auto &[method, path] : endpoints) {
        // A copy for each request, so that the Content-Type of one POST is not carried over to the
        // requests after it.
        auto all = headers;
        QByteArray body;
        if (method == "POST") {
            all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
            // One body with fields for the various endpoints; a service that read it first could
            // act on it or answer 422, and either would fail the checks below.
            body = "user_id=" + uid.toUtf8() + "&status=1&version=v1.0&app_version=v1.7&month=5&year=2024";
        }
        const auto r = h.client().raw(method, h.url(path), body, all);
        QVERIFY2(r.status == 401, qPrintable(path));
        QCOMPARE(r.contentType, QByteArray("application/json"));
        // The 401 answer carries its text in the member message, while the 422 refusals use msg,
        // hence the two different accessors.
        QCOMPARE(r.message(), std::string("Unauthenticated."));
    }
    // A 401 alone would not show that the request had no effect, so the tables behind the office,
    // screen and status posts are checked as well.
    QVERIFY(h.store().allAttendance(account.id).empty());
    QVERIFY(h.store().screenEvents(account.id).empty());
    QVERIFY(h.store().statusDays(account.id).empty());
}

void TestServerAuth::releasingTheDeviceRevokesTheToken()
{
    ServerHarness h;
    const auto account = h.addEmployee();
    const auto uid = QString::number(account.id);
    QCOMPARE(h.post("/api/app/get-active-status", {{"user_id", uid}, {"status", "1"}}, account.token).status, 200);

    h.store().releaseDevice(account.id);

    // The same request as before the release, so the ended session is the only thing that can have
    // changed the answer.
    const auto r = h.post("/api/app/get-active-status", {{"user_id", uid}, {"status", "1"}}, account.token);
    QCOMPARE(r.status, 401);
    QCOMPARE(r.message(), std::string("Unauthenticated."));
    // The first report is kept after the release, and the refused one was not added to it.
    QCOMPARE(h.store().statusDays(account.id).at(0).activeReports, 1);
}

// Searches the raw database files for the token and the unique ID as plain text, which also covers
// copies that a query would not return.
void TestServerAuth::secretsAreStoredOnlyAsHashes()
{
    ServerHarness h;
    const auto account = h.addEmployee();
    QVERIFY(!account.token.isEmpty());

    QByteArray everything;
    // In write-ahead mode SQLite keeps recent commits in the -wal file until they are moved to the
    // main one, so both are read. A file that cannot be opened is skipped, and the check for empty
    // content below stops the test from passing with nothing read.
    for (const char *name : {"presentia.db", "presentia.db-wal"}) {
        QFile f(h.dataDir() + "/" + name);
        if (f.open(QIODevice::ReadOnly))
            everything += f.readAll();
    }
    QVERIFY(!everything.isEmpty());
    QVERIFY(!everything.contains(account.token.toUtf8()));
    QVERIFY(!everything.contains(QByteArray::fromStdString(account.uniqueId)));
    // Finding the token's hash proves that the session's row is among the bytes read; without it
    // the two checks above could pass just because the data was elsewhere.
    QVERIFY(everything.contains(QByteArray::fromStdString(sha256Hex(account.token.toStdString()))));
}

void TestServerAuth::guessesAtOneIdAreHeldBackFromEveryAddress()
{
    LimiterClock clock;
    ServerHarness h([&](ServiceOptions &o) {
        o.signIn.freePerAddress = 100;
        o.signIn.freePerId = 3;
        o.signIn.firstDelay = 1500ms;
        o.signIn.maxIdDelay = 3000ms;
        o.signIn.now = clock.source();
    });
    const auto account = h.addEmployee({}, "");
    // The same wrong ID tried from a new address each time.
    auto attempt = [&](int from, const std::string &id) {
        return signInFrom(h, QByteArray("127.0.0." + QByteArray::number(from)).constData(), id);
    };
    const std::string guess = "AAAA-BBBB-CCCC-DDDD";
    for (int i = 0; i < 3; ++i)
        QCOMPARE(attempt(10 + i, guess).status, 422);
    const auto held = attempt(20, guess);
    QCOMPARE(held.status, 429);
    QVERIFY(msgOf(held).rfind("Too many sign-in attempts. Please try again in 2 seconds.", 0) == 0);
    // Other IDs, the real one among them, are not held back by it.
    QCOMPARE(attempt(21, "EEEE-FFFF-GGGG-HHHH").status, 422);
    QCOMPARE(attempt(22, account.uniqueId).status, 200);
    // Not a moment before the delay has passed may the ID be tried again; then the next delay
    // is longer.
    clock.advance(1499ms);
    QCOMPARE(attempt(23, guess).status, 429);
    clock.advance(1ms);
    QCOMPARE(attempt(24, guess).status, 422);
    const auto longer = attempt(25, guess);
    QCOMPARE(longer.status, 429);
    QVERIFY(msgOf(longer).rfind("Please try again in 3 seconds.") != std::string::npos);
}

void TestServerAuth::aRightIdFromABusyAddressWaitsOnlyBriefly()
{
    LimiterClock clock;
    ServerHarness h([&](ServiceOptions &o) { o.signIn.now = clock.source(); });
    const auto account = h.addEmployee({}, "");
    // What a colleague may be kept waiting by others' mistakes.
    constexpr auto longest = 10s;
    // Behind one office address, sixty wrong IDs in a row: three times what the address gets
    // free, each one past the address's hold.
    const char *office = "127.0.0.9";
    for (int i = 0; i < 60; ++i) {
        const std::string wrong = "WRONG-" + std::to_string(i) + "-0000-0000";
        auto r = signInFrom(h, office, wrong);
        if (r.status == 429) {
            clock.advance(longest);
            r = signInFrom(h, office, wrong);
        }
        QVERIFY2(r.status == 422, (std::to_string(i) + ": " + r.head.toStdString()).c_str());
    }
    // A colleague's right ID waits no longer than the address's short hold.
    const auto held = signInFrom(h, office, account.uniqueId);
    QCOMPARE(held.status, 429);
    clock.advance(longest);
    const auto in = signInFrom(h, office, account.uniqueId);
    QCOMPARE(in.status, 200);
    QVERIFY(looksLikeToken(in.json()["token"].get<std::string>()));
    // Another address was never held back.
    QCOMPARE(signInFrom(h, "127.0.0.10", "WRONG-X-0000-0000").status, 422);
}

void TestServerAuth::addressesAreHeldBackByNetwork_data()
{
    QTest::addColumn<QString>("guesser");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("sameNetwork");
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2::1"
                                    << "2001:db8:1:2:ffff:ffff:ffff:ffff" << true;
    QTest::newRow("IPv6, next /64") << "2001:db8:1:2::1"
                                    << "2001:db8:1:3::1" << false;
    QTest::newRow("IPv4, next address") << "192.0.2.1"
                                        << "192.0.2.2" << false;
    QTest::newRow("IPv4 and the same through a dual-stack socket") << "192.0.2.1"
                                                                   << "::ffff:192.0.2.1" << true;
    QTest::newRow("IPv4 through dual-stack sockets, next address") << "::ffff:192.0.2.1"
                                                                   << "::ffff:192.0.2.2" << false;
}

void TestServerAuth::addressesAreHeldBackByNetwork()
{
    QFETCH(QString, guesser);
    QFETCH(QString, other);
    QFETCH(bool, sameNetwork);
    SignInLimits limits;
    limits.freePerAddress = 2;
    limits.now = LimiterClock().source();
    SignInLimiter limiter(limits);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(limiter.wait(SignInLimiter::Address, guesser.toStdString()), 0ms);
        limiter.failed(SignInLimiter::Address, guesser.toStdString());
    }
    QVERIFY(limiter.wait(SignInLimiter::Address, guesser.toStdString()) > 0ms);
    QCOMPARE(limiter.wait(SignInLimiter::Address, other.toStdString()) > 0ms, sameNetwork);
}

QTEST_GUILESS_MAIN(TestServerAuth)
#include "tst_server_auth.moc"
