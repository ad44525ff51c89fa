// The store on both engines: the same rules hold when two stores (two service processes' worth
// of connections) write for the same employee at once, schema versions, and moving a database.
#include "engine_rows.h"
#include "pg_cluster.h"
#include "server_harness.h"
#include "schema.h"
#include "store.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <latch>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace presentia::server;
using presentia::server::testing::PgCluster;

namespace {

Employee withEmail(std::string email)
{
    Employee e;
    e.email = std::move(email);
    return e;
}

// "2024-05-02T04:10:00Z"
TimePoint at(const char *utc)
{
    std::tm tm{};
    sscanf(utc, "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return fromMillis(std::int64_t(timegm(&tm)) * 1000);
}

// Every row of a table as text, in a stable order, hashed: the same rows give the same sum on
// either engine.
QByteArray tableSum(Store &store, const std::string &table, std::int64_t *rows)
{
    return store.transact([&](sql::Connection &db) {
        auto head = db.prepare("SELECT * FROM " + table + " LIMIT 1");
        head.step();
        const int n = head.columns();
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back(head.columnName(i));
        std::string order;
        for (int i = 1; i <= n; ++i)
            order += (i > 1 ? ", " : "") + std::to_string(i);
        std::string cols;
        for (const auto &c : names)
            cols += (cols.empty() ? "" : ", ") + c;
        auto st = db.prepare("SELECT " + cols + " FROM " + table + " ORDER BY " + order);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        *rows = 0;
        while (st.step()) {
            ++*rows;
            for (int i = 0; i < n; ++i) {
                std::string cell = st.isNull(i) ? "<null>" : st.isReal(i) ? std::to_string(st.real(i)) : st.text(i);
                hash.addData(QByteArray::fromStdString(cell + "\x1f"));
            }
            hash.addData("\x1e");
        }
        return hash.result().toHex();
    });
}

// The unique ID that employee-add printed, as the store keeps it.
std::string sha256Of(const QString &employeeAddOutput)
{
    const auto id = employeeAddOutput.section("unique_id=", 1).section('\n', 0, 0).trimmed();
    return QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().toStdString();
}

} // namespace

class StorageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Runs `work(store, i)` on `n` threads at once, alternating between two stores on one database.
    // A step that fails (a constraint the store did not expect to meet, say) fails the test.
    template<class Work>
    static void race(Store &a, Store &b, int n, Work work)
    {
        std::latch go(n);
        std::vector<std::thread> threads;
        std::mutex m;
        std::string failure;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                try {
                    work(i % 2 ? b : a, i);
                } catch (const std::exception &e) {
                    std::lock_guard lock(m);
                    failure = e.what();
                }
            });
        for (auto &t : threads)
            t.join();
        QVERIFY2(failure.empty(), failure.c_str());
    }

