// The service's TLS as a client of any kind meets it, on both of its listeners: the suites of
// Mozilla's intermediate profile and nothing weaker, session tickets whose keys rotate on the
// service's clock, and a local CA whose key signs for its own names only.
#include "console_client.h"
#include "server_harness.h"
#include "tls.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

// One handshake with exactly these suites offered; the suite agreed on, or empty when refused.
std::string handshake(int port, int maxVersion, const char *ciphers)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return {};
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    // The client would offer old versions and suites if the service took them.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, maxVersion);
    if (SSL_CTX_set_cipher_list(ctx, ciphers) != 1) {
        SSL_CTX_free(ctx);
        ::close(fd);
        return "the client cannot offer " + std::string(ciphers);
    }
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string agreed;
    if (SSL_connect(ssl) == 1)
        agreed = SSL_get_cipher_name(ssl);
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return agreed;
}

QByteArray ticketKeyName(SSL_SESSION *session)
{
    const unsigned char *ticket = nullptr;
    size_t length = 0;
    SSL_SESSION_get0_ticket(session, &ticket, &length);
    return length >= 16 ? QByteArray(reinterpret_cast<const char *>(ticket), 16) : QByteArray();
}

struct SessionFree {
    void operator()(SSL_SESSION *s) const { SSL_SESSION_free(s); }
};
using Session = std::unique_ptr<SSL_SESSION, SessionFree>;

// A connection offering `resume`, with one request answered so the service's ticket arrived.
struct Resumed {
    bool resumed = false;
    Session session;
};
Resumed reconnect(const ServerHarness &h, SSL_SESSION *resume)
{
    // A copy each time: the connection spends the session it offered when it ends.
    const Session offered(resume ? SSL_SESSION_dup(resume) : nullptr);
    RawTls c(h.port(), caFile(), "127.0.0.1", offered.get());
    Resumed r;
    if (!c.connected() || !c.send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n") || c.answer().status != 200)
        return r;
    r.resumed = c.resumed();
    r.session.reset(c.session());
    return r;
}

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};

template<class T>
std::unique_ptr<T, X509Free> readPem(const std::filesystem::path &path,
                                     T *(*read)(FILE *, T **, pem_password_cb *, void *))
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return nullptr;
    std::unique_ptr<T, X509Free> out(read(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return out;
}

// A server certificate for `altName` signed with the CA's own key, as whoever took the key could.
std::unique_ptr<X509, X509Free> signedFor(X509 *ca, EVP_PKEY *caKey, const char *altName)
{
    std::unique_ptr<EVP_PKEY, X509Free> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("anything"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca));
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, ca, cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altName);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert.get(), caKey, EVP_sha256());
    return cert;
}

int verifyAgainst(X509 *ca, X509 *cert)
{
    std::unique_ptr<X509_STORE, X509Free> store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), ca);
    std::unique_ptr<X509_STORE_CTX, X509Free> ctx(X509_STORE_CTX_new());
    X509_STORE_CTX_init(ctx.get(), store.get(), cert, nullptr);
    return X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

} // namespace

