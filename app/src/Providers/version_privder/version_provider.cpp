#include "Providers/version_privder/version_provider.h"
#include "Support/logging.h"
#include "constants/string_constants.h"

#include <QCoreApplication>

std::string platformVersion() { return QCoreApplication::applicationVersion().toStdString(); }

QCoro::Task<void> VersionNotifier::refreshVersion()
{
    const std::string simplified = simplifyVersion(platformVersion());
    setState(simplified);
    qCInfo(lcApp).noquote() << QString::fromStdString("v" + simplified);
    co_return;
}
