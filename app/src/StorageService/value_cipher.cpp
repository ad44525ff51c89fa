/*
 * Seals single values with AES-256-GCM and opens them again. Sealing and opening share one byte
 * layout, so they must change together. Both run on the calling thread's one context, reset at
 * each use, and feed OpenSSL in a fixed order: key and nonce, associated data, text, then tag. A
 * failure to seal throws, while a failure to open answers nullopt.
 */
#include "StorageService/value_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <memory>
#include <stdexcept>

namespace {
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// Fetching the algorithm and making a context cost more than sealing a small value, so
// both are made once per thread and the context is reset between uses.
const EVP_CIPHER *aesGcm()
{
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

EVP_CIPHER_CTX *sharedContext()
{
    thread_local std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                                     &EVP_CIPHER_CTX_free);
    if (ctx)
        EVP_CIPHER_CTX_reset(ctx.get());
    return ctx.get();
}

const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
unsigned char *u(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }
} // namespace

QByteArray ValueCipher::randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (RAND_bytes(u(out), count) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

QByteArray ValueCipher::seal(const QByteArray &key, const QByteArray &plain, const QByteArray &aad)
{
    if (key.size() != kKeyBytes)
        throw std::invalid_argument("store key must be 32 bytes");
    // A 5-byte value gives 12 + 5 + 16 = 33 bytes: cipher text from offset 12, tag from offset 17.
    QByteArray out(kNonceBytes + plain.size() + kTagBytes, Qt::Uninitialized);
    // Fresh for each call, because GCM loses its protection when a nonce repeats under one key.
    const QByteArray nonce = randomBytes(kNonceBytes);
    memcpy(out.data(), nonce.constData(), kNonceBytes);

    EVP_CIPHER_CTX *ctx = sharedContext();
    int len = 0;
    auto *body = u(out) + kNonceBytes;
    // A null output marks the input as associated data: authenticated, but not part of the result.
    // The tag can be read only after the final call.
    if (!ctx || !aesGcm() || EVP_EncryptInit_ex(ctx, aesGcm(), nullptr, u(key), u(nonce)) != 1
        || EVP_EncryptUpdate(ctx, nullptr, &len, u(aad), int(aad.size())) != 1
        || EVP_EncryptUpdate(ctx, body, &len, u(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx, body + len, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) != 1)
        throw std::runtime_error("value encryption failed");
    return out;
}

std::optional<QByteArray> ValueCipher::open(const QByteArray &key, const QByteArray &sealed, const QByteArray &aad)
{
    // The shortest accepted input is 28 bytes, which is a sealed empty value.
    if (key.size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    const int bodyLen = int(sealed.size()) - kNonceBytes - kTagBytes;
    QByteArray plain(bodyLen, Qt::Uninitialized);
    QByteArray tag = sealed.right(kTagBytes);
    EVP_CIPHER_CTX *ctx = sharedContext();
    int len = 0;
    // The final call checks the tag. Until it succeeds the bytes in plain are unauthenticated, so
    // a mismatch discards them.
    if (!ctx || !aesGcm() || EVP_DecryptInit_ex(ctx, aesGcm(), nullptr, u(key), u(sealed)) != 1
        || EVP_DecryptUpdate(ctx, nullptr, &len, u(aad), int(aad.size())) != 1
        || EVP_DecryptUpdate(ctx, u(plain), &len, u(sealed) + kNonceBytes, bodyLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, u(tag)) != 1
        || EVP_DecryptFinal_ex(ctx, u(plain) + len, &len) != 1)
        return std::nullopt;
    return plain;
}
