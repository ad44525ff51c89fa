// Backups of a running service and restores from them, with the real executable: a consistent
// copy while uploads go on, the same records and file checksums after a restore, and the
// refusals that keep a damaged backup or a folder in use from being restored over.
#include "server_process.h"

#include "crypto.h"
#include "pg_cluster.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QtTest>

#include <filesystem>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

QString valueOf(const QString &output, const QString &key)
{
    for (const auto &line : output.split('\n'))
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    return {};
}

QStringList rows(const QString &data, const QString &what)
{
    const auto r = runServer({"list", what, "--data", data}, {}, cleanEnvironment());
    auto lines = r.out.split('\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeFirst(); // the heading
    return lines;
}

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void append(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(bytes);
}

// The rows the manifest says the copied database has.
qint64 manifestRows(const QString &backup, const QString &table)
{
    for (const auto &line : readAll(backup + "/MANIFEST").split('\n'))
        if (line.startsWith("table " + table.toUtf8() + " "))
            return line.split(' ').value(2).toLongLong();
    return -1;
}

} // namespace

class TestServerBackup : public QObject {
    Q_OBJECT

private slots:
    void backupUnderLoadRestoresTheSameRecords();
    void restoreRefuses_data();
    void restoreRefuses();
    void backupRefusesAFolderInUse();
    void postgresqlIsLeftToPgDump();
};

void TestServerBackup::backupUnderLoadRestoresTheSameRecords()
{
    QTemporaryDir dir;
    const auto data = dir.filePath("data");
    ServeProcess s;
    QVERIFY(s.start({"--data", data, "--port", "0", "--console-port", "off"}));
    const auto env = cleanEnvironment();
    const auto key = runServer({"release-key", "--data", data}, {}, env);
    QCOMPARE(key.exitCode, 0);
    const auto added = runServer({"employee-add", "--data", data, "--email", "e@example.com"}, {}, env);
    QCOMPARE(added.exitCode, 0);
    const auto id = valueOf(added.out, "id");
    HttpsClient client(data + "/tls/ca.pem");
    const auto login = client.post(s.url("/api/login"),
                                   {{"userKey", valueOf(added.out, "unique_id")}, {"laptopID", "g1"}});
    QCOMPARE(login.status, 200);
    const auto token = QString::fromStdString(login.json["token"].get<std::string>());

    int sent = 0;
    const auto load = [&] {
        ++sent;
        const auto shot = client.post(
            s.url("/api/app/screenshot"), {{"user_id", id}}, token,
            {{QStringLiteral("shot-%1.png").arg(sent), pngBytes(2048 + sent, char('a' + sent % 26))}});
        const bool on = sent % 2;
        const auto screen = client.post(s.url(on ? "/api/app/screen-on" : "/api/app/screen-off"),
                                        {{"user_id", id}, {"status", on ? "1" : "0"}}, token);
        return shot.status == 200 && screen.status == 200;
    };
    for (int i = 0; i < 20; ++i)
        QVERIFY(load());
    const auto shotsBefore = rows(data, "screenshots").size();

    // The backup runs while uploads go on.
    QProcess backup;
    backup.setProcessEnvironment(env);
    backup.start(QStringLiteral(PRESENTIA_SERVER_BIN), {"backup", "--data", data, "--to", dir.filePath("backup")});
    QVERIFY(backup.waitForStarted());
    int during = 0;
    while (backup.state() != QProcess::NotRunning && during < 500) {
        QVERIFY(load());
        ++during;
    }
    if (backup.state() != QProcess::NotRunning)
        QVERIFY(backup.waitForFinished(30000));
    QVERIFY2(backup.exitStatus() == QProcess::NormalExit && backup.exitCode() == 0,
             backup.readAllStandardError().constData());
    qInfo() << during << "uploads while the backup ran";
    for (int i = 0; i < 3; ++i)
        QVERIFY(load());
    const auto sourceShots = rows(data, "screenshots");
    const auto sourceEvents = rows(data, "screen-events");

    // The copy is one moment of the database: no fewer rows than before it began, no more than
    // after, and the manifest's counts.
    const auto copied = manifestRows(dir.filePath("backup"), "screenshots");
    QVERIFY2(copied >= shotsBefore && copied <= sourceShots.size(),
             qPrintable(QStringLiteral("%1 <= %2 <= %3").arg(shotsBefore).arg(copied).arg(sourceShots.size())));

    const auto restored = dir.filePath("restored");
    const auto r = runServer({"restore", "--from", dir.filePath("backup"), "--data", restored}, {}, env);
    QCOMPARE(r.exitCode, 0);
    const auto restoredShots = rows(restored, "screenshots");
    const auto restoredEvents = rows(restored, "screen-events");
    QCOMPARE(restoredShots.size(), copied);
    QCOMPARE(qint64(restoredEvents.size()), manifestRows(dir.filePath("backup"), "screen_events"));
    // Rows are only ever added: each restored one is a source row, field by field.
    const auto sourceShotSet = QSet<QString>(sourceShots.begin(), sourceShots.end());
    const auto sourceEventSet = QSet<QString>(sourceEvents.begin(), sourceEvents.end());
    for (const auto &row : restoredShots)
        QVERIFY2(sourceShotSet.contains(row), qPrintable(row));
    for (const auto &row : restoredEvents)
        QVERIFY2(sourceEventSet.contains(row), qPrintable(row));
    for (const auto &row : restoredShots) {
        const auto file = row.split('\t').value(5);
        QVERIFY(!file.isEmpty());
        const auto sum = sha256Of(restored + "/" + file);
        QVERIFY2(!sum.isEmpty(), qPrintable(file));
        QCOMPARE(sum, sha256Of(data + "/" + file));
    }
    // The same CA for the clients' caFile and the same signing key for their updatePublicKey.
    QCOMPARE(readAll(restored + "/tls/ca.pem"), readAll(data + "/tls/ca.pem"));
    QCOMPARE(runServer({"release-key", "--data", restored}, {}, env).out.section('\n', 0, 0),
             key.out.section('\n', 0, 0));

    // The restored folder serves, and the employee's session goes on there.
    s.stop();
    ServeProcess again;
    QVERIFY(again.start({"--data", restored, "--port", "0", "--console-port", "off"}));
    QCOMPARE(client.get(again.url("/api/user-schedule"), token).status, 200);
}

