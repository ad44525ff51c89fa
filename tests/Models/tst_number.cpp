/*
 * Checks a JSON number type that remembers whether it was written as an integer or a real, yet
 * compares and hashes by value. The kind shows in the text and in the JSON written back, while 7
 * and 7.0 remain equal and act as one set key. The tables feed JSON text or ready-made values to
 * the slot of the same name, one row at a time.
 */
#include <QtTest>

#include <unordered_set>

#include "Models/number.h"
#include "Support/errors.h"

class TestNumber : public QObject {
    Q_OBJECT

private slots:
    void keepsIntegerAndReal_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("integer");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << QByteArray("7") << true << "7";
        QTest::newRow("integral real") << QByteArray("7.0") << false << "7.0";
        QTest::newRow("fraction") << QByteArray("2.5") << false << "2.5";
        QTest::newRow("negative") << QByteArray("-3") << true << "-3";
        QTest::newRow("negative fraction") << QByteArray("-0.5") << false << "-0.5";
        QTest::newRow("tenth") << QByteArray("0.1") << false << "0.1";
        QTest::newRow("large real") << QByteArray("1e21") << false << "1e+21";
        // Just under the limit the real is written out in digits with .0 added; from 1e21, in the
        // row above, the text uses an exponent.
        QTest::newRow("below 1e21") << QByteArray("1e20") << false << "100000000000000000000.0";
        QTest::newRow("tiny real") << QByteArray("1.5e-7") << false << "1.5e-7";
        QTest::newRow("largest integer") << QByteArray("9223372036854775807") << true << "9223372036854775807";
    }
    void keepsIntegerAndReal()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, integer);
        QFETCH(QString, text);
        const Number n = Number::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(n.isInteger(), integer);
        QCOMPARE(QString::fromStdString(n.toString()), text);
        // Written back in the kind it came in.
        QCOMPARE(Number::fromJson(Json::parse(n.toJson().dump())).isInteger(), integer);
        QCOMPARE(n.toJson(), Json::parse(json.toStdString()));
        // The kind needs its own check, since 7 and 7.0 can compare equal as JSON values.
        QCOMPARE(n.toJson().is_number_integer(), integer);
    }

    void rejectsNonNumbers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("text") << QByteArray("\"7\"");
        QTest::newRow("boolean") << QByteArray("true");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("array") << QByteArray("[7]");
        // This is 2^64 - 1, a valid JSON integer that doesn't fit qint64. It is refused, not
        // wrapped or turned into a real.
        QTest::newRow("beyond 64-bit signed") << QByteArray("18446744073709551615");
    }
    void rejectsNonNumbers()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(TypeError, Number::fromJson(Json::parse(json.toStdString())));
    }

    void equalByValue_data()
    {
        QTest::addColumn<Number>("a");
        QTest::addColumn<Number>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("7 and 7.0") << Number(7) << Number(7.0) << true;
        QTest::newRow("7.0 and 7") << Number(7.0) << Number(7) << true;
        QTest::newRow("7 and 7.5") << Number(7) << Number(7.5) << false;
        // The two zeros differ in their bits, so the hash can't be taken from the raw double.
        QTest::newRow("zero and minus zero") << Number(0) << Number(-0.0) << true;
        // 2^53 + 1 has no double of its own; equality must not round it away.
        QTest::newRow("beyond double precision")
            << Number(qint64(9007199254740993)) << Number(9007199254740992.0) << false;
    }
    void equalByValue()
    {
        QFETCH(Number, a);
        QFETCH(Number, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Unequal values may share a hash, so hashes are compared for equal pairs alone.
        if (equal)
            QCOMPARE(std::hash<Number>{}(a), std::hash<Number>{}(b));
    }

    void usableAsSetKey()
    {
        // Five go in and three remain: 7 and 7.0 merge, as do the two 2.5s, leaving 7, 2.5 and 8.
        const std::unordered_set<Number> set{Number(7), Number(7.0), Number(8), Number(2.5), Number(2.5)};
        QCOMPARE(set.size(), std::size_t(3));
    }

    void conversions()
    {
        // The fraction is cut off towards zero: 7.9 gives 7, and -7.9 gives -7, not -8.
        QCOMPARE(Number(7.9).toInt(), qint64(7));
        QCOMPARE(Number(-7.9).toInt(), qint64(-7));
        // Too large for 64 bits, so the result stops at the largest qint64.
        QCOMPARE(Number(1e300).toInt(), std::numeric_limits<qint64>::max());
        QCOMPARE(Number(3).toDouble(), 3.0);
    }
};

QTEST_APPLESS_MAIN(TestNumber)
#include "tst_number.moc"
