#include "Encryption/encyption.h"

#include "StorageService/value_cipher.h"
#include "Support/settings.h"

#include <openssl/evp.h>
#include <memory>

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
unsigned char *u(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

// Read on every call rather than cached: the setting is the single source of truth, and
// the error names the setting (never its value).
QByteArray pairingKey()
{
    const QString configured = appSettings().pairingKey;
    if (configured.isEmpty())
        throw PairingCipherError("pairing is not set up: the pairingKey setting (base64 of 32 bytes) is empty");
    const auto decoded = QByteArray::fromBase64Encoding(configured.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != EncryptionDecryption::kKeyBytes)
        throw PairingCipherError("the pairingKey setting is not the base64 text of 32 bytes");
    return decoded.decoded;
}

// Counter mode is its own inverse. OpenSSL counts the whole 16-byte block big-endian,
// carries included.
QByteArray aesCtr(const QByteArray &key, const QByteArray &counterStart, const QByteArray &data)
{
    QByteArray out(data.size(), Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, u(key), u(counterStart)) != 1
        || EVP_EncryptUpdate(ctx.get(), u(out), &len, u(data), int(data.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), u(out) + len, &tail) != 1 || len + tail != data.size())
        throw PairingCipherError("the AES cipher failed");
    return out;
}
} // namespace

QString EncryptionDecryption::encryptMessage(const QString &text)
{
    const QByteArray key = pairingKey();
    QByteArray plain = text.toUtf8();
    const int pad = kBlockBytes - int(plain.size() % kBlockBytes);
    plain.append(pad, char(pad));

    const QByteArray counterStart = ValueCipher::randomBytes(kBlockBytes);
    return QString::fromLatin1((counterStart + aesCtr(key, counterStart, plain)).toBase64());
}

QString EncryptionDecryption::decryptMessage(const QString &text)
{
    const QByteArray key = pairingKey();
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw PairingCipherError("the pairing text is not Base64");
    const QByteArray &raw = decoded.decoded;
    // A counter start and at least one padded block.
    if (raw.size() < 2 * kBlockBytes || raw.size() % kBlockBytes != 0)
        throw PairingCipherError("the pairing text has the wrong length");

    QByteArray plain = aesCtr(key, raw.first(kBlockBytes), raw.sliced(kBlockBytes));
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlockBytes)
        throw PairingCipherError("the pairing text has invalid padding");
    for (qsizetype i = plain.size() - pad; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != pad)
            throw PairingCipherError("the pairing text has invalid padding");
    plain.chop(pad);
    return QString::fromUtf8(plain);
}
