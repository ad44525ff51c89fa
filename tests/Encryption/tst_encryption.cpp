/*
 * Checks the pairing code cipher through round trips and against a second implementation written
 * directly on OpenSSL. A code is base64 of a 12-byte nonce, the ciphertext and a 16-byte tag; the
 * plaintext is an 8-byte big-endian millisecond stamp followed by UTF-8 text. The reference
 * helpers open and seal that layout on their own, so tests can inspect real codes or craft ones
 * the cipher would not make. init sets the key and pins the clock before each test, which makes
 * stamps and ages exact.
 */
#include "Encryption/encyption.h"
#include "Support/clock.h"
#include "Support/settings.h"

#include <QTest>
#include <QtEndian>
#include <openssl/evp.h>
#include <memory>
#include <optional>

namespace {
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Two different 32-byte keys: init configures kKeyA, and kKeyB serves where opening has to fail.
const QByteArray kKeyA = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const QByteArray kKeyB = QByteArray(32, '\x5a');
// Authenticated but not encrypted or carried in the code, so both sides must supply these same
// bytes or the tag check fails.
const QByteArray kAad = QByteArrayLiteral("presentia pairing code");

void useKey(const QByteArray &rawKey)
{
    // Starts from default settings, so whatever else an earlier test configured is replaced too.
    AppSettings s;
    s.pairingKey = rawKey.isEmpty() ? QString() : QString::fromLatin1(rawKey.toBase64());
    setAppSettings(s);
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
const unsigned char *u(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
// data() detaches a shared QByteArray first, so OpenSSL writes only into this buffer and not into
// copies of it.
unsigned char *u(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

// Opens a code with OpenSSL directly, so the format is checked against its definition
// rather than against the cipher under test.
std::optional<QByteArray> referenceOpen(const QByteArray &key, const QByteArray &raw)
{
    // 28 is the 12-byte nonce plus the 16-byte tag; exactly 28 bytes leave an empty body.
    if (raw.size() < 28)
        return std::nullopt;
    const QByteArray nonce = raw.first(12);
    const QByteArray body = raw.sliced(12, raw.size() - 28);
    QByteArray tag = raw.last(16);
    QByteArray plain(body.size(), Qt::Uninitialized);
    Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The order matters: the nonce length is set before the key and nonce, the bound data goes in
    // with no output buffer before the body, and the tag is set before the final call. Update
    // already writes plaintext, but it counts only once the final call has accepted the tag.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(kAad), int(kAad.size())) != 1
        || EVP_DecryptUpdate(ctx.get(), u(plain), &len, u(body), int(body.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, u(tag)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), u(plain) + len, &len) != 1)
        return std::nullopt;
    return plain;
}

// Seals any bytes the way codes are sealed, through OpenSSL directly.
QString referenceSealRaw(const QByteArray &key, const QByteArray &plain)
{
    // A fixed nonce makes the crafted codes repeatable from run to run.
    const QByteArray nonce(12, '\x07');
    QByteArray body(plain.size(), Qt::Uninitialized);
    QByteArray tag(16, Qt::Uninitialized);
    Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // No nonce length is set because 12 bytes is the GCM default.
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
    EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(kAad), int(kAad.size()));
    EVP_EncryptUpdate(ctx.get(), u(body), &len, u(plain), int(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), u(body) + len, &len);
    // The tag exists only after the final call. Nonce, body and tag are then joined in the order
    // referenceOpen cuts them apart.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, u(tag));
    return QString::fromLatin1((nonce + body + tag).toBase64());
}

// As the desktop would seal `text`, with any stamp.
QString referenceSeal(const QByteArray &key, qint64 madeAtMs, const QByteArray &text)
{
    QByteArray plain(8, Qt::Uninitialized);
    qToBigEndian<qint64>(madeAtMs, plain.data());
    return referenceSealRaw(key, plain + text);
}

const DateTime kMadeAt = DateTime::fromMicrosSinceEpoch(1796032800123456LL, false);
// Drops the part below a millisecond: kMadeAt's 1796032800123456 microseconds become
// 1796032800123.
qint64 millis(const DateTime &t) { return t.microsSinceEpoch() / 1000; }
} // namespace

// Qt Test runs each private slot as a test, once per row of the matching _data slot, with init and
// cleanup around every row.
class TestEncryption : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        useKey(kKeyA);
        Clock::setNowForTesting(kMadeAt);
    }
    // Lifts the override so that the pinned time does not outlast the test.
    void cleanup() { Clock::setNowForTesting(std::nullopt); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        // 15 and 16 bytes sit on either side of the AES block size, where a padded mode would
        // change the length differently.
        QTest::newRow("15 bytes") << QStringLiteral("abcdefghijklmno");
        QTest::newRow("16 bytes") << QStringLiteral("abcdefghijklmnop");
        // 11 UTF-16 units but 20 bytes in UTF-8, so a length counted in characters would show up
        // here.
        QTest::newRow("non-ascii") << QStringLiteral("Zoë – 東京 🙂");
        QTest::newRow("pairing payload") << QStringLiteral(
            R"({"userData":{"token":"12|abcDEF","user":{"id":7,"email":"a@b.c","name":"Ann","father":"Bob"}}})");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const QString sealed = EncryptionDecryption::encryptMessage(text);
        QCOMPARE(EncryptionDecryption::decryptMessage(sealed), text);
    }

    // AES-256-GCM with the use bound in; inside, the making time and the UTF-8 text.
    void sealsTheTextStampedWithTheTimeItWasMade_data() { roundTrip_data(); }
    void sealsTheTextStampedWithTheTimeItWasMade()
    {
        QFETCH(QString, text);
        const QString sealed = EncryptionDecryption::encryptMessage(text);
        const QByteArray raw = QByteArray::fromBase64(sealed.toLatin1());
        // The overhead is 12 for the nonce, 8 for the stamp and 16 for the tag, so an empty text
        // gives 36 bytes.
        QCOMPARE(raw.size(), text.toUtf8().size() + EncryptionDecryption::kOverheadBytes);
        const std::optional<QByteArray> plain = referenceOpen(kKeyA, raw);
        QVERIFY(plain);
        QCOMPARE(qFromBigEndian<qint64>(plain->constData()), millis(kMadeAt));
        QCOMPARE(plain->sliced(8), text.toUtf8());
        // The wrong key must fail, which also shows that the reference really checks the tag.
        QVERIFY(!referenceOpen(kKeyB, raw));
    }

    void opensCodesSealedByHand_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("payload") << QByteArray(R"({"userData":{}})") << QStringLiteral(R"({"userData":{}})");
        // Neither 0xff nor 0xfe can occur in UTF-8, so each becomes one U+FFFD and the code still
        // opens.
        QTest::newRow("malformed UTF-8 is replaced")
            << QByteArray("ok \xff\xfe ok") << QStringLiteral("ok \uFFFD\uFFFD ok");
    }
    void opensCodesSealedByHand()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QCOMPARE(EncryptionDecryption::decryptMessage(referenceSeal(kKeyA, millis(kMadeAt), text)), expected);
    }

    void twoEncryptionsOfTheSameTextDiffer()
    {
        const QString text = QStringLiteral("the same session, twice");
        const QString first = EncryptionDecryption::encryptMessage(text);
        const QString second = EncryptionDecryption::encryptMessage(text);
        QVERIFY(first != second);
        // The clock is pinned, so both codes carry the same stamp and text; the difference has to
        // come from the nonce.
        QVERIFY(QByteArray::fromBase64(first.toLatin1()).first(12)
                != QByteArray::fromBase64(second.toLatin1()).first(12));
        QCOMPARE(EncryptionDecryption::decryptMessage(first), text);
        QCOMPARE(EncryptionDecryption::decryptMessage(second), text);
    }

    // A code lives two minutes on the reading side's clock, either way.
    void codesExpire_data()
    {
        QTest::addColumn<qint64>("readAfterMs");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at once") << qint64(0) << true;
        QTest::newRow("1:59 later") << qint64(119'000) << true;
        // The limit is inclusive: 120000 ms is accepted and the next row, one millisecond more, is
        // refused.
        QTest::newRow("exactly 2:00 later") << qint64(120'000) << true;
        QTest::newRow("2:00.001 later") << qint64(120'001) << false;
        QTest::newRow("an hour later") << qint64(3'600'000) << false;
        QTest::newRow("reader's clock 1:59 behind") << qint64(-119'000) << true;
        QTest::newRow("reader's clock 2:01 behind") << qint64(-121'000) << false;
    }
    void codesExpire()
    {
        QFETCH(qint64, readAfterMs);
        QFETCH(bool, accepted);
        const QString text = QStringLiteral(R"({"userData":{"token":"secret"}})");
        const QString sealed = EncryptionDecryption::encryptMessage(text);
        // Sealing came first, so the stamp keeps the old time. The clock advances in microseconds,
        // hence the factor of 1000; a negative value moves the reader back.
        Clock::advanceForTesting(readAfterMs * 1000);
        if (accepted) {
            QCOMPARE(EncryptionDecryption::decryptMessage(sealed), text);
        } else {
            QVERIFY_THROWS_EXCEPTION(PairingCipherError, EncryptionDecryption::decryptMessage(sealed));
        }
    }

    // Stamps at the ends of their range never overflow the age check.
    void extremeStampsAreRefused_data()
    {
        QTest::addColumn<qint64>("stamp");
        // Subtracting this from the current time would exceed the qint64 range, so a plain
        // difference cannot be used for the age.
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
    }
    void extremeStampsAreRefused()
    {
        QFETCH(qint64, stamp);
        QVERIFY_THROWS_EXCEPTION(PairingCipherError,
                                 EncryptionDecryption::decryptMessage(referenceSeal(kKeyA, stamp, "{}")));
    }

    void anyAlteredByteIsRefused()
    {
        const QByteArray raw = QByteArray::fromBase64(
            EncryptionDecryption::encryptMessage(QStringLiteral(R"({"userData":{"token":"t"}})")).toLatin1());
        // Flips the lowest bit of each byte in turn, covering the nonce, the encrypted stamp and
        // text, and the tag.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            QByteArray altered = raw;
            altered[i] = char(altered[i] ^ 0x01);
            // Written out instead of using the throw macro so that a failure names the byte. An
            // exception of another type is not caught here and fails the test.
            try {
                EncryptionDecryption::decryptMessage(QString::fromLatin1(altered.toBase64()));
                QFAIL(qPrintable(QStringLiteral("a change to byte %1 went unnoticed").arg(i)));
            } catch (const PairingCipherError &) {}
        }
        // Losing or gaining a byte at the end shifts which 16 bytes are taken as the tag.
        QVERIFY_THROWS_EXCEPTION(PairingCipherError,
                                 EncryptionDecryption::decryptMessage(QString::fromLatin1(raw.chopped(1).toBase64())));
        QVERIFY_THROWS_EXCEPTION(PairingCipherError,
                                 EncryptionDecryption::decryptMessage(QString::fromLatin1((raw + 'x').toBase64())));
    }

    void rejectsTextThatIsNotOurs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QStringLiteral("https://example.com/not-a-code");
        QTest::newRow("non-latin text") << QStringLiteral("東京🙂");
        // One byte short of the 28 that nonce and tag need, while the next row is long enough and
        // must fail on its tag.
        QTest::newRow("shorter than nonce and tag") << QString::fromLatin1(QByteArray(27, 'x').toBase64());
        QTest::newRow("random bytes") << QString::fromLatin1(QByteArray(80, 'x').toBase64());
        QTest::newRow("sealed with another key") << referenceSeal(kKeyB, millis(kMadeAt), "{}");
        // Sealed with the right key, so the tag is valid and the refusal must come from the length
        // check after opening.
        QTest::newRow("sealed without a whole stamp") << referenceSealRaw(kKeyA, QByteArray(7, '\0'));
    }
    void rejectsTextThatIsNotOurs()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(PairingCipherError, EncryptionDecryption::decryptMessage(text));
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
        // Set directly because useKey would encode the text again and turn a malformed value into
        // valid base64.
        AppSettings s;
        s.pairingKey = configured;
        setAppSettings(s);
        // The first pass seals and the second opens. The code it opens is valid under kKeyA, so
        // only the configured key can be at fault.
        for (int op = 0; op < 2; ++op) {
            try {
                if (op == 0)
                    EncryptionDecryption::encryptMessage(QStringLiteral("x"));
                else
                    EncryptionDecryption::decryptMessage(referenceSeal(kKeyA, millis(kMadeAt), "x"));
                QFAIL("a cipher operation without a usable key succeeded");
            } catch (const PairingCipherError &e) {
                const QString message = QString::fromUtf8(e.what());
                QVERIFY2(message.contains(QStringLiteral("pairingKey")), e.what());
                // Every string contains the empty one, so the check makes sense only when a key
                // was configured.
                if (!configured.isEmpty())
                    QVERIFY2(!message.contains(configured), "the error text shows the key");
            }
        }
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEncryption)
#include "tst_encryption.moc"
