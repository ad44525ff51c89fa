#include "gui/startup.h"
#include "adaptive_scaffold.h"
#include "Providers/UserProvider/screencapture.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "StorageService/hive_service.h"
#include "Support/detached.h"
#include "Support/first_frame_gate.h"
#include "Support/http_overrides.h"
#include "Support/launch_at_login.h"
#include "Support/logging.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "constants/string_constants.h"
#include "gui/first_frame.h"
#include "gui/my_app.h"
#include "gui/root_window.h"
#include "gui/single_instance.h"
#include "gui/tray_indicator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

Startup::Startup(StartupDeps deps) : _deps(std::move(deps))
{
    if (!_deps.makeStore)
        _deps.makeStore = [] { return std::make_unique<HiveService>(); };
    if (!_deps.launchAtLogin)
        _deps.launchAtLogin = launchAtLogin();
}

// A start-up that ends before its window showed leaves nothing waiting on the gate.
Startup::~Startup() { firstFrameGate::open(); }

QCoro::Task<void> Startup::run()
{
    // 1. The toolkit is up: the QApplication exists before run() is called.
    firstFrameGate::close();
    // 2. The local store.
    assignStorageService(_deps.makeStore());
    co_await storageService().init();
    // 3. TLS for every client: installed right after the first frame (below), since loading the
    // TLS backend and OpenSSL costs the window its first frame. A client that runs before then
    // builds the same configuration itself (HttpClient::sslConfiguration).
    // 4, 5. Ready the window; showing it runs alongside the rest.
    _window = std::make_unique<RootWindow>();
    _window->applyWindowOptions();
    QTimer::singleShot(0, _window.get(), [w = _window.get()] {
        w->show();
        w->activateWindow();
    });
    // 6. Package information.
    const QString appName = QCoreApplication::applicationName();
    // 7, 8. Launch at login. The frame's start work registers through the same facility,
    // and runs its outside work (update feed, server version check) only in the program.
    _deps.launchAtLogin->setup(appName, QCoreApplication::applicationFilePath());
    setLaunchAtLogin(_deps.launchAtLogin);
    AdaptiveScaffoldPage::setStartWorkServicesEnabled(true);
    const bool registered = co_await _deps.launchAtLogin->isEnabled();
    // 9.
    qCInfo(lcApp).noquote() << appName;
    qCInfo(lcApp).noquote() << (registered ? "true" : "false");
    const QByteArray home = qgetenv("HOME");
    qCInfo(lcApp).noquote() << (home.isNull() ? QStringLiteral("null") : QString::fromLocal8Bit(home));
    // 10.
    // Never stops start-up: a failure is logged once inside.
    if (!registered)
        co_await enableAutoLaunch(_deps.launchAtLogin);
    // 11.
    _container = std::make_unique<ProviderContainer>();
    // 12. Synchronous: a stored session is set before the root is built.
    _container->userProvider().getuser();
    // 13.
    runDetached(_container->versionNotifier().refreshVersion(), QStringLiteral("reading the program version"));
    // 14.
    MyApp::run(*_container, *_window, _deps.startRoute);
    // Says whether activity is recorded while the window is out of sight. Asking the desktop
    // for its tray waits on the session bus: done once the window has its first frame.
    AfterFirstFrame::run(_window.get(), _window.get(), [this] {
        try {
            installHttpOverrides(appSettings().caFile);
        } catch (const std::exception &e) {
            qCCritical(lcApp) << "Start-up failed:" << e.what();
            QCoreApplication::exit(1);
            return;
        }
        firstFrameGate::open();
        _tray = std::make_unique<TrayIndicator>(*_container, _window.get());
    });
    // What went wrong opening the store is said once there is a window to say it in.
    for (const QString &notice : storageService().openingNotices())
        StringConstants::showToast(false, notice);
}

QCoro::Task<void> Startup::runOrExit()
{
    try {
        co_await run();
    } catch (const std::exception &e) {
        qCCritical(lcApp) << "Start-up failed:" << e.what();
        QCoreApplication::exit(1);
    }
}

