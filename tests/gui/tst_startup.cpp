#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "Router/router.h"
#include "Support/launch_at_login.h"
#include "Support/settings.h"
#include "Toast/custom_toast.h"
#include "gui/root_window.h"
#include "gui/startup.h"
#include "support/temp_store.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
// Keeps the registration in memory. enable() sets the flag that isEnabled() reports and counts its
// calls, so a test can choose the state beforehand and see afterwards whether the start registered
// the program. Neither coroutine suspends.
struct FakeLaunchAtLogin : LaunchAtLogin {
    bool registered = false;
    int enableCalls = 0;
    QString name, path;
    void setup(const QString &n, const QString &p) override { name = n, path = p; }
    QCoro::Task<bool> isEnabled() override { co_return registered; }
    QCoro::Task<void> enable() override
    {
        ++enableCalls;
        registered = true;
        co_return;
    }
};

// A credential store that does not give the key.
struct RefusingKeySource : StoreKeySource {
    // Handed back for whatever use is asked, with an empty key beside it.
    StoreKey::Outcome outcome;
    explicit RefusingKeySource(StoreKey::Outcome o) : outcome(o) {}
    QCoro::Task<StoreKey> obtain(KeyUse) override { co_return StoreKey{outcome, {}}; }
};

constexpr char kRunProgram[] = "--run-program";

// Runs inside a started program: says on standard output when its window is up, minimises it
// as a person would, and says when something brought it forward again.
void probeTheWindow()
{
    auto *timer = new QTimer(QCoreApplication::instance());
    auto minimised = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, minimised] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<RootWindow *>(w);
            if (!window || !window->isVisible())
                continue;
            if (!*minimised) {
                window->showMinimized();
                *minimised = true;
                std::fputs("window minimised\n", stdout);
            } else if (!(window->windowState() & Qt::WindowMinimized)) {
                std::fputs("window forward\n", stdout);
                timer->stop();
            }
            std::fflush(stdout);
            return;
        }
    });
    timer->start(20);
}

// Global because a Qt message handler is a plain function and can carry no object.
QStringList g_appLog;
// The handler that was in place before capture(). Messages must still reach it, since QtTest's own
// handler is what makes ignoreMessage() work.
QtMessageHandler g_previous = nullptr;
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    // The category pointer can be null, so it is tested before the comparison.
    if (ctx.category && QLatin1String(ctx.category) == QLatin1String("presentia.app"))
        g_appLog << msg;
    g_previous(type, ctx, msg);
}
} // namespace

