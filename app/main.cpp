#include "Support/detached.h"
#include "Support/logging.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "gui/startup.h"

#include <QApplication>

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
    setProgramIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    if (!loadProgramSettings("presentia"))
        return 2;

    StartupDeps deps;
    deps.startRoute = appSettings().startRoute;
    Startup startup(std::move(deps));
    runDetached(start(startup), QStringLiteral("start-up"));
    return app.exec();
}