class TestServerTls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyStrongSuitesAreAgreed_data()
    {
        QTest::addColumn<int>("maxVersion");
        QTest::addColumn<QString>("ciphers");
        QTest::addColumn<bool>("agreed");
        QTest::newRow("TLS 1.2 ECDHE AES-128-GCM") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-AES128-GCM-SHA256" << true;
        QTest::newRow("TLS 1.2 ECDHE AES-256-GCM") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-AES256-GCM-SHA384" << true;
        QTest::newRow("TLS 1.2 ECDHE ChaCha20") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-CHACHA20-POLY1305" << true;
        QTest::newRow("TLS 1.2 CBC with SHA-1") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-AES128-SHA" << false;
        QTest::newRow("TLS 1.2 CBC AES-256 SHA-1") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-AES256-SHA" << false;
        QTest::newRow("TLS 1.2 CBC with SHA-256") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-AES128-SHA256" << false;
        QTest::newRow("TLS 1.2 CBC with SHA-384") << int(TLS1_2_VERSION) << "ECDHE-ECDSA-AES256-SHA384" << false;
        QTest::newRow("TLS 1.2 every CBC suite")
            << int(TLS1_2_VERSION) << "ALL:!AESGCM:!CHACHA20:!AESCCM:!ARIAGCM:@SECLEVEL=0" << false;
        QTest::newRow("TLS 1.1") << int(TLS1_1_VERSION) << "ALL:@SECLEVEL=0" << false;
        QTest::newRow("TLS 1.3") << int(TLS1_3_VERSION) << "ALL" << true;
    }
    void onlyStrongSuitesAreAgreed()
    {
        QFETCH(int, maxVersion);
        QFETCH(QString, ciphers);
        QFETCH(bool, agreed);
        ServerHarness h(withConsole);
        // The service's listener and the console's alike.
        for (const int port : {h.port(), h.service().consolePort()}) {
            const auto suite = handshake(port, maxVersion, ciphers.toLatin1().constData());
            QVERIFY2(suite.empty() != agreed, suite.c_str());
        }
    }

    // A ticket resumes while its key encrypts and for one key's lifetime after (renewed then
    // under the new key); two rotations later it is refused and the handshake is a full one.
    void sessionTicketKeysRotate()
    {
        ServerHarness h;
        const auto start = h.now();
        auto first = reconnect(h, nullptr);
        QVERIFY(first.session && !first.resumed);
        const auto firstKey = ticketKeyName(first.session.get());
        QVERIFY(!firstKey.isEmpty());
        auto same = reconnect(h, first.session.get());
        QVERIFY(same.resumed);
        QCOMPARE(ticketKeyName(same.session.get()), firstKey);

        h.setNow(start + kTicketKeyLifetime + std::chrono::minutes(1));
        auto renewed = reconnect(h, first.session.get());
        QVERIFY(renewed.resumed);
        const auto secondKey = ticketKeyName(renewed.session.get());
        QVERIFY(!secondKey.isEmpty() && secondKey != firstKey);

        h.setNow(start + 2 * kTicketKeyLifetime + std::chrono::minutes(2));
        QVERIFY(!reconnect(h, first.session.get()).resumed);
        auto later = reconnect(h, renewed.session.get());
        QVERIFY(later.resumed);
        const auto thirdKey = ticketKeyName(later.session.get());
        QVERIFY(thirdKey != firstKey && thirdKey != secondKey);
    }

    // The CA that init-tls makes verifies its own server certificate and nothing it might sign
    // for other names.
    void localCaSignsOnlyForItsNames_data()
    {
        QTest::addColumn<QString>("altName");
        QTest::addColumn<int>("verdict");
        QTest::newRow("localhost") << "DNS:localhost" << int(X509_V_OK);
        QTest::newRow("the loopback address") << "IP:127.0.0.1" << int(X509_V_OK);
        QTest::newRow("a bank") << "DNS:bank.example" << int(X509_V_ERR_PERMITTED_VIOLATION);
        QTest::newRow("another address") << "IP:10.0.0.1" << int(X509_V_ERR_PERMITTED_VIOLATION);
        QTest::newRow("an IPv6 address") << "IP:::1" << int(X509_V_ERR_PERMITTED_VIOLATION);
    }
    void localCaSignsOnlyForItsNames()
    {
        QFETCH(QString, altName);
        QFETCH(int, verdict);
        QTemporaryDir dir;
        QProcess init;
        init.start(QStringLiteral(PRESENTIA_SERVER_BIN), {"init-tls", "--data", dir.path()});
        QVERIFY(init.waitForFinished(30000));
        QCOMPARE(init.exitCode(), 0);
        const auto files = tlsFiles(dir.path().toStdString());
        const auto ca = readPem<X509>(files.caCert, PEM_read_X509);
        const auto caKey = readPem<EVP_PKEY>(files.caKey, PEM_read_PrivateKey);
        const auto server = readPem<X509>(files.serverCert, PEM_read_X509);
        QVERIFY(ca && caKey && server);
        QCOMPARE(verifyAgainst(ca.get(), server.get()), int(X509_V_OK));
        const auto forged = signedFor(ca.get(), caKey.get(), altName.toLatin1().constData());
        QCOMPARE(verifyAgainst(ca.get(), forged.get()), verdict);
    }

    // A name given later lies outside the first CA's constraint: a new CA is made for all the
    // names, and it vouches for them and for no other.
    void caIsRemadeForNamesOutsideItsConstraint()
    {
        QTemporaryDir dir;
        auto initTls = [&](const QStringList &extra) {
            QProcess init;
            init.start(QStringLiteral(PRESENTIA_SERVER_BIN), QStringList{"init-tls", "--data", dir.path()} + extra);
            return init.waitForFinished(30000) && init.exitCode() == 0;
        };
        QVERIFY(initTls({}));
        const auto files = tlsFiles(dir.path().toStdString());
        const auto first = readPem<X509>(files.caCert, PEM_read_X509);
        QVERIFY(initTls({"--name", "presentia.office.example"}));
        const auto ca = readPem<X509>(files.caCert, PEM_read_X509);
        const auto caKey = readPem<EVP_PKEY>(files.caKey, PEM_read_PrivateKey);
        const auto server = readPem<X509>(files.serverCert, PEM_read_X509);
        QVERIFY(first && ca && caKey && server);
        QVERIFY(X509_cmp(first.get(), ca.get()) != 0);
        QCOMPARE(verifyAgainst(ca.get(), server.get()), int(X509_V_OK));
        QCOMPARE(verifyAgainst(first.get(), server.get()) == X509_V_OK, false);
        QCOMPARE(verifyAgainst(ca.get(), signedFor(ca.get(), caKey.get(), "DNS:presentia.office.example").get()),
                 int(X509_V_OK));
        QCOMPARE(verifyAgainst(ca.get(), signedFor(ca.get(), caKey.get(), "DNS:bank.example").get()),
                 int(X509_V_ERR_PERMITTED_VIOLATION));
        // The same names again keep the CA.
        QVERIFY(initTls({}));
        QCOMPARE(X509_cmp(readPem<X509>(files.caCert, PEM_read_X509).get(), ca.get()), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_server_tls.moc"
