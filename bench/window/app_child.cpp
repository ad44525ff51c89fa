// The program's own start-up, step for step as app/main.cpp runs it, with a frame probe that
// tells the benchmark when the window's first frame and its first frame with content have
// reached the X server. "--minimise" minimises the window after that.
#include "frame_probe.h"

#include "Support/detached.h"
#include "Support/logging.h"
#include "Support/settings.h"
#include "gui/root_window.h"
#include "gui/startup.h"

#include <QApplication>
#include <QStackedWidget>
#include <cstdio>

namespace {
QCoro::Task<void> start(Startup &startup)
{
    try {
        co_await startup.run();
    } catch (const std::exception &e) {
        qCCritical(lcApp) << "Start-up failed:" << e.what();
        QCoreApplication::exit(1);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Presentia"));
    QCoreApplication::setOrganizationName(QStringLiteral("Presentia"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    QString problem;
    const auto settings = AppSettings::load(&problem);
    if (!settings) {
        std::fprintf(stderr, "presentia: %s (config file %s)\n", qPrintable(problem),
                     qPrintable(AppSettings::configFilePath()));
        return 2;
    }
    setAppSettings(*settings);

    StartupDeps deps;
    deps.startRoute = settings->startRoute;
    Startup startup(std::move(deps));

    // Content: the root navigator holds a page.
    frameprobe::FrameProbe probe(
        [&startup](QWidget *window) {
            return startup.window() == window && startup.window()->navigator()->currentWidget() != nullptr;
        },
        frameprobe::wantsMinimise(argc, argv));

    runDetached(start(startup), QStringLiteral("start-up"));
    return app.exec();
}
