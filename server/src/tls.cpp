#include "tls.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace presentia::server {

namespace fs = std::filesystem;

namespace {

constexpr long kCaDays = 3650;
constexpr long kServerDays = 397;
constexpr long kRenewBeforeDays = 30;

// Mozilla's intermediate configuration (version 5.7): AEAD suites with forward secrecy only.
constexpr const char *kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                      "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char *kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char *kGroups = "X25519:P-256:P-384";

struct TicketKey {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> aes{};
    std::array<unsigned char, 32> hmac{};
    std::chrono::system_clock::time_point made;
};

// The current key (encrypts) and the one before it (decrypts, renewing the ticket), made at
// random in memory and never written anywhere: a restart ends every ticket.
class TicketKeys {
public:
    explicit TicketKeys(TlsClock clock) : clock_(std::move(clock)) {}

    // The key to encrypt with now, rotating first when it is due.
    TicketKey current()
    {
        std::lock_guard lock(mutex_);
        rotate();
        return current_;
    }
    // The key named so, and whether its tickets should be renewed; none when unknown or too old.
    std::optional<std::pair<TicketKey, bool>> find(const unsigned char *name)
    {
        std::lock_guard lock(mutex_);
        rotate();
        if (std::memcmp(name, current_.name.data(), current_.name.size()) == 0)
            return std::make_pair(current_, false);
        if (previous_ && std::memcmp(name, previous_->name.data(), previous_->name.size()) == 0)
            return std::make_pair(*previous_, true);
        return std::nullopt;
    }

private:
    void rotate()
    {
        const auto now = clock_();
        // A clock set back keeps the keys it has.
        if (made_ && now - current_.made < kTicketKeyLifetime)
            return;
        // Two rotations' time since the current one: its tickets are too old as well.
        if (made_ && now - current_.made < 2 * kTicketKeyLifetime)
            previous_ = current_;
        else
            previous_.reset();
        current_ = fresh(now);
        made_ = true;
    }
    static TicketKey fresh(std::chrono::system_clock::time_point now)
    {
        TicketKey k;
        if (RAND_bytes(k.name.data(), int(k.name.size())) != 1 || RAND_bytes(k.aes.data(), int(k.aes.size())) != 1
            || RAND_bytes(k.hmac.data(), int(k.hmac.size())) != 1)
            throw std::runtime_error("TLS setup: no random bytes for a ticket key");
        k.made = now;
        return k;
    }

    TlsClock clock_;
    std::mutex mutex_;
    bool made_ = false;
    TicketKey current_;
    std::optional<TicketKey> previous_;
};

int ticketIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void *, void *keys, CRYPTO_EX_DATA *, int, long, void *) { delete static_cast<TicketKeys *>(keys); });
    return index;
}

bool macKey(EVP_MAC_CTX *mac, TicketKey &key)
{
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, key.hmac.data(), key.hmac.size()),
                           OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    return EVP_MAC_CTX_set_params(mac, params) == 1;
}

int onTicket(SSL *ssl, unsigned char *name, unsigned char *iv, EVP_CIPHER_CTX *cipher, EVP_MAC_CTX *mac, int encrypt)
{
    auto *keys = static_cast<TicketKeys *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ticketIndex()));
    if (!keys)
        return -1;
    try {
        if (encrypt) {
            TicketKey key = keys->current();
            std::memcpy(name, key.name.data(), key.name.size());
            if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(EVP_aes_256_cbc())) != 1
                || EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.aes.data(), iv) != 1 || !macKey(mac, key))
                return -1;
            return 1;
        }
        auto found = keys->find(name);
        if (!found)
            return 0; // a full handshake instead
        if (!macKey(mac, found->first)
            || EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, found->first.aes.data(), iv) != 1)
            return -1;
        return found->second ? 2 : 1;
    } catch (const std::exception &) {
        return -1;
    }
}

struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(FILE *p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error("TLS setup: " + what); }

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail("cannot make a key");
    return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        fail("cannot add a certificate extension");
}

Cert newCertificate(EVP_PKEY *subjectKey, const char *commonName, long days)
{
    Cert cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        fail("cannot make a certificate");
    std::unique_ptr<BIGNUM, Free> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        fail("cannot make a serial number");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), int(days), 0, nullptr);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Presentia reference service"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    if (X509_set_pubkey(cert.get(), subjectKey) != 1)
        fail("cannot set the public key");
    return cert;
}

