// The pairing cipher's decrypt with any key setting and any scanned text. Input: one mode
// byte, then either 32 key bytes or a raw key setting (length byte, text), then the text.
// With a usable key, what encrypt makes from the text, decrypt gives back, and a change to
// one byte of it (chosen by the mode byte) is refused.
#include "Encryption/encyption.h"
#include "Support/settings.h"

#include "../fuzz_check.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace {

void setKey(const QString &key)
{
    AppSettings s;
    s.pairingKey = key;
    setAppSettings(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char *p = reinterpret_cast<const char *>(data) + 1;
    std::size_t left = size - 1;
    bool usableKey = false;
    if (data[0] & 1) {
        if (left < 1)
            return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<unsigned char>(*p), left - 1);
        setKey(QString::fromLatin1(p + 1, qsizetype(n)));
        p += 1 + n;
        left -= 1 + n;
    } else {
        if (left < EncryptionDecryption::kKeyBytes)
            return 0;
        setKey(QString::fromLatin1(QByteArray(p, EncryptionDecryption::kKeyBytes).toBase64()));
        p += EncryptionDecryption::kKeyBytes;
        left -= EncryptionDecryption::kKeyBytes;
        usableKey = true;
    }

    const QByteArray rest(p, qsizetype(left));
    try {
        (void)EncryptionDecryption::decryptMessage(QString::fromLatin1(rest));
    } catch (const PairingCipherError &) {}

    if (usableKey) {
        const QString plain = QString::fromUtf8(rest);
        const QString sealed = EncryptionDecryption::encryptMessage(plain);
        FUZZ_CHECK(EncryptionDecryption::decryptMessage(sealed) == plain);
        QByteArray altered = QByteArray::fromBase64(sealed.toLatin1());
        altered[qsizetype(data[0] >> 1) % altered.size()] ^= char(1 + (data[0] & 0x7e));
        bool refused = false;
        try {
            (void)EncryptionDecryption::decryptMessage(QString::fromLatin1(altered.toBase64()));
        } catch (const PairingCipherError &) {
            refused = true;
        }
        FUZZ_CHECK(refused);
    }
    return 0;
}
