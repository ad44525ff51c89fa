#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace presentia::server {

struct TlsFiles {
    std::filesystem::path caCert;
    std::filesystem::path caKey;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

TlsFiles tlsFiles(const std::filesystem::path &dataDir);

// Makes a local CA and a server certificate in "<data>/tls" when they are missing, and reissues
// the server certificate from the CA before it runs out. Keys are written owner-only. The
// certificate names 127.0.0.1 and localhost, plus `names` (host names or IP addresses); the
// names given once are kept in the folder for later calls that give none, and a change of
// names reissues the certificate.
TlsFiles ensureTls(const std::filesystem::path &dataDir, const std::vector<std::string> &names = {});

// The names the data folder's server certificate is made for.
std::vector<std::string> tlsNames(const std::filesystem::path &dataDir);

// A certificate chain and key from PEM files, presented by the listeners it is attached to.
// reload() reads the files again: handshakes that start afterwards present the new ones, open
// connections keep theirs.
class CertificateSource {
public:
    // Throws when the files do not hold a usable chain and matching key.
    CertificateSource(std::filesystem::path certFile, std::filesystem::path keyFile);
    ~CertificateSource();
    CertificateSource(const CertificateSource &) = delete;
    CertificateSource &operator=(const CertificateSource &) = delete;

    // Throws, keeping what is presented now, when the files cannot be used.
    void reload();
    void attach(ssl_ctx_st *context);
    const std::filesystem::path &certFile() const { return certFile_; }

    struct Loaded;

private:
    std::shared_ptr<const Loaded> current() const;
    static int select(ssl_st *ssl, void *self);

    std::filesystem::path certFile_;
    std::filesystem::path keyFile_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Loaded> current_;
};

} // namespace presentia::server
