/*
 * Checks how the device id is obtained from two machine id files, with both paths moved into a
 * temporary directory so that a test can create, empty or omit either one. The file list and the
 * plugin are set through static functions, so they outlive a test and have to be put back after
 * it. Most of the checks compare the id read from the files with the one delivered by the
 * asynchronous getDeviceId; one test deliberately goes back to the system's own files.
 */
#include "Service/DeviceService/device_service.h"
#include "support/log_capture.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

class TestDeviceService : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Both paths mirror the system's layout below the temporary directory. The order in which init
    // passes them matters: the first file with a usable id wins.
    QString dbusFile() const { return _dir.path() + QStringLiteral("/var/lib/dbus/machine-id"); }
    QString systemdFile() const { return _dir.path() + QStringLiteral("/etc/machine-id"); }

private slots:
    void init()
    {
        // The directory lives as long as the test object, so files written for an earlier data row
        // would still be there and would spoil rows that expect a missing file.
        QFile::remove(dbusFile());
        QFile::remove(systemdFile());
        // QFile does not create missing directories when it opens a file for writing, so both must
        // exist first.
        QDir().mkpath(_dir.path() + QStringLiteral("/var/lib/dbus"));
        QDir().mkpath(_dir.path() + QStringLiteral("/etc"));
        DeviceService::setMachineIdFiles({dbusFile(), systemdFile()});
    }
    void cleanup()
    {
        DeviceService::setPlugin({});
        // An empty list selects the system's own files, which reportsTheMachineId relies on.
        DeviceService::setMachineIdFiles({});
    }

    void reportsTheMachineId()
    {
        // The real system's files, in the order the program reads them.
        DeviceService::setMachineIdFiles({});
        // The loop repeats the rule under test: the first file that opens and is not blank after
        // trimming gives the id. If neither does, the four-letter text null stays the expected
        // value.
        QString expected = QStringLiteral("null");
        for (const char *path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
            QFile f(QString::fromLatin1(path));
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray id = f.readAll().trimmed();
                if (!id.isEmpty()) {
                    expected = QString::fromLatin1(id);
                    break;
                }
            }
        }
        QCOMPARE(QCoro::waitFor(DeviceService::getDeviceId()), expected);
    }

    // D-Bus's file when it is there (what earlier versions sent, so bindings stay); systemd's
    // /etc/machine-id on a system without D-Bus.
    void machineIdFromEitherFile_data()
    {
        QTest::addColumn<QByteArray>("dbus");    // null: no file
        QTest::addColumn<QByteArray>("systemd"); // null: no file
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << QByteArray("0123456789abcdef0123456789abcdef\n")
                              << QByteArray("fedcba9876543210fedcba9876543210\n")
                              << QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("only systemd's") << QByteArray() << QByteArray("fedcba9876543210fedcba9876543210\n")
                                        << QStringLiteral("fedcba9876543210fedcba9876543210");
        // QByteArray("") is empty but not null, so a file of zero bytes is written here, unlike
        // the QByteArray() rows, where no file is made. The empty first file must not end the
        // search.
        QTest::newRow("empty D-Bus file") << QByteArray("") << QByteArray("fedcba9876543210fedcba9876543210")
                                          << QStringLiteral("fedcba9876543210fedcba9876543210");
        QTest::newRow("systemd not yet initialised")
            << QByteArray("0123456789abcdef0123456789abcdef") << QByteArray("uninitialized\n")
            << QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("only D-Bus's") << QByteArray("0123456789abcdef0123456789abcdef") << QByteArray()
                                      << QStringLiteral("0123456789abcdef0123456789abcdef");
    }
    void machineIdFromEitherFile()
    {
        QFETCH(QByteArray, dbus);
        QFETCH(QByteArray, systemd);
        QFETCH(QString, expected);
        for (const auto &[path, text] : {std::pair{dbusFile(), dbus}, std::pair{systemdFile(), systemd}}) {
            if (text.isNull())
                continue;
            // The file object is local to the loop body, so it is closed and its text flushed
            // before the id is read below.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        QCOMPARE(DeviceService::readMachineId(DeviceService::machineIdFiles()), expected.toLatin1());
        // readMachineId is checked on every platform, getDeviceId just on Linux, where the id
        // comes from these files.
        if (QSysInfo::kernelType() == QLatin1String("linux"))
            QCOMPARE(QCoro::waitFor(DeviceService::getDeviceId()), expected);
    }

    // Neither file: the text null as before, and one log line that says what to do.
    void noFileGivesNullAndSaysHowToMakeOne()
    {
        if (QSysInfo::kernelType() != QLatin1String("linux"))
            QSKIP("the machine id files are Linux's");
        QFile uninitialised(systemdFile());
        QVERIFY(uninitialised.open(QIODevice::WriteOnly));
        uninitialised.write("uninitialized\n");
        // Closed explicitly because the object is still in scope when the file is read; otherwise
        // the text could still sit in the buffer.
        uninitialised.close();
        LogCapture log;
        QCOMPARE(QCoro::waitFor(DeviceService::getDeviceId()), QStringLiteral("null"));
        const QStringList lines = log.lines(QStringLiteral("presentia.session"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(dbusFile()) && lines.first().contains(systemdFile())
                     && lines.first().contains(QLatin1String("systemd-machine-id-setup")),
                 qPrintable(lines.first()));
    }

    void noIdGivesTheTextNull()
    {
        // An empty id from the plugin ends as the same text null that missing files give.
        DeviceService::setPlugin([] { return QByteArray(); });
        QCOMPARE(QCoro::waitFor(DeviceService::getDeviceId()), QStringLiteral("null"));
    }
};

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_device_service.moc"
