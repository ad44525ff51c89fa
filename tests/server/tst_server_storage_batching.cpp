// Group commit on both engines: the stored rows do not depend on the order of the posts or on
// how they were cut into batches; a batch that cannot be stored keeps none of its posts; two
// service processes batching posts of the same employees on one database count every post; a
// service process killed in the middle of a load has stored every post it answered. The batch
// looks its posts' sessions up itself: only posts of live sessions naming their own employee
// are stored, and a session cannot end between that look-up and the batch's commit.
#include "crypto.h"
#include "engine_rows.h"
#include "pg_cluster.h"
#include "server_harness.h"
#include "write_batch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <future>
#include <latch>
#include <map>
#include <tuple>
#include <random>
#include <span>
#include <thread>

using namespace presentia::server;
using presentia::server::testing::PgCluster;

namespace {

TimePoint at(const char *localDateTime)
{
    // Company-local (UTC+5) date and time to the instant.
    const auto t = QDateTime::fromString(QString::fromLatin1(localDateTime), Qt::ISODateWithMs);
    const auto utc = QDateTime(t.date(), t.time(), QTimeZone::utc()).addSecs(-5 * 3600);
    return fromMillis(utc.toMSecsSinceEpoch());
}

struct Expected {
    std::int64_t active = 0;
    std::int64_t idle = 0;
    int lastStatus = 0;
    TimePoint lastAt;
};

std::vector<std::int64_t> addEmployees(Store &store, int n)
{
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
        Employee e;
        e.email = "e" + std::to_string(i) + "@example.com";
        ids.push_back(store.addEmployee(e, "hash-" + std::to_string(i), systemNow()));
    }
    return ids;
}

TrackingPost status(std::int64_t user, bool active, TimePoint when)
{
    return {.kind = TrackingPost::Kind::Status, .flag = active, .user = user, .at = when};
}

// Signs each employee in on a computer of its own; their sessions' token hashes.
std::vector<std::string> signInAll(Store &store, const std::vector<std::int64_t> &users)
{
    std::vector<std::string> sessions;
    for (size_t i = 0; i < users.size(); ++i) {
        sessions.push_back(sha256Hex("session-" + std::to_string(i)));
        if (store.signIn("hash-" + std::to_string(i), "laptop-" + std::to_string(i), sessions.back(), systemNow())
                .result
            != Store::SignIn::Ok)
            return {};
    }
    return sessions;
}

// Hands a post to the batch and waits for what became of it, as a client waits for its answer.
using Verdict = WriteBatcher::Verdict;
template<class Add>
Verdict settle(Add &&add)
{
    std::promise<Verdict> verdict;
    auto answered = verdict.get_future();
    add([&verdict](Verdict v) { verdict.set_value(v); });
    return answered.get();
}

std::int64_t storedReports(Store &store, std::int64_t user)
{
    std::int64_t n = 0;
    for (const auto &row : store.statusDays(user))
        n += row.activeReports + row.idleReports;
    return n;
}

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

QByteArray statusPost(std::int64_t user, const std::string &token)
{
    const QByteArray body = "user_id=" + QByteArray::number(qlonglong(user)) + "&status=1";
    return "POST /api/app/get-active-status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
           + QByteArray::fromStdString(token)
           + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

QByteArray signInPost(const std::string &uniqueId, const char *laptop)
{
    const QByteArray body = "userKey=" + QByteArray::fromStdString(uniqueId) + "&laptopID=" + laptop;
    return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A service process of its own on a free port; killed (SIGKILL) when it goes.
class ServiceProcess {
public:
    ServiceProcess(const QString &dataDir, const std::string &database, const QStringList &extra)
        : port_(freePort()), ca_(dataDir + "/tls/ca.pem")
    {
        process_.start(QStringLiteral(PRESENTIA_SERVER_BIN),
                       QStringList{"serve", "--data", dataDir, "--port", QString::number(port_), "--database",
                                   QString::fromStdString(database)}
                           + extra);
    }
    ~ServiceProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid_t(process_.processId()), SIGCONT);
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool ready()
    {
        testing::HttpsClient probe(ca_);
        return process_.waitForStarted() && QTest::qWaitFor([&] { return health(probe) == 200; }, 15000);
    }
    int health(testing::HttpsClient &client) const
    {
        return client.get(QUrl(QStringLiteral("https://127.0.0.1:%1/api/health").arg(port_))).status;
    }
    std::unique_ptr<testing::RawTls> connect() const { return std::make_unique<testing::RawTls>(port_, ca_); }
    // One request on a connection of its own; its status.
    int ask(const QByteArray &request) const
    {
        auto c = connect();
        return c->connected() && c->send(request) ? c->answer(20000).status : 0;
    }
    void signal(int sig) { ::kill(pid_t(process_.processId()), sig); }
    const QString &ca() const { return ca_; }

private:
    int port_;
    QString ca_;
    QProcess process_;
};

// The processes of the shared PostgreSQL cluster: its postmaster and every backend.
std::vector<pid_t> clusterProcesses(const std::string &clusterDir)
{
    std::vector<pid_t> out;
    QFile pidFile(QString::fromStdString(clusterDir + "/data/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return out;
    const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toLongLong());
    out.push_back(postmaster);
    for (const auto &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const auto fields = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces, so count from its end.
        const auto after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after[1].toLongLong() == postmaster)
            out.push_back(pid_t(entry.toLongLong()));
    }
    return out;
}

} // namespace

