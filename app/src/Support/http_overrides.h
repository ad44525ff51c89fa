#pragma once
#include <QString>

// Process-wide TLS for every HTTP client: the system's CAs, plus the CA file of the
// settings when one is named. Certificate validation stays on. Throws when the CA file
// holds no certificate.
void installHttpOverrides(const QString &caFile);
