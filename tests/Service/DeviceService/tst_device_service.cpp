#include "Service/DeviceService/device_service.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTest>

class TestDeviceService : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { DeviceService::setPlugin({}); }

    void reportsTheMachineId()
    {
        // Where the system keeps it on Linux; the first readable, non-empty one counts.
        QString expected = QStringLiteral("null");
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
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

    void noIdGivesTheTextNull()
    {
        DeviceService::setPlugin([] { return QByteArray(); });
        QCOMPARE(QCoro::waitFor(DeviceService::getDeviceId()), QStringLiteral("null"));
    }
};

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_device_service.moc"
