#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class LaunchAtLogin;
class QMessageBox;
struct SettingsProblem;
class ProviderContainer;
class RootWindow;
class StorageService;
class TrayIndicator;

// Everything start-up makes and keeps for the run.
struct StartupDeps {
    std::function<std::unique_ptr<StorageService>()> makeStore; // default: HiveService
    std::shared_ptr<LaunchAtLogin> launchAtLogin;               // default: the run's launchAtLogin()
    QString startRoute = QStringLiteral("/");
};

class Startup {
public:
    explicit Startup(StartupDeps deps = {});
    ~Startup();

    // The start-up steps in their order; throws when one of the awaited steps fails.
    QCoro::Task<void> run();
    // run() for the program itself: a failing step is logged and ends the event loop with 1.
    QCoro::Task<void> runOrExit();

    ProviderContainer *container() const { return _container.get(); }
    RootWindow *window() const { return _window.get(); }

private:
    StartupDeps _deps;
    std::unique_ptr<RootWindow> _window;
    std::unique_ptr<ProviderContainer> _container;
    // Goes before the container it watches.
    std::unique_ptr<TrayIndicator> _tray;
};

// What a person starting the program without usable settings reads: which setting, where the
// files are looked for, how to fix it.
QString settingsProblemText(const SettingsProblem &problem);
std::unique_ptr<QMessageBox> settingsProblemWindow(const SettingsProblem &problem);

// How long a second start waits for the running program to answer.
inline constexpr std::chrono::milliseconds kSecondStartPatience{5000};

// The program's main(): identity, settings, one instance per person, start-up, event loop. `beforeStart` sees the
// start-up before it runs (a benchmark hooks its frame probe there).
int runProgram(int argc, char *argv[], const std::function<void(Startup &)> &beforeStart = {});
