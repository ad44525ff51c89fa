#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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

// The time ticket keys are judged by; empty: the system's.
using TlsClock = std::function<std::chrono::system_clock::time_point()>;

// A session-ticket key encrypts new tickets for this long, then only decrypts (renewing) for as
// long again; a ticket older than two of these never resumes.
inline constexpr std::chrono::hours kTicketKeyLifetime{12};

// Mozilla's intermediate profile on a server context: TLS 1.2 and 1.3 only, in TLS 1.2 only
// ECDHE and DHE with AES-GCM or ChaCha20-Poly1305 (no CBC), X25519, P-256 and P-384, no
// compression or renegotiation; session tickets under keys of the service's own that rotate.
void applyTlsProfile(ssl_ctx_st *ctx, TlsClock clock);

// The name constraint a CA made for these subject alternative names carries, in OpenSSL's
// configuration syntax ("IP:127.0.0.1,DNS:localhost" -> "critical,permitted;IP:..."): a
// certificate it signs for any other name does not verify.
std::string caNameConstraints(const std::string &subjectAltNames);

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
