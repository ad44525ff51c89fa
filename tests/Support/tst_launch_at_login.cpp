#include "Providers/provider_container.h"
#include "Support/launch_at_login.h"
#include "Support/process_runner.h"
#include "gui/startup.h"
#include "support/fake_process_runner.h"
#include "support/log_capture.h"
#include "support/temp_store.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Written out here rather than taken from the program, so a changed blank shows.
QString expectedLoginItemScript()
{
    // The whole text is compared, so indents count: four, six and two blanks, then a last line of
    // two blanks with no line break.
    return QStringLiteral(
        "    tell application \"System Events\"\n"
        "      make login item at end with properties {path:\"/Applications/Presentia.app\", hidden:false}\n"
        "  end tell\n"
        "  ");
}

// Counts lines, not hits: a line holding the needle twice adds one.
int linesMentioning(const LogCapture &log, const QString &needle)
{
    int n = 0;
    for (const QString &l : log.lines())
        n += l.contains(needle) ? 1 : 0;
    return n;
}
} // namespace

class TestLaunchAtLogin : public QObject {
    Q_OBJECT
    QByteArray _configHome;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Presentia"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.7"));
        _configHome = qgetenv("XDG_CONFIG_HOME");
    }
    // QtTest calls this after each data row too, and also when a check has failed, so no row
    // inherits the folder or services of the one before.
    void cleanup()
    {
        // A variable that was unset comes back as an empty one, which the XDG rules treat the same
        // way.
        qputenv("XDG_CONFIG_HOME", _configHome);
        setLaunchAtLogin(nullptr);
        setProcessRunner(nullptr);
    }

    // The autostart folder cannot be written: start-up still builds the window, with one line.
    void startUpGoesOnWhenTheEntryCannotBeWritten_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::newRow("config home cannot be made") << QStringLiteral("proc");
        QTest::newRow("autostart is a file") << QStringLiteral("file");
    }
    void startUpGoesOnWhenTheEntryCannotBeWritten()
    {
        QFETCH(QString, shape);
        QTemporaryDir home;
        if (shape == QLatin1String("proc")) {
            // The kernel lets nobody make folders in /proc, so this fails even for root, whom
            // plain permission bits would not stop.
            qputenv("XDG_CONFIG_HOME", "/proc/presentia-no-config-here");
        } else {
            qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
            // A plain file takes the name that the folder needs, so the folder cannot be made and
            // no entry can be put in it.
            QFile blocker(home.path() + QStringLiteral("/autostart"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // The store can be assigned once until it is reset, and this body runs for two rows in one
        // process.
        resetStorageServiceForTesting();
        // Declared before the start-up object and so destroyed after it, which keeps the folder
        // and the captured reference valid while the store is in use.
        TempStore temp;
        LogCapture log;
        Startup s(StartupDeps{.makeStore = [&temp] { return std::unique_ptr<StorageService>(temp.make()); },
                              .launchAtLogin = std::make_shared<XdgAutostart>(),
                              .startRoute = QStringLiteral("/")});
        waitForTask(s.run());
        QVERIFY(s.container());
        QVERIFY(s.window());
        QCOMPARE(linesMentioning(log, QStringLiteral("Start at login is not set up")), 1);
    }

    void macLoginItemRunsOsascriptWithTheScript()
    {
        auto runner = std::make_shared<FakeProcessRunner>();
        runner->answer.standardError = "";
        auto item = std::make_shared<MacLoginItem>(runner);
        LogCapture log;
        QVERIFY(waitForTask(enableAutoLaunch(item)));
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(runner->calls[0].program, QStringLiteral("osascript"));
        // The script travels as one argument after -e, without shell quoting. The extra
        // parentheses keep the macro from splitting at the commas.
        QCOMPARE(runner->calls[0].arguments, (QStringList{QStringLiteral("-e"), expectedLoginItemScript()}));
        // Added once per run.
        QVERIFY(waitForTask(enableAutoLaunch(item)));
        // The second call also succeeds, but the item remembers the first, so the count stays at
        // 1.
        QCOMPARE(runner->calls.size(), 1);
    }

    void failingLoginItemIsLoggedOnceAndNotThrown_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no osascript") << false << -1;
        QTest::newRow("refused") << true << 1;
    }
    void failingLoginItemIsLoggedOnceAndNotThrown()
    {
        QFETCH(bool, started);
        QFETCH(int, exitCode);
        auto runner = std::make_shared<FakeProcessRunner>();
        runner->answer.started = started;
        runner->answer.exitCode = exitCode;
        runner->answer.standardError = "execution error: Not authorised to send Apple events";
        LogCapture log;
        // Each row gets a new item, since an item keeps state between calls.
        QVERIFY(!waitForTask(enableAutoLaunch(std::make_shared<MacLoginItem>(runner))));
        QCOMPARE(runner->calls.size(), 1);
        QCOMPARE(linesMentioning(log, QStringLiteral("Start at login is not set up")), 1);
        // The tool's own error text must reach the log, so that the reason for the failure can be
        // found there.
        QVERIFY(log.mentions(QStringLiteral("Not authorised to send Apple events")));
    }

    // From the build folder the entry names that program; once installed, the installed one
    // with its themed icon, and an entry of the earlier place is replaced.
    void autostartEntryFollowsTheInstalledProgram()
    {
        QTemporaryDir root;
        qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
        const QString installed = root.path() + QStringLiteral("/usr/bin/presentia");
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/usr/share/applications")));
        // Left empty, so only its presence beside usr/bin can mark the program as installed. The
        // program file itself is never created.
        QFile desktop(root.path() + QStringLiteral("/usr/share/applications/presentia.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        desktop.close();

        auto fromBuild = std::make_shared<XdgAutostart>();
        fromBuild->setup(QStringLiteral("Presentia"), root.path() + QStringLiteral("/build/app/presentia"));
        QVERIFY(waitForTask(enableAutoLaunch(fromBuild)));
        // Both set-ups share one config folder, so this one file object serves to read the entry
        // of either.
        QFile entry(fromBuild->entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QByteArray text = entry.readAll();
        entry.close();
        QVERIFY(text.contains("Exec=\"" + root.path().toUtf8() + "/build/app/presentia\"\n"));
        QVERIFY(!text.contains("Icon="));

        auto fromInstall = std::make_shared<XdgAutostart>();
        fromInstall->setup(QStringLiteral("Presentia"), installed);
        // An entry exists already, but it names the build program, so for the installed one it
        // does not count as enabled.
        QVERIFY(!waitForTask(fromInstall->isEnabled()));
        QVERIFY(waitForTask(enableAutoLaunch(fromInstall)));
        QVERIFY(waitForTask(fromInstall->isEnabled()));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        text = entry.readAll();
        QVERIFY(text.contains("Exec=\"" + installed.toUtf8() + "\"\n"));
        QVERIFY(text.contains("\nIcon=presentia\n"));
        QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\nName=Presentia\n"));
        entry.close();

        // Turned off by the person in their session settings: left so.
        QVERIFY(entry.open(QIODevice::Append));
        entry.write("Hidden=true\n");
        entry.close();
        // Enabling still reports success but must not write the entry anew, as that would lose the
        // Hidden line at its end.
        QVERIFY(waitForTask(enableAutoLaunch(fromInstall)));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().endsWith("Hidden=true\n"));
    }

    // The entry names the program in TryExec as well, so a session skips it once the program
    // is removed; the desktop-entry checker accepts it whatever the path holds.
    void autostartEntryCarriesTryExec_data()
    {
        QTest::addColumn<QString>("program"); // below the test's folder
        QTest::addColumn<QByteArray>("tryExec");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/usr/bin/presentia" << QByteArray("@/usr/bin/presentia")
                               << QByteArray("\"@/usr/bin/presentia\"");
        QTest::newRow("blank and dollar") << "/opt/my app/pre$entia" << QByteArray("@/opt/my app/pre$entia")
                                          << QByteArray("\"@/opt/my app/pre\\$entia\"");
        QTest::newRow("backslash") << "/opt/back\\slash/presentia" << QByteArray("@/opt/back\\\\slash/presentia")
                                   << QByteArray("\"@/opt/back\\\\\\\\slash/presentia\"");
    }
    void autostartEntryCarriesTryExec()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, tryExec);
        QFETCH(QByteArray, exec);
        QTemporaryDir root;
        qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
        tryExec.replace('@', root.path().toUtf8());
        exec.replace('@', root.path().toUtf8());
        auto login = std::make_shared<XdgAutostart>();
        login->setup(QStringLiteral("Presentia"), root.path() + program);
        QVERIFY(waitForTask(enableAutoLaunch(login)));
        QFile entry(login->entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        entry.close();
        QVERIFY2(text.contains("\nTryExec=" + tryExec + "\n"), text.constData());
        QVERIFY2(text.contains("\nExec=" + exec + "\n"), text.constData());
        if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            check.start(QStringLiteral("desktop-file-validate"), {login->entryPath()});
            QVERIFY(check.waitForFinished(30000));
            const QByteArray said = check.readAll();
            QVERIFY2(check.exitCode() == 0 && !said.contains("error"), (said + "\n" + text).constData());
        }
    }

    // An entry written before TryExec existed gains it and keeps what the person changed.
    void anEarlierEntryGainsTryExec()
    {
        QTemporaryDir root;
        qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
        const QString program = root.path() + QStringLiteral("/usr/bin/presentia");
        auto login = std::make_shared<XdgAutostart>();
        login->setup(QStringLiteral("Presentia"), program);
        QVERIFY(QDir().mkpath(QFileInfo(login->entryPath()).absolutePath()));
        const QByteArray earlier = "[Desktop Entry]\nType=Application\nName=Presentia\nExec=\"" + program.toUtf8()
                                   + "\"\nX-GNOME-Autostart-enabled=false\n";
        QFile entry(login->entryPath());
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(earlier);
        entry.close();
        QVERIFY(!waitForTask(login->isEnabled()));
        QVERIFY(waitForTask(enableAutoLaunch(login)));
        QVERIFY(waitForTask(login->isEnabled()));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(entry.readAll(), "[Desktop Entry]\nType=Application\nName=Presentia\nTryExec=" + program.toUtf8()
                                      + "\nExec=\"" + program.toUtf8() + "\"\nX-GNOME-Autostart-enabled=false\n");
    }
};

// The start-up test builds a window, which needs the application object that this macro makes
// before the first slot runs.
QTEST_MAIN(TestLaunchAtLogin)
#include "tst_launch_at_login.moc"
