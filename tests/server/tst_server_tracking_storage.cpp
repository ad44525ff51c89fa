// Screenshot storage shared by several service processes on one data folder: each process has
// its own incoming folder, a starting process takes over only the folders of processes that are
// gone, and "prune" removes old days from the records and the files.
#include "server_harness.h"

#include "crypto.h"
#include "screenshots.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runServer(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(PRESENTIA_SERVER_BIN), args);
    p.waitForStarted();
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A `serve` process on a shared data folder.
class Serving {
public:
    Serving(const QString &dataDir, const QString &caFile) : dataDir_(dataDir), port_(freePort()), client_(caFile) {}
    ~Serving() { kill(); }

    bool start()
    {
        process_.start(QStringLiteral(PRESENTIA_SERVER_BIN),
                       {"serve", "--data", dataDir_, "--port", QString::number(port_)});
        if (!process_.waitForStarted())
            return false;
        const QUrl health(QStringLiteral("https://127.0.0.1:%1/api/health").arg(port_));
        return QTest::qWaitFor([&] { return client_.get(health).status == 200; }, 15000);
    }
    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill(); // SIGKILL: its lock goes with it, nothing else is cleaned
            process_.waitForFinished();
        }
    }
    // The incoming folder whose owner note names this process.
    QString incomingFolder() const
    {
        const QString pid = QString::number(process_.processId());
        for (const auto &name :
             QDir(dataDir_ + "/screenshots/.incoming").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile owner(dataDir_ + "/screenshots/.incoming/" + name + "/.owner");
            if (owner.open(QIODevice::ReadOnly) && QString::fromUtf8(owner.readAll()).trimmed().endsWith(" " + pid))
                return dataDir_ + "/screenshots/.incoming/" + name;
        }
        return {};
    }

private:
    QString dataDir_;
    int port_;
    HttpsClient client_;
    QProcess process_;
};

QStringList dayFoldersBelow(const QString &screenshots)
{
    QStringList out;
    for (const auto &user : QDir(screenshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const auto &day : QDir(screenshots + "/" + user).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            out << day;
    out.sort();
    return out;
}

} // namespace

class TestServerTrackingStorage : public QObject {
    Q_OBJECT

private slots:
    void startUpTakesOverOnlyFoldersOfGoneProcesses_data();
    void startUpTakesOverOnlyFoldersOfGoneProcesses();
    void pruneRemovesOldDays_data();
    void pruneRemovesOldDays();
};

void TestServerTrackingStorage::startUpTakesOverOnlyFoldersOfGoneProcesses_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::newRow("an upload not recorded yet") << false;
    QTest::newRow("a recorded upload not moved yet") << true;
}

void TestServerTrackingStorage::startUpTakesOverOnlyFoldersOfGoneProcesses()
{
    QFETCH(bool, recorded);
    QTemporaryDir dir;
    const auto data = dir.path();
    const QString ca = runServer({"init-tls", "--data", data}).out.trimmed();
    QVERIFY(QFile::exists(ca));
    std::int64_t user = 0;
    {
        Store store(prepareDataDir(data.toStdString()));
        Employee e;
        e.email = "shared@example.com";
        user = store.addEmployee(e, sha256Hex("shared-id"), systemNow());
    }

    Serving first(data, ca);
    QVERIFY(first.start());
    const QString firstFolder = first.incomingFolder();
    QVERIFY(!firstFolder.isEmpty());
    // An upload of the first process in the middle of its steps.
    const QByteArray bytes = pngBytes(700, 'u');
    const std::string token = randomHex(16);
    const QString part = firstFolder + "/" + QString::fromStdString(token) + ".part";
    {
        QFile f(part);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const std::string file = "screenshots/" + std::to_string(user) + "/2024-05-02/" + token + ".png";
    if (recorded) {
        Store store(databasePath(data.toStdString()));
        ScreenshotRow row;
        row.userId = user;
        row.day = "2024-05-02";
        row.token = token;
        row.file = file;
        row.originalName = "a.png";
        row.bytes = bytes.size();
        row.contentType = "image/png";
        row.receivedAt = systemNow();
        store.addScreenshots({row});
    }

    // A second process starting beside the first leaves its upload where it is.
    Serving second(data, ca);
    QVERIFY(second.start());
    const QString secondFolder = second.incomingFolder();
    QVERIFY(!secondFolder.isEmpty());
    QVERIFY(secondFolder != firstFolder);
    QVERIFY(QFile::exists(part));
    QVERIFY(!QFile::exists(data + "/" + QString::fromStdString(file)));

    // Once the first is gone, the next start finishes or drops what it left, and only that.
    first.kill();
    Serving third(data, ca);
    QVERIFY(third.start());
    QVERIFY(!QFile::exists(part));
    QVERIFY(!QDir(firstFolder).exists());
    QVERIFY(QDir(secondFolder).exists());
    QFile moved(data + "/" + QString::fromStdString(file));
    QCOMPARE(moved.exists(), recorded);
    if (recorded) {
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), bytes);
    }
    QCOMPARE(filesBelow(data + "/screenshots").size(), recorded ? 1 : 0);
}

