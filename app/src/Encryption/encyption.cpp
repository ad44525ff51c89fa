#include "Encryption/encyption.h"

#include "StorageService/value_cipher.h"
#include "Support/clock.h"
#include "Support/settings.h"

#include <QtEndian>

namespace {
// Binds the seal to its use: a value sealed elsewhere under the same key never opens here.
const QByteArray kAssociatedData = QByteArrayLiteral("presentia pairing code");
constexpr int kStampBytes = 8;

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

qint64 nowMillis() { return Clock::now().microsSinceEpoch() / 1000; }
} // namespace

QString EncryptionDecryption::encryptMessage(const QString &text)
{
    const QByteArray key = pairingKey();
    QByteArray plain(kStampBytes, Qt::Uninitialized);
    qToBigEndian<qint64>(nowMillis(), plain.data());
    plain += text.toUtf8();
    try {
        return QString::fromLatin1(ValueCipher::seal(key, plain, kAssociatedData).toBase64());
    } catch (const std::exception &e) {
        throw PairingCipherError(std::string("the pairing code could not be sealed: ") + e.what());
    }
}

QString EncryptionDecryption::decryptMessage(const QString &text)
{
    const QByteArray key = pairingKey();
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw PairingCipherError("the pairing text is not Base64");
    if (decoded.decoded.size() < kOverheadBytes)
        throw PairingCipherError("the pairing text is too short");
    const std::optional<QByteArray> plain = ValueCipher::open(key, decoded.decoded, kAssociatedData);
    if (!plain || plain->size() < kStampBytes)
        throw PairingCipherError("the pairing code does not open with this installation's key, or was altered");

    const qint64 madeAt = qFromBigEndian<qint64>(plain->constData());
    const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(kMaxAge).count();
    const qint64 now = nowMillis();
    // Compared without subtracting the stamp, which is any 64-bit value.
    if (madeAt < now - limit)
        throw PairingCipherError("the pairing code has expired; the settings page shows a fresh one");
    if (madeAt > now + limit)
        throw PairingCipherError("the pairing code is dated ahead of this device's clock");
    return QString::fromUtf8(plain->sliced(kStampBytes));
}
