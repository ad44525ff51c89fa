// The program's own start-up, step for step as app/main.cpp runs it, with a frame probe that
// tells the benchmark when the window's first frame and its first frame with content have
// reached the X server. "--minimise" minimises the window after that.
#include "frame_probe.h"

#include "Support/detached.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "gui/root_window.h"
#include "gui/startup.h"

#include <QApplication>
#include <QStackedWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setProgramIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    if (!loadProgramSettings("presentia"))
        return 2;

    StartupDeps deps;
    deps.startRoute = appSettings().startRoute;
    Startup startup(std::move(deps));

    // Content: the root navigator holds a page.
    frameprobe::FrameProbe probe(
        [&startup](QWidget *window) {
            return startup.window() == window && startup.window()->navigator()->currentWidget() != nullptr;
        },
        frameprobe::wantsMinimise(argc, argv));

    runDetached(startup.runOrExit(), QStringLiteral("start-up"));
    return app.exec();
}
