#include "Support/settings.h"

#include <QTemporaryDir>
#include <QTest>

namespace {
const char *kKeys[] = {"attendanceServiceBaseUrl", "trackingServiceBaseUrl", "updateFeedUrl", "officeLatitude",
                       "officeLongitude", "caFile", "dataDir", "startRoute", "pairingKey", "nmeaLogFile"};

void clearEnvironment()
{
    for (const char *k : kKeys)
        qunsetenv(AppSettings::environmentName(QLatin1String(k)).toUtf8().constData());
}

void setGood()
{
    qputenv("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL", "https://attendance.example.com/");
    qputenv("PRESENTIA_TRACKING_SERVICE_BASE_URL", "https://tracking.example.com");
    qputenv("PRESENTIA_UPDATE_FEED_URL", "https://updates.example.com/appcast.xml");
    qputenv("PRESENTIA_OFFICE_LATITUDE", "24.8607");
    qputenv("PRESENTIA_OFFICE_LONGITUDE", "67.0011");
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

private Q_SLOTS:
    void init()
    {
        clearEnvironment();
        // An empty INI file: only the environment speaks unless a test writes the file.
        qputenv("PRESENTIA_CONFIG_FILE", (_dir.path() + QStringLiteral("/presentia.ini")).toUtf8());
        QFile::remove(_dir.path() + QStringLiteral("/presentia.ini"));
    }

    void environmentNames()
    {
        QCOMPARE(AppSettings::environmentName(QStringLiteral("officeLatitude")), QStringLiteral("PRESENTIA_OFFICE_LATITUDE"));
        QCOMPARE(AppSettings::environmentName(QStringLiteral("caFile")), QStringLiteral("PRESENTIA_CA_FILE"));
    }

    void goodSettingsLoad()
    {
        setGood();
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->attendanceServiceBaseUrl, QStringLiteral("https://attendance.example.com")); // trailing slash dropped
        QCOMPARE(s->officeLatitude, 24.8607);
        QCOMPARE(s->startRoute, QStringLiteral("/"));
        QVERIFY(s->caFile.isEmpty());
    }

    void iniFileIsReadAndEnvironmentWins()
    {
        QFile ini(_dir.path() + QStringLiteral("/presentia.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nattendanceServiceBaseUrl=https://a.example.com\ntrackingServiceBaseUrl=https://t.example.com\n"
                  "updateFeedUrl=https://u.example.com/feed\nofficeLatitude=10\nofficeLongitude=20\nstartRoute=/splash\n");
        ini.close();
        qputenv("PRESENTIA_OFFICE_LATITUDE", "-33.5");
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->trackingServiceBaseUrl, QStringLiteral("https://t.example.com"));
        QCOMPARE(s->officeLatitude, -33.5);
        QCOMPARE(s->officeLongitude, 20.0);
        QCOMPARE(s->startRoute, QStringLiteral("/splash"));
    }

    void badValuesStopWithOneLine_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain http") << QByteArray("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL") << QByteArray("http://a.example.com")
                                    << QStringLiteral("attendanceServiceBaseUrl: must be an https:// address");
        QTest::newRow("no host") << QByteArray("PRESENTIA_TRACKING_SERVICE_BASE_URL") << QByteArray("https://")
                                 << QStringLiteral("trackingServiceBaseUrl: not a valid address");
        QTest::newRow("missing feed") << QByteArray("PRESENTIA_UPDATE_FEED_URL") << QByteArray("")
                                      << QStringLiteral("updateFeedUrl: missing");
        QTest::newRow("latitude too big") << QByteArray("PRESENTIA_OFFICE_LATITUDE") << QByteArray("91")
                                          << QStringLiteral("officeLatitude: 91 is outside -90..90");
        QTest::newRow("longitude not a number") << QByteArray("PRESENTIA_OFFICE_LONGITUDE") << QByteArray("east")
                                                << QStringLiteral("officeLongitude: not a number");
        QTest::newRow("longitude nan") << QByteArray("PRESENTIA_OFFICE_LONGITUDE") << QByteArray("nan")
                                       << QStringLiteral("officeLongitude: not a number");
        QTest::newRow("missing CA file") << QByteArray("PRESENTIA_CA_FILE") << QByteArray("/nonexistent/ca.pem")
                                         << QStringLiteral("caFile: no readable file");
        QTest::newRow("relative data dir") << QByteArray("PRESENTIA_DATA_DIR") << QByteArray("data")
                                           << QStringLiteral("dataDir: must be an absolute path");
        QTest::newRow("unknown route") << QByteArray("PRESENTIA_START_ROUTE") << QByteArray("/admin")
                                       << QStringLiteral("startRoute: unknown route /admin");
        QTest::newRow("short pairing key") << QByteArray("PRESENTIA_PAIRING_KEY") << QByteArray("c2hvcnQ=")
                                           << QStringLiteral("pairingKey: must be the base64 text of 32 bytes");
    }
    void badValuesStopWithOneLine()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        setGood();
        qputenv(variable.constData(), value);
        QString error;
        QVERIFY(!AppSettings::load(&error));
        QVERIFY2(error.startsWith(QStringLiteral("setting ") + expected), qPrintable(error));
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    void pairingKeyOfThirtyTwoBytesIsAccepted()
    {
        setGood();
        qputenv("PRESENTIA_PAIRING_KEY", QByteArray(32, 'k').toBase64());
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->pairingKey, QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
