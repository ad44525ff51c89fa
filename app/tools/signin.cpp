// presentia-signin: signs this computer in with a unique ID read from standard input, the
// way the window's sign-in does (same settings, device identifier, service and store), and
// exits. For demo and lab machines set up from a script; people sign in from the window.
#include "Providers/Auth/auth_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "StorageService/hive_service.h"
#include "Support/detached.h"
#include "Support/http_overrides.h"
#include "Support/program.h"
#include "Support/settings.h"
#include "constants/string_constants.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Keeps the session without starting the activity monitor: this process ends right away.
class SessionOnly : public UserNotifier {
public:
    using UserNotifier::UserNotifier;

protected:
    void startMonitor() override {}
};

QCoro::Task<void> signIn(QString uniqueId, int &status)
{
    try {
        assignStorageService(std::make_unique<HiveService>());
        co_await storageService().init();
        installHttpOverrides(appSettings().caFile);
        ProviderContainer container;
        container.overrideUserProvider(std::make_unique<SessionOnly>(&container));
        container.userProvider().getuser();
        if (container.userProvider().state()) {
            std::puts("presentia-signin: already signed in");
            status = 0;
        } else {
            const QString deviceId = co_await DeviceService::getDeviceId();
            if (deviceId == QLatin1String("null")) {
                // The service would refuse it; say why in this computer's terms instead.
                std::fprintf(stderr, "presentia-signin: %s\n", qPrintable(DeviceService::missingIdMessage()));
                status = 1;
            } else {
                co_await container.authProvider().login(uniqueId);
                status = container.userProvider().state() ? 0 : 1;
                if (status == 0)
                    std::puts("presentia-signin: signed in");
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "presentia-signin: %s\n", e.what());
        status = 1;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs("Usage: presentia-signin [--help] [--version] < UNIQUE-ID\n"
                       "Signs this computer in to the attendance service with the unique ID read from standard\n"
                       "input, as the window's sign-in does; same settings as presentia(1).\n"
                       "Exit status: 0 signed in, 1 refused or failed, 2 no settings or no unique ID.\n",
                       stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("presentia-signin %s\n", PRESENTIA_VERSION);
            return 0;
        }
        std::fprintf(stderr, "presentia-signin: unknown option %s (see --help)\n", argv[i]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    setProgramIdentity();
    if (!loadProgramSettings("presentia-signin"))
        return 2;

    // Read from standard input so the ID stays out of the process list and shell history.
    std::string line;
    std::getline(std::cin, line);
    const QString uniqueId = QString::fromStdString(line).trimmed();
    if (uniqueId.isEmpty()) {
        std::fputs("presentia-signin: give the unique ID on standard input\n", stderr);
        return 2;
    }

    StringConstants::installHooks({[](bool ok, const QString &message) {
                                       if (!ok)
                                           std::fprintf(stderr, "presentia-signin: %s\n", qPrintable(message));
                                   },
                                   [] {}, [] {}, [] { return false; }});
    int status = 1;
    // Started from the event loop so that an answer known at once still ends exec().
    QTimer::singleShot(0, &app, [&] { runDetached(signIn(uniqueId, status), QStringLiteral("signing in")); });
    app.exec();
    return status;
}
