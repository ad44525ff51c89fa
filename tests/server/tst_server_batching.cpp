// Group commit of status posts and screen events through the service: posts from many kept
// connections at once are each answered only once stored, all counted; a post whose batch
// cannot be stored is answered with the service's 503 and kept nowhere. A waiting post holds
// no worker: other requests are answered meanwhile, answers on one connection keep their
// order, and a client that leaves or a service that stops while answers wait harms nothing.
// The batch also looks each post's session up: a post of an unknown or ended session is answered
// 401 while the rest of its batch is stored, a session ended while a post waits stores nothing in
// its name afterwards, and a refused post hears its first fault in a signed-in route's order
// (the session, then the user_id, then the fields). A window of 0 is a batch of whatever waits.
// (The batches on both engines: tst_server_storage_batching.)
#include "server_harness.h"
#include "write_batch.h"

#include <QtTest>

#include <map>

using namespace presentia::server;
using namespace presentia::server::testing;
using namespace std::chrono_literals;

namespace {

QByteArray formPost(const char *path, const ServerHarness::Account &a, const QByteArray &status)
{
    const QByteArray body = "user_id=" + QByteArray::number(qlonglong(a.id)) + "&status=" + status;
    return QByteArray("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.token.toUtf8()
           + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

QByteArray rawPost(const char *path, const QByteArray &authorization, const QByteArray &body)
{
    QByteArray head = QByteArray("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.isEmpty())
        head += "Authorization: " + authorization + "\r\n";
    return head + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray frequencyPost(const ServerHarness::Account &a)
{
    const QByteArray body = "user_id=" + QByteArray::number(qlonglong(a.id));
    return "POST /api/app/get-frequency HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.token.toUtf8()
           + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

// A batch that is written only once it holds `posts` posts: it never closes by its window
// within a test.
void fullBatchOnly(ServiceOptions &o, int posts)
{
    o.batchWindow = std::chrono::microseconds(std::chrono::seconds(600));
    o.batchMaxPosts = size_t(posts);
}

std::int64_t storedReports(Store &store, std::int64_t user)
{
    std::int64_t n = 0;
    for (const auto &row : store.statusDays(user))
        n += row.activeReports + row.idleReports;
    return n;
}

} // namespace

class TestServerBatching : public QObject {
    Q_OBJECT

private slots:
    void concurrentPostsAreAllStored_data();
    void concurrentPostsAreAllStored();
    void unstorablePostsAnswer503_data();
    void unstorablePostsAnswer503();
    void waitingPostsHoldNoWorker_data();
    void waitingPostsHoldNoWorker();
    void answersKeepRequestOrder_data();
    void answersKeepRequestOrder();
    void stoppingWithAnswersWaiting();
    void postsOfUnknownOrEndedSessionsAnswer401();
    void sessionEndedWhilePostsWaitStoresNothing_data();
    void sessionEndedWhilePostsWaitStoresNothing();
    void refusedPostsAnswerTheirFirstFault_data();
    void refusedPostsAnswerTheirFirstFault();
};

void TestServerBatching::concurrentPostsAreAllStored_data()
{
    QTest::addColumn<int>("windowUs");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("postsEach");
    QTest::addColumn<int>("employees");
    // Several connections of one employee land in one row, which the batch adds up.
    QTest::newRow("group commit, one employee on every connection") << 20000 << 8 << 25 << 1;
    QTest::newRow("group commit, an employee per connection") << 20000 << 8 << 25 << 8;
    QTest::newRow("group commit, a short window") << 500 << 6 << 30 << 3;
    // Nothing gathers on purpose: each batch is whatever waited while the last was written.
    QTest::newRow("no window") << 0 << 6 << 20 << 3;
}

void TestServerBatching::concurrentPostsAreAllStored()
{
    QFETCH(int, windowUs);
    QFETCH(int, connections);
    QFETCH(int, postsEach);
    QFETCH(int, employees);
    ServerHarness h([&](ServiceOptions &o) {
        o.batchWindow = std::chrono::microseconds(windowUs);
        o.threads = 16;
    });
    std::vector<ServerHarness::Account> accounts;
    for (int i = 0; i < employees; ++i)
        accounts.push_back(h.addEmployee({}, "laptop-" + std::to_string(i)));

    std::vector<std::unique_ptr<RawTls>> links;
    for (int c = 0; c < connections; ++c) {
        links.push_back(h.raw());
        QVERIFY(links.back()->connected());
    }
    // Every connection sends one post at a time and waits for its answer, as the desktop client does.
    std::vector<int> answered(size_t(connections), 0);
    std::vector<int> screenOn(size_t(connections), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            const auto &a = accounts[size_t(c % employees)];
            for (int i = 0; i < postsEach; ++i) {
                // A screen event now and then, batched beside the statuses.
                const bool screen = i % 5 == 0;
                if (!links[size_t(c)]->send(screen ? formPost("/api/app/screen-on", a, "1")
                                                   : formPost("/api/app/get-active-status", a, i % 3 ? "1" : "2")))
                    return;
                if (links[size_t(c)]->answer(20000).status != 200)
                    return;
                ++(screen ? screenOn : answered)[size_t(c)];
            }
        });
    }
    for (auto &t : threads)
        t.join();

    std::map<std::int64_t, std::int64_t> expected;
    std::map<std::int64_t, std::int64_t> expectedScreens;
    for (int c = 0; c < connections; ++c) {
        QCOMPARE(answered[size_t(c)] + screenOn[size_t(c)], postsEach);
        expected[accounts[size_t(c % employees)].id] += answered[size_t(c)];
        expectedScreens[accounts[size_t(c % employees)].id] += screenOn[size_t(c)];
    }
    for (const auto &a : accounts) {
        const auto rows = h.store().statusDays(a.id);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].activeReports + rows[0].idleReports, expected[a.id]);
        QCOMPARE(std::int64_t(h.store().screenEvents(a.id).size()), expectedScreens[a.id]);
    }
    QCOMPARE(expectedScreens[accounts[0].id] > 0, true);

    const auto counters = h.service().batcher().counters();
    QCOMPARE(counters.posts, std::uint64_t(connections * postsEach));
    QCOMPARE(counters.failedBatches, std::uint64_t(0));
    // Posts waiting together went out together.
    if (windowUs >= 20000)
        QVERIFY2(counters.batches < counters.posts / 2,
                 qPrintable(QStringLiteral("%1 batches for %2 posts").arg(counters.batches).arg(counters.posts)));
}

void TestServerBatching::unstorablePostsAnswer503_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("posts");
    // Without a window the batch goes at once: one post, one batch.
    QTest::addColumn<bool>("noWindow");
    QTest::newRow("status") << QByteArray("/api/app/get-active-status") << "status_days" << QByteArray("1") << 1
                            << false;
    QTest::newRow("screen on") << QByteArray("/api/app/screen-on") << "screen_events" << QByteArray("1") << 1 << false;
    QTest::newRow("screen off") << QByteArray("/api/app/screen-off") << "screen_events" << QByteArray("0") << 1
                                << false;
    // Every post waiting for the failed batch hears of it.
    QTest::newRow("status, five waiting")
        << QByteArray("/api/app/get-active-status") << "status_days" << QByteArray("2") << 5 << false;
    QTest::newRow("screen off, three waiting")
        << QByteArray("/api/app/screen-off") << "screen_events" << QByteArray("0") << 3 << false;
    QTest::newRow("status, no window") << QByteArray("/api/app/get-active-status") << "status_days" << QByteArray("1")
                                       << 1 << true;
    QTest::newRow("screen on, no window")
        << QByteArray("/api/app/screen-on") << "screen_events" << QByteArray("1") << 1 << true;
}