void TestServerTrackingStorage::pruneRemovesOldDays_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("daysLeft");
    QTest::addColumn<QString>("said");
    const QStringList all = {"2024-05-01", "2024-05-02", "2024-05-03"};
    // 30 April holds a file whose record an interrupted prune already removed.
    QTest::newRow("before the second day")
        << "2024-05-02" << 0 << QStringList{"2024-05-02", "2024-05-03"}
        << "removed 2 screenshot record(s) and 3 file(s) of the days before 2024-05-02";
    QTest::newRow("before the first day")
        << "2024-05-01" << 0 << all << "removed 0 screenshot record(s) and 1 file(s) of the days before 2024-05-01";
    QTest::newRow("before today keeps only today")
        << "2024-05-03" << 0 << QStringList{"2024-05-03"}
        << "removed 3 screenshot record(s) and 4 file(s) of the days before 2024-05-03";
    QTest::newRow("not a day") << "2024-5-2" << 2 << (QStringList{"2024-04-30"} + all) << "";
    QTest::newRow("a day to come") << "2999-01-01" << 2 << (QStringList{"2024-04-30"} + all) << "";
}

void TestServerTrackingStorage::pruneRemovesOldDays()
{
    QFETCH(QString, before);
    QFETCH(int, exitCode);
    QFETCH(QStringList, daysLeft);
    QFETCH(QString, said);
    ServerHarness h;
    const auto a = h.addEmployee();
    // Two uploads on 1 May, one on each of the next two days.
    const char *times[] = {"2024-05-01T10:00", "2024-05-01T16:00", "2024-05-02T10:00", "2024-05-03T10:00"};
    for (const char *t : times) {
        h.setCompanyNow(t);
        QCOMPARE(
            h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token, {{"s.png", pngBytes(300)}})
                .status,
            200);
    }
    const QString orphanDay = h.dataDir() + QStringLiteral("/screenshots/%1/2024-04-30").arg(a.id);
    QVERIFY(QDir().mkpath(orphanDay));
    {
        QFile orphan(orphanDay + "/0123456789abcdef.png");
        QVERIFY(orphan.open(QIODevice::WriteOnly));
        orphan.write(pngBytes(100));
    }

    // Beside the running service, as an administrator runs it.
    const auto run = runServer({"prune", "--before", before, "--data", h.dataDir()});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0)
        QCOMPARE(run.out.trimmed(), said);
    else
        QVERIFY2(run.err.contains("--before"), qPrintable(run.err));

    QCOMPARE(dayFoldersBelow(h.dataDir() + "/screenshots"), daysLeft);
    // Every record left has its file, and every file left has its record.
    QStringList recorded;
    for (const auto &row : h.store().screenshots(std::nullopt)) {
        QVERIFY(daysLeft.contains(QString::fromStdString(row.day)));
        recorded << h.dataDir() + "/" + QString::fromStdString(row.file);
    }
    auto onDisk = filesBelow(h.dataDir() + "/screenshots");
    onDisk.removeIf([&](const QString &f) { return f.startsWith(orphanDay); });
    recorded.sort();
    onDisk.sort();
    QCOMPARE(onDisk, recorded);
    // The service goes on storing today's uploads.
    QCOMPARE(
        h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token, {{"s.png", pngBytes(300)}}).status,
        200);
}

QTEST_GUILESS_MAIN(TestServerTrackingStorage)
#include "tst_server_tracking_storage.moc"
