// The desktop client's own sign-in, attendance and tracking calls against two reference service
// processes on one PostgreSQL database: the client talks attendance to one process and tracking to
// the other, as it would through a load balancer that sent its connections to different processes.
#include "Providers/Auth/auth_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "Service/OfficeServices/office_service.h"
#include "Support/program.h"
#include "gui/startup.h"
#include "support/reference_service.h"
#include "support/wait_for.h"

// The throwaway PostgreSQL of the service tests, compiled in here: it needs nothing of the service.
#include "../server/pg_cluster.cpp"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A service process on a free loopback port, stopped with the object.
struct ServiceProcess {
    QProcess process;
    QString baseUrl;

    ~ServiceProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(20000);
        }
    }

    bool start(const QString &dataDir, const QString &database)
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        const QString port = QString::number(probe.serverPort());
        probe.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(ReferenceService::program(),
                      {"serve", "--data", dataDir, "--database", database, "--port", port});
        if (!process.waitForStarted())
            return false;
        if (QProcess::execute(ReferenceService::program(),
                              {"wait-ready", "--data", dataDir, "--port", port, "--timeout", "15"})
            != 0)
            return false;
        baseUrl = QStringLiteral("https://127.0.0.1:") + port;
        return true;
    }
};

} // namespace

class TestEndToEndPostgresql : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _serviceData;
    QString _database;
    ServiceProcess _attendance;
    ServiceProcess _tracking;
    QString _uniqueId;
    std::unique_ptr<Startup> _startup;

    QString admin(const QStringList &arguments)
    {
        QProcess p;
        p.start(ReferenceService::program(), arguments + QStringList{"--data", _serviceData, "--database", _database});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        setProgramIdentity();
        QVERIFY2(!ReferenceService::program().isEmpty(), "the service is not built");
        std::string why;
        auto *cluster = presentia::server::testing::PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        _database = QString::fromStdString(cluster->createDatabase());
        _serviceData = _dir.filePath(QStringLiteral("service"));
        QProcess tls;
        tls.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tls.start(ReferenceService::program(), {"init-tls", "--data", _serviceData});
        QVERIFY(tls.waitForFinished(30000) && tls.exitCode() == 0);
        const QString caFile = QString::fromUtf8(tls.readAllStandardOutput()).trimmed();
        _uniqueId = admin({"seed-demo"});
        QVERIFY(!_uniqueId.isEmpty());
        QVERIFY(_attendance.start(_serviceData, _database));
        QVERIFY(_tracking.start(_serviceData, _database));

        qputenv("HOME", _dir.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        const QString ini = _dir.filePath(QStringLiteral("presentia.ini"));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(
            QStringLiteral("[General]\nattendanceServiceBaseUrl=%1\ntrackingServiceBaseUrl=%2\n"
                           "updateFeedUrl=%1/appcast.xml\nofficeLatitude=31.4697\nofficeLongitude=74.2728\ncaFile=%3\n"
                           "dataDir=%4\n")
                .arg(_attendance.baseUrl, _tracking.baseUrl, caFile, _dir.filePath(QStringLiteral("client")))
                .toUtf8());
        f.close();
        qputenv("PRESENTIA_CONFIG_FILE", ini.toLocal8Bit());
        QVERIFY(loadProgramSettings("tst_end_to_end_postgresql"));
        if (QSysInfo::machineUniqueId().isEmpty())
            DeviceService::setPlugin([] { return QByteArray("end-to-end-test-machine"); });
    }

    // Signed in and in the office through one process; statuses and screen events through the
    // other, on the session the first one handed out; every record in the one database.
    void cleanupTestCase() { _startup.reset(); }

    void oneSessionAcrossTwoProcesses()
    {
        // The program's own start-up: local store, TLS trust of the configured CA, providers.
        _startup = std::make_unique<Startup>();
        waitForTask(_startup->run());
        ProviderContainer &container = *_startup->container();
        waitForTask(container.authProvider().login(_uniqueId));
        QVERIFY(container.userProvider().state());
        const auto user = container.userProvider().state()->user.id;
        const auto repository = container.officeReposityProvider();
        waitForTask(repository->officeIn());
        waitForTask(repository->sendStatus(user, true));
        waitForTask(repository->sendStatus(user, true));
        waitForTask(repository->sendStatus(user, false));
        waitForTask(repository->screenOn(user));
        const QString id = QString::fromStdString(user.toString());
        // The session's own version report goes out unawaited at sign-in; once it is stored,
        // the version sent here is the last one.
        const auto storedVersion = [&] {
            for (const QString &row : admin({"list", "employees"}).split('\n')) {
                const QStringList cells = row.split('\t');
                if (cells.size() > 7 && cells[0] == id)
                    return cells[7];
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(storedVersion() != QStringLiteral("-") && !storedVersion().isEmpty(), 10000);
        waitForTask(repository->setUserAppVersion(QStringLiteral("9.9.9"), user));

        const QStringList attendance = admin({"list", "attendance", "--user", id}).split('\n');
        QCOMPARE(attendance.size(), 2); // header and the office-in
        QVERIFY2(attendance.last().endsWith(QStringLiteral("\topen")), qPrintable(attendance.join('\n')));
        const QStringList status = admin({"list", "status", "--user", id}).split('\n');
        QCOMPARE(status.size(), 2);
        QVERIFY2(status.last().contains(QStringLiteral("\t2\t1\t")), qPrintable(status.join('\n')));
        QCOMPARE(admin({"list", "screen-events", "--user", id}).split('\n').size(), 2);
        QCOMPARE(storedVersion(), QStringLiteral("9.9.9"));

        // Out again through the attendance process: the record the other process saw is closed.
        waitForTask(repository->officeOut());
        QVERIFY(admin({"list", "attendance", "--user", id}).endsWith(QStringLiteral("\tby employee")));
    }
};

QTEST_MAIN(TestEndToEndPostgresql)

#include "tst_end_to_end_postgresql.moc"