void TestServerBatching::unstorablePostsAnswer503()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, table);
    QFETCH(QByteArray, status);
    QFETCH(int, posts);
    QFETCH(bool, noWindow);
    ServerHarness h([&](ServiceOptions &o) {
        if (noWindow)
            o.batchWindow = std::chrono::microseconds(0);
        else
            fullBatchOnly(o, posts);
    });
    const auto a = h.addEmployee();
    const auto name = table.toStdString();
    std::vector<std::unique_ptr<RawTls>> links;
    for (int i = 0; i < posts; ++i) {
        links.push_back(h.raw());
        QVERIFY(links.back()->connected());
    }
    // The table out of reach, as when the database refuses the write.
    h.store().transact(
        [&](sql::Connection &db) { db.exec(("ALTER TABLE " + name + " RENAME TO moved_away").c_str()); });
    for (auto &link : links)
        QVERIFY(link->send(formPost(path.constData(), a, status)));
    for (auto &link : links) {
        const auto refused = link->answer(20000);
        QCOMPARE(refused.status, 503);
        QVERIFY2(refused.head.contains("Content-Type: application/json"), refused.head.constData());
        QCOMPARE(refused.json().value("msg", std::string()),
                 std::string("The service is busy. Please try again shortly."));
    }
    QCOMPARE(h.service().batcher().counters().failedBatches, std::uint64_t(1));

    h.store().transact([&](sql::Connection &db) { db.exec(("ALTER TABLE moved_away RENAME TO " + name).c_str()); });
    QVERIFY(h.store().statusDays(std::nullopt).empty());
    QVERIFY(h.store().screenEvents(std::nullopt).empty());
    // The refusal closed those connections; new ones fill the next batch, which is stored.
    links.clear();
    for (int i = 0; i < posts; ++i) {
        links.push_back(h.raw());
        QVERIFY(links.back()->send(formPost(path.constData(), a, status)));
    }
    for (auto &link : links)
        QCOMPARE(link->answer(20000).status, 200);
    QCOMPARE(h.store().statusDays(std::nullopt).size() + h.store().screenEvents(std::nullopt).size(),
             size_t(table == "status_days" ? 1 : posts));
}