class TestStartup : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    // Shared with Startup, so the test can still read the counters after the start.
    std::shared_ptr<FakeLaunchAtLogin> _login;

    // Blocks until run() is done; an exception from run() would come out of here. The caller keeps
    // the returned object for as long as it uses the window or the container.
    std::unique_ptr<Startup> start(const QString &route = QStringLiteral("/"))
    {
        auto s = std::make_unique<Startup>(
            StartupDeps{.makeStore = [this] { return std::unique_ptr<StorageService>(_temp->make()); },
                        .launchAtLogin = _login,
                        .startRoute = route});
        waitForTask(s->run());
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any start: the tests expect this name in the log, in the registration and as
        // the window title.
        QCoreApplication::setApplicationName(QStringLiteral("Presentia"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.7"));
        g_previous = qInstallMessageHandler(capture);
    }
    void init()
    {
        // Done while the previous test's TempStore still exists; the assignment below destroys it.
        resetStorageServiceForTesting();
        _temp = std::make_unique<TempStore>();
        _login = std::make_shared<FakeLaunchAtLogin>();
        g_appLog.clear();
        // A toast left from the test before would hold the next one back for its 4 s.
        CustomToast::instance().resetForTesting();
    }

    // The three lines are the program name, the registration state and the home directory. The
    // second is "false" although enable() was called, so it shows the state found before
    // registering.
    void firstRunRegistersAndLogsInOrder()
    {
        qputenv("HOME", "/home/tester");
        auto s = start();
        QCOMPARE(_login->enableCalls, 1);
        QCOMPARE(_login->name, QStringLiteral("Presentia"));
        QCOMPARE(_login->path, QCoreApplication::applicationFilePath());
        QVERIFY(g_appLog.size() >= 3);
        // Only the first three are compared; later messages in the same category are allowed.
        QCOMPARE(g_appLog.mid(0, 3),
                 (QStringList{QStringLiteral("Presentia"), QStringLiteral("false"), QStringLiteral("/home/tester")}));
    }

    void registeredProgramIsNotRegisteredAgainAndHomeMayBeUnset()
    {
        _login->registered = true;
        const QByteArray home = qgetenv("HOME");
        qunsetenv("HOME");
        auto s = start();
        // Put back before the comparisons, because a failing QCOMPARE leaves the function at once
        // and later tests would run without HOME.
        qputenv("HOME", home);
        QCOMPARE(_login->enableCalls, 0);
        QCOMPARE(g_appLog.mid(0, 3),
                 (QStringList{QStringLiteral("Presentia"), QStringLiteral("true"), QStringLiteral("null")}));
    }

    void storedSessionIsSetBeforeTheRootRuns()
    {
        {
            // The inner block closes this store before start() opens the same one.
            auto store = _temp->open();
            store->set("userData",
                       "{\"token\":\"t\",\"user\":{\"id\":3,\"email\":\"e@x.y\",\"name\":null,\"father\":null}}");
        }
        auto s = start();
        // The session counts although its name and father are null.
        QVERIFY(s->container()->userProvider().state());
        QCOMPARE(routerOf(*s->container())->location(), QStringLiteral("/"));
        // The version is not there yet when run() returns, so it is polled for.
        QTRY_COMPARE(s->container()->versionNotifier().state(), std::optional<std::string>("1.7"));
    }

    void windowOptions()
    {
        auto s = start();
        RootWindow *w = s->window();
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Presentia"));
        QCOMPARE(w->minimumSize(), QSize(1200, 700));
        QCOMPARE(w->size(), QSize(1200, 700));
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        // Both sides are below the minimum of 1200 by 700, so the size must stay at the minimum.
        w->resize(800, 400);
        QCOMPARE(w->size(), QSize(1200, 700));
    }

    void closeMinimisesInsteadOfClosing()
    {
        auto s = start();
        RootWindow *w = s->window();
        QTRY_VERIFY(w->isVisible());
        // close() returns false when the window refuses the close event. A minimised window still
        // counts as visible in Qt, so the window state has to be checked as well.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QTRY_VERIFY(w->windowState() & Qt::WindowMinimized);
    }

    void startRouteComesFromTheSetting_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("desktop") << QStringLiteral("/");
        QTest::newRow("splash") << QStringLiteral("/splash");
    }
    void startRouteComesFromTheSetting()
    {
        QFETCH(QString, route);
        auto s = start(route);
        AppRouter *r = routerOf(*s->container());
        QCOMPARE(r->location(), route);
        // Each page carries its route as object name, which shows that the page changed along with
        // the location.
        QCOMPARE(r->currentPage()->objectName(), route);
    }

    void routerGoReplacesAndPushStacks()
    {
        auto s = start();
        AppRouter *r = routerOf(*s->container());
        // push() leaves "/" underneath, so pop() succeeds and returns there. After go() nothing
        // lies below: pop() gives false and the location stays "/main".
        r->push(QStringLiteral("/qrscan"));
        QCOMPARE(r->location(), QStringLiteral("/qrscan"));
        QVERIFY(r->pop());
        QCOMPARE(r->location(), QStringLiteral("/"));
        r->go(QStringLiteral("/main"));
        QVERIFY(!r->pop()); // nothing under a replaced location
        QCOMPARE(r->location(), QStringLiteral("/main"));
    }

    void failingStoreStopsStartUp()
    {
        StartupDeps deps;
        // No directory can be created under /proc, so this store cannot be opened whatever rights
        // the test has. The error must come out of run() and leave no container behind.
        deps.makeStore = [] {
            return std::unique_ptr<StorageService>(
                new HiveService(QStringLiteral("/proc/presentia-cannot-write"),
                                std::make_unique<KeyFileSource>(QStringLiteral("/proc/x"))));
        };
        deps.launchAtLogin = _login;
        Startup s(std::move(deps));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitForTask(s.run()));
        QVERIFY(!s.container());
    }

    // A store file that is not a database is set aside: the program starts signed out and
    // says why.
    void damagedStoreStartsSignedOutAndSaysSo()
    {
        {
            // The block closes the file, and so writes it out, before the start reads it. The byte
            // pattern is fixed (11, 48, 85 and so on), so every run meets the same damage.
            QFile garbage(_temp->dir.path() + QStringLiteral("/presentiaApp.db"));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            for (int i = 0; i < 4096; ++i)
                garbage.putChar(char((i * 37 + 11) % 256));
        }
        QStringList toasts;
        // Ends the connection when the test returns. It is declared after the list, so it is
        // destroyed first and the lambda cannot write to a list that is gone.
        QObject scope;
        connect(&CustomToast::instance(), &CustomToast::toastShown, &scope, [&](const QString &m) { toasts << m; });
        std::unique_ptr<Startup> s;
        // Must be announced before the start; the test fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a database; it was moved aside")));
        s = start();
        QVERIFY(s->container());
        QVERIFY(!s->container()->userProvider().state());
        // Compares the whole list, so a second toast seen by then would fail as well.
        QTRY_COMPARE(toasts, QStringList{QString::fromLatin1(HiveService::kDamagedNotice)});
        QCOMPARE(QDir(_temp->dir.path()).entryList({QStringLiteral("presentiaApp.db.damaged-*")}, QDir::Files).size(),
                 1);
    }

    // A store emptied to nothing beside its key is a lost session, told as damage, not a first
    // start that signs the person out without a word.
    void emptiedStoreBesideItsKeySaysSo()
    {
        {
            auto store = _temp->open();
            store->set("userData",
                       "{\"token\":\"t\",\"user\":{\"id\":3,\"email\":\"e@x.y\",\"name\":null,\"father\":null}}");
        }
        const QString db = _temp->dir.path() + QStringLiteral("/presentiaApp.db");
        QFile::remove(db + QStringLiteral("-wal"));
        QFile::remove(db + QStringLiteral("-shm"));
        {
            QFile emptied(db);
            QVERIFY(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        QStringList toasts;
        QObject scope;
        connect(&CustomToast::instance(), &CustomToast::toastShown, &scope, [&](const QString &m) { toasts << m; });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("although their key exists")));
        auto s = start();
        QVERIFY(!s->container()->userProvider().state());
        QTRY_COMPARE(toasts, QStringList{QString::fromLatin1(HiveService::kDamagedNotice)});
        QCOMPARE(QDir(_temp->dir.path()).entryList({QStringLiteral("presentiaApp.db.damaged-*")}, QDir::Files).size(),
                 1);
    }

    // Without the store's key the window still comes, signed out, and says why.
    void keyNotGivenStartsSignedOutAndSaysWhy_data()
    {
        // The enum travels as an int and is cast back where the key source is made.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("toast");
        QTest::newRow("denied") << int(StoreKey::Outcome::Denied) << QString::fromLatin1(HiveService::kKeyDeniedNotice);
        // No answer and a missing key share one notice; only a refusal has its own.
        QTest::newRow("no answer") << int(StoreKey::Outcome::Unreachable)
                                   << QString::fromLatin1(HiveService::kKeyUnavailableNotice);
        QTest::newRow("locked or missing")
            << int(StoreKey::Outcome::Missing) << QString::fromLatin1(HiveService::kKeyUnavailableNotice);
    }
    void keyNotGivenStartsSignedOutAndSaysWhy()
    {
        QFETCH(int, outcome);
        QFETCH(QString, toast);
        {
            // A session is stored with a working key first. Being signed out later then means that
            // it could not be read, not that there was none.
            auto store = _temp->open();
            store->set("userData",
                       "{\"token\":\"t\",\"user\":{\"id\":3,\"email\":\"e@x.y\",\"name\":null,\"father\":null}}");
        }
        QStringList toasts;
        QObject scope;
        connect(&CustomToast::instance(), &CustomToast::toastShown, &scope, [&](const QString &m) { toasts << m; });
        const QString dir = _temp->dir.path();
        StartupDeps deps;
        // The lambda holds copies of the directory and the outcome, so it does not depend on this
        // function's variables.
        deps.makeStore = [dir, outcome] {
            return std::unique_ptr<StorageService>(
                new HiveService(dir, std::make_unique<RefusingKeySource>(StoreKey::Outcome(outcome))));
        };
        deps.launchAtLogin = _login;
        Startup s(std::move(deps));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("stored values cannot be read now")));
        waitForTask(s.run());
        QVERIFY(s.window());
        QVERIFY(!s.container()->userProvider().state());
        QTRY_COMPARE(toasts, QStringList{toast});
        // The session is still there for a start that has the key.
        QVERIFY(_temp->open()->has("userData"));
    }

    void autostartEntryQuotesThePath()
    {
        // The whole path is put in double quotes because of the space, and the dollar sign gets a
        // backslash: pre$entia becomes pre\$entia.
        QCOMPARE(XdgAutostart::execLine(QStringLiteral("/opt/my app/pre$entia")),
                 QStringLiteral("\"/opt/my app/pre\\$entia\""));
        QTemporaryDir dir;
        // Sends the entry to a temporary directory, so the user's real autostart directory is left
        // alone. It must be set before the entry is looked up.
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        XdgAutostart a;
        a.setup(QStringLiteral("Presentia"), QStringLiteral("/opt/presentia/presentia"));
        QVERIFY(!QCoro::waitFor(a.isEnabled()));
        QCoro::waitFor(a.enable());
        QVERIFY(QCoro::waitFor(a.isEnabled()));
        QCOMPARE(a.entryPath(), dir.path() + QStringLiteral("/autostart/presentia.desktop"));
    }

    // Two real starts of the program. One data folder is one person: the second start brings
    // the running window forward and ends without a window of its own. Another data folder,
    // or a start after the first one was killed, runs a program of its own.
    void oneProgramPerPerson_data()
    {
        QTest::addColumn<QString>("second"); // "same", "other folder" or "after a kill"
        QTest::newRow("started again") << "same";
        QTest::newRow("another person's folder") << "other folder";
        QTest::newRow("started after the first was killed") << "after a kill";
    }
    void oneProgramPerPerson()
    {
        QFETCH(QString, second);
        QTemporaryDir dir;
        auto start = [&](QProcess &p, const QString &data) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const QString &name : env.keys()) {
                if (name.startsWith(QLatin1String("PRESENTIA_")))
                    env.remove(name);
            }
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            env.insert(QStringLiteral("HOME"), dir.path());
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
            QDir().mkpath(dir.path() + QStringLiteral("/runtime"));
            QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/runtime"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("PRESENTIA_CONFIG_FILE"), dir.path() + QStringLiteral("/none.ini"));
            env.insert(QStringLiteral("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL"), QStringLiteral("https://127.0.0.1:9"));
            env.insert(QStringLiteral("PRESENTIA_TRACKING_SERVICE_BASE_URL"), QStringLiteral("https://127.0.0.1:9"));
            env.insert(QStringLiteral("PRESENTIA_UPDATE_FEED_URL"), QStringLiteral("https://127.0.0.1:9/appcast.xml"));
            env.insert(QStringLiteral("PRESENTIA_OFFICE_LATITUDE"), QStringLiteral("31.4697"));
            env.insert(QStringLiteral("PRESENTIA_OFFICE_LONGITUDE"), QStringLiteral("74.2728"));
            env.insert(QStringLiteral("PRESENTIA_DATA_DIR"), data);
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kRunProgram)});
            return p.waitForStarted();
        };
        auto said = [](QProcess &p, QByteArray &out, const QByteArray &line) {
            out += p.readAllStandardOutput();
            return out.contains(line);
        };
        const QString data = dir.path() + QStringLiteral("/data");
        QProcess first;
        QByteArray firstOut;
        QVERIFY(start(first, data));
        QTRY_VERIFY2_WITH_TIMEOUT(said(first, firstOut, "window minimised\n"), first.readAllStandardError().constData(),
                                  60000);
        // The lock it holds is its user's alone.
        QCOMPARE(QFileInfo(data + QStringLiteral("/presentia.lock")).permissions() & 0x0077,
                 QFileDevice::Permissions());

        if (second == QLatin1String("after a kill")) {
            ::kill(pid_t(first.processId()), SIGKILL);
            QVERIFY(first.waitForFinished(10000));
        }
        QProcess next;
        QByteArray nextOut;
        QVERIFY(start(next, second == QLatin1String("other folder") ? dir.path() + QStringLiteral("/other") : data));
        if (second == QLatin1String("same")) {
            QVERIFY(next.waitForFinished(60000));
            const QByteArray err = next.readAllStandardError();
            QCOMPARE(next.exitStatus(), QProcess::NormalExit);
            QVERIFY2(next.exitCode() == 0, err.constData());
            QVERIFY2(err.contains("Presentia is already running: its window was brought forward"), err.constData());
            // It made no window of its own, and the running one came forward.
            QVERIFY(!said(next, nextOut, "window"));
            QTRY_VERIFY_WITH_TIMEOUT(said(first, firstOut, "window forward\n"), 10000);
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(said(next, nextOut, "window minimised\n"),
                                      next.readAllStandardError().constData(), 60000);
            QVERIFY(!said(first, firstOut, "window forward\n"));
        }
        for (QProcess *p : {&first, &next}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], kRunProgram) == 0) {
        qAddPreRoutine(probeTheWindow);
        int programArgc = 1;
        return runProgram(programArgc, argv);
    }
    QApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
