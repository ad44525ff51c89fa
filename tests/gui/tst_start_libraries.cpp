// The real program on a private X server, signed out: once its start work has reached the
// service, it has mapped none of the libraries that only other paths need (the phone scanner,
// image formats other than the built-in PNG reader, position sources).
#include "support/https_peer.h"
#include "support/private_bus.h"
#include "support/test_certificates.h"
#include "support/xvfb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
// Milliseconds. It bounds the process start, the wait for the first request and the exit after
// terminate().
constexpr int kWait = 60000;
} // namespace

// One run of the program serves all rows: initTestCase() starts it and copies its memory map into
// _maps, and the rows only search that text. Members are destroyed in reverse order, so _program
// goes before the peer, the bus and the directory it uses.
class TestStartLibraries : public QObject {
    Q_OBJECT
    QTemporaryDir _root;
    PrivateBus _bus;
    HttpsPeer _peer;
    QProcess _program;
    QString _maps;

    QString path(const char *sub) const { return _root.filePath(QString::fromLatin1(sub)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_root.isValid());
        QVERIFY(_bus.start());
        for (const char *sub : {"home", "runtime", "data"})
            QVERIFY(QDir().mkpath(path(sub)));
        // The XDG base directory rules want the runtime directory open to its owner alone.
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile ini(path("presentia.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        const QString base = _peer.baseUrl();
        ini.write(QStringLiteral("[General]\nattendanceServiceBaseUrl=%1\ntrackingServiceBaseUrl=%1\n"
                                 "updateFeedUrl=%1/appcast.xml\nofficeLatitude=24.8607\nofficeLongitude=67.0011\n"
                                 "caFile=%2\ndataDir=%3\n")
                      .arg(base, testCertificates().caFile, path("data"))
                      .toUtf8());
        // The program is another process, so the text must have left the buffer before it starts.
        ini.close();

        // The test's own environment (sanitizer options among it), with the program's own places.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _bus.address());
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("PRESENTIA_CONFIG_FILE"), path("presentia.ini"));
        _program.setProcessEnvironment(env);
        // Error output joins standard output, so the readAll() in the check below can show both.
        _program.setProcessChannelMode(QProcess::MergedChannels);
        _program.start(QStringLiteral(PRESENTIA_PROGRAM), {});
        QVERIFY2(_program.waitForStarted(kWait), qPrintable(_program.errorString()));

        // The version check goes out after the first frame, once TLS is set up: the start is over.
        QTRY_VERIFY_WITH_TIMEOUT(_peer.count(QStringLiteral("/api/get-application")) >= 1
                                     || _program.state() == QProcess::NotRunning,
                                 kWait);
        // The wait above also ends when the program exits, which saves sitting out the full
        // minute. This check tells the two endings apart and prints what the program wrote.
        QVERIFY2(_program.state() == QProcess::Running, _program.readAll().constData());
        QFile maps(QStringLiteral("/proc/%1/maps").arg(_program.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        // A snapshot: a library loaded after this moment is not in it.
        _maps = QString::fromLatin1(maps.readAll());
    }

    void cleanupTestCase()
    {
        if (_program.state() != QProcess::NotRunning) {
            _program.terminate();
            // A program that does not heed terminate() in time is killed; the last wait collects
            // it before QProcess is destroyed.
            if (!_program.waitForFinished(kWait))
                _program.kill();
            _program.waitForFinished();
        }
    }

    void mappedAtStart_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<bool>("mapped");
        // The two rows that expect true guard the others: with an empty or wrong map, every row
        // expecting false would pass.
        QTest::newRow("widgets") << QStringLiteral("/libQt6Widgets.so") << true;
        QTest::newRow("TLS, for the version check") << QStringLiteral("/tls/libqopensslbackend.so") << true;
        QTest::newRow("the phone scanner's code reader") << QStringLiteral("/libZXing.so") << false;
        QTest::newRow("camera and video") << QStringLiteral("/libQt6Multimedia.so") << false;
        // A directory part catches whichever plugin is loaded from it. The file names stop at
        // ".so", so "/libjpeg.so" also finds "libjpeg.so.8", and the leading slash keeps out names
        // that merely end that way.
        QTest::newRow("image format plugins") << QStringLiteral("/imageformats/") << false;
        QTest::newRow("JPEG") << QStringLiteral("/libjpeg.so") << false;
        QTest::newRow("position sources") << QStringLiteral("/position/") << false;
    }
    void mappedAtStart()
    {
        QFETCH(QString, library);
        QFETCH(bool, mapped);
        QCOMPARE(_maps.contains(library), mapped);
    }
};

int main(int argc, char *argv[])
{
    // Declared first, so the X server outlives the test object and the program it runs.
    XvfbDisplay xvfb;
    if (!xvfb.start(1600, 1000)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    xvfb.useForQt();
    QCoreApplication app(argc, argv);
    TestStartLibraries test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_start_libraries.moc"
