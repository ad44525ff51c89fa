#pragma once

#include <filesystem>

namespace presentia::server {

struct TlsFiles {
    std::filesystem::path caCert;
    std::filesystem::path caKey;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

TlsFiles tlsFiles(const std::filesystem::path &dataDir);

// Makes a local CA and a loopback server certificate (127.0.0.1 and localhost) in
// "<data>/tls" when they are missing, and reissues the server certificate from the CA
// before it runs out. Keys are written owner-only.
TlsFiles ensureTls(const std::filesystem::path &dataDir);

} // namespace presentia::server