void TestServerBackup::restoreRefuses_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    QTest::newRow("a data folder in use") << "target"
                                          << "is not empty";
    QTest::newRow("a changed file") << "change"
                                    << "tls/ca.pem in the backup does not match its checksum";
    QTest::newRow("a missing file") << "remove"
                                    << "cannot read";
    QTest::newRow("a file added") << "add"
                                  << "extra.pem in the backup is not in the manifest";
    QTest::newRow("no manifest") << "manifest"
                                 << "there is no MANIFEST";
    QTest::newRow("a path out of the folder") << "escape"
                                              << "MANIFEST line";
    QTest::newRow("a truncated manifest") << "truncate"
                                          << "MANIFEST is not a backup manifest";
}

void TestServerBackup::restoreRefuses()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const auto env = cleanEnvironment();
    const auto data = dir.filePath("data");
    QCOMPARE(runServer({"init-tls", "--data", data}, {}, env).exitCode, 0);
    QCOMPARE(runServer({"employee-add", "--data", data, "--email", "e@example.com"}, {}, env).exitCode, 0);
    const auto backup = dir.filePath("backup");
    QCOMPARE(runServer({"backup", "--data", data, "--to", backup}, {}, env).exitCode, 0);

    const auto target = dir.filePath("target");
    if (damage == "target") {
        QVERIFY(QDir().mkpath(target));
        append(target + "/presentia.db", "in use");
    } else if (damage == "change") {
        auto bytes = readAll(backup + "/tls/ca.pem");
        bytes[40] = bytes[40] == 'A' ? 'B' : 'A';
        QFile f(backup + "/tls/ca.pem");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    } else if (damage == "remove") {
        QVERIFY(QFile::remove(backup + "/tls/ca.pem"));
    } else if (damage == "add") {
        append(backup + "/extra.pem", "x");
    } else if (damage == "manifest") {
        QVERIFY(QFile::remove(backup + "/MANIFEST"));
    } else if (damage == "escape") {
        append(backup + "/MANIFEST", "file " + QByteArray(64, '0') + " 1 ../outside\n");
    } else if (damage == "truncate") {
        QFile f(backup + "/MANIFEST");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }
    const auto before = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const auto r = runServer({"restore", "--from", backup, "--data", target}, {}, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Nothing was written: the folder is as it was (or still absent).
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFile::exists(dir.filePath("outside")));
}