class TestServerStorageBatching : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

#define FRESH_TARGET(target) PRESENTIA_FRESH_DATABASE(target, dir_.path())

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void rowsDoNotDependOnOrderOrBatches_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("batches");
        for (const char *engine : {"sqlite", "postgresql"}) {
            QTest::addRow("%s, in order, one batch", engine) << QString::fromLatin1(engine) << 0 << 1;
            QTest::addRow("%s, shuffled, one batch", engine) << QString::fromLatin1(engine) << 1 << 1;
            QTest::addRow("%s, shuffled, three batches", engine) << QString::fromLatin1(engine) << 2 << 3;
            QTest::addRow("%s, shuffled, a batch per post", engine) << QString::fromLatin1(engine) << 3 << 1000;
        }
    }

    void rowsDoNotDependOnOrderOrBatches()
    {
        QFETCH(int, seed);
        QFETCH(int, batches);
        FRESH_TARGET(target);
        Store store(target, 2);
        const auto users = addEmployees(store, 3);
        // Two company days (00:20 local is still the day before in UTC), a tie on the last time
        // settled by the higher status, and a last report that arrives first.
        std::vector<TrackingPost> posts = {
            status(users[0], true, at("2024-05-02T00:20:00.000")),
            status(users[0], false, at("2024-05-02T09:00:00.000")),
            status(users[0], true, at("2024-05-02T17:59:59.000")),
            status(users[0], true, at("2024-05-01T23:59:00.000")),
            status(users[1], true, at("2024-05-02T12:00:00.000")),
            status(users[1], false, at("2024-05-02T12:00:00.000")),
            status(users[1], true, at("2024-05-02T11:00:00.000")),
            status(users[2], false, at("2024-05-03T08:00:00.000")),
            status(users[2], true, at("2024-05-03T07:00:00.000")),
            status(users[2], true, at("2024-05-02T07:00:00.000")),
        };
        const std::map<std::pair<std::int64_t, std::string>, Expected> expected = {
            {{users[0], "2024-05-02"}, {2, 1, 1, at("2024-05-02T17:59:59.000")}},
            {{users[0], "2024-05-01"}, {1, 0, 1, at("2024-05-01T23:59:00.000")}},
            {{users[1], "2024-05-02"}, {2, 1, 2, at("2024-05-02T12:00:00.000")}},
            {{users[2], "2024-05-03"}, {1, 1, 2, at("2024-05-03T08:00:00.000")}},
            {{users[2], "2024-05-02"}, {1, 0, 1, at("2024-05-02T07:00:00.000")}},
        };
        if (seed) {
            std::mt19937 random{unsigned(seed)};
            std::shuffle(posts.begin(), posts.end(), random);
        }
        const size_t per = std::max<size_t>(1, (posts.size() + size_t(batches) - 1) / size_t(batches));
        for (size_t from = 0; from < posts.size(); from += per) {
            const std::span<const TrackingPost> part(posts.begin() + std::ptrdiff_t(from),
                                                     posts.begin()
                                                         + std::ptrdiff_t(std::min(posts.size(), from + per)));
            const auto deltas = aggregateStatus(part);
            // Sorted by employee and day, one delta each.
            QVERIFY(std::is_sorted(deltas.begin(), deltas.end(), [](const StatusDelta &a, const StatusDelta &b) {
                return std::tie(a.user, a.day) < std::tie(b.user, b.day);
            }));
            const auto verdicts = store.commitTrackingBatch(part, systemNow());
            QVERIFY(std::all_of(verdicts.begin(), verdicts.end(),
                                [](TrackingVerdict v) { return v == TrackingVerdict::Stored; }));
        }

        const auto rows = store.statusDays(std::nullopt);
        QCOMPARE(rows.size(), expected.size());
        for (const auto &row : rows) {
            const auto it = expected.find({row.userId, row.day});
            QVERIFY2(it != expected.end(), row.day.c_str());
            QCOMPARE(row.activeReports, it->second.active);
            QCOMPARE(row.idleReports, it->second.idle);
            QCOMPARE(row.lastStatus, it->second.lastStatus);
            QCOMPARE(toMillis(row.lastAt), toMillis(it->second.lastAt));
        }

        // The same reports per company-local hour: (employee, day, hour) -> (active, idle).
        using HourKey = std::tuple<std::int64_t, std::string, std::int64_t>;
        const std::map<HourKey, std::pair<std::int64_t, std::int64_t>> expectedHours = {
            {{users[0], "2024-05-02", 0}, {1, 0}},  {{users[0], "2024-05-02", 9}, {0, 1}},
            {{users[0], "2024-05-02", 17}, {1, 0}}, {{users[0], "2024-05-01", 23}, {1, 0}},
            {{users[1], "2024-05-02", 11}, {1, 0}}, {{users[1], "2024-05-02", 12}, {1, 1}},
            {{users[2], "2024-05-03", 7}, {1, 0}},  {{users[2], "2024-05-03", 8}, {0, 1}},
            {{users[2], "2024-05-02", 7}, {1, 0}},
        };
        const auto hours = store.transact([](sql::Connection &db) {
            std::map<HourKey, std::pair<std::int64_t, std::int64_t>> found;
            auto st = db.prepare("SELECT user_id, day, hour, active_reports, idle_reports FROM status_hours");
            while (st.step())
                found[{st.integer(0), st.text(1), st.integer(2)}] = {st.integer(3), st.integer(4)};
            return found;
        });
        QVERIFY(hours == expectedHours);
    }

    void failedBatchStoresNoneOfItsPosts_data() { testing::engineRows(); }
    void failedBatchStoresNoneOfItsPosts()
    {
        FRESH_TARGET(target);
        Store store(target, 2);
        const auto users = addEmployees(store, 2);
        const auto sessions = signInAll(store, users);
        QCOMPARE(sessions.size(), users.size());

        // A row the database refuses (no such employee) fails the whole batch, the posts of live
        // sessions and the screen event included.
        const std::vector<TrackingPost> refused = {
            {.flag = true, .user = users[0], .at = systemNow(), .tokenHash = sessions[0]},
            {.kind = TrackingPost::Kind::ScreenEvent, .flag = true, .user = users[1], .at = systemNow()},
            status(users[1] + 1000, true, systemNow()),
        };
        QVERIFY_THROWS_EXCEPTION(std::exception, store.commitTrackingBatch(refused, systemNow()));
        QVERIFY(store.statusDays(std::nullopt).empty());
        QVERIFY(store.screenEvents(std::nullopt).empty());

        // Through the write batch: the batch goes when its fourth post arrives, long before the
        // window ends, and fails while its table is out of reach; every post hears so.
        WriteBatcher batcher(store, {std::chrono::seconds(30), 4});
        store.transact([](sql::Connection &db) { db.exec("ALTER TABLE status_days RENAME TO moved_away"); });
        std::vector<std::promise<Verdict>> verdicts(4);
        for (size_t i = 0; i < verdicts.size(); ++i) {
            auto settled = [&verdicts, i](Verdict v) { verdicts[i].set_value(v); };
            const WriteBatcher::Session who{sessions[i % 2], users[i % 2]};
            if (i == 2)
                batcher.addScreenEvent(who, true, systemNow(), settled);
            else
                batcher.addStatus(who, true, systemNow(), settled);
        }
        for (auto &v : verdicts)
            QCOMPARE(int(v.get_future().get()), int(Verdict::NotStored));
        QCOMPARE(batcher.counters().failedBatches, std::uint64_t(1));
        store.transact([](sql::Connection &db) { db.exec("ALTER TABLE moved_away RENAME TO status_days"); });
        QVERIFY(store.statusDays(std::nullopt).empty());
        QVERIFY(store.screenEvents(std::nullopt).empty());

        // The next batch is stored as usual.
        std::vector<std::thread> again;
        std::atomic<int> stored = 0;
        for (int i = 0; i < 4; ++i)
            again.emplace_back([&] {
                const auto v = settle([&](auto settled) {
                    batcher.addStatus({sessions[0], users[0]}, false, systemNow(), settled);
                });
                stored += v == Verdict::Stored;
            });
        for (auto &t : again)
            t.join();
        QCOMPARE(stored.load(), 4);
        const auto rows = store.statusDays(users[0]);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].idleReports, std::int64_t(4));
        QCOMPARE(rows[0].activeReports, std::int64_t(0));
        QCOMPARE(batcher.counters().failedBatches, std::uint64_t(1));
    }

    void sessionsAreLookedUpWithTheirBatch_data() { testing::engineRows(); }
    void sessionsAreLookedUpWithTheirBatch()
    {
        FRESH_TARGET(target);
        Store store(target, 2);
        const auto users = addEmployees(store, 3);
        const auto session = [](int i) { return sha256Hex("session-" + std::to_string(i)); };
        QVERIFY(store.signIn("hash-0", "laptop-0", session(0), systemNow()).result == Store::SignIn::Ok);
        QVERIFY(store.signIn("hash-1", "laptop-1", session(1), systemNow()).result == Store::SignIn::Ok);
        QVERIFY(store.signIn("hash-2", "laptop-2", session(2), systemNow()).result == Store::SignIn::Ok);
        // A new sign-in ends the session before it.
        QVERIFY(store.signIn("hash-2", "laptop-2", session(3), systemNow()).result == Store::SignIn::Ok);

        // What each post is: a status ('s'), a screen event ('e'), or a session check ('c') that
        // writes nothing.
        struct Case {
            WriteBatcher::Session who;
            char kind;
            Verdict expected;
        };
        const std::vector<Case> cases = {
            {{session(0), users[0]}, 's', Verdict::Stored},
            {{session(1), users[1]}, 'e', Verdict::Stored},
            {{session(0), users[0]}, 's', Verdict::Stored},
            {{sha256Hex("never signed in"), users[0]}, 's', Verdict::Unauthenticated},
            {{session(2), users[2]}, 's', Verdict::Unauthenticated},
            {{session(2), users[2]}, 'e', Verdict::Unauthenticated},
            {{session(1), users[0]}, 's', Verdict::OtherUser},
            // Not a digest: it can neither match nor change the shape of the look-up.
            {{"0\",\"" + session(1) + "}", users[1]}, 's', Verdict::Unauthenticated},
            {{session(1), 0}, 'c', Verdict::Stored},
            {{session(1), users[1]}, 'c', Verdict::Stored},
            {{session(1), users[2]}, 'c', Verdict::OtherUser},
            {{session(2), 0}, 'c', Verdict::Unauthenticated},
        };
        // The batch goes when its last post arrives: one post made without a session besides.
        std::vector<std::promise<Verdict>> verdicts(cases.size()); // outlive the batch that sets them
        WriteBatcher batcher(store, {std::chrono::seconds(60), cases.size() + 1});
        for (size_t i = 0; i < cases.size(); ++i) {
            auto settled = [&verdicts, i](Verdict v) { verdicts[i].set_value(v); };
            if (cases[i].kind == 's')
                batcher.addStatus(cases[i].who, true, systemNow(), settled);
            else if (cases[i].kind == 'e')
                batcher.addScreenEvent(cases[i].who, true, systemNow(), settled);
            else
                batcher.checkSession(cases[i].who, settled);
        }
        batcher.addStatus({session(1), users[1]}, false, systemNow(), [](Verdict) {});
        for (size_t i = 0; i < cases.size(); ++i) {
            auto answered = verdicts[i].get_future();
            QVERIFY(answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
            QCOMPARE(int(answered.get()), int(cases[i].expected));
        }
        QCOMPARE(batcher.counters().batches, std::uint64_t(1));
        QCOMPARE(batcher.counters().failedBatches, std::uint64_t(0));
        auto reports = [&](std::int64_t user) {
            std::pair<std::int64_t, std::int64_t> n;
            for (const auto &row : store.statusDays(user)) {
                n.first += row.activeReports;
                n.second += row.idleReports;
            }
            return n;
        };
        QCOMPARE(reports(users[0]), std::make_pair(std::int64_t(2), std::int64_t(0)));
        QCOMPARE(reports(users[1]), std::make_pair(std::int64_t(0), std::int64_t(1)));
        QCOMPARE(reports(users[2]), std::make_pair(std::int64_t(0), std::int64_t(0)));
        QCOMPARE(store.screenEvents(users[1]).size(), size_t(1));
        QVERIFY(store.screenEvents(users[0]).empty());
        QVERIFY(store.screenEvents(users[2]).empty());
    }

    // Over HTTPS through the real service: a session unused for 30 days ends with the usual
    // 401, whether its next request is looked up before its body or by a write batch; any use,
    // batched status posts included, keeps it alive, and a use is written at most once an hour.
    void sessionsUnusedTooLongEnd_data() { testing::engineRows(); }
    void sessionsUnusedTooLongEnd()
    {
        FRESH_TARGET(target);
        const std::string database = target.engine == sql::Engine::SQLite ? "sqlite:" + target.location
                                                                          : target.location;
        testing::ServerHarness h([&](ServiceOptions &o) { o.database = database; });
        const auto start = h.now();
        const auto day = std::chrono::hours(24);
        const auto viaSchedule = h.addEmployee({}, "laptop-a"); // its uses go before the body
        const auto viaStatus = h.addEmployee({}, "laptop-b");   // its uses go through the batch
        const auto unused = h.addEmployee({}, "laptop-c");
        auto schedule = [&](const testing::ServerHarness::Account &a) { return h.get("/api/user-schedule", a.token); };
        auto status = [&](const testing::ServerHarness::Account &a) {
            return h.post("/api/app/get-active-status", {{"user_id", QString::number(a.id)}, {"status", "1"}}, a.token);
        };
        auto lastUsed = [&](std::int64_t user) {
            return h.store().transact([&](sql::Connection &db) {
                auto st = db.prepare("SELECT last_used_at FROM tokens WHERE user_id = ?");
                st.bind(1, user);
                return st.step() ? st.integer(0) : std::int64_t(-1);
            });
        };

        h.setNow(start + 29 * day);
        QCOMPARE(schedule(viaSchedule).status, 200);
        QCOMPARE(status(viaStatus).status, 200);
        QCOMPARE(lastUsed(viaSchedule.id), toMillis(start + 29 * day));
        QCOMPARE(lastUsed(viaStatus.id), toMillis(start + 29 * day));
        // Uses within the hour write nothing.
        h.setNow(start + 29 * day + std::chrono::minutes(50));
        QCOMPARE(schedule(viaSchedule).status, 200);
        QCOMPARE(status(viaStatus).status, 200);
        QCOMPARE(lastUsed(viaSchedule.id), toMillis(start + 29 * day));
        QCOMPARE(lastUsed(viaStatus.id), toMillis(start + 29 * day));

        // Thirty days and a minute after its sign-in, the session never used since has ended,
        // on both paths; the others, used a day ago, go on.
        h.setNow(start + 30 * day + std::chrono::minutes(1));
        for (const auto &r : {schedule(unused), status(unused)}) {
            QCOMPARE(r.status, 401);
            QCOMPARE(r.message(), std::string("Unauthenticated."));
        }
        QCOMPARE(status(viaSchedule).status, 200);
        QCOMPARE(schedule(viaStatus).status, 200);

        // Then all go unused for 30 days and a minute.
        h.setNow(start + 60 * day + std::chrono::minutes(51));
        for (const auto &a : {viaSchedule, viaStatus})
            for (const auto &r : {schedule(a), status(a)}) {
                QCOMPARE(r.status, 401);
                QCOMPARE(r.message(), std::string("Unauthenticated."));
            }
        QVERIFY(h.store().statusDays(viaStatus.id).size() > 0);
        // A new sign-in starts a new session as always.
        const auto again = h.signIn(viaSchedule.uniqueId, "laptop-a");
        QVERIFY(!again.isEmpty());
        QCOMPARE(h.get("/api/user-schedule", again).status, 200);
    }

    // Two processes on one PostgreSQL; one is stopped inside a batch, after its upserts and
    // before its commit, holding that batch's rows. The other answers 503 at once for the work
    // that needs those rows (a status post and a sign-in of an employee in the stalled batch),
    // serves everyone else and reports itself healthy; once the stalled transaction has been
    // idle too long the database ends it and everything works again, the stalled process
    // included, with nothing of its batch stored. With PostgreSQL itself stopped, /api/health
    // answers 503 within its deadline.
    void stalledProcessHoldsOnlyItsOwnWork()
    {
        std::string why;
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        const auto url = cluster->createDatabase();
        const sql::Target plain{sql::Engine::PostgreSQL, url};
        QTemporaryDir data;
        {
            QProcess init;
            init.start(QStringLiteral(PRESENTIA_SERVER_BIN), {"init-tls", "--data", data.path()});
            QVERIFY(init.waitForFinished(30000));
        }
        // Three employees: the stalled batch holds the first two.
        std::vector<std::int64_t> users;
        std::vector<std::string> tokens;
        {
            Store store(plain, 1);
            for (int i = 0; i < 3; ++i) {
                Employee e;
                e.email = "stall" + std::to_string(i) + "@example.com";
                users.push_back(store.addEmployee(e, sha256Hex("unique-id-" + std::to_string(i)), systemNow()));
                tokens.push_back(randomHex(kTokenBytes));
                store.transact([&](sql::Connection &db) {
                    db.prepare("INSERT INTO tokens(hash, user_id, created_at, last_used_at) VALUES(?, ?, ?, ?)")
                        .bind(1, sha256Hex(tokens.back()))
                        .bind(2, users.back())
                        .bind(3, toMillis(systemNow()))
                        .bind(4, toMillis(systemNow()))
                        .run();
                });
                const std::vector<TrackingPost> first = {status(users.back(), true, systemNow())};
                store.commitTrackingBatch(first, systemNow());
            }
        }
        // Short bounds through the URL, as an installation may set them. The one to stall waits
        // long for locks (for this test's own) and is cut off after 6 s idle inside a transaction.
        auto with = [&](const char *name, const char *options) {
            return url + "&application_name=" + name + "&options=" + QUrl::toPercentEncoding(options).toStdString();
        };
        ServiceProcess stalled(data.path(),
                               with("stalled", "-c lock_timeout=10s -c statement_timeout=15s "
                                               "-c idle_in_transaction_session_timeout=6s"),
                               {"--batch-window-us", "100000", "--console-port", "0"});
        ServiceProcess other(data.path(),
                             with("other", "-c lock_timeout=300ms -c statement_timeout=5s "
                                           "-c idle_in_transaction_session_timeout=5s"),
                             {"--console-port", "0"});
        QVERIFY(stalled.ready());
        QVERIFY(other.ready());

        sql::Connection watch(plain);
        auto backends = [&](const char *condition) {
            auto st = watch.prepare(std::string("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = "
                                                "'stalled' AND ")
                                    + condition);
            return st.step() ? st.integer(0) : -1;
        };
        {
            // This test holds the second employee's day row, so the batch stops on it having
            // written the first's; then the process is stopped and the row let go.
            sql::Connection locker(plain);
            sql::Transaction hold(locker);
            locker.prepare("SELECT 1 FROM status_days WHERE user_id = ? FOR UPDATE").bind(1, users[1]).step();
            auto first = stalled.connect();
            auto second = stalled.connect();
            QVERIFY(first->send(statusPost(users[0], tokens[0])));
            QVERIFY(second->send(statusPost(users[1], tokens[1])));
            QVERIFY(QTest::qWaitFor([&] { return backends("wait_event_type = 'Lock'") == 1; }, 10000));
            stalled.signal(SIGSTOP);
            hold.commit();
            QVERIFY(QTest::qWaitFor([&] { return backends("state = 'idle in transaction'") == 1; }, 10000));

            // The other process: what needs the held rows fails at once, the rest goes on.
            testing::HttpsClient client(other.ca());
            QCOMPARE(other.ask(statusPost(users[0], tokens[0])), 503);
            QCOMPARE(other.ask(signInPost("unique-id-0", "laptop-0")), 503);
            QCOMPARE(other.ask(statusPost(users[2], tokens[2])), 200);
            QCOMPARE(other.health(client), 200);
            QVERIFY(backends("state = 'idle in transaction'") == 1);

            // The stalled transaction ends after its idle limit: the held rows are free again.
            int stored = 0;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const int status = other.ask(statusPost(users[0], tokens[0]));
                    stored += status == 200;
                    return status == 200;
                },
                20000));
            QCOMPARE(other.ask(signInPost("unique-id-1", "laptop-1")), 200);

            // The stalled process goes on: its batch was never committed and is refused, then it
            // works as before.
            stalled.signal(SIGCONT);
            QCOMPARE(first->answer(20000).status, 503);
            QCOMPARE(second->answer(20000).status, 503);
            QCOMPARE(stalled.ask(statusPost(users[0], tokens[0])), 200);
            Store check(plain, 1);
            // The first report, the other process's stored posts and the last one here.
            QCOMPARE(storedReports(check, users[0]), std::int64_t(1 + stored + 1));
            QCOMPARE(storedReports(check, users[1]), std::int64_t(1));
        }

        // PostgreSQL itself stopped: the health check says so within its deadline.
        const auto pids = clusterProcesses(cluster->socketDir());
        QVERIFY(pids.size() > 1);
        const std::unique_ptr<void, std::function<void(void *)>> resume(&watch, [&](void *) {
            for (const auto pid : pids)
                ::kill(pid, SIGCONT);
        });
        for (const auto pid : pids)
            ::kill(pid, SIGSTOP);
        testing::HttpsClient client(other.ca());
        QCOMPARE(other.health(client), 503);
        for (const auto pid : pids)
            ::kill(pid, SIGCONT);
        QVERIFY(QTest::qWaitFor([&] { return other.health(client) == 200; }, 15000));
    }

    void sessionEndsOnlyAfterItsBatchCommits_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("signIn");
        for (const char *engine : {"sqlite", "postgresql"}) {
            // Releasing the computer changes no key of the employee row; signing in again locks
            // the row first, while the batch's foreign-key check on it is still to come.
            QTest::addRow("%s, computer released during a status post", engine) << QString::fromLatin1(engine) << false;
            QTest::addRow("%s, signed in again during a screen event", engine) << QString::fromLatin1(engine) << true;
        }
    }

    void sessionEndsOnlyAfterItsBatchCommits()
    {
        QFETCH(bool, signIn);
        FRESH_TARGET(target);
        if (target.engine == sql::Engine::SQLite)
            QSKIP("SQLite lets one writer in at a time: nothing ends a session inside a batch's transaction");
        auto waitingOn = [&](const char *statement) {
            sql::Connection probe(target);
            auto st = probe.prepare("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                                    " AND query LIKE ?");
            return st.bind(1, std::string(statement) + "%").step() && st.integer(0) > 0;
        };
        {
            // A lock cycle would then hang well past the waits below instead of being broken
            // (and retried) after a second.
            sql::Connection admin(target);
            auto st = admin.prepare("SELECT current_database()");
            QVERIFY(st.step());
            admin.exec("ALTER DATABASE \"" + st.text(0) + "\" SET deadlock_timeout = '40s'");
        }
        Store store(target, 4);
        const auto user = addEmployees(store, 1).front();
        const auto session = sha256Hex("session");
        QVERIFY(store.signIn("hash-0", "laptop-0", session, systemNow()).result == Store::SignIn::Ok);
        auto stored = [&] {
            return signIn ? std::int64_t(store.screenEvents(user).size()) : storedReports(store, user);
        };

        // The batch's writes are held up after it has looked its session up.
        const char *table = signIn ? "screen_events" : "status_days";
        sql::Connection blocker(target);
        auto hold = std::make_unique<sql::Transaction>(blocker);
        blocker.exec(std::string("LOCK TABLE ") + table + " IN SHARE ROW EXCLUSIVE MODE");
        std::promise<WriteBatcher::Verdict> verdict; // outlives the batch that sets it
        WriteBatcher batcher(store, {std::chrono::milliseconds(1), 1});
        auto settled = [&](WriteBatcher::Verdict v) { verdict.set_value(v); };
        if (signIn)
            batcher.addScreenEvent({session, user}, true, systemNow(), settled);
        else
            batcher.addStatus({session, user}, true, systemNow(), settled);
        QTRY_VERIFY_WITH_TIMEOUT(waitingOn((std::string("INSERT INTO ") + table).c_str()), 30000);

        // Meanwhile the session ends.
        std::atomic<bool> ended = false;
        std::int64_t storedWhenEnded = -1;
        std::thread ending([&] {
            if (signIn)
                store.signIn("hash-0", "laptop-0", sha256Hex("next session"), systemNow());
            else
                store.releaseDevice(user);
            storedWhenEnded = stored();
            ended = true;
        });
        // However the test ends, the held lock goes first, then the thread is waited for.
        const std::unique_ptr<void, std::function<void(void *)>> cleanup(&ending, [&](void *) {
            hold.reset();
            ending.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(ended || waitingOn("DELETE FROM tokens"), 30000);
        hold->commit();
        hold.reset();
        // The batch commits, then the session ends, without a lock cycle between them.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);

        auto answered = verdict.get_future();
        QVERIFY(answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        QCOMPARE(int(answered.get()), int(WriteBatcher::Verdict::Stored));
        // The post was stored while its session lasted: the session ended only after that commit.
        QCOMPARE(storedWhenEnded, std::int64_t(1));
        QCOMPARE(stored(), std::int64_t(1));
        QVERIFY(!store.userForToken(session));
        QCOMPARE(batcher.counters().failedBatches, std::uint64_t(0));
    }

    void twoProcessesCountEveryPost_data() { testing::engineRows(); }
    void twoProcessesCountEveryPost()
    {
        FRESH_TARGET(target);
        constexpr int kEmployees = 12;
        constexpr int kThreads = 16;
        constexpr int kPostsEach = 60;
        std::vector<std::int64_t> users;
        std::atomic<int> failed = 0;
        {
            // Two stores with their own connections and batchers: two service processes.
            Store a(target, 4);
            Store b(target, 4);
            users = addEmployees(a, kEmployees);
            const auto sessions = signInAll(a, users);
            QCOMPARE(sessions.size(), users.size());
            WriteBatcher first(a, {std::chrono::milliseconds(3), 64});
            WriteBatcher second(b, {std::chrono::milliseconds(3), 64});
            std::latch go(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    go.arrive_and_wait();
                    auto &batcher = t % 2 ? second : first;
                    for (int i = 0; i < kPostsEach; ++i) {
                        // Every thread walks the employees in its own order, so the batches of the
                        // two processes hold the same rows in different arrival orders.
                        const int k = t % 3 == 0 ? i % kEmployees : (kEmployees - 1 - (i + t) % kEmployees);
                        const WriteBatcher::Session who{sessions[size_t(k)], users[size_t(k)]};
                        const auto verdict = settle([&](auto settled) {
                            if (i % 10 == 0)
                                batcher.addScreenEvent(who, true, systemNow(), settled);
                            else
                                batcher.addStatus(who, i % 4 != 0, systemNow(), settled);
                        });
                        failed += verdict != Verdict::Stored;
                    }
                });
            }
            for (auto &t : threads)
                t.join();
            QVERIFY(first.counters().batches + second.counters().batches < std::uint64_t(kThreads * kPostsEach));
        }
        QCOMPARE(failed.load(), 0);

        std::map<std::int64_t, std::int64_t> statuses;
        std::map<std::int64_t, std::int64_t> screens;
        for (int t = 0; t < kThreads; ++t)
            for (int i = 0; i < kPostsEach; ++i) {
                const int k = t % 3 == 0 ? i % kEmployees : (kEmployees - 1 - (i + t) % kEmployees);
                ++(i % 10 == 0 ? screens : statuses)[users[size_t(k)]];
            }
        Store check(target, 1);
        std::int64_t total = 0;
        for (const auto user : users) {
            const auto rows = check.statusDays(user);
            std::int64_t counted = 0;
            for (const auto &row : rows)
                counted += row.activeReports + row.idleReports;
            QCOMPARE(counted, statuses[user]);
            QCOMPARE(std::int64_t(check.screenEvents(user).size()), screens[user]);
            total += counted;
        }
        QCOMPARE(total, std::int64_t(kThreads * kPostsEach - kThreads * (kPostsEach / 10)));
    }

    void killedProcessKeepsEveryAnsweredPost_data() { testing::engineRows(); }
    void killedProcessKeepsEveryAnsweredPost()
    {
        FRESH_TARGET(target);
        QTemporaryDir data;
        QProcess init;
        init.start(QStringLiteral(PRESENTIA_SERVER_BIN), {"init-tls", "--data", data.path()});
        QVERIFY(init.waitForFinished(30000));
        const QString ca = QString::fromUtf8(init.readAllStandardOutput()).trimmed();
        constexpr int kConnections = 8;
        std::vector<std::pair<std::int64_t, std::string>> accounts;
        {
            Store store(target, 1);
            const auto users = addEmployees(store, kConnections / 2);
            // Sessions made directly: the sign-in is not what is tested here.
            for (const auto user : users) {
                const auto token = randomHex(kTokenBytes);
                store.transact([&](sql::Connection &db) {
                    db.prepare("INSERT INTO tokens(hash, user_id, created_at, last_used_at) VALUES(?, ?, ?, ?)")
                        .bind(1, sha256Hex(token))
                        .bind(2, user)
                        .bind(3, toMillis(systemNow()))
                        .bind(4, toMillis(systemNow()))
                        .run();
                });
                accounts.push_back({user, token});
            }
        }
        const int port = freePort();
        QProcess service;
        service.start(QStringLiteral(PRESENTIA_SERVER_BIN),
                      {"serve", "--data", data.path(), "--port", QString::number(port), "--database",
                       QString::fromStdString(target.engine == sql::Engine::SQLite ? "sqlite:" + target.location
                                                                                   : target.location)});
        QVERIFY(service.waitForStarted());
        testing::HttpsClient probe(ca);
        const QUrl health(QStringLiteral("https://127.0.0.1:%1/api/health").arg(port));
        QVERIFY(QTest::qWaitFor([&] { return probe.get(health).status == 200; }, 15000));

        // Connections post one after another until the service is gone; two per employee.
        std::vector<std::unique_ptr<testing::RawTls>> links;
        for (int c = 0; c < kConnections; ++c) {
            links.push_back(std::make_unique<testing::RawTls>(port, ca));
            QVERIFY(links.back()->connected());
        }
        std::vector<std::int64_t> answered(kConnections, 0);
        std::atomic<std::int64_t> total = 0;
        std::vector<std::thread> threads;
        for (int c = 0; c < kConnections; ++c)
            threads.emplace_back([&, c] {
                const auto &[user, token] = accounts[size_t(c) / 2];
                const auto request = statusPost(user, token);
                while (links[size_t(c)]->send(request)) {
                    const auto reply = links[size_t(c)]->answer(10000);
                    if (reply.status != 200)
                        break;
                    ++answered[size_t(c)];
                    ++total;
                }
            });
        QVERIFY(QTest::qWaitFor([&] { return total.load() >= 200; }, 60000));
        service.kill(); // SIGKILL, with posts in flight
        QVERIFY(service.waitForFinished());
        for (auto &t : threads)
            t.join();

        Store check(target, 1);
        for (size_t k = 0; k < accounts.size(); ++k) {
            std::int64_t stored = 0;
            for (const auto &row : check.statusDays(accounts[k].first))
                stored += row.activeReports + row.idleReports;
            const auto sent = answered[2 * k] + answered[2 * k + 1];
            // Posts cut off before their answer may be stored too; an answered one is never missing.
            QVERIFY2(stored >= sent, qPrintable(QStringLiteral("%1 stored, %2 answered").arg(stored).arg(sent)));
            QVERIFY(stored <= sent + 2);
        }
    }
};

QTEST_GUILESS_MAIN(TestServerStorageBatching)
#include "tst_server_storage_batching.moc"