void TestServerBatching::waitingPostsHoldNoWorker_data()
{
    QTest::addColumn<int>("posts");
    QTest::addColumn<int>("leaving");
    // Many more posts than workers wait in one batch.
    QTest::newRow("every client waits") << 12 << 0;
    QTest::newRow("some clients leave while waiting") << 12 << 4;
}

void TestServerBatching::waitingPostsHoldNoWorker()
{
    QFETCH(int, posts);
    QFETCH(int, leaving);
    ServerHarness h([&](ServiceOptions &o) {
        o.threads = 2;
        fullBatchOnly(o, posts);
    });
    const auto a = h.addEmployee();
    std::vector<std::unique_ptr<RawTls>> links;
    for (int i = 0; i < posts; ++i) {
        links.push_back(h.raw());
        QVERIFY(links.back()->connected());
    }
    for (int i = 0; i + 1 < posts; ++i)
        QVERIFY(links[size_t(i)]->send(formPost("/api/app/get-active-status", a, "1")));

    // The batch is one post short, so none of them can be answered yet; both workers are free.
    auto other = h.raw();
    QVERIFY(other->send(frequencyPost(a)));
    const auto frequency = other->answer(20000);
    QCOMPARE(frequency.status, 200);
    QVERIFY(frequency.json().contains("frequency"));
    for (int i = 0; i + 1 < posts; ++i)
        QVERIFY2(!links[size_t(i)]->readable(0), "a post was answered before its batch was written");
    QVERIFY(storedReports(h.store(), a.id) == 0);

    // Clients that give up while their answer waits: their posts are still written.
    for (int i = 0; i < leaving; ++i)
        links[size_t(i)].reset();
    QVERIFY(links.back()->send(formPost("/api/app/get-active-status", a, "2")));
    for (int i = leaving; i < posts; ++i) {
        const auto r = links[size_t(i)]->answer(20000);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value("msg", std::string()), std::string("Status recorded."));
    }
    // Answered means stored.
    QCOMPARE(storedReports(h.store(), a.id), std::int64_t(posts));
    const auto counters = h.service().batcher().counters();
    QCOMPARE(counters.batches, std::uint64_t(1));
    QCOMPARE(counters.posts, std::uint64_t(posts));

    // The connections stay usable, and the service healthy.
    QVERIFY(links.back()->send(frequencyPost(a)));
    QCOMPARE(links.back()->answer(20000).status, 200);
    const auto later = h.post("/api/app/get-frequency", {{"user_id", QString::number(a.id)}}, a.token);
    QCOMPARE(later.status, 200);
}

