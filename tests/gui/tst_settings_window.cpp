// The real program's start (runProgram) in a process of its own on a private X server, with
// settings files on disk: what a person starting it from the menu sees.
#include "gui/root_window.h"
#include "gui/startup.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {
// This one executable plays two parts: started plainly it is the test, started with this argument
// it is the program under test. firstStart passes the argument and main looks for it.
const char kRunProgram[] = "--run-program";

// The parent process reads this from a pipe, one JSON object a line, so the compact form is needed
// to keep line breaks out. Output to a pipe is normally held in a buffer, hence the flush: the
// line leaves before the program goes on to close its window.
void report(const QJsonObject &what)
{
    std::fputs(QJsonDocument(what).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

// isVisible turns true as soon as show is called, while an exposed window has really come up on
// the screen. windowHandle is null until the native window exists, so it is tested before it is
// used.
bool shown(QWidget *w) { return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed(); }

// Runs inside the program's process once its QApplication exists: reports the first window a
// person would see (its title, text, icon) and closes it as a person would.
void probeWindows()
{
    // This function runs while the QApplication is being built, when the program has no window
    // yet, so a timer has to look for one later. The application owns the timer.
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        const QJsonObject identity{{QStringLiteral("desktopFileName"), QGuiApplication::desktopFileName()},
                                   {QStringLiteral("icon"), !QApplication::windowIcon().isNull()}};
        // A message box runs its own modal event loop, and that loop serves timers too, so the
        // probe still ticks while the program waits for an answer.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && shown(box)) {
            QJsonObject o = identity;
            o[QStringLiteral("kind")] = QStringLiteral("message");
            o[QStringLiteral("title")] = box->windowTitle();
            o[QStringLiteral("text")] = box->text();
            report(o);
            // The timer stops before the box closes, or a later tick could report a second time.
            // done then ends the box with Close and lets the program reach its own exit code,
            // which the message rows expect to be 2.
            timer->stop();
            box->done(QMessageBox::Close);
            return;
        }
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<RootWindow *>(w) && shown(w)) {
                QJsonObject o = identity;
                o[QStringLiteral("kind")] = QStringLiteral("window");
                o[QStringLiteral("title")] = w->windowTitle();
                report(o);
                timer->stop();
                // Leaves the event loop with 0, the exit code the window rows expect.
                QCoreApplication::exit(0);
                return;
            }
        }
    });
    timer->start(50);
}

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStart_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("userText");   // null: no file
        QTest::addColumn<QByteArray>("systemText"); // null: no file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("kind"); // what the person sees: "message", "window" or "" (nothing)
        QTest::addColumn<QStringList>("says");

        // officeLatitude is absent here, and the rows that use these lines add it with 95 or
        // 31.4697. The system text has to end in a newline, because firstStart appends a dataDir
        // line to it.
        const QByteArray services =
            "attendanceServiceBaseUrl=https://127.0.0.1:9\ntrackingServiceBaseUrl=https://127.0.0.1:9\n"
            "updateFeedUrl=https://127.0.0.1:9/appcast.xml\nofficeLongitude=74.2728\n";
        QTest::newRow("no settings at all")
            << QStringLiteral("xcb") << QByteArray() << QByteArray() << 2 << QStringLiteral("message")
            << QStringList{QStringLiteral("attendanceServiceBaseUrl: missing"),
                           QStringLiteral("@user (your own; not there)"),
                           QStringLiteral("@system (for everyone on this computer; not there)"),
                           QStringLiteral("PRESENTIA_<SETTING>"), QStringLiteral("ask your administrator")};
        QTest::newRow("a wrong value in the system-wide file")
            << QStringLiteral("xcb") << QByteArray() << "[General]\n" + services + "officeLatitude=95\n"
            << 2 << QStringLiteral("message")
            << QStringList{QStringLiteral("officeLatitude: 95 is outside -90..90"),
                           QStringLiteral("(it comes from @system)"),
                           QStringLiteral("@system (for everyone on this computer; present)")};
        // The user's file holds just one setting, so this row passes only if the two files are
        // merged setting by setting, with the user's value winning over 95.
        QTest::newRow("the user's file mends the system-wide one")
            << QStringLiteral("xcb") << QByteArray("[General]\nofficeLatitude=31.4697\n")
            << "[General]\n" + services + "officeLatitude=95\n"
            << 0 << QStringLiteral("window") << QStringList{};
        QTest::newRow("only the system-wide file")
            << QStringLiteral("xcb") << QByteArray() << "[General]\n" + services + "officeLatitude=31.4697\n"
            << 0 << QStringLiteral("window") << QStringList{};
        // Scripts and tests on a screen nobody sees keep the line on standard error alone.
        QTest::newRow("no settings, offscreen")
            << QStringLiteral("offscreen") << QByteArray() << QByteArray() << 2 << QString() << QStringList{};
    }
    void firstStart()
    {
        QFETCH(QString, platform);
        QFETCH(QByteArray, userText);
        QFETCH(QByteArray, systemText);
        QFETCH(int, exitCode);
        QFETCH(QString, kind);
        QFETCH(QStringList, says);

        QTemporaryDir dir;
        const QString home = dir.path() + QStringLiteral("/home");
        // Both paths have to match the environment below: HOME leads to the first, through the
        // default .config folder, and XDG_CONFIG_DIRS to the second.
        const QString userFile = home + QStringLiteral("/.config/Presentia/presentia.ini");
        const QString systemFile = dir.path() + QStringLiteral("/xdg/Presentia/presentia.ini");
        QDir().mkpath(home);
        if (!userText.isNull())
            writeFile(userFile, userText);
        if (!systemText.isNull())
            writeFile(systemFile, systemText + "dataDir=" + dir.path().toUtf8() + "/data\n");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Settings may also come from PRESENTIA_ variables, and XDG_ ones could move the search
        // away from the temporary folders, so neither kind may be inherited. keys returns a
        // separate list, so removing entries does not disturb the loop.
        for (const QString &name : env.keys()) {
            if (name.startsWith(QLatin1String("PRESENTIA_")) || name.startsWith(QLatin1String("XDG_")))
                env.remove(name);
        }
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.path() + QStringLiteral("/xdg"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kRunProgram)});
        QVERIFY(program.waitForStarted());
        QVERIFY2(program.waitForFinished(120000), "the program neither showed a window nor ended");
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // Comes before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(err));

        // Takes the first line that parses as an object and passes over other output. With none,
        // seen stays empty and its kind reads as "", which is what the offscreen row expects.
        QJsonObject seen;
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
            if (doc.isObject()) {
                seen = doc.object();
                break;
            }
        }
        QCOMPARE(seen.value(QStringLiteral("kind")).toString(), kind);
        if (kind.isEmpty()) {
            QVERIFY2(err.contains(QLatin1String("presentia: setting attendanceServiceBaseUrl: missing")),
                     qPrintable(err));
            return;
        }
        // The window carries the program's own icon and names its menu entry.
        QVERIFY(seen.value(QStringLiteral("icon")).toBool());
        QCOMPARE(seen.value(QStringLiteral("desktopFileName")).toString(), QStringLiteral("presentia"));
        if (kind == QLatin1String("window")) {
            QCOMPARE(seen.value(QStringLiteral("title")).toString(), QStringLiteral("Presentia"));
            return;
        }
        QCOMPARE(seen.value(QStringLiteral("title")).toString(), QStringLiteral("Presentia cannot start"));
        const QString text = seen.value(QStringLiteral("text")).toString();
        for (QString phrase : says) {
            phrase.replace(QLatin1String("@user"), userFile).replace(QLatin1String("@system"), systemFile);
            QVERIFY2(text.contains(phrase), qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(phrase, text)));
        }
        // Standard error keeps its one line for scripts.
        QVERIFY2(err.contains(QRegularExpression(QStringLiteral("(^|\n)presentia: setting [^\n]+\n"))),
                 qPrintable(err));
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], kRunProgram) == 0) {
        // Has to be registered before runProgram builds its QApplication, whose constructor calls
        // it.
        qAddPreRoutine(probeWindows);
        // A count of 1 hides the extra argument from the program.
        int programArgc = 1;
        return runProgram(programArgc, argv);
    }
    // Declared before app and so destroyed after it, which lets the private X server outlive the
    // application connected to it.
    XvfbDisplay xvfb;
    if (!xvfb.start(1600, 1000)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    // Must come before the QApplication, which connects to its display while it is built.
    xvfb.useForQt();
    QApplication app(argc, argv);
    TestSettingsWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_window.moc"
