#include "Support/detached.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "gui/startup.h"

#include <QApplication>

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
    runDetached(startup.runOrExit(), QStringLiteral("start-up"));
    return app.exec();
}