void TestServerBatching::answersKeepRequestOrder_data()
{
    // "s": a status post, "f": the frequency, "o": a screen-on event, sent at once on one connection.
    QTest::addColumn<QByteArray>("requests");
    // A long window: a waiting answer would be overtaken by any answer sent out of turn. None:
    // the answers of the batch's thread and of the workers race.
    QTest::addColumn<int>("windowUs");
    for (const int windowUs : {300000, 0}) {
        const char *window = windowUs ? "long window" : "no window";
        QTest::addRow("waiting post first, %s", window) << QByteArray("sf") << windowUs;
        QTest::addRow("waiting post last, %s", window) << QByteArray("fs") << windowUs;
        QTest::addRow("posts and events between others, %s", window) << QByteArray("sofsso") << windowUs;
    }
}

void TestServerBatching::answersKeepRequestOrder()
{
    QFETCH(QByteArray, requests);
    QFETCH(int, windowUs);
    ServerHarness h([&](ServiceOptions &o) { o.batchWindow = std::chrono::microseconds(windowUs); });
    const auto a = h.addEmployee();
    QByteArray pipelined;
    for (const char r : requests)
        pipelined += r == 'f' ? frequencyPost(a)
                              : formPost(r == 's' ? "/api/app/get-active-status" : "/api/app/screen-on", a, "1");
    auto link = h.raw();
    QVERIFY(link->send(pipelined));
    int statuses = 0;
    for (const char r : requests) {
        const auto answer = link->answer(20000);
        QCOMPARE(answer.status, 200);
        const auto body = answer.json();
        if (r == 'f') {
            QVERIFY2(body.contains("frequency"), answer.body.constData());
        } else {
            QCOMPARE(body.value("msg", std::string()),
                     std::string(r == 's' ? "Status recorded." : "Screen on recorded."));
            statuses += r == 's';
            // Stored before it was answered.
            QVERIFY(storedReports(h.store(), a.id) >= statuses);
        }
    }
    QVERIFY(!link->readable(200));
    QCOMPARE(storedReports(h.store(), a.id), std::int64_t(statuses));
}

void TestServerBatching::stoppingWithAnswersWaiting()
{
    auto h = std::make_unique<ServerHarness>([](ServiceOptions &o) { fullBatchOnly(o, 100); });
    const auto a = h->addEmployee();
    std::vector<std::unique_ptr<RawTls>> links;
    for (int i = 0; i < 3; ++i) {
        links.push_back(h->raw());
        QVERIFY(links.back()->send(formPost("/api/app/get-active-status", a, "1")));
    }
    // The service answers other requests while the three wait for a batch that never fills.
    auto other = h->raw();
    QVERIFY(other->send(frequencyPost(a)));
    QCOMPARE(other->answer(20000).status, 200);
    // Stopping neither hangs nor answers a post whose batch was not written when it stopped.
    h.reset();
    for (auto &link : links) {
        QByteArray rest;
        QVERIFY(link->closedWithin(20000, &rest));
        QVERIFY2(!rest.startsWith("HTTP/1.1 200"), rest.constData());
    }
}

