/*
 * Generates a fresh key pair in memory on construction, then gives out the public half and
 * signatures, raw or as Base64 text. A signature verifies only against the public key of the same
 * instance.
 */
#pragma once
// An Ed25519 key pair made for one test, signing the way the release service does.
#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

class SigningKey {
public:
    SigningKey() : _key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size);
        return raw;
    }
    QString publicKeyBase64() const { return QString::fromLatin1(publicKey().toBase64()); }

    QByteArray sign(const QByteArray &message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        // Passed in as the buffer's capacity and overwritten with the length written; an Ed25519
        // signature is 64 bytes.
        size_t size = 64;
        // The digest is null because Ed25519 hashes internally, which also requires the one-shot
        // call below instead of incremental updates.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _key.get());
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        return signature;
    }
    QString signBase64(const QByteArray &message) const { return QString::fromLatin1(sign(message).toBase64()); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key;
};
