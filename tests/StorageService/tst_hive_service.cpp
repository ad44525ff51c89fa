#include "StorageService/hive_service.h"
#include "StorageService/value_cipher.h"
#include "Support/clock.h"
#include "support/log_capture.h"
#include "support/temp_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr int kKillKeys = 200;

// Child side of the kill test: write, say so, then wait to be killed.
int killChildMain(const QString &dir)
{
    // The parent opens this folder later through TempStore, whose key also lies in store.key.
    // Under another file name here the parent would have a different key and could read none of
    // the values.
    HiveService store(dir, std::make_unique<KeyFileSource>(dir + QStringLiteral("/store.key")));
    QCoro::waitFor(store.init());
    for (int i = 0; i < kKillKeys; ++i)
        store.set("key" + std::to_string(i), Json{{"n", i}, {"text", "value " + std::to_string(i)}});
    // Printed only after the last set has returned, so a parent that sees the word may expect all
    // the keys.
    std::printf("written\n");
    // Standard output is a pipe here and therefore buffered in full. Without the flush the word
    // would stay in this process and the parent would give up after 30 seconds.
    std::fflush(stdout);
    // Never returning keeps the store's destructor from running, so no orderly close can help the
    // data to disk. The loop is needed because pause returns after a handled signal.
    for (;;)
        pause();
}

// Changes rows over a separate SQLite connection, past the store and its cipher. A failing
// QCOMPARE leaves only this helper, so the calling test is marked as failed but carries on.
void tamper(const QString &dbPath, const char *sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}
} // namespace