void TestServerBatching::postsOfUnknownOrEndedSessionsAnswer401()
{
    ServerHarness h([](ServiceOptions &o) { fullBatchOnly(o, 6); });
    const auto a = h.addEmployee({}, "laptop-a");
    const auto b = h.addEmployee({}, "laptop-b");
    auto c = h.addEmployee({}, "laptop-c");
    // Signing in again ends the session handed out before.
    const auto ended = c.token;
    c.token = h.signIn(c.uniqueId, "laptop-c");
    QVERIFY(!c.token.isEmpty() && c.token != ended);
    auto endedSession = c;
    endedSession.token = ended;
    auto unknown = a;
    unknown.token = QString(64, QLatin1Char('0'));
    auto otherUser = b;
    otherUser.id = a.id;

    // One batch: two good posts, then posts of an ended, an unknown and another employee's
    // session, and one more good post of the same session as the first.
    const std::vector<std::pair<QByteArray, int>> posts = {
        {formPost("/api/app/get-active-status", a, "1"), 200},
        {formPost("/api/app/screen-on", b, "1"), 200},
        {formPost("/api/app/get-active-status", endedSession, "1"), 401},
        {formPost("/api/app/screen-off", unknown, "0"), 401},
        {formPost("/api/app/get-active-status", otherUser, "2"), 422},
        {formPost("/api/app/get-active-status", a, "2"), 200},
    };
    std::vector<std::unique_ptr<RawTls>> links;
    for (const auto &post : posts) {
        links.push_back(h.raw());
        QVERIFY(links.back()->send(post.first));
    }
    for (size_t i = 0; i < posts.size(); ++i) {
        const auto r = links[i]->answer(20000);
        QCOMPARE(r.status, posts[i].second);
        QVERIFY2(r.head.contains("Content-Type: application/json"), r.head.constData());
        if (r.status == 401)
            QCOMPARE(r.json(), nlohmann::json({{"message", "Unauthenticated."}}));
        if (r.status == 422)
            QCOMPARE(r.json(), nlohmann::json({{"msg", "The user_id field does not match the signed-in user."}}));
    }
    const auto counters = h.service().batcher().counters();
    QCOMPARE(counters.batches, std::uint64_t(1));
    QCOMPARE(counters.failedBatches, std::uint64_t(0));
    QCOMPARE(storedReports(h.store(), a.id), std::int64_t(2));
    QCOMPARE(h.store().screenEvents(b.id).size(), size_t(1));
    QCOMPARE(storedReports(h.store(), b.id), std::int64_t(0));
    QCOMPARE(storedReports(h.store(), c.id), std::int64_t(0));
    QVERIFY(h.store().screenEvents(a.id).empty());
    QVERIFY(h.store().screenEvents(c.id).empty());
}

void TestServerBatching::sessionEndedWhilePostsWaitStoresNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("signed in again") << "sign-in";
    QTest::newRow("computer released") << "release";
}

void TestServerBatching::sessionEndedWhilePostsWaitStoresNothing()
{
    QFETCH(QString, how);
    const int waiting = 3;
    ServerHarness h([&](ServiceOptions &o) { fullBatchOnly(o, waiting + 1); });
    const auto a = h.addEmployee({}, "laptop-a");
    const auto b = h.addEmployee({}, "laptop-b");
    std::vector<std::unique_ptr<RawTls>> links;
    for (int i = 0; i < waiting; ++i) {
        links.push_back(h.raw());
        QVERIFY(links.back()->send(formPost(i % 2 ? "/api/app/screen-on" : "/api/app/get-active-status", a, "1")));
    }
    // The posts wait for their batch; meanwhile the session ends, and that is committed.
    if (how == "sign-in")
        QVERIFY(!h.signIn(a.uniqueId, "laptop-a").isEmpty());
    else
        QVERIFY(h.store().releaseDevice(a.id));
    for (auto &link : links)
        QVERIFY2(!link->readable(0), "a post was answered before its batch was written");
    // Another employee's post fills the batch.
    auto last = h.raw();
    QVERIFY(last->send(formPost("/api/app/get-active-status", b, "1")));
    for (auto &link : links) {
        const auto r = link->answer(20000);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json(), nlohmann::json({{"message", "Unauthenticated."}}));
    }
    QCOMPARE(last->answer(20000).status, 200);
    QCOMPARE(storedReports(h.store(), a.id), std::int64_t(0));
    QVERIFY(h.store().screenEvents(a.id).empty());
    QCOMPARE(storedReports(h.store(), b.id), std::int64_t(1));
}

