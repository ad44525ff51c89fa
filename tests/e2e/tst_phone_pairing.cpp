// Pairing on one computer, as a person does it: the desktop layout (its own process, its own
// data folder) signs in on its settings page and shows the pairing code; the phone layout,
// started at "/splash" with cameraSource=screen, reads the code off the screen, lands on its
// main page and sends a late arrival that the reference service then lists.
#include "Dialogs/modal_dialog.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "Service/DeviceService/device_service.h"
#include "StorageService/storage_service.h"
#include "Support/detached.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "Toast/custom_toast.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/MobileUI/Auth/frame_source.h"
#include "Ui/MobileUI/Auth/login.h"
#include "Ui/MobileUI/Auth/qr_scan_widget.h"
#include "Ui/MobileUI/MainScreen/LateScreen/late_screen.h"
#include "Ui/MobileUI/MainScreen/main_screen.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "Ui/ReusableWidgets/qr_code_view.h"
#include "gui/root_window.h"
#include "gui/startup.h"
#include "support/demo_installation.h"
#include "support/reference_service.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// One executable plays two roles, chosen in main by an environment variable: without it, main
// starts a virtual display and runs the tests as the phone; with it, it becomes the desktop.
// initTestCase prepares the service, writes both INI files, launches the same executable again as
// the desktop and waits for one agreed line on its standard output. The test slots then build on
// each other in declared order, sharing the phone's Startup and its router: splash to login, login
// to main page by scanning, then the late arrival. The two layouts exchange the pairing code only
// as pixels on the shared display.
QString sourceDir() { return testSourceDir(); }
QString binaryDir() { return testBinaryDir(); }

// Sizes the virtual display and also places the phone window: its x is 2000 minus its own width,
// so its right edge meets the edge of the screen.
constexpr int kScreenWidth = 2000;
constexpr int kScreenHeight = 1000;
// Set only in the environment of the child process, so a plain run of the executable is the test
// itself.
constexpr char kRoleVariable[] = "PRESENTIA_E2E_ROLE";
constexpr char kUniqueIdVariable[] = "PRESENTIA_E2E_UNIQUE_ID";
// The line the desktop prints and initTestCase compares exactly, after trimming the newline.
constexpr char kCodeShown[] = "desktop: pairing code shown";

// The desktop layout in this executable's second role: the program's own start-up, then the
// unique ID typed into the settings page and Login, as a person does; it says when its
// pairing code is on screen and runs until it is ended.
int runDesktop(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setProgramIdentity();
    // Closing a window must not end this process, because the phone needs the code on screen until
    // cleanupTestCase terminates it.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!loadProgramSettings("tst_phone_pairing desktop"))
        return 2;
    // For machines that report no unique ID. Both roles install the same bytes, so they still
    // present themselves as one computer.
    if (QSysInfo::machineUniqueId().isEmpty())
        DeviceService::setPlugin([] { return QByteArray("end-to-end-test-machine"); });
    const QString uniqueId = qEnvironmentVariable(kUniqueIdVariable);

    Startup startup;
    runDetached(startup.runOrExit(), QStringLiteral("desktop start-up"));
    // 0 means not signed in yet, 1 means Login was clicked, 2 means the code was announced.
    // Without it, each 100 ms tick would type the ID and click Login again.
    int step = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // Looked up afresh on each tick, since start-up runs detached and the window or its page
        // may not exist yet; a null window simply means trying again later.
        SettingScreen *page = startup.window() ? startup.window()->findChild<SettingScreen *>() : nullptr;
        if (!page || !page->isVisible())
            return;
        if (step == 0) {
            page->uniqueIdField()->setText(uniqueId);
            page->loginButton()->click();
            step = 1;
        } else if (step == 1 && page->showsPairing() && page->qrCode()->hasCode() && page->qrCode()->isVisible()) {
            step = 2;
            std::printf("%s\n", kCodeShown);
            // Standard output is a pipe here and therefore buffered; unflushed, the line would
            // stay in this process and the parent's 60-second wait would run out.
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(100);
    // The timer's lambda refers to locals of this function, which stay alive because exec() does
    // not return until the event loop ends.
    return app.exec();
}

} // namespace

class TestPhonePairingEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Created in initTestCase, once the temporary folder is known to be valid. That folder is
    // declared first, so it is removed after the other members are destroyed.
    std::unique_ptr<ReferenceService> _service;
    QString _serviceData;
    QProcess _desktop;
    QString _baseUrl;
    QString _caFile;
    QString _uniqueId;
    std::unique_ptr<Startup> _phone;
    QStringList _toasts;

    QString admin(const QStringList &arguments) { return _service->admin(arguments); }

    // One installation's INI file: the service, the shared pairing key, its own data folder.
    bool writeIni(const QString &path, const QString &dataDir, const QString &key, const QString &extra)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // All five values are filled in by one arg() call, so a percent sign in a path is not
        // taken for a placeholder. The extra lines come last and so still belong to [General]; the
        // desktop passes none.
        f.write(QStringLiteral("[General]\nattendanceServiceBaseUrl=%1\ntrackingServiceBaseUrl=%1\n"
                               "updateFeedUrl=%1/appcast.xml\nofficeLatitude=31.4697\nofficeLongitude=74.2728\n"
                               "caFile=%2\ndataDir=%3\npairingKey=%4\n%5")
                    .arg(_baseUrl, _caFile, dataDir, key, extra)
                    .toUtf8());
        return true;
    }

    // Usable only after the first test slot has created the phone's Startup and run it.
    AppRouter &router() const { return *routerOf(*_phone->container()); }

    void saveScreenshot(const QString &name)
    {
        const QString folder = binaryDir() + QStringLiteral("/artifacts");
        QDir().mkpath(folder);
        // Window 0 is the whole screen, so the picture shows both layouts. A failed save only
        // drops the log line and fails no test.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        if (shot.save(folder + QLatin1Char('/') + name))
            qInfo().noquote() << "screenshot:" << folder + QLatin1Char('/') + name;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        setProgramIdentity();
        QVERIFY2(!ReferenceService::program().isEmpty(), "the service is not built");
        _serviceData = _dir.filePath(QStringLiteral("service"));
        _service = std::make_unique<ReferenceService>(_serviceData);
        _caFile = _service->setUpTls();
        _uniqueId = admin({"seed-demo", "--data", _serviceData});
        QVERIFY(!_caFile.isEmpty() && !_uniqueId.isEmpty());
        QVERIFY(_service->start());
        _baseUrl = _service->baseUrl();
        // Done before the environment is copied for the desktop, so neither process inherits the
        // session bus address.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");

        // One installation, two layouts: the same pairing key, each its own data folder.
        const QString key = newPairingKey();
        const QString desktopIni = _dir.filePath(QStringLiteral("desktop.ini"));
        const QString phoneIni = _dir.filePath(QStringLiteral("phone.ini"));
        QVERIFY(writeIni(desktopIni, _dir.filePath(QStringLiteral("desktop-data")), key, QString()));
        QVERIFY(writeIni(phoneIni, _dir.filePath(QStringLiteral("phone-data")), key,
                         QStringLiteral("startRoute=/splash\ncameraSource=screen\n")));

        // The desktop layout first, in its own process on the same display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kRoleVariable), QStringLiteral("desktop"));
        env.insert(QString::fromLatin1(kUniqueIdVariable), _uniqueId);
        env.insert(QStringLiteral("PRESENTIA_CONFIG_FILE"), desktopIni);
        env.insert(QStringLiteral("HOME"), _dir.filePath(QStringLiteral("desktop-home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("desktop-config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.filePath(QStringLiteral("desktop-xdg")));
        env.insert(QStringLiteral("PRESENTIA_TEST_SOURCE_DIR"), sourceDir());
        _desktop.setProcessEnvironment(env);
        // Keeps log output apart from the one line awaited on standard output; standard error is
        // passed on by hand below.
        _desktop.setProcessChannelMode(QProcess::SeparateChannels);
        _desktop.setReadChannel(QProcess::StandardOutput);
        connect(&_desktop, &QProcess::readyReadStandardError, this,
                [this] { std::fputs(_desktop.readAllStandardError().constData(), stderr); });
        _desktop.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(_desktop.waitForStarted());
        // Also stops when the desktop has exited, so an early failure shows at the next
        // comparison, as an empty line, instead of after a full minute.
        QTRY_VERIFY_WITH_TIMEOUT(_desktop.canReadLine() || _desktop.state() != QProcess::Running, 60000);
        QCOMPARE(QString::fromUtf8(_desktop.readLine()).trimmed(), QString::fromLatin1(kCodeShown));

        // The phone layout in this process, configured as its installation is.
        qputenv("HOME", _dir.filePath(QStringLiteral("phone-home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("phone-config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("phone-xdg")).toLocal8Bit());
        qputenv("PRESENTIA_CONFIG_FILE", phoneIni.toLocal8Bit());
        QVERIFY(loadProgramSettings("tst_phone_pairing"));
        // Only the phone's INI has these two entries, so they prove that the right file was
        // loaded.
        QCOMPARE(appSettings().startRoute, QStringLiteral("/splash"));
        QCOMPARE(appSettings().cameraSource, QStringLiteral("screen"));
        if (QSysInfo::machineUniqueId().isEmpty())
            DeviceService::setPlugin([] { return QByteArray("end-to-end-test-machine"); });

        connect(&CustomToast::instance(), &CustomToast::toastShown, this, [this](const QString &m) { _toasts << m; });
        // Answers the time picker in place of a person: 9:30, then OK. For other dialogs the cast
        // gives null and nothing is done.
        ModalDialog::setHookForTesting([](QDialog &d) {
            if (auto *picker = qobject_cast<TimePickerDialog *>(&d)) {
                picker->setTime(QTime(9, 30));
                QTest::mouseClick(picker->okButton(), Qt::LeftButton);
            }
        });
    }

    void cleanupTestCase()
    {
        // The service goes last because both layouts are its clients. terminate() only asks the
        // desktop to quit, so the wait gives it up to 10 seconds.
        ModalDialog::setHookForTesting(nullptr);
        _phone.reset();
        _desktop.terminate();
        _desktop.waitForFinished(10000);
        _service.reset();
    }

    void thePhoneStartsAtTheSplashAndGoesToLogin()
    {
        StartupDeps deps;
        deps.startRoute = appSettings().startRoute;
        _phone = std::make_unique<Startup>(std::move(deps));
        waitForTask(_phone->run());
        RootWindow *window = _phone->window();
        QTRY_VERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(RootWindow::kPhoneWidth, RootWindow::kPhoneHeight));
        // No session may exist yet, so the one found after scanning must come from the pairing.
        QVERIFY(!_phone->container()->userProvider().state());
        QCOMPARE(router().location(), QStringLiteral("/splash"));
        // Beside the desktop window, as a person would put it, so the code stays in sight.
        window->move(kScreenWidth - window->width(), 100);
        QTRY_COMPARE_WITH_TIMEOUT(router().location(), QStringLiteral("/login"), 5000);
    }

    void pairsWithTheCodeOnTheScreen()
    {
        auto *login = qobject_cast<LoginScreen *>(router().currentPage());
        QVERIFY(login);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        QCOMPARE(router().location(), QStringLiteral("/qrscan"));
        auto *scanner = qobject_cast<QrScanWiget *>(router().currentPage());
        QVERIFY(scanner);
        // Confirms that cameraSource=screen took effect; from here the test gives no input, and
        // the scan alone must lead to the main page.
        QVERIFY(qobject_cast<ScreenFrameSource *>(scanner->source()));

        QTRY_COMPARE_WITH_TIMEOUT(router().location(), QStringLiteral("/main"), 20000);
        const auto &session = _phone->container()->userProvider().state();
        QVERIFY(session);
        QVERIFY(!session->token.empty());
        QVERIFY(!storageService().get("userData").is_null());
        QVERIFY(qobject_cast<MainScreen *>(router().currentPage()));
        QTest::qWait(200);
        saveScreenshot(QStringLiteral("phone_pairing_main.png"));
    }

    void sendsALateArrivalTheServiceLists()
    {
        auto *main = qobject_cast<MainScreen *>(router().currentPage());
        QVERIFY(main);
        auto *late = qobject_cast<MobileLateScreen *>(main->currentPage());
        QVERIFY(late);
        QTest::mouseClick(late->timeBox(), Qt::LeftButton);
        // The text changes from its placeholder once the hook has answered the picker.
        QTRY_VERIFY(late->timeBox()->text() != QStringLiteral("Select Time"));
        late->reasonField()->setFocus();
        QTest::keyClicks(late->reasonField(), QStringLiteral("Signal failure on the line"));
        QTest::mouseClick(late->submitButton(), Qt::LeftButton);
        // Waits for the confirmation before asking the service, so the list is not read too early.
        QTRY_VERIFY_WITH_TIMEOUT(_toasts.contains(QStringLiteral("Late Time and reason added")), 15000);

        QStringList leaves = admin({"list", "leaves", "--data", _serviceData}).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!leaves.isEmpty());
        // Drops the header row, leaving exactly the one leave sent above.
        leaves.removeFirst();
        QCOMPARE(leaves.size(), 1);
        const QStringList cells = leaves.first().split(QLatin1Char('\t'));
        QCOMPARE(cells.at(2), QStringLiteral("3"));
        // Cells count from 0, so this is the ninth tab-separated column, which must hold the typed
        // reason unchanged.
        QCOMPARE(cells.at(8), QStringLiteral("Signal failure on the line"));
        saveScreenshot(QStringLiteral("phone_pairing_late_sent.png"));
    }
};

int main(int argc, char *argv[])
{
    // Checked before Xvfb is started: the desktop must join the existing display, or the phone
    // could not see its code.
    if (qEnvironmentVariable(kRoleVariable) == QLatin1String("desktop"))
        return runDesktop(argc, argv);
    XvfbDisplay xvfb;
    if (!xvfb.start(kScreenWidth, kScreenHeight)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    // Must precede QApplication, which connects to its display when constructed.
    xvfb.useForQt();
    QApplication app(argc, argv);
    TestPhonePairingEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_phone_pairing.moc"
