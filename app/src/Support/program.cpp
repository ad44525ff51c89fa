#include "Support/program.h"
#include "Support/settings.h"

#include <QCoreApplication>
#include <cstdio>

void setProgramIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Presentia"));
    QCoreApplication::setOrganizationName(QStringLiteral("Presentia"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
}

bool loadProgramSettings(const char *program)
{
    QString problem;
    const auto settings = AppSettings::load(&problem);
    if (!settings) {
        std::fprintf(stderr, "%s: %s (config file %s)\n", program, qPrintable(problem),
                     qPrintable(AppSettings::configFilePath()));
        return false;
    }
    setAppSettings(*settings);
    return true;
}
