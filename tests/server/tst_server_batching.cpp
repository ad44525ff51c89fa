// Group commit of status posts and screen events through the service: posts from many kept
// connections at once are each answered only once stored, all counted; a post whose batch
// cannot be stored is answered with the service's 503 and kept nowhere. (The batches on both
// engines: tst_server_storage_batching.)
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

} // namespace

class TestServerBatching : public QObject {
    Q_OBJECT

private slots:
    void concurrentPostsAreAllStored_data();
    void concurrentPostsAreAllStored();
    void unstorablePostsAnswer503_data();
    void unstorablePostsAnswer503();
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
    QTest::newRow("one transaction per post") << 0 << 6 << 20 << 3;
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

    const auto *batcher = h.service().batcher();
    QCOMPARE(batcher != nullptr, windowUs > 0);
    if (batcher) {
        const auto counters = batcher->counters();
        QCOMPARE(counters.posts, std::uint64_t(connections * postsEach));
        QCOMPARE(counters.failedBatches, std::uint64_t(0));
        // Posts waiting together went out together.
        if (windowUs >= 20000)
            QVERIFY2(counters.batches < counters.posts / 2,
                     qPrintable(QStringLiteral("%1 batches for %2 posts").arg(counters.batches).arg(counters.posts)));
    }
}

void TestServerBatching::unstorablePostsAnswer503_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("status") << "/api/app/get-active-status"
                            << "status_days" << QByteArray("1");
    QTest::newRow("screen on") << "/api/app/screen-on"
                               << "screen_events" << QByteArray("1");
    QTest::newRow("screen off") << "/api/app/screen-off"
                                << "screen_events" << QByteArray("0");
}

void TestServerBatching::unstorablePostsAnswer503()
{
    QFETCH(QString, path);
    QFETCH(QString, table);
    QFETCH(QByteArray, status);
    ServerHarness h;
    const auto a = h.addEmployee();
    const auto name = table.toStdString();
    // The table out of reach, as when the database refuses the write.
    h.store().transact(
        [&](sql::Connection &db) { db.exec(("ALTER TABLE " + name + " RENAME TO moved_away").c_str()); });
    const auto refused = h.post(path, {{"user_id", QString::number(a.id)}, {"status", QString::fromLatin1(status)}},
                                a.token);
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.contentType, QByteArray("application/json"));
    QCOMPARE(refused.msg(), std::string("The service is busy. Please try again shortly."));

    h.store().transact([&](sql::Connection &db) { db.exec(("ALTER TABLE moved_away RENAME TO " + name).c_str()); });
    QVERIFY(h.store().statusDays(std::nullopt).empty());
    QVERIFY(h.store().screenEvents(std::nullopt).empty());
    const auto stored = h.post(path, {{"user_id", QString::number(a.id)}, {"status", QString::fromLatin1(status)}},
                               a.token);
    QCOMPARE(stored.status, 200);
    QCOMPARE(h.store().statusDays(std::nullopt).size() + h.store().screenEvents(std::nullopt).size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestServerBatching)
#include "tst_server_batching.moc"