void TestServerBatching::refusedPostsAnswerTheirFirstFault_data()
{
    // The token ("good", "unknown", "malformed" or "none"), the body (%1: the employee's id,
    // %2: another employee's), and the answer: its status and message.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QByteArray status = "/api/app/get-active-status";
    const QByteArray screen = "/api/app/screen-off";
    const QString unauthenticated = "Unauthenticated.";
    const QString otherUser = "The user_id field does not match the signed-in user.";
    QTest::newRow("no token") << status << "none"
                              << "user_id=%1&status=1" << 401 << unauthenticated;
    QTest::newRow("malformed token") << status << "malformed"
                                     << "user_id=%1&status=1" << 401 << unauthenticated;
    QTest::newRow("unknown session, missing user_id") << status << "unknown"
                                                      << "status=1" << 401 << unauthenticated;
    QTest::newRow("unknown session, bad status") << screen << "unknown"
                                                 << "user_id=%1&status=1" << 401 << unauthenticated;
    QTest::newRow("unknown session, unreadable body") << status << "unknown"
                                                      << "user_id=%1&user_id=%1" << 401 << unauthenticated;
    QTest::newRow("missing user_id") << status << "good"
                                     << "status=1" << 422 << "The user_id field is required.";
    QTest::newRow("another user_id and a bad status") << status << "good"
                                                      << "user_id=%2&status=9" << 422 << otherUser;
    QTest::newRow("another user_id") << screen << "good"
                                     << "user_id=%2&status=0" << 422 << otherUser;
    QTest::newRow("bad status") << status << "good"
                                << "user_id=%1&status=9" << 422 << "The status field must be between 1 and 2.";
    QTest::newRow("bad screen status") << screen << "good"
                                       << "user_id=%1&status=1" << 422 << "The status field must be 0.";
    QTest::newRow("stored") << screen << "good"
                            << "user_id=%1&status=0" << 200 << "Screen off recorded.";
}

void TestServerBatching::refusedPostsAnswerTheirFirstFault()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, token);
    QFETCH(QString, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Without a window and with the default one: the batch's session look-up answers alike.
    for (const int windowUs : {0, 2000}) {
        ServerHarness h([&](ServiceOptions &o) { o.batchWindow = std::chrono::microseconds(windowUs); });
        const auto a = h.addEmployee({}, "laptop-a");
        const auto other = h.addEmployee({}, "laptop-b");
        QByteArray authorization;
        if (token == "good")
            authorization = "Bearer " + a.token.toUtf8();
        else if (token == "unknown")
            authorization = "Bearer " + QByteArray(64, 'f');
        else if (token == "malformed")
            authorization = "Bearer " + a.token.toUtf8().left(20);
        const auto text = QString(body)
                              .replace(QLatin1String("%1"), QString::number(a.id))
                              .replace(QLatin1String("%2"), QString::number(other.id))
                              .toUtf8();
        auto link = h.raw();
        QVERIFY(link->send(rawPost(path.constData(), authorization, text)));
        const auto answer = link->answer(20000);
        QCOMPARE(answer.status, status);
        QVERIFY2(answer.head.contains("Content-Type: application/json"), answer.head.constData());
        QCOMPARE(answer.json(), nlohmann::json({{status == 401 ? "message" : "msg", message.toStdString()}}));
        QCOMPARE(std::int64_t(h.store().screenEvents(std::nullopt).size()) + storedReports(h.store(), a.id),
                 std::int64_t(status == 200 ? 1 : 0));
    }
}

QTEST_GUILESS_MAIN(TestServerBatching)
#include "tst_server_batching.moc"
