/*
 * Checks how AppSettings::load builds the settings from environment variables, the user's INI file
 * and system-wide INI files, and how it reports a value it refuses. Before each test, init()
 * clears the variables and files and points the loader at a temporary folder, so a test sees just
 * the values it sets itself. Tests then either call setGood() and change one variable, or write
 * INI text with writeFile(), and load. A refused load returns nothing and fills an error line,
 * with the value's source on request.
 */
#include "Support/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The INI keys whose environment variables are cleared before each test. A setting that is missing
// here would keep a value from the shell or from an earlier test, and could then change the result
// of an unrelated case.
const char *kKeys[] = {"attendanceServiceBaseUrl",
                       "trackingServiceBaseUrl",
                       "updateFeedUrl",
                       "officeLatitude",
                       "officeLongitude",
                       "caFile",
                       "dataDir",
                       "startRoute",
                       "pairingKey",
                       "nmeaLogFile"};

// Derives each variable's name with the function under test, so officeLatitude clears
// PRESENTIA_OFFICE_LATITUDE. The environment belongs to the whole process, so what one test sets
// stays until this runs again.
void clearEnvironment()
{
    for (const char *k : kKeys)
        qunsetenv(AppSettings::environmentName(QLatin1String(k)).toUtf8().constData());
}

// Sets the five values that goodSettingsLoad needs for a successful load. The first address ends
// in a slash on purpose: goodSettingsLoad checks that it is dropped.
void setGood()
{
    qputenv("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL", "https://attendance.example.com/");
    qputenv("PRESENTIA_TRACKING_SERVICE_BASE_URL", "https://tracking.example.com");
    qputenv("PRESENTIA_UPDATE_FEED_URL", "https://updates.example.com/appcast.xml");
    qputenv("PRESENTIA_OFFICE_LATITUDE", "24.8607");
    qputenv("PRESENTIA_OFFICE_LONGITUDE", "67.0011");
}
// Creates the parent folders first, since the xdg folders do not exist in a new temporary
// directory. The file is closed when f goes out of scope, so the text is on disk before the caller
// goes on to load it.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // The temporary folder lives as long as the test object, not as long as one test, which is why
    // init() has to remove the files itself.
    QString userFile() const { return _dir.path() + QStringLiteral("/presentia.ini"); }
    // Two system-wide folders, as XDG_CONFIG_DIRS may list them; the first one counts more.
    QString systemFile(int n) const { return _dir.path() + QStringLiteral("/xdg%1/Presentia/presentia.ini").arg(n); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each row of a data-driven one,
    // so rows do not see each other's files or variables.
    void init()
    {
        clearEnvironment();
        // An empty INI file: only the environment speaks unless a test writes the file.
        qputenv("PRESENTIA_CONFIG_FILE", userFile().toUtf8());
        // The result is ignored because the file is often not there, which is just as good.
        QFile::remove(userFile());
        // No system-wide file unless a test writes one (not the machine's /etc/xdg).
        qputenv("XDG_CONFIG_DIRS",
                (_dir.path() + QStringLiteral("/xdg1:") + _dir.path() + QStringLiteral("/xdg2")).toUtf8());
        QFile::remove(systemFile(1));
        QFile::remove(systemFile(2));
    }

    void systemWideFilesAreLookedForUnderXdgConfigDirs()
    {
        QCOMPARE(AppSettings::systemConfigFilePaths(), (QStringList{systemFile(1), systemFile(2)}));
        QCOMPARE(AppSettings::configFilePaths(), (QStringList{userFile(), systemFile(1), systemFile(2)}));
        // With the variable unset the search falls back to the standard folder. Nothing is
        // restored here because init() sets the variable again for the next test.
        qunsetenv("XDG_CONFIG_DIRS");
        QCOMPARE(AppSettings::systemConfigFilePaths(), QStringList{QStringLiteral("/etc/xdg/Presentia/presentia.ini")});
    }

    // Each key comes from the first place that has it: environment, the user's file, then the
    // system-wide files in XDG_CONFIG_DIRS order.
    void layersGiveEachKeyFromTheFirstThatHasIt()
    {
        // The layers overlap on purpose. officeLongitude is 2 here, 20 in the first system file
        // and 30 in the environment, so 30 wins; officeLatitude is 10 in the first system file and
        // 11 in the user's, so 11 wins; the tracking address exists only here and still gets
        // through.
        writeFile(systemFile(2), "[General]\nattendanceServiceBaseUrl=https://second.example.com\n"
                                 "trackingServiceBaseUrl=https://t2.example.com\nofficeLongitude=2\n");
        writeFile(systemFile(1), "[General]\nattendanceServiceBaseUrl=https://company.example.com\n"
                                 "updateFeedUrl=https://u.example.com/feed\nofficeLatitude=10\nofficeLongitude=20\n");
        writeFile(userFile(), "[General]\nofficeLatitude=11\n");
        qputenv("PRESENTIA_OFFICE_LONGITUDE", "30");
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->attendanceServiceBaseUrl, QStringLiteral("https://company.example.com"));
        QCOMPARE(s->trackingServiceBaseUrl, QStringLiteral("https://t2.example.com"));
        QCOMPARE(s->updateFeedUrl, QStringLiteral("https://u.example.com/feed"));
        QCOMPARE(s->officeLatitude, 11.0);
        QCOMPARE(s->officeLongitude, 30.0);
    }

    void onlyTheSystemWideFileIsEnough()
    {
        // The user's file does not exist in this test, so this also shows that its absence is no
        // error.
        writeFile(
            systemFile(1),
            "[General]\nattendanceServiceBaseUrl=https://a.example.com\ntrackingServiceBaseUrl=https://t.example.com\n"
            "updateFeedUrl=https://u.example.com/feed\nofficeLatitude=10\nofficeLongitude=20\n");
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->officeLongitude, 20.0);
    }

    // The fault names where the value came from, so a person knows which file to mend.
    void faultSaysWhereTheValueCameFrom_data()
    {
        QTest::addColumn<QByteArray>("userText");
        QTest::addColumn<QByteArray>("systemText");
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("source"); // "user", "system", "env" or "" (missing)
        // Leaves out officeLatitude so that each row can add its own value, and has no section
        // header, so a row must put [General] in front of it.
        const QByteArray good =
            "attendanceServiceBaseUrl=https://a.example.com\ntrackingServiceBaseUrl=https://t.example.com\n"
            "updateFeedUrl=https://u.example.com/feed\nofficeLongitude=20\n";
        // All required settings are absent here, yet the error names attendanceServiceBaseUrl,
        // which pins down the one that is reported first. There is no source to name, so the
        // expected source is empty.
        QTest::newRow("missing everywhere") << QByteArray() << QByteArray() << QByteArray()
                                            << QStringLiteral("setting attendanceServiceBaseUrl: missing") << QString();
        QTest::newRow("bad in the system file")
            << QByteArray() << "[General]\n" + good + "officeLatitude=95\n"
            << QByteArray() << QStringLiteral("setting officeLatitude: 95 is outside -90..90")
            << QStringLiteral("system");
        // A bad value in a higher layer stops the load. It does not fall through to the valid 10
        // in the system file, which would hide the user's mistake.
        QTest::newRow("bad in the user file over a good system one")
            << QByteArray("[General]\nofficeLatitude=north\n") << "[General]\n" + good + "officeLatitude=10\n"
            << QByteArray() << QStringLiteral("setting officeLatitude: not a number") << QStringLiteral("user");
        QTest::newRow("bad in the environment")
            << QByteArray() << "[General]\n" + good + "officeLatitude=10\n"
            << QByteArray("http://plain.example.com")
            << QStringLiteral("setting attendanceServiceBaseUrl: must be an https:// address") << QStringLiteral("env");
    }
    void faultSaysWhereTheValueCameFrom()
    {
        QFETCH(QByteArray, userText);
        QFETCH(QByteArray, systemText);
        QFETCH(QByteArray, environment);
        QFETCH(QString, expected);
        QFETCH(QString, source);
        // An empty column means that this layer is absent: no file is written, and the variable
        // stays unset as init() left it.
        if (!userText.isEmpty())
            writeFile(userFile(), userText);
        if (!systemText.isEmpty())
            writeFile(systemFile(1), systemText);
        if (!environment.isEmpty())
            qputenv("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL", environment);
        QString error, from;
        QVERIFY(!AppSettings::load(&error, &from));
        // Compares the beginning only, so the message may go on with more detail after the
        // expected text.
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        // Turns the short word in the row into the real text, because the file paths depend on the
        // temporary folder and are not known when the rows are written.
        const QString want = source == QLatin1String("user")     ? userFile()
                             : source == QLatin1String("system") ? systemFile(1)
                             : source == QLatin1String("env")
                                 ? QStringLiteral("the environment variable PRESENTIA_ATTENDANCE_SERVICE_BASE_URL")
                                 : QString();
        QCOMPARE(from, want);
    }

    void environmentNames()
    {
        QCOMPARE(AppSettings::environmentName(QStringLiteral("officeLatitude")),
                 QStringLiteral("PRESENTIA_OFFICE_LATITUDE"));
        // Each capital starts a new word, so caFile becomes CA_FILE and not CAFILE.
        QCOMPARE(AppSettings::environmentName(QStringLiteral("caFile")), QStringLiteral("PRESENTIA_CA_FILE"));
    }

    void goodSettingsLoad()
    {
        setGood();
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->attendanceServiceBaseUrl,
                 QStringLiteral("https://attendance.example.com")); // trailing slash dropped
        QCOMPARE(s->officeLatitude, 24.8607);
        // setGood() sets neither the start route nor the CA file, so these two checks cover the
        // defaults.
        QCOMPARE(s->startRoute, QStringLiteral("/"));
        QVERIFY(s->caFile.isEmpty());
    }

    void iniFileIsReadAndEnvironmentWins()
    {
        QFile ini(_dir.path() + QStringLiteral("/presentia.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(
            "[General]\nattendanceServiceBaseUrl=https://a.example.com\ntrackingServiceBaseUrl=https://t.example.com\n"
            "updateFeedUrl=https://u.example.com/feed\nofficeLatitude=10\nofficeLongitude=20\nstartRoute=/splash\n");
        // Closed by hand because ini stays in scope during the load; otherwise the text could
        // still sit in the write buffer.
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
        // The expected text leaves out the leading "setting ", which the test function adds for
        // each row.
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain http") << QByteArray("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL")
                                    << QByteArray("http://a.example.com")
                                    << QStringLiteral("attendanceServiceBaseUrl: must be an https:// address");
        QTest::newRow("no host") << QByteArray("PRESENTIA_TRACKING_SERVICE_BASE_URL") << QByteArray("https://")
                                 << QStringLiteral("trackingServiceBaseUrl: not a valid address");
        // A variable that is set but empty counts as missing, not as an invalid address.
        QTest::newRow("missing feed") << QByteArray("PRESENTIA_UPDATE_FEED_URL") << QByteArray("")
                                      << QStringLiteral("updateFeedUrl: missing");
        QTest::newRow("latitude too big") << QByteArray("PRESENTIA_OFFICE_LATITUDE") << QByteArray("91")
                                          << QStringLiteral("officeLatitude: 91 is outside -90..90");
        QTest::newRow("longitude not a number") << QByteArray("PRESENTIA_OFFICE_LONGITUDE") << QByteArray("east")
                                                << QStringLiteral("officeLongitude: not a number");
        // Qt's number parsing accepts "nan" as a double, and comparisons with it are false, so it
        // needs a row of its own beside the plain text one.
        QTest::newRow("longitude nan") << QByteArray("PRESENTIA_OFFICE_LONGITUDE") << QByteArray("nan")
                                       << QStringLiteral("officeLongitude: not a number");
        QTest::newRow("missing CA file") << QByteArray("PRESENTIA_CA_FILE") << QByteArray("/nonexistent/ca.pem")
                                         << QStringLiteral("caFile: no readable file");
        QTest::newRow("relative data dir") << QByteArray("PRESENTIA_DATA_DIR") << QByteArray("data")
                                           << QStringLiteral("dataDir: must be an absolute path");
        QTest::newRow("unknown route") << QByteArray("PRESENTIA_START_ROUTE") << QByteArray("/admin")
                                       << QStringLiteral("startRoute: unknown route /admin");
        // Eight characters of Base64 are far too few: 32 bytes take 44.
        QTest::newRow("short pairing key") << QByteArray("PRESENTIA_PAIRING_KEY") << QByteArray("c2hvcnQ=")
                                           << QStringLiteral("pairingKey: must be the base64 text of 32 bytes");
    }
    void badValuesStopWithOneLine()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        setGood();
        // Comes after setGood() so that it replaces a good value or adds an optional one. This
        // leaves a single bad setting, and the error can only be about that.
        qputenv(variable.constData(), value);
        QString error;
        QVERIFY(!AppSettings::load(&error));
        QVERIFY2(error.startsWith(QStringLiteral("setting ") + expected), qPrintable(error));
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    void pairingKeyOfThirtyTwoBytesIsAccepted()
    {
        setGood();
        // 32 bytes are ten groups of three and two left over, which gives eleven groups of four
        // characters: 44 in all, ending in one "=".
        qputenv("PRESENTIA_PAIRING_KEY", QByteArray(32, 'k').toBase64());
        QString error;
        const auto s = AppSettings::load(&error);
        QVERIFY2(s, qPrintable(error));
        // The setting keeps the Base64 text as given, not the decoded bytes.
        QCOMPARE(s->pairingKey, QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