#define OPEN_TWO(a, b)                                                                                                 \
    PRESENTIA_FRESH_DATABASE(target, dir_.path());                                                                     \
    Store a(target, 8);                                                                                                \
    Store b(target, 8)

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void oneOpenOfficeIn_data() { testing::engineRows(); }
    void oneOpenOfficeIn()
    {
        OPEN_TWO(a, b);
        Employee e;
        e.email = "race@example.com";
        const auto user = a.addEmployee(e, "hash-1", at("2024-05-02T04:00:00Z"));
        std::atomic<int> recorded = 0, already = 0;
        race(a, b, 12, [&](Store &s, int) {
            const auto r = s.officeIn(user, at("2024-05-02T04:10:00Z"), "1.0");
            if (r.row) // both answers carry the open record
                (r.result == Store::Office::Recorded ? recorded : already) += 1;
        });
        QCOMPARE(recorded.load(), 1);
        QCOMPARE(already.load(), 11);
        QCOMPARE(b.allAttendance(user).size(), size_t(1));
        // And out once: the others find no open record.
        std::atomic<int> out = 0, notIn = 0;
        race(a, b, 8, [&](Store &s, int) {
            (s.officeOut(user, at("2024-05-02T12:00:00Z")).result == Store::Office::Recorded ? out : notIn) += 1;
        });
        QCOMPARE(out.load(), 1);
        QCOMPARE(notIn.load(), 7);
    }

    void oneShortLeaveADayAndQuota_data() { testing::engineRows(); }
    void oneShortLeaveADayAndQuota()
    {
        OPEN_TWO(a, b);
        Employee e;
        e.email = "leave@example.com";
        const auto user = a.addEmployee(e, "hash-2", at("2024-05-02T04:00:00Z"));
        for (int type : {int(Late), int(EarlyOut)}) {
            std::atomic<int> recorded = 0, conflict = 0;
            race(a, b, 10, [&](Store &s, int) {
                LeaveRow l;
                l.userId = user;
                l.type = type;
                l.day = l.endDay = "2024-05-03";
                l.reason = "bus";
                l.createdAt = at("2024-05-02T05:00:00Z");
                (s.addLeave(l).result == Store::LeaveAdd::Recorded ? recorded : conflict) += 1;
            });
            QCOMPARE(recorded.load(), 1);
            QCOMPARE(conflict.load(), 9);
        }
        // Specific-time leaves may repeat, up to the daily quota counted across both stores.
        std::atomic<int> recorded = 0, over = 0;
        race(a, b, 10, [&](Store &s, int i) {
            LeaveRow l;
            l.userId = user;
            l.type = SpecificTime;
            l.day = l.endDay = "2024-05-0" + std::to_string(4 + i % 3);
            l.reason = "errand";
            l.createdAt = at("2024-05-02T06:00:00Z");
            const auto r = s.addLeave(l, LeaveQuota{at("2024-05-01T19:00:00Z"), 4});
            (r.result == Store::LeaveAdd::Recorded ? recorded : over) += 1;
        });
        QCOMPARE(recorded.load(), 2); // 4 a day, two used by the late arrival and the early out
        QCOMPARE(over.load(), 8);
        // Advance leaves: overlapping ranges from both stores, one wins.
        std::atomic<int> whole = 0;
        race(a, b, 6, [&](Store &s, int i) {
            LeaveRow l;
            l.userId = user;
            l.type = AdvanceLeave;
            l.day = "2024-06-0" + std::to_string(1 + i % 3);
            l.endDay = "2024-06-05";
            l.reason = "holiday";
            l.createdAt = at("2024-05-03T06:00:00Z");
            if (s.addLeave(l).result == Store::LeaveAdd::Recorded)
                ++whole;
        });
        QCOMPARE(whole.load(), 1);
    }

    void oneBoundComputerAndOneSession_data() { testing::engineRows(); }
    void oneBoundComputerAndOneSession()
    {
        OPEN_TWO(a, b);
        Employee e;
        e.email = "device@example.com";
        const auto user = a.addEmployee(e, "hash-3", at("2024-05-02T04:00:00Z"));
        std::mutex m;
        std::map<std::string, int> okByLaptop;
        std::atomic<int> refused = 0;
        race(a, b, 10, [&](Store &s, int i) {
            const auto laptop = "laptop-" + std::to_string(i % 2);
            const auto r = s.signIn("hash-3", laptop, "token-" + std::to_string(i), at("2024-05-02T04:01:00Z"));
            if (r.result == Store::SignIn::Ok) {
                std::lock_guard lock(m);
                ++okByLaptop[laptop];
            } else if (r.result == Store::SignIn::OtherComputer) {
                ++refused;
            }
        });
        // One computer was bound; every sign-in from it passed, every one from the other did not.
        QCOMPARE(okByLaptop.size(), size_t(1));
        QCOMPARE(okByLaptop.begin()->second, 5);
        QCOMPARE(refused.load(), 5);
        QCOMPARE(a.employee(user)->laptopId.value_or(""), okByLaptop.begin()->first);
        // One session: exactly one of the handed-out tokens still opens the door.
        int live = 0;
        for (int i = 0; i < 10; ++i)
            live += b.userForToken("token-" + std::to_string(i)).has_value() ? 1 : 0;
        QCOMPARE(live, 1);
    }

    void screenshotQuota_data() { testing::engineRows(); }
    void screenshotQuota()
    {
        OPEN_TWO(a, b);
        Employee e;
        e.email = "shots@example.com";
        const auto user = a.addEmployee(e, "hash-4", at("2024-05-02T04:00:00Z"));
        const ScreenshotQuota quota{at("2024-05-02T04:00:00Z"), 3, at("2024-05-01T19:00:00Z"), 1 << 20};
        std::atomic<int> stored = 0, over = 0;
        race(a, b, 10, [&](Store &s, int i) {
            ScreenshotRow r;
            r.userId = user;
            r.day = "2024-05-02";
            r.token = "tok" + std::to_string(i);
            r.file = "screenshots/x/" + r.token + ".png";
            r.originalName = "a.png";
            r.bytes = 100;
            r.contentType = "image/png";
            r.receivedAt = at("2024-05-02T04:30:00Z");
            (s.addScreenshotsWithin({r}, quota) ? over : stored) += 1;
        });
        QCOMPARE(stored.load(), 3);
        QCOMPARE(over.load(), 7);
        QCOMPARE(b.screenshots(user).size(), size_t(3));
    }

    void newerSchemaStops_data() { testing::engineRows(); }
    void newerSchemaStops()
    {
        PRESENTIA_FRESH_DATABASE(target, dir_.path());
        {
            Store s(target, 1);
            s.transact([](sql::Connection &db) {
                db.prepare("UPDATE schema_version SET version = 99 WHERE component = 'core'").run();
            });
        }
        try {
            Store again(target, 1);
            QFAIL("a newer schema was opened");
        } catch (const StoreError &e) {
            const std::string what = e.what();
            QVERIFY2(what.find("newer") != std::string::npos && what.find('\n') == std::string::npos, e.what());
            QVERIFY(what.find("99") != std::string::npos);
        }
    }

    // A file written before schema versions were kept per component opens, keeps its rows and
    // gains the one-per-employee constraints.
    void olderSqliteFileIsMigrated()
    {
        const auto file = dir_.filePath(QStringLiteral("legacy.sqlite")).toStdString();
        {
            sql::Connection db(std::filesystem::path{file});
            db.exec(schemaComponents().front().steps.front().sql);
            db.exec("INSERT INTO employees(id, unique_id_hash, email, schedule_from, schedule_to, frequency,"
                    " created_at) VALUES(7, 'h', 'old@example.com', 540, 1080, 10, 1)");
            db.exec("INSERT INTO attendance(user_id, office_in, created_at, version) VALUES(7, 5, 5, '1.0')");
            db.exec("PRAGMA user_version=1");
        }
        Store s(std::filesystem::path{file});
        QCOMPARE(s.employee(7)->email, std::string("old@example.com"));
        QCOMPARE(s.allAttendance(7).size(), size_t(1));
        const auto version = s.transact([](sql::Connection &db) {
            auto st = db.prepare("SELECT version FROM schema_version WHERE component = 'core'");
            return st.step() ? st.integer(0) : -1;
        });
        QCOMPARE(version, std::int64_t(schemaComponents().front().steps.back().version));
        // The constraint is there: a second open record is refused by the database itself.
        QVERIFY_THROWS_EXCEPTION(sql::Conflict, s.transact([](sql::Connection &db) {
            db.exec("INSERT INTO attendance(user_id, office_in, created_at, version) VALUES(7, 6, 6, '1.0')");
        }));
    }

    // The real command moves a populated SQLite installation to an empty PostgreSQL database:
    // every table's row count and checksum match, and new rows continue after the copied ids.
    void migrateSqliteToPostgres()
    {
        std::string why;
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        const auto file = dir_.filePath(QStringLiteral("source.sqlite")).toStdString();
        {
            Store s(std::filesystem::path{file});
            Employee e;
            e.email = "mover@example.com";
            e.name = "Ünïcode 'quoted' \"name\"";
            e.frequency = 7.25;
            const auto user = s.addEmployee(e, "hash-m", at("2024-05-02T04:00:00Z"));
            s.addEmployee(withEmail("second@example.com"), "hash-n", at("2024-05-02T04:00:00Z"));
            s.signIn("hash-m", "laptop", "tok", at("2024-05-02T04:01:00Z"));
            s.officeIn(user, at("2024-05-02T04:10:00Z"), "1.2");
            s.officeOut(user, at("2024-05-02T12:10:00Z"));
            s.officeIn(user, at("2024-05-03T04:10:00Z"), "1.2");
            LeaveRow l;
            l.userId = user;
            l.type = Late;
            l.day = l.endDay = "2024-05-04";
            l.reason = "train";
            l.createdAt = at("2024-05-03T05:00:00Z");
            s.addLeave(l);
            s.approveLeave(1);
            ScreenshotRow r{0,
                            user,
                            "2024-05-03",
                            "tk",
                            "screenshots/1/tk.png",
                            "a.png",
                            42,
                            "image/png",
                            at("2024-05-03T05:00:00Z"),
                            {}};
            s.addScreenshots({r});
            const std::vector<TrackingPost> tracked = {
                {.kind = TrackingPost::Kind::ScreenEvent, .flag = true, .user = user, .at = at("2024-05-03T05:01:00Z")},
                {.flag = true, .user = user, .at = at("2024-05-03T05:02:00Z")},
                {.flag = false, .user = user, .at = at("2024-05-03T05:03:00Z")}};
            s.commitTrackingBatch(tracked, at("2024-05-03T05:03:00Z"));
            s.publishVersion(1, "1.3.0", std::string("https://example.com/p"), true, at("2024-05-03T05:04:00Z"));
        }
        const auto url = cluster->createDatabase();
        QProcess p;
        p.start(QStringLiteral(PRESENTIA_SERVER_BIN),
                {"migrate", "--from", QString::fromStdString("sqlite:" + file), "--to", QString::fromStdString(url)});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QVERIFY(p.readAllStandardOutput().contains("copied 2 row(s) of attendance"));

        Store from(std::filesystem::path{file});
        Store to(sql::parseTarget(url), 2);
        const auto tables = from.tables();
        QVERIFY(tables.size() >= 9);
        for (const auto &t : tables) {
            std::int64_t fromRows = 0, toRows = 0;
            const auto a = tableSum(from, t, &fromRows);
            const auto b = tableSum(to, t, &toRows);
            QVERIFY2(fromRows == toRows, t.c_str());
            QVERIFY2(a == b, t.c_str());
        }
        // Ids continue after the copied ones, and the copied open record still counts.
        QCOMPARE(to.addEmployee(withEmail("third@example.com"), "hash-o", at("2024-05-04T04:00:00Z")), std::int64_t(3));
        QCOMPARE(int(to.officeIn(1, at("2024-05-03T06:00:00Z"), "1.2").result), int(Store::Office::AlreadyIn));

        // A second run refuses to write over what is there.
        QProcess again;
        again.start(
            QStringLiteral(PRESENTIA_SERVER_BIN),
            {"migrate", "--from", QString::fromStdString("sqlite:" + file), "--to", QString::fromStdString(url)});
        QVERIFY(again.waitForFinished(60000));
        QCOMPARE(again.exitCode(), 1);
        QVERIFY(again.readAllStandardError().contains("already holds rows"));
    }

    // The database dropping the service's connections mid-run answers 503 with the JSON refusal,
    // loses nothing answered before, and the service reconnects on its own.
    void databaseGoneAnswers503()
    {
        std::string why;
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        const auto url = cluster->createDatabase();
        presentia::server::testing::ServerHarness h([&](ServiceOptions &o) {
            o.database = url;
            o.threads = 2;
        });
        h.setCompanyNow("2024-05-02T09:10");
        const auto account = h.addEmployee();
        const presentia::server::testing::Fields in{{"version", "v1.0"}, {"time", ""}};
        QCOMPARE(h.post("/api/officeIn", in, account.token).status, 200);

        const auto start = url.find("@/") + 2;
        const auto name = url.substr(start, url.find('?') - start);
        sql::Connection admin(
            sql::Target{sql::Engine::PostgreSQL, "postgresql://presentia@/postgres?host=" + cluster->socketDir()});
        admin.prepare("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = ?").bind(1, name).run();

        const presentia::server::testing::Fields out{{"version", "v1.0"}};
        const auto refused = h.post("/api/officeOut", out, account.token);
        QCOMPARE(refused.status, 503);
        QVERIFY(refused.jsonBody);
        QVERIFY(!refused.msg().empty());
        int status = 503;
        for (int i = 0; i < 4 && status == 503; ++i)
            status = h.post("/api/officeOut", out, account.token).status;
        QCOMPARE(status, 200);
        const auto rows = h.store().allAttendance(account.id);
        QCOMPARE(rows.size(), size_t(1));
        QVERIFY(rows.front().officeOut.has_value());
    }

    // A disk that takes no more bytes, as SQLite meets it (the kernel refuses every write that
    // would grow a file: this process's file size limit, set to less than any write needs):
    // office-in and office-out answer 503 with the JSON refusal like the tracking posts, store
    // nothing, and work again once there is room.
    void fullDiskAnswers503()
    {
        presentia::server::testing::ServerHarness h;
        h.setCompanyNow("2024-05-02T09:10");
        const presentia::server::testing::Fields in{{"version", "v1.0"}, {"time", ""}};
        const presentia::server::testing::Fields out{{"version", "v1.0"}};
        const auto early = h.addEmployee();
        const auto late = h.addEmployee({}, "laptop-2");
        QCOMPARE(h.post("/api/officeIn", in, early.token).status, 200);

        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        const std::unique_ptr<rlimit, std::function<void(rlimit *)>> room(&before, [&](rlimit *r) {
            ::setrlimit(RLIMIT_FSIZE, r);
            std::signal(SIGXFSZ, previous);
        });
        rlimit full = before;
        full.rlim_cur = 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
        const std::vector<std::tuple<const char *, presentia::server::testing::Fields, QString>> refused = {
            {"/api/officeIn", in, late.token},
            {"/api/officeOut", out, early.token},
            {"/api/app/get-active-status", {{"user_id", QString::number(late.id)}, {"status", "1"}}, late.token},
            {"/api/app/screenshot", {{"user_id", QString::number(late.id)}}, late.token}};
        std::vector<presentia::server::testing::Reply> answers;
        for (const auto &[path, fields, token] : refused)
            answers.push_back(std::string(path) == "/api/app/screenshot" ? h.post(
                                  path, fields, token, {{"desk.png", presentia::server::testing::pngBytes(4096)}})
                                                                         : h.post(path, fields, token));
        ::setrlimit(RLIMIT_FSIZE, &before);
        for (size_t i = 0; i < answers.size(); ++i) {
            QVERIFY2(answers[i].status == 503, std::get<0>(refused[i]));
            QVERIFY(answers[i].jsonBody && !answers[i].msg().empty());
        }
        QVERIFY(h.store().allAttendance(late.id).empty());
        QVERIFY(!h.store().allAttendance(early.id).front().officeOut);
        QVERIFY(h.store().statusDays(late.id).empty());
        QVERIFY(h.store().screenshots(late.id).empty());
        QVERIFY(presentia::server::testing::filesBelow(h.dataDir() + "/screenshots").isEmpty());

        QCOMPARE(h.post("/api/officeOut", out, early.token).status, 200);
        QCOMPARE(h.post("/api/officeIn", in, late.token).status, 200);
    }

    // The administration commands work the same on either engine, given --database.
    void adminCommands_data() { testing::engineRows(); }
    void adminCommands()
    {
        PRESENTIA_FRESH_DATABASE(target, dir_.path());
        const QString database = QString::fromStdString(
            target.engine == sql::Engine::SQLite ? "sqlite:" + target.location : target.location);
        QTemporaryDir data;
        auto command = [&](QStringList args) {
            args << "--data" << data.path() << "--database" << database;
            QProcess p;
            p.start(QStringLiteral(PRESENTIA_SERVER_BIN), args);
            p.waitForFinished(30000);
            return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
        };
        const auto added = command({"employee-add", "--email", "admin@example.com", "--name", "Ada"});
        QCOMPARE(added.first, 0);
        QVERIFY(added.second.contains("id=1"));
        QCOMPARE(command({"set-frequency", "--user", "1", "--minutes", "2.5"}).first, 0);
        QCOMPARE(command({"set-frequency", "--user", "9", "--minutes", "2.5"}).first, 2);

        // The records the service would write, then the commands that act on them.
        Store s(target, 1);
        QCOMPARE(int(s.signIn(sha256Of(added.second), "laptop", "tok", at("2024-05-02T04:00:00Z")).result),
                 int(Store::SignIn::Ok));
        LeaveRow l;
        l.userId = 1;
        l.type = Late;
        l.day = l.endDay = "2024-05-03";
        l.reason = "rain";
        l.createdAt = at("2024-05-02T05:00:00Z");
        QCOMPARE(int(s.addLeave(l).result), int(Store::LeaveAdd::Recorded));
        QVERIFY(command({"list", "leaves", "--pending"}).second.contains("rain"));
        QCOMPARE(command({"leave-approve", "--leave", "1"}).first, 0);
        QVERIFY(!command({"list", "leaves", "--pending"}).second.contains("rain"));
        QCOMPARE(command({"release-device", "--user", "1"}).first, 0);
        QVERIFY(!s.userForToken("tok").has_value());
        QVERIFY(!s.employee(1)->laptopId.has_value());
        const auto listed = command({"list", "employees"}).second;
        QVERIFY(listed.contains("admin@example.com\tAda"));
        QVERIFY(listed.contains("\t2.5\t"));
    }

    // A connection string's password never shows, in an error or a description.
    void passwordStaysHidden()
    {
        const auto target = sql::parseTarget(
            "postgresql://app:s3cret-pw@127.0.0.1:1/db?sslmode=disable&gssencmode=disable&password=other");
        QCOMPARE(sql::describe(target), std::string("postgresql://app@127.0.0.1:1/db"));
        try {
            Store s(target, 1);
            QFAIL("connected to a closed port");
        } catch (const sql::Unavailable &e) {
            const std::string what = e.what();
            QVERIFY2(what.find("s3cret") == std::string::npos && what.find("other") == std::string::npos, e.what());
            QVERIFY(what.find("postgresql://app@127.0.0.1:1/db") != std::string::npos);
        }
    }
};

QTEST_GUILESS_MAIN(StorageTest)
#include "tst_server_storage.moc"
