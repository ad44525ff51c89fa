// The desktop programs answer --help and --version before anything needs a display, so they
// work over ssh and in scripts; an unknown option of presentia-signin is refused.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

class TestProgramOptions : public QObject {
    Q_OBJECT

private slots:
    void answeredWithoutADisplay_data();
    void answeredWithoutADisplay();
};

void TestProgramOptions::answeredWithoutADisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("presentia --help") << "presentia" << QStringList{"--help"} << 0 << "^Usage: presentia "
                                      << "";
    QTest::newRow("presentia -h") << "presentia" << QStringList{"-h"} << 0 << "^Usage: presentia "
                                  << "";
    QTest::newRow("presentia --version") << "presentia" << QStringList{"--version"} << 0
                                         << "^presentia \\d+\\.\\d+\\.\\d+\\n$"
                                         << "";
    QTest::newRow("signin --help") << "presentia-signin" << QStringList{"--help"} << 0 << "^Usage: presentia-signin "
                                   << "";
    QTest::newRow("signin --version") << "presentia-signin" << QStringList{"--version"} << 0
                                      << "^presentia-signin \\d+\\.\\d+\\.\\d+\\n$"
                                      << "";
    QTest::newRow("signin unknown option") << "presentia-signin" << QStringList{"--frobnicate"} << 2 << "^$"
                                           << "unknown option --frobnicate";
}

void TestProgramOptions::answeredWithoutADisplay()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const auto binaries = qEnvironmentVariable("PRESENTIA_TEST_BINARY_DIR");
    QVERIFY(!binaries.isEmpty());
    auto env = QProcessEnvironment::systemEnvironment();
    // No display of any kind, and no platform chosen: a window system touched now would abort.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(name);
    // No settings either: they are not needed to answer.
    env.insert("XDG_CONFIG_HOME", "/nonexistent");
    env.insert("XDG_CONFIG_DIRS", "/nonexistent");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(binaries + "/app/" + program, args);
    QVERIFY(p.waitForStarted());
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const auto stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const auto stdErr = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == exitCode, qPrintable(QString::number(p.exitCode()) + ": " + stdErr));
    QVERIFY2(QRegularExpression(out).match(stdOut).hasMatch(), qPrintable(stdOut));
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_program_options.moc"