// Writes through a temporary file and a rename, so a half-written file never stands.
void writePem(const fs::path &path, bool secret, const std::function<bool(FILE *)> &write)
{
    const auto temp = fs::path(path.string() + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
    if (fd < 0)
        fail("cannot write " + temp.string());
    std::unique_ptr<FILE, Free> file(::fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
        fail("cannot write " + temp.string());
    }
    if (!write(file.get()) || std::fflush(file.get()) != 0 || ::fsync(fd) != 0)
        fail("cannot write " + temp.string());
    file.reset();
    fs::rename(temp, path);
}

void writeKey(const fs::path &path, EVP_PKEY *key)
{
    writePem(path, true,
             [key](FILE *f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; });
}

void writeCert(const fs::path &path, X509 *cert)
{
    writePem(path, false, [cert](FILE *f) { return PEM_write_X509(f, cert) == 1; });
}

Key readKey(const fs::path &path)
{
    std::unique_ptr<FILE, Free> f(std::fopen(path.c_str(), "r"));
    if (!f)
        return nullptr;
    return Key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
}

Cert readCert(const fs::path &path)
{
    std::unique_ptr<FILE, Free> f(std::fopen(path.c_str(), "r"));
    if (!f)
        return nullptr;
    return Cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
}

bool validForAWhile(X509 *cert)
{
    std::time_t soon = std::time(nullptr) + kRenewBeforeDays * 24 * 3600;
    return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0;
}

fs::path namesPath(const fs::path &dataDir) { return dataDir / "tls" / "names"; }

// Whether the CA's name constraints (if it has any) allow a certificate for these names.
bool coversNames(X509 *ca, const std::string &altNames)
{
    std::unique_ptr<NAME_CONSTRAINTS, decltype(&NAME_CONSTRAINTS_free)> constraints(
        static_cast<NAME_CONSTRAINTS *>(X509_get_ext_d2i(ca, NID_name_constraints, nullptr, nullptr)),
        &NAME_CONSTRAINTS_free);
    if (!constraints)
        return true;
    Cert probe(X509_new());
    if (!probe)
        return false;
    addExtension(probe.get(), ca, NID_subject_alt_name, altNames.c_str());
    // The check reads the names from the certificate's parsed extensions, made here.
    X509_check_purpose(probe.get(), -1, 0);
    return NAME_CONSTRAINTS_check(probe.get(), constraints.get()) == X509_V_OK;
}

bool isAddress(const std::string &name)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// A name goes into the certificate's extension text as it stands, so only host-name letters
// pass: a comma or colon would add names nobody asked for.
void checkName(const std::string &name)
{
    const bool hostChars = !name.empty() && name.size() <= 253 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!isAddress(name) && (!hostChars || name.front() == '.' || name.front() == '-'))
        throw std::invalid_argument("\"" + name + "\" is neither a host name nor an IP address");
}

std::vector<std::string> readNames(const fs::path &dataDir)
{
    std::vector<std::string> names;
    std::ifstream in(namesPath(dataDir));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

void writeNames(const fs::path &path, const std::vector<std::string> &names)
{
    writePem(path, false, [&names](FILE *f) {
        for (const auto &n : names)
            if (std::fprintf(f, "%s\n", n.c_str()) < 0)
                return false;
        return true;
    });
}

} // namespace

std::vector<std::string> tlsNames(const fs::path &dataDir)
{
    std::vector<std::string> names = {"127.0.0.1", "localhost"};
    for (const auto &n : readNames(dataDir))
        if (std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(n);
    return names;
}

void applyTlsProfile(ssl_ctx_st *ctx, TlsClock clock)
{
    if (!clock)
        clock = [] { return std::chrono::system_clock::now(); };
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Every suite offered is strong, so the client's order counts, as the profile says.
    SSL_CTX_clear_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1 || SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1
        || SSL_CTX_set1_groups_list(ctx, kGroups) != 1)
        fail("cannot set the cipher suites");
    // DHE with the built-in 2048-bit group matching the key.
    SSL_CTX_set_dh_auto(ctx, 1);
    auto *keys = new TicketKeys(std::move(clock));
    if (SSL_CTX_set_ex_data(ctx, ticketIndex(), keys) != 1) {
        delete keys;
        fail("cannot keep the ticket keys");
    }
    SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, onTicket);
}

