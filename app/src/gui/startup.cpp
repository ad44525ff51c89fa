#include "gui/startup.h"
#include "adaptive_scaffold.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "StorageService/hive_service.h"
#include "Support/detached.h"
#include "Support/http_overrides.h"
#include "Support/launch_at_login.h"
#include "Support/logging.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "constants/string_constants.h"
#include "gui/my_app.h"
#include "gui/root_window.h"
#include "gui/tray_indicator.h"

#include <QApplication>
#include <QTimer>

Startup::Startup(StartupDeps deps) : _deps(std::move(deps))
{
    if (!_deps.makeStore)
        _deps.makeStore = [] { return std::make_unique<HiveService>(); };
    if (!_deps.launchAtLogin)
        _deps.launchAtLogin = launchAtLogin();
}

Startup::~Startup() = default;

QCoro::Task<void> Startup::run()
{
    // 1. The toolkit is up: the QApplication exists before run() is called.
    // 2. The local store.
    assignStorageService(_deps.makeStore());
    co_await storageService().init();
    // 3. TLS for every client.
    installHttpOverrides(appSettings().caFile);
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
    // Says whether activity is recorded while the window is out of sight.
    _tray = std::make_unique<TrayIndicator>(*_container, _window.get());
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

int runProgram(int argc, char *argv[], const std::function<void(Startup &)> &beforeStart)
{
    QApplication app(argc, argv);
    setProgramIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    if (!loadProgramSettings("presentia"))
        return 2;

    StartupDeps deps;
    deps.startRoute = appSettings().startRoute;
    Startup startup(std::move(deps));
    if (beforeStart)
        beforeStart(startup);
    runDetached(startup.runOrExit(), QStringLiteral("start-up"));
    return app.exec();
}
