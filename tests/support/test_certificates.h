/*
 * Builds a two-step chain in memory: a self-signed CA, then a server certificate signed with the
 * CA's key. make() generates both keys, calls makeCertificate() for each certificate and turns the
 * results into PEM, also writing the CA to a file. testCertificates() keeps that one result for
 * later callers. Failures of the checked steps surface as a std::runtime_error naming the step.
 */
#pragma once
// A CA and a server certificate for 127.0.0.1 and localhost, made once per process with
// OpenSSL, so HTTPS tests run against a chain that exists nowhere else. Header-only so
// that benchmarks can use it without the test libraries.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

struct TestCertificates {
    QByteArray caPem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem; // PKCS#8, EC P-256
    QString caFile;          // caPem written to a file that lives until the process ends
};

namespace test_certificates_detail {

// One deleter overloaded for the OpenSSL types, so unique_ptr releases them even when check()
// throws.
struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

inline void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("making the test certificates failed at ") + what);
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE", and doubles as the
// error text when it cannot be parsed.
inline void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates that "hash" and "keyid:always" take their key
    // identifiers from.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    check(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
    // X509_add_ext() stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed, in which case signer must be the private half
// of key.
inline Cert makeCertificate(EVP_PKEY *key, EVP_PKEY *signer, X509 *issuer, const char *commonName, bool ca)
{
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    // Clearing the top bit (0xff becomes 0x7f) keeps the encoded serial within eight bytes;
    // otherwise DER would add a leading zero byte to keep it positive.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one hour before now until 604800 seconds, seven days, after it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    // This points into the certificate, so the entries added below change it directly and the name
    // must not be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Presentia tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1,
                               0);
    X509 *issuerCert = issuer ? issuer : cert.get();
    // A self-signed certificate copies its own subject here, so the subject has to be filled in
    // first.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
    if (ca) {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuerCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), issuerCert, NID_ext_key_usage, "serverAuth");
        // Clients match the host they connect to against these entries, so both the name and the
        // loopback address are listed.
        addExtension(cert.get(), issuerCert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(cert.get(), issuerCert, NID_subject_key_identifier, "hash");
        // Copies the issuer's subject key identifier and fails if there is none, so the CA needs
        // its own identifier extension.
        addExtension(cert.get(), issuerCert, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(cert.get(), signer, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

inline QByteArray readBio(BIO *bio)
{
    char *data = nullptr;
    // The pointer refers to the BIO's own memory; the QByteArray copies it, so the result outlives
    // the BIO.
    const long n = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(n));
}

inline QByteArray certificatePem(X509 *cert)
{
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    return readBio(bio.get());
}

inline QByteArray keyPem(EVP_PKEY *key)
{
    std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return readBio(bio.get());
}

inline TestCertificates make()
{
    Key caKey(EVP_EC_gen("P-256"));
    check(caKey != nullptr, "EVP_EC_gen");
    Cert ca = makeCertificate(caKey.get(), caKey.get(), nullptr, "Presentia test CA", true);
    Key serverKey(EVP_EC_gen("P-256"));
    check(serverKey != nullptr, "EVP_EC_gen");
    Cert server = makeCertificate(serverKey.get(), caKey.get(), ca.get(), "localhost", false);

    // Static because a local folder would be deleted on return, leaving caFile pointing at
    // nothing.
    static QTemporaryDir dir;
    check(dir.isValid(), "QTemporaryDir");
    TestCertificates out;
    out.caPem = certificatePem(ca.get());
    out.serverCertificatePem = certificatePem(server.get());
    out.serverKeyPem = keyPem(serverKey.get());
    out.caFile = dir.filePath(QStringLiteral("test-ca.pem"));
    QFile f(out.caFile);
    check(f.open(QIODevice::WriteOnly) && f.write(out.caPem) == out.caPem.size(), "writing the CA file");
    return out;
}

} // namespace test_certificates_detail

// Made on first use, the same for the rest of the process.
inline const TestCertificates &testCertificates()
{
    // Initialisation runs once even with concurrent callers; if make() throws, the next call tries
    // again.
    static const TestCertificates certs = test_certificates_detail::make();
    return certs;
}
