#include "Support/program.h"
#include "Support/settings.h"

#include <QCoreApplication>
#include <cstdio>
#include <openssl/crypto.h>

void setProgramIdentity()
{
    // OpenSSL's exit-time cleanup races Qt's network threads, which free their OpenSSL state as
    // they end: state freed by neither side. Each thread frees its own; the rest ends with us.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    QCoreApplication::setApplicationName(QStringLiteral("Presentia"));
    QCoreApplication::setOrganizationName(QStringLiteral("Presentia"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PRESENTIA_VERSION));
}

bool loadProgramSettings(const char *program) { return loadProgramSettings(program, {}); }

bool loadProgramSettings(const char *program, const std::function<void(const SettingsProblem &)> &explain)
{
    SettingsProblem problem;
    const auto settings = AppSettings::load(&problem.line, &problem.source);
    if (!settings) {
        const QString where = problem.source.isEmpty()
                                  ? QStringLiteral("config file ")
                                        + AppSettings::configFilePaths().join(QStringLiteral(", then "))
                                  : QStringLiteral("from ") + problem.source;
        std::fprintf(stderr, "%s: %s (%s)\n", program, qPrintable(problem.line), qPrintable(where));
        if (explain)
            explain(problem);
        return false;
    }
    setAppSettings(*settings);
    return true;
}
