#include "Encryption/encyption.h"
#include "Support/settings.h"

#include <QTest>
#include <openssl/evp.h>
#include <memory>

namespace {
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Key stream built block by block from AES-ECB and a counter we increment ourselves, so the
// cipher under test is checked against the definition rather than against itself.
QByteArray referenceKeyStream(const QByteArray &key, QByteArray counter, int blocks)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray stream;
    for (int b = 0; b < blocks; ++b) {
        QByteArray block(16, Qt::Uninitialized);
        int len = 0;
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(block.data()), &len,
                          reinterpret_cast<const unsigned char *>(counter.constData()), 16);
        stream += block;
        for (int i = 15; i >= 0; --i) // big-endian +1, carrying towards the first byte
            if (++reinterpret_cast<unsigned char &>(counter[i]) != 0)
                break;
    }
    return stream;
}

QByteArray xorBytes(QByteArray a, const QByteArray &b)
{
    for (qsizetype i = 0; i < a.size(); ++i)
        a[i] = char(a[i] ^ b[i]);
    return a;
}

QByteArray pkcs7(QByteArray plain)
{
    const int pad = 16 - int(plain.size() % 16);
    return plain.append(pad, char(pad));
}

const QByteArray kKeyA = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kKeyB = QByteArray(32, '\x5a');

void useKey(const QByteArray &rawKey)
{
    AppSettings s;
    s.pairingKey = rawKey.isEmpty() ? QString() : QString::fromLatin1(rawKey.toBase64());
    setAppSettings(s);
}

QString seal(const QByteArray &key, const QByteArray &counterStart, const QByteArray &paddedPlain)
{
    const QByteArray body = xorBytes(paddedPlain, referenceKeyStream(key, counterStart, int(paddedPlain.size() / 16)));
    return QString::fromLatin1((counterStart + body).toBase64());
}
} // namespace

class TestEncryption : public QObject {
    Q_OBJECT
private slots:
    void init() { useKey(kKeyA); }

    void referenceMatchesPublishedVector()
    {
        // AES-256 counter mode example of NIST SP 800-38A (F.5.5); its second block carries.
        const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
        const QByteArray cipher = hex("601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                                      "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
        QCOMPARE(xorBytes(plain, referenceKeyStream(kKeyA, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), 4)), cipher);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("15 bytes") << QStringLiteral("abcdefghijklmno");
        QTest::newRow("16 bytes") << QStringLiteral("abcdefghijklmnop");
        QTest::newRow("non-ascii") << QStringLiteral("Zoë – 東京 🙂");
        QTest::newRow("pairing payload")
            << QStringLiteral(R"({"userData":{"token":"12|abcDEF","user":{"id":7,"email":"a@b.c","name":"Ann","father":"Bob"}}})");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const QString sealed = EncryptionDecryption::encryptMessage(text);
        QCOMPARE(EncryptionDecryption::decryptMessage(sealed), text);
    }

    void encryptsAsCounterModeOverPaddedUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("base64Length");
        // 16-byte counter start in front of the padded cipher text.
        QTest::newRow("0 bytes: one padding block") << QString() << 44;
        QTest::newRow("15 bytes: one block") << QStringLiteral("abcdefghijklmno") << 44;
        QTest::newRow("16 bytes: full padding block") << QStringLiteral("abcdefghijklmnop") << 64;
        QTest::newRow("multi-byte UTF-8") << QStringLiteral("ümlaut €") << 44;
    }
    void encryptsAsCounterModeOverPaddedUtf8()
    {
        QFETCH(QString, text);
        QFETCH(int, base64Length);
        const QString sealed = EncryptionDecryption::encryptMessage(text);
        QCOMPARE(sealed.size(), base64Length);
        const QByteArray raw = QByteArray::fromBase64(sealed.toLatin1());
        const QByteArray body = raw.sliced(16);
        QCOMPARE(xorBytes(body, referenceKeyStream(kKeyA, raw.first(16), int(body.size() / 16))), pkcs7(text.toUtf8()));
    }

    void twoEncryptionsOfTheSameTextDiffer()
    {
        const QString text = QStringLiteral("the same session, twice");
        const QString first = EncryptionDecryption::encryptMessage(text);
        const QString second = EncryptionDecryption::encryptMessage(text);
        QVERIFY(first != second);
        QVERIFY(QByteArray::fromBase64(first.toLatin1()).first(16) != QByteArray::fromBase64(second.toLatin1()).first(16));
        QCOMPARE(EncryptionDecryption::decryptMessage(first), text);
        QCOMPARE(EncryptionDecryption::decryptMessage(second), text);
    }

    void decryptsMessagesBuiltByHand_data()
    {
        QTest::addColumn<QByteArray>("counterStart");
        QTest::addColumn<QByteArray>("paddedPlain");
        QTest::addColumn<QString>("expected");
        QTest::newRow("counter wraps past all ones")
            << hex("fffffffffffffffffffffffffffffffe")
            << pkcs7("a message long enough for three blocks.") << QStringLiteral("a message long enough for three blocks.");
        QTest::newRow("malformed UTF-8 is replaced")
            << hex("000102030405060708090a0b0c0d0e0f")
            << pkcs7("ok \xff\xfe ok") << QStringLiteral("ok \uFFFD\uFFFD ok");
    }
    void decryptsMessagesBuiltByHand()
    {
        QFETCH(QByteArray, counterStart);
        QFETCH(QByteArray, paddedPlain);
        QFETCH(QString, expected);
        QCOMPARE(EncryptionDecryption::decryptMessage(seal(kKeyA, counterStart, paddedPlain)), expected);
    }

    void rejectsTextThatIsNotOurs_data()
    {
        const QByteArray start(16, '\x01');
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QStringLiteral("https://example.com/not-a-code");
        QTest::newRow("non-latin text") << QStringLiteral("東京🙂");
        QTest::newRow("counter start only") << QString::fromLatin1(start.toBase64());
        QTest::newRow("10 bytes") << QString::fromLatin1(QByteArray(10, 'x').toBase64());
        QTest::newRow("not whole blocks") << QString::fromLatin1(QByteArray(40, 'x').toBase64());
        QTest::newRow("padding byte 0") << seal(kKeyA, start, QByteArray(15, 'a') + '\0');
        QTest::newRow("padding byte 17") << seal(kKeyA, start, QByteArray(15, 'a') + '\x11');
        QTest::newRow("padding bytes disagree") << seal(kKeyA, start, QByteArray(13, 'a') + "\x02\x03\x03");
    }
    void rejectsTextThatIsNotOurs()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(PairingCipherError, EncryptionDecryption::decryptMessage(text));
    }

    void anotherKeyNeverYieldsTheText()
    {
        const QString text = QStringLiteral(R"({"userData":{"token":"secret"}})");
        const QString sealed = EncryptionDecryption::encryptMessage(text);
        useKey(kKeyB);
        try {
            QVERIFY(EncryptionDecryption::decryptMessage(sealed) != text);
        } catch (const PairingCipherError &) {
            // the usual outcome: the padding does not check out
        }
    }

    void missingOrMalformedKeyFailsClearly_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::newRow("no key") << QString();
        QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64());
        QTest::newRow("not base64") << QStringLiteral("k3y!k3y!");
    }
    void missingOrMalformedKeyFailsClearly()
    {
        QFETCH(QString, configured);
        AppSettings s;
        s.pairingKey = configured;
        setAppSettings(s);
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    EncryptionDecryption::encryptMessage(QStringLiteral("x"));
                else
                    EncryptionDecryption::decryptMessage(QString::fromLatin1(QByteArray(32, 'x').toBase64()));
                QFAIL("a cipher operation without a usable key succeeded");
            } catch (const PairingCipherError &e) {
                const QString message = QString::fromUtf8(e.what());
                QVERIFY2(message.contains(QStringLiteral("pairingKey")), e.what());
                if (!configured.isEmpty())
                    QVERIFY2(!message.contains(configured), "the error text shows the key");
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