QString settingsProblemText(const SettingsProblem &problem)
{
    QString fault = problem.line;
    if (fault.startsWith(QLatin1String("setting ")))
        fault = fault.mid(8);
    QString text = QStringLiteral(
                       "Presentia needs its settings before it can start, and one of them is missing or wrong:\n\n")
                   + fault + QLatin1Char('\n');
    if (!problem.source.isEmpty())
        text += QStringLiteral("(it comes from ") + problem.source + QStringLiteral(")\n");

    const QString own = AppSettings::configFilePath();
    const QStringList system = AppSettings::systemConfigFilePaths();
    auto state = [](const QString &path) {
        return QFileInfo::exists(path) ? QStringLiteral("present") : QStringLiteral("not there");
    };
    text += QStringLiteral(
        "\nPresentia reads its settings from these files; the first one that has a setting gives it:\n");
    text += QStringLiteral("  ") + own + QStringLiteral(" (your own; ") + state(own) + QStringLiteral(")\n");
    for (const QString &path : system)
        text += QStringLiteral("  ") + path + QStringLiteral(" (for everyone on this computer; ") + state(path)
                + QStringLiteral(")\n");
    text += QStringLiteral("An environment variable PRESENTIA_<SETTING> (for example PRESENTIA_OFFICE_LATITUDE) "
                           "wins over both.\n");

    text += QStringLiteral("\nTo fix it, ask your administrator for your company's settings and save them as ") + own;
    if (!system.isEmpty())
        text += QStringLiteral(", or have them placed in ") + system.first() + QStringLiteral(" for everyone");
    text += QStringLiteral(
        ". Needed: attendanceServiceBaseUrl, trackingServiceBaseUrl, updateFeedUrl (https addresses), "
        "officeLatitude and officeLongitude (degrees).");
    const QString example = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                            + QStringLiteral("/../share/doc/presentia/presentia.ini.example"));
    if (QFileInfo::exists(example))
        text += QStringLiteral(" An example to start from: ") + example + QLatin1Char('.');
    return text;
}

std::unique_ptr<QMessageBox> settingsProblemWindow(const SettingsProblem &problem)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Presentia cannot start"),
                                             settingsProblemText(problem), QMessageBox::Close);
    box->setTextFormat(Qt::PlainText); // "<SETTING>" is not markup
    // Paths are easier to copy than to retype.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return box;
}

namespace {
// Platforms nobody looks at (tests, scripts) get the standard-error line only.
bool windowsAreSeen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
} // namespace

int runProgram(int argc, char *argv[], const std::function<void(Startup &)> &beforeStart)
{
    // The window's small repaints (the live clock, the office button's pulse) through X shared
    // memory make Qt wait for the server before each one; through the socket they cost one
    // write and no extra wake-up. Whoever sets it otherwise keeps their choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    setProgramIdentity();
    // Task bars and docks match the window to the menu entry and its icon by these.
    QGuiApplication::setDesktopFileName(QStringLiteral("presentia"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("presentia"), QIcon(QStringLiteral(":/assets/presentia.svg"))));
    QApplication::setQuitOnLastWindowClosed(false);
    // Started from a menu, a line on standard error reaches nobody: the window says it too.
    if (!loadProgramSettings("presentia", [](const SettingsProblem &problem) {
            if (windowsAreSeen())
                settingsProblemWindow(problem)->exec();
        }))
        return 2;

    // A start from the menu while the program runs (autostart, then a click) brings the running
    // window forward instead of tracking everything a second time.
    SingleInstance instance(applicationDocumentsDirectory());
    switch (instance.claim(kSecondStartPatience)) {
    case SingleInstance::Role::first:
        break;
    case SingleInstance::Role::handedOver:
        qCInfo(lcApp) << "Presentia is already running: its window was brought forward";
        return 0;
    case SingleInstance::Role::unreachable:
        qCWarning(lcApp) << "Presentia is already running but did not answer; this start ends";
        return 1;
    }

    StartupDeps deps;
    deps.startRoute = appSettings().startRoute;
    Startup startup(std::move(deps));
    QObject::connect(&instance, &SingleInstance::showRequested, &instance, [&startup] {
        if (RootWindow *window = startup.window())
            window->bringForward();
    });
    if (beforeStart)
        beforeStart(startup);
    runDetached(startup.runOrExit(), QStringLiteral("start-up"));
    return app.exec();
}