std::string caNameConstraints(const std::string &subjectAltNames)
{
    std::string out = "critical";
    size_t start = 0;
    while (start <= subjectAltNames.size()) {
        const auto comma = subjectAltNames.find(',', start);
        const auto name = subjectAltNames.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty()) {
            // An address is a network in a constraint: this one address alone.
            const bool ip = name.rfind("IP:", 0) == 0;
            out += ",permitted;" + name
                   + (ip ? (name.find(':', 3) == std::string::npos ? "/255.255.255.255"
                                                                   : "/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF")
                         : "");
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

TlsFiles tlsFiles(const fs::path &dataDir)
{
    const auto dir = dataDir / "tls";
    return {dir / "ca.pem", dir / "ca-key.pem", dir / "server.pem", dir / "server-key.pem"};
}

TlsFiles ensureTls(const fs::path &dataDir, const std::vector<std::string> &names)
{
    for (const auto &n : names)
        checkName(n);
    const auto files = tlsFiles(dataDir);
    const auto issuedFor = readNames(dataDir);
    const auto wanted = names.empty() ? issuedFor : names;
    fs::create_directories(files.caCert.parent_path());
    fs::permissions(files.caCert.parent_path(), fs::perms::owner_all, fs::perm_options::replace);

    std::vector<std::string> all = {"127.0.0.1", "localhost"};
    for (const auto &n : wanted)
        if (std::find(all.begin(), all.end(), n) == all.end())
            all.push_back(n);
    std::string altNames;
    for (const auto &n : all)
        altNames += (altNames.empty() ? "" : ",") + std::string(isAddress(n) ? "IP:" : "DNS:") + n;

    Key caKey = readKey(files.caKey);
    Cert ca = readCert(files.caCert);
    // A CA constrained to other names than these cannot vouch for them: a new one is made (and
    // clients need its new file). One from before constraints is kept as it is.
    if (!caKey || !ca || !validForAWhile(ca.get()) || X509_check_private_key(ca.get(), caKey.get()) != 1
        || !coversNames(ca.get(), altNames)) {
        caKey = newKey();
        ca = newCertificate(caKey.get(), "Presentia local CA", kCaDays);
        X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
        addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        // Its key signs for these names only, whoever gets hold of it.
        addExtension(ca.get(), ca.get(), NID_name_constraints, caNameConstraints(altNames).c_str());
        if (X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0)
            fail("cannot sign the CA");
        writeKey(files.caKey, caKey.get());
        writeCert(files.caCert, ca.get());
        fs::remove(files.serverCert);
    }

    Key serverKey = readKey(files.serverKey);
    Cert server = readCert(files.serverCert);
    const bool usable = serverKey && server && validForAWhile(server.get())
                        && X509_check_private_key(server.get(), serverKey.get()) == 1
                        && X509_verify(server.get(), caKey.get()) == 1 && wanted == issuedFor;
    if (!usable) {
        const auto commonName = wanted.empty() || wanted.front().size() > 64 ? std::string("localhost")
                                                                             : wanted.front();
        serverKey = newKey();
        server = newCertificate(serverKey.get(), commonName.c_str(), kServerDays);
        X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
        addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
        addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
        addExtension(server.get(), ca.get(), NID_subject_alt_name, altNames.c_str());
        addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
        addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
        if (X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0)
            fail("cannot sign the server certificate");
        writeKey(files.serverKey, serverKey.get());
        writeCert(files.serverCert, server.get());
        if (wanted.empty())
            fs::remove(namesPath(dataDir));
        else
            writeNames(namesPath(dataDir), wanted);
    }
    return files;
}

struct CertificateSource::Loaded {
    Cert leaf;
    STACK_OF(X509) *chain = nullptr;
    Key key;
    ~Loaded() { sk_X509_pop_free(chain, X509_free); }
};

namespace {

std::shared_ptr<const CertificateSource::Loaded> loadChain(const fs::path &certFile, const fs::path &keyFile)
{
    auto loaded = std::make_shared<CertificateSource::Loaded>();
    {
        std::unique_ptr<FILE, Free> f(std::fopen(certFile.c_str(), "r"));
        if (!f)
            throw std::runtime_error("cannot read the certificate " + certFile.string());
        loaded->leaf.reset(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
        loaded->chain = sk_X509_new_null();
        while (X509 *next = PEM_read_X509(f.get(), nullptr, nullptr, nullptr))
            sk_X509_push(loaded->chain, next);
        // The end of the file leaves a "no start line" behind, which later calls would misread.
        ERR_clear_error();
    }
    loaded->key = readKey(keyFile);
    if (!loaded->leaf || !loaded->key || X509_check_private_key(loaded->leaf.get(), loaded->key.get()) != 1)
        throw std::runtime_error("the TLS certificate or key cannot be used: " + certFile.string() + ", "
                                 + keyFile.string());
    return loaded;
}

} // namespace

CertificateSource::CertificateSource(fs::path certFile, fs::path keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), current_(loadChain(certFile_, keyFile_))
{}

CertificateSource::~CertificateSource() = default;

void CertificateSource::reload()
{
    auto fresh = loadChain(certFile_, keyFile_);
    std::lock_guard lock(mutex_);
    current_ = std::move(fresh);
}

std::shared_ptr<const CertificateSource::Loaded> CertificateSource::current() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

void CertificateSource::attach(SSL_CTX *context) { SSL_CTX_set_cert_cb(context, &CertificateSource::select, this); }

int CertificateSource::select(SSL *ssl, void *self)
{
    // The handshake takes its own references, so a reload meanwhile frees nothing it uses.
    const auto loaded = static_cast<CertificateSource *>(self)->current();
    return SSL_use_cert_and_key(ssl, loaded->leaf.get(), loaded->key.get(), loaded->chain, 1) == 1 ? 1 : 0;
}

} // namespace presentia::server
