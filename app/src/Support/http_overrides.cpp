/*
 * Builds on Qt's default TLS configuration and puts the result back as the new default.
 */
#include "Support/http_overrides.h"
#include "Support/logging.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <stdexcept>

void installHttpOverrides(const QString &caFile)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
        const auto extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        // A missing file gives an empty list as well. Throwing here leaves the default
        // configuration as it was.
        if (extra.isEmpty())
            throw std::runtime_error("the CA file " + caFile.toStdString() + " holds no PEM certificate");
        config.addCaCertificates(extra);
    }
    QSslConfiguration::setDefaultConfiguration(config);
}