void TestServerBackup::backupRefusesAFolderInUse()
{
    QTemporaryDir dir;
    const auto env = cleanEnvironment();
    const auto data = dir.filePath("data");
    QCOMPARE(runServer({"init-tls", "--data", data}, {}, env).exitCode, 0);
    QVERIFY(QDir().mkpath(dir.filePath("old")));
    append(dir.filePath("old/MANIFEST"), "earlier backup");
    auto r = runServer({"backup", "--data", data, "--to", dir.filePath("old")}, {}, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("is not empty"), qPrintable(r.err));
    QCOMPARE(readAll(dir.filePath("old/MANIFEST")), QByteArray("earlier backup"));
    r = runServer({"backup", "--data", data, "--to", data + "/backup"}, {}, env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("must not lie inside the data folder"), qPrintable(r.err));
}

void TestServerBackup::postgresqlIsLeftToPgDump()
{
    std::string why;
    auto *cluster = PgCluster::shared(&why);
    if (!cluster)
        QSKIP(why.c_str());
    const auto url = QString::fromStdString(cluster->createDatabase());
    ServerHarness h([&](ServiceOptions &o) { o.database = url.toStdString(); });
    const auto a = h.addEmployee();
    QCOMPARE(
        h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token, {{"desk.png", pngBytes(3000)}})
            .status,
        200);
    const auto file = QString::fromStdString(h.store().screenshots(a.id).at(0).file);

    QTemporaryDir dir;
    const auto env = cleanEnvironment();
    const auto backup = dir.filePath("backup");
    const auto r = runServer({"backup", "--data", h.dataDir(), "--database", url, "--to", backup}, {}, env);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains("pg_dump"), qPrintable(r.out));
    QVERIFY2(r.out.contains("without the database"), qPrintable(r.out));
    const auto manifest = readAll(backup + "/MANIFEST");
    QVERIFY(manifest.contains("\ndatabase postgresql\n"));
    QVERIFY(!manifest.contains("\ntable "));
    QVERIFY(!QFile::exists(backup + "/presentia.db"));
    QCOMPARE(sha256Of(backup + "/" + file), sha256Of(h.dataDir() + "/" + file));

    // Without a PostgreSQL database to point at, there is nothing to restore the records into.
    const auto refused = runServer({"restore", "--from", backup, "--data", dir.filePath("sqlite")}, {}, env);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("holds no database"), qPrintable(refused.err));
    QVERIFY(!QFile::exists(dir.filePath("sqlite")));

    const auto restored = dir.filePath("restored");
    const auto done = runServer({"restore", "--from", backup, "--data", restored, "--database", url}, {}, env);
    QCOMPARE(done.exitCode, 0);
    QVERIFY2(done.out.contains("pg_restore"), qPrintable(done.out));
    QCOMPARE(sha256Of(restored + "/" + file), sha256Of(h.dataDir() + "/" + file));
    QVERIFY(!QFile::exists(restored + "/presentia.db"));
}

QTEST_GUILESS_MAIN(TestServerBackup)
#include "tst_server_backup.moc"