class TestHiveService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesRoundTripAcrossReopen_data()
    {
        QTest::addColumn<QString>("json");
        // The value is a JSON string whose content looks like JSON. It must come back as a string,
        // not as a parsed object.
        QTest::newRow("json text") << QStringLiteral("\"{\\\"token\\\":\\\"t\\\",\\\"user\\\":{\\\"id\\\":7}}\"");
        QTest::newRow("structured map") << QStringLiteral(
            "{\"latitude\":24.86,\"longitude\":67.0,\"floor\":null,\"is_mocked\":false,\"timestamp\":1714550000000}");
        QTest::newRow("null") << QStringLiteral("null");
        QTest::newRow("integer vs real kept") << QStringLiteral("{\"a\":7,\"b\":7.0}");
    }
    void valuesRoundTripAcrossReopen()
    {
        QFETCH(QString, json);
        const Json value = Json::parse(json.toStdString());
        TempStore temp;
        {
            // The inner block destroys the first store, so the later checks read the file and not
            // what that store held in memory.
            auto store = temp.open();
            store->set("k", value);
            QVERIFY(store->has("k"));
            // Compared as text because 7 and 7.0 are equal as numbers, while dump writes them
            // differently.
            QCOMPARE(store->get("k").dump(), value.dump());
        }
        auto reopened = temp.open();
        QVERIFY(reopened->has("k"));
        QCOMPARE(reopened->get("k").dump(), value.dump());
    }

    // A stored null and a missing key both give null from get, so only has can tell them apart.
    void nullValueIsPresentButNone()
    {
        TempStore temp;
        auto store = temp.open();
        QVERIFY(!store->has("officeInData"));
        store->set("officeInData", nullptr);
        QVERIFY(store->has("officeInData"));
        QVERIFY(store->get("officeInData").is_null());
        store->remove("officeInData");
        QVERIFY(!store->has("officeInData"));
    }

    void valuesAreEncryptedAtRest()
    {
        TempStore temp;
        {
            auto store = temp.open();
            store->set("userData", "a-very-recognisable-secret-token");
        }
        QFile db(temp.dir.path() + QStringLiteral("/presentiaApp.db"));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QByteArray all = db.readAll();
        QFile wal(db.fileName() + QStringLiteral("-wal"));
        // A finished write may still lie in the write-ahead log instead of the main file, so both
        // are searched. The log may also be gone after the close, which is no error.
        if (wal.open(QIODevice::ReadOnly))
            all += wal.readAll();
        // With nothing read, the search below would pass without proving anything.
        QVERIFY(!all.isEmpty());
        // Only the value is looked for. Keys stay readable in the table, and the WHERE clauses
        // given to tamper rely on that.
        QVERIFY(!all.contains("recognisable-secret"));
    }

    void clearEmptiesAndLaterWritesStay()
    {
        TempStore temp;
        {
            auto store = temp.open();
            store->set("a", 1);
            store->set("b", "x");
            QCoro::waitFor(store->clear());
            QVERIFY(!store->has("a") && !store->has("b"));
            // Written after clear has finished. If the clearing reached the file later than this
            // write, userData would be missing after the reopening.
            store->set("userData", "new");
        }
        auto reopened = temp.open();
        QVERIFY(!reopened->has("a"));
        QCOMPARE(reopened->get("userData").get<std::string>(), std::string("new"));
    }

    void damagedValuesReadAsAbsent_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("flipped cipher text") << QByteArray("UPDATE kv SET value = zeroblob(40) WHERE key = 'victim'");
        QTest::newRow("too short") << QByteArray("UPDATE kv SET value = x'0102' WHERE key = 'victim'");
        // A sealed value moved under another key must not open there.
        QTest::newRow("swapped between keys")
            << QByteArray("UPDATE kv SET value = (SELECT value FROM kv WHERE key = 'other') WHERE key = 'victim'");
    }
    // In the swapped row the bytes are properly sealed with the right key file, so they can be
    // refused only because each value is bound to the name it was stored under.
    void damagedValuesReadAsAbsent()
    {
        QFETCH(QByteArray, sql);
        TempStore temp;
        {
            auto store = temp.open();
            store->set("victim", "v");
            store->set("other", "o");
        }
        tamper(temp.dir.path() + QStringLiteral("/presentiaApp.db"), sql.constData());
        // Must come before the opening. It hides the warning and also demands it: QtTest fails the
        // test if no such message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be decrypted.*victim")));
        auto store = temp.open();
        QVERIFY(!store->has("victim"));
        QVERIFY(store->get("victim").is_null());
        // One bad row must not cost its neighbours, and the bad row itself can be written afresh.
        QCOMPARE(store->get("other").get<std::string>(), std::string("o"));
        store->set("victim", "again");
        QCOMPARE(store->get("victim").get<std::string>(), std::string("again"));
    }

    void anotherKeyReadsNothing()
    {
        TempStore temp;
        {
            auto store = temp.open();
            store->set("userData", "v");
        }
        // With the file gone the next opening starts with a new key, as a first opening does, and
        // the old row cannot be read with it.
        QFile::remove(temp.dir.path() + QStringLiteral("/store.key"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be decrypted")));
        auto store = temp.open();
        QVERIFY(!store->has("userData"));
    }

    void keyFileIsPrivate()
    {
        TempStore temp;
        // The returned store is dropped at once; only the key file it leaves behind matters here.
        temp.open();
        const auto perms = QFile::permissions(temp.dir.path() + QStringLiteral("/store.key"));
        // Masks out the owner's bits. Mode 0600 leaves nothing, while 0640 would leave ReadGroup
        // and fail.
        QCOMPARE(
            perms
                & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
        QCOMPARE(QFileInfo(temp.dir.path() + QStringLiteral("/store.key")).size(), qint64(ValueCipher::kKeyBytes));
    }

    void credentialStoreFallsBackToKeyFile()
    {
        // No session bus here: no credential store answers.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray display = qgetenv("DISPLAY");
        // D-Bus can also find or start a session bus through the X display, so the address alone
        // is not enough to remove.
        qunsetenv("DISPLAY");
        QTemporaryDir dir;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No credential store answers")));
        {
            HiveService store(dir.path());
            QCoro::waitFor(store.init());
            store.set("k", "v");
        }
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/presentiaApp.key")));
        HiveService again(dir.path()); // the existing key file is used without another warning
        QCoro::waitFor(again.init());
        QCOMPARE(again.get("k").get<std::string>(), std::string("v"));
        // A null array means the variable was not set at the start, and then it stays unset.
        if (!display.isNull())
            qputenv("DISPLAY", display);
    }

    void twoConnectionsKeepTheFileWhole()
    {
        TempStore temp;
        auto a = temp.open();
        auto b = temp.open();
        for (int i = 0; i < 50; ++i) {
            a->set("a" + std::to_string(i), i);
            b->set("b" + std::to_string(i), i);
        }
        a->set("shared", "from a");
        b->set("shared", "from b");
        // Both writers are closed first, so the third store sees only what reached the file.
        a.reset();
        b.reset();
        auto c = temp.open();
        for (int i = 0; i < 50; ++i) {
            QVERIFY(c->has("a" + std::to_string(i)));
            QVERIFY(c->has("b" + std::to_string(i)));
        }
        QCOMPARE(c->get("shared").get<std::string>(), std::string("from b"));
    }

    void writesSurviveSigkill()
    {
        TempStore temp;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable sends the same executable into killChildMain instead of the test run.
        env.insert(QStringLiteral("HIVE_KILL_CHILD_DIR"), temp.dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        // Output may arrive in pieces, so it is gathered until the whole word is there. The loop
        // also ends when the child exits or stays silent for 30 seconds.
        while (!out.contains("written") && child.state() == QProcess::Running && child.waitForReadyRead(30000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.contains("written"), child.readAllStandardError().constData());
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        // CrashExit shows that the signal ended the child and that it did not return by itself.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        auto store = temp.open();
        for (int i = 0; i < kKillKeys; ++i) {
            const Json v = store->get("key" + std::to_string(i));
            // A lost key reads as null, which is not an object, so this check catches it too.
            QVERIFY2(v.is_object(), ("missing key" + std::to_string(i)).c_str());
            QCOMPARE(v["n"].get<int>(), i);
        }
    }

    // A file that is not a store goes aside with its log; the program carries on empty.
    void damagedFileIsSetAside_data()
    {
        QTest::addColumn<bool>("fromRealStore");
        QTest::addColumn<bool>("companions");
        QTest::newRow("garbage bytes") << false << false;
        QTest::newRow("garbage with its -wal and -shm") << false << true;
        QTest::newRow("store whose header was overwritten") << true << false;
    }
    void damagedFileIsSetAside()
    {
        QFETCH(bool, fromRealStore);
        QFETCH(bool, companions);
        TempStore temp;
        const QString db = temp.dir.path() + QStringLiteral("/presentiaApp.db");
        QByteArray garbage;
        // Gives the same bytes on each run, starting 7, 138, 18, which is not how an SQLite file
        // begins.
        for (int i = 0; i < 8192; ++i)
            garbage.append(char((i * 131 + 7) % 251));
        if (fromRealStore) {
            {
                auto store = temp.open();
                store->set("userData", "v");
            }
            QFile f(db);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The first 100 bytes of an SQLite file are its header. The pages after it stay as
            // they were.
            QVERIFY(f.write(garbage.left(100)) == 100);
            f.close();
            // A log left behind could supply the first page again and hide the damage.
            QFile::remove(db + QStringLiteral("-wal"));
            QFile::remove(db + QStringLiteral("-shm"));
        } else {
            QFile f(db);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        // Starts at another offset than the main file's bytes, so a mix-up of the two files would
        // show.
        const QByteArray walGarbage = garbage.mid(17, 4000);
        if (companions) {
            QFile wal(db + QStringLiteral("-wal"));
            QVERIFY(wal.open(QIODevice::WriteOnly));
            wal.write(walGarbage);
            QFile shm(db + QStringLiteral("-shm"));
            QVERIFY(shm.open(QIODevice::WriteOnly));
            shm.write(garbage.left(32768 > garbage.size() ? garbage.size() : 32768));
        }
        QFile before(db);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray damagedBytes = before.readAll();
        before.close();

        // The fixed time makes the name predictable: 2024-05-02 09:30:15 becomes the ending
        // 20240502-093015.
        Clock::setNowForTesting(DateTime::local(2024, 5, 2, 9, 30, 15));
        std::unique_ptr<HiveService> store;
        {
            LogCapture logs;
            store = temp.open();
            // Put back before the first check that can leave the function, so a failure does not
            // freeze the clock for later tests.
            Clock::setNowForTesting(std::nullopt);
            int mentions = 0;
            for (const QString &line : logs.lines(QStringLiteral("presentia.store")))
                mentions += line.contains(QStringLiteral("not a database")) ? 1 : 0;
            QCOMPARE(mentions, 1);
        }
        const QString aside = db + QStringLiteral(".damaged-20240502-093015");
        QFile moved(aside);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), damagedBytes);
        if (companions) {
            QFile movedWal(aside + QStringLiteral("-wal"));
            QVERIFY(movedWal.open(QIODevice::ReadOnly));
            QCOMPARE(movedWal.readAll(), walGarbage);
        }
        QVERIFY(!QFileInfo::exists(aside + QStringLiteral("-shm")));
        QCOMPARE(store->openingNotices(), QStringList{QString::fromLatin1(HiveService::kDamagedNotice)});
        QVERIFY(!store->has("userData"));

        // The new store is a working one, and opening it again tells nothing more.
        store->set("userData", "again");
        store.reset();
        auto reopened = temp.open();
        QCOMPARE(reopened->get("userData").get<std::string>(), std::string("again"));
        QVERIFY(reopened->openingNotices().isEmpty());
        // The pattern also matches the moved -wal file, so with companions there are two files,
        // and otherwise one.
        QCOMPARE(QDir(temp.dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).size(),
                 companions ? 2 : 1);
    }

    // A file that opens as an empty database is a lost store when a key for it exists, and a
    // first start when none does.
    void emptiedStore_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("keyKept");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("0 bytes beside its key") << "truncate" << true << true;
        QTest::newRow("table dropped beside its key") << "drop" << true << true;
        QTest::newRow("another program's database beside its key") << "foreign" << true << true;
        QTest::newRow("0 bytes, no key anywhere") << "truncate" << false << false;
    }
    void emptiedStore()
    {
        QFETCH(QString, how);
        QFETCH(bool, keyKept);
        QFETCH(bool, damaged);
        TempStore temp;
        const QString db = temp.dir.path() + QStringLiteral("/presentiaApp.db");
        {
            auto store = temp.open();
            store->set("userData", "v");
        }
        if (!keyKept)
            QVERIFY(QFile::remove(temp.dir.path() + QStringLiteral("/store.key")));
        if (how == QLatin1String("drop")) {
            tamper(db, "DROP TABLE kv");
        } else {
            QFile::remove(db + QStringLiteral("-wal"));
            QFile::remove(db + QStringLiteral("-shm"));
            QFile f(db);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.close();
            if (how == QLatin1String("foreign"))
                tamper(db, "CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES('mine')");
        }
        QFile before(db);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray found = before.readAll();
        before.close();

        Clock::setNowForTesting(DateTime::local(2024, 5, 2, 9, 30, 15));
        std::unique_ptr<HiveService> store;
        int mentions = 0;
        {
            LogCapture logs;
            store = temp.open();
            Clock::setNowForTesting(std::nullopt);
            for (const QString &line : logs.lines(QStringLiteral("presentia.store")))
                mentions += line.contains(QStringLiteral("moved aside")) ? 1 : 0;
        }
        const QString aside = db + QStringLiteral(".damaged-20240502-093015");
        QVERIFY(!store->has("userData"));
        if (damaged) {
            QCOMPARE(mentions, 1);
            QCOMPARE(store->openingNotices(), QStringList{QString::fromLatin1(HiveService::kDamagedNotice)});
            QFile moved(aside);
            QVERIFY(moved.open(QIODevice::ReadOnly));
            QCOMPARE(moved.readAll(), found);
        } else {
            QCOMPARE(mentions, 0);
            QVERIFY(store->openingNotices().isEmpty());
            QVERIFY(!QFileInfo::exists(aside));
        }
        // Either way the store that follows works, and the next start has nothing to tell.
        store->set("userData", "again");
        store.reset();
        auto reopened = temp.open();
        QCOMPARE(reopened->get("userData").get<std::string>(), std::string("again"));
        QVERIFY(reopened->openingNotices().isEmpty());
    }

    void useBeforeInitIsAnError()
    {
        // Without init both calls must throw before the folder matters, so it need not exist.
        HiveService store(QStringLiteral("/nonexistent"));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, store.get("x"));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, store.set("x", 1));
    }

    void processStoreIsAssignedOnce()
    {
        resetStorageServiceForTesting();
        TempStore temp;
        assignStorageService(temp.open());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, assignStorageService(temp.open()));
        // The slot belongs to the whole process. Emptying it here also lets go of the store while
        // its temporary folder still exists.
        resetStorageServiceForTesting();
    }
};

int main(int argc, char *argv[])
{
    const QByteArray childDir = qgetenv("HIVE_KILL_CHILD_DIR");
    QCoreApplication app(argc, argv);
    // Must come before qExec, or the child would run the whole suite and start children of its
    // own.
    if (!childDir.isEmpty())
        return killChildMain(QString::fromLocal8Bit(childDir));
    TestHiveService t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_hive_service.moc"
