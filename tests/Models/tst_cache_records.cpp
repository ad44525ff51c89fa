/*
 * Checks the two cached forms: a marker that holds just an age, and a full entry with body, age,
 * status and headers. Stored text is decoded, written and decoded again to show that nothing is
 * lost, and malformed text has to fail with a message naming the bad part. An age gets no
 * five-hour shift; it is written as local wall-clock text. Validity depends on the shared test
 * clock at the moment of the call, so those tests set the clock first and cleanup releases it
 * afterwards.
 */
#include <QtTest>

#include <ctime>
#include <functional>
#include <unordered_set>

#include "Models/Cache/cached_response.h"
#include "Support/clock.h"
#include "Support/errors.h"
#include "support/decode_helpers.h"

namespace {

// An entry in exactly the form toJson writes. Member order, the six fraction digits and 7.0 as a
// real all matter, because entryRoundTrips compares the text as it stands. Other tests parse it
// and change one value.
const QByteArray kStored =
    R"({"data":{"data":[{"id":1}],"total":7.0},"age":"2024-05-01 09:30:00.123456","statusCode":200,"headers":{"content-type":["application/json"],"set-cookie":["a=1","b=2"]}})";

} // namespace

class TestCacheRecords : public QObject {
    Q_OBJECT

private slots:
    // Stored ages carry no zone, so the expected texts hold just for a fixed one: with PKT-5,
    // 04:30Z is written as 09:30.
    void initTestCase()
    {
        qputenv("TZ", "PKT-5");
        tzset();
    }
    // Qt Test calls this after each test function and each data row, also after a failure, so a
    // fixed clock cannot leak into the next one.
    void cleanup() { Clock::setNowForTesting(std::nullopt); }

    void markerAgeIsLocalText_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("micros") << QByteArray(R"({"age":"2024-05-01 09:30:00.123456"})")
                                << QByteArray(R"({"age":"2024-05-01 09:30:00.123456"})");
        // Three digits are enough when the microseconds below the millisecond are zero, so .120
        // stays short while .123456 needs six.
        QTest::newRow("millis only") << QByteArray(R"({"age":"2024-05-01 09:30:00.120"})")
                                     << QByteArray(R"({"age":"2024-05-01 09:30:00.120"})");
        // Reading accepts the T, but writing uses a blank. The absent fraction comes back as .000,
        // and the member extra is gone.
        QTest::newRow("iso text with T") << QByteArray(R"({"age":"2024-05-01T09:30:00","extra":1})")
                                         << QByteArray(R"({"age":"2024-05-01 09:30:00.000"})");
        // A zoned text is read as that instant and written back as local wall-clock text.
        QTest::newRow("utc text") << QByteArray(R"({"age":"2024-05-01T04:30:00Z"})")
                                  << QByteArray(R"({"age":"2024-05-01 09:30:00.000"})");
    }
    void markerAgeIsLocalText()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, encoded);
        const CachedResponse r = CachedResponse::fromJson(parse(input));
        QCOMPARE(q(r.toJson().dump()), QString::fromUtf8(encoded));
        // Compares instants and not whole values, since a zoned text and the local text written
        // for it need not carry the same UTC or local marking.
        QCOMPARE(CachedResponse::fromJson(r.toJson()).age.microsSinceEpoch(), r.age.microsSinceEpoch());
    }

    void markerFromNowRoundTrips()
    {
        // The last argument counts microseconds within the second. 123456 has digits below the
        // millisecond, so a form that kept just milliseconds would fail the comparisons below.
        Clock::setNowForTesting(DateTime::local(2024, 5, 1, 9, 30, 0, 123456));
        const CachedResponse r{Clock::now()};
        QCOMPARE(q(r.toJson().dump()), QStringLiteral(R"({"age":"2024-05-01 09:30:00.123456"})"));
        QCOMPARE(CachedResponse::fromJson(r.toJson()), r);
        QCOMPARE(q(r.toString()), QStringLiteral("CachedResponse(age: 2024-05-01 09:30:00.123456)"));
    }

    void rejectsBadEntries_data()
    {
        QTest::addColumn<bool>("full"); // CachedResponseData, else CachedResponse
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure");
        QTest::newRow("marker without age")
            << false << QByteArray("{}") << R"(TypeError: CachedResponse: member "age" is missing or null)";
        QTest::newRow("marker age a number") << false << QByteArray(R"({"age":1714537800})")
                                             << R"(TypeError: CachedResponse: member "age" must be a string)";
        QTest::newRow("marker age unreadable")
            << false << QByteArray(R"({"age":"yesterday"})") << R"(FormatError: CachedResponse: member "age")";
        QTest::newRow("marker not an object")
            << false << QByteArray(R"("2024-05-01 09:30:00")") << "TypeError: CachedResponse: expected a JSON object";
        // The message says "missing" and not "missing or null", because null is a legal body;
        // entryRoundTrips has a row for it.
        QTest::newRow("entry without data")
            << true << QByteArray(R"({"age":"2024-05-01 09:30:00","statusCode":200,"headers":{}})")
            << R"(TypeError: CachedResponseData: member "data" is missing)";
        QTest::newRow("status as text")
            << true << QByteArray(R"({"data":1,"age":"2024-05-01 09:30:00","statusCode":"200","headers":{}})")
            << R"(TypeError: CachedResponseData: member "statusCode" must be an integer)";
        // 200.0 equals 200 in value, but it is a real in JSON and the status must be of integer
        // kind.
        QTest::newRow("status a real")
            << true << QByteArray(R"({"data":1,"age":"2024-05-01 09:30:00","statusCode":200.0,"headers":{}})")
            << R"(TypeError: CachedResponseData: member "statusCode" must be an integer)";
        // 4294967496 is 2^32 + 200, so cutting it down to 32 bits would give a believable 200. The
        // range has to be checked before the value is narrowed to int.
        QTest::newRow("status out of range")
            << true << QByteArray(R"({"data":1,"age":"2024-05-01 09:30:00","statusCode":4294967496,"headers":{}})")
            << R"(TypeError: CachedResponseData: member "statusCode" is out of range)";
        QTest::newRow("headers missing") << true
                                         << QByteArray(R"({"data":1,"age":"2024-05-01 09:30:00","statusCode":200})")
                                         << R"(TypeError: CachedResponseData: member "headers" is missing or null)";
        QTest::newRow("header not a list")
            << true << QByteArray(R"({"data":1,"age":"2024-05-01 09:30:00","statusCode":200,"headers":{"a":"b"}})")
            << R"(TypeError: CachedResponseData: header "a" must be an array of strings)";
        QTest::newRow("header value a number")
            << true << QByteArray(R"({"data":1,"age":"2024-05-01 09:30:00","statusCode":200,"headers":{"a":[1]}})")
            << R"(TypeError: CachedResponseData: header "a" must be an array of strings)";
        // A header value may be an object with a base64 member instead of a plain string. The
        // asterisk is outside the base64 alphabet, so this has to fail and must not turn into an
        // empty value.
        QTest::newRow("encoded header value not base64")
            << true
            << QByteArray("{\"data\":1,\"age\":\"2024-05-01 "
                          "09:30:00\",\"statusCode\":200,\"headers\":{\"a\":[{\"base64\":\"*\"}]}}")
            << "TypeError: CachedResponseData: header \"a\" must be an array of strings";
        // An object is accepted for its base64 member and not for being an object, so another key
        // gives the same error as a number.
        QTest::newRow("encoded header value of another kind")
            << true
            << QByteArray("{\"data\":1,\"age\":\"2024-05-01 "
                          "09:30:00\",\"statusCode\":200,\"headers\":{\"a\":[{\"hex\":\"41\"}]}}")
            << "TypeError: CachedResponseData: header \"a\" must be an array of strings";
        // A JSON member name cannot be an object, so an encoded header name is marked by the
        // prefix :base64: instead. It gets a message of its own that quotes the stored name.
        QTest::newRow("encoded header name not base64")
            << true
            << QByteArray("{\"data\":1,\"age\":\"2024-05-01 "
                          "09:30:00\",\"statusCode\":200,\"headers\":{\":base64:*\":[\"v\"]}}")
            << "TypeError: CachedResponseData: header name \":base64:*\" is not valid base64";
        QTest::newRow("entry age unreadable")
            << true << QByteArray(R"({"data":1,"age":"01/05/2024","statusCode":200,"headers":{}})")
            << R"(FormatError: CachedResponseData: member "age")";
    }
    void rejectsBadEntries()
    {
        QFETCH(bool, full);
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        const Json j = parse(input);
        // The two record types have separate decoders and prefix their messages with their own
        // names, so the flag must agree with the failure text in the row.
        const QString got = full ? failureOf([&] { CachedResponseData::fromJson(j); })
                                 : failureOf([&] { CachedResponse::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
    }

    // Inputs must already be in the form toJson writes: an age without a fraction would come back
    // with .000 and fail the text comparison. The rows also show that the body need not be an
    // object and that an empty header list is kept.
    void entryRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("object body") << kStored;
        QTest::newRow("list body") << QByteArray(
            R"({"data":[1,2.5,"x"],"age":"2024-05-01 09:30:00.000","statusCode":201,"headers":{}})");
        QTest::newRow("text body") << QByteArray(
            R"({"data":"<html>","age":"2024-05-01 23:59:59.999","statusCode":200,"headers":{"x":[]}})");
        // The body must come back as 7.0; turned into an integer it would be written as 7.
        QTest::newRow("number body") << QByteArray(
            R"({"data":7.0,"age":"2024-05-01 00:00:00.000","statusCode":204,"headers":{}})");
        // A null body is kept as a value and is not confused with an absent one.
        QTest::newRow("null body") << QByteArray(
            R"({"data":null,"age":"2024-05-01 00:00:00.000","statusCode":200,"headers":{}})");
    }
    void entryRoundTrips()
    {
        QFETCH(QByteArray, input);
        const CachedResponseData r = CachedResponseData::fromJson(parse(input));
        QCOMPARE(q(r.toJson().dump()), QString::fromUtf8(input));
        QCOMPARE(CachedResponseData::fromJson(r.toJson()), r);
    }

    // Latin-1 and other bytes that are not UTF-8 come back exactly; readable headers stay
    // plain strings in the stored form, so entries of either form read alike.
    void headerBytesOutsideUtf8RoundTrip()
    {
        CachedResponseData r;
        r.data = Json{{"ok", true}};
        r.age = DateTime::local(2024, 5, 1, 9, 30);
        r.statusCode = 200;
        // A \x escape takes in all hex digits that follow it, so these literals rely on the next
        // character, such as the dot or the m, not being one. x-mixed puts a plain, an unreadable
        // and an empty value side by side.
        r.headers = {{"content-disposition", {"attachment; filename=\"caf\xe9.txt\""}},
                     {"x-mixed", {"plain", "\xff\xfe", ""}},
                     {"x-n\xe4me", {"v"}},
                     {"content-type", {"application/json"}}};
        std::string text;
        // Json throws when it has to dump a string that is not UTF-8, so a header left unencoded
        // would end in the catch, which reports the reason as a test failure.
        try {
            text = r.toJson().dump();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        // Going through text, and not just through the Json value, shows what reading a stored
        // entry would give.
        const Json stored = Json::parse(text);
        QCOMPARE(stored["headers"]["content-type"], Json::array({"application/json"}));
        // Encoding is decided for each value and not for the whole header: this one stays readable
        // although its neighbour holds raw bytes.
        QCOMPARE(stored["headers"]["x-mixed"][0], Json("plain"));
        const CachedResponseData back = CachedResponseData::fromJson(stored);
        QCOMPARE(back, r);
        QCOMPARE(back.headers.at("content-disposition").front(), std::string("attachment; filename=\"caf\xe9.txt\""));
        // The lookup uses the raw bytes, so the marking of the encoded name has been taken off
        // again by decoding.
        QCOMPARE(back.headers.at("x-n\xe4me").front(), std::string("v"));
    }

    void entryFields()
    {
        const CachedResponseData r = CachedResponseData::fromJson(parse(kStored));
        QCOMPARE(r.statusCode, 200);
        QVERIFY(!r.age.isUtc());
        QCOMPARE(r.age.hour(), 9);
        // .123456 splits into 123 milliseconds and 456 microseconds; microsecond() gives just the
        // second part.
        QCOMPARE(r.age.microsecond(), 456);
        QCOMPARE(r.headers.at("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
        QVERIFY(r.data["total"].is_number_float());
    }

    // An entry or marker counts while its local date is today's, whatever the hour.
    void validOnlyOnItsLocalDay_data()
    {
        QTest::addColumn<QString>("age");
        QTest::addColumn<QString>("now"); // local
        QTest::addColumn<bool>("valid");
        QTest::newRow("a minute later") << "2024-05-01 23:59:00"
                                        << "2024-05-01 23:59:59.999999" << true;
        QTest::newRow("stored at 23:59, now midnight") << "2024-05-01 23:59:00"
                                                       << "2024-05-02 00:00:00" << false;
        QTest::newRow("stored at midnight") << "2024-05-02 00:00:00"
                                            << "2024-05-02 23:59:59" << true;
        QTest::newRow("yesterday") << "2024-05-01 12:00:00"
                                   << "2024-05-02 12:00:00" << false;
        // An age in the future does not count either: the rule asks for the same date, not for an
        // age of less than a day.
        QTest::newRow("tomorrow, clock set back") << "2024-05-03 08:00:00"
                                                  << "2024-05-02 12:00:00" << false;
        // The day of the month is 2 on both sides, so this row and the next show that month and
        // year are compared too.
        QTest::newRow("same day, last month") << "2024-04-02 12:00:00"
                                              << "2024-05-02 12:00:00" << false;
        QTest::newRow("same day, last year") << "2023-05-02 12:00:00"
                                             << "2024-05-02 12:00:00" << false;
        // 19:30 UTC is 00:30 of the next day here: the local date decides.
        QTest::newRow("utc age, local date counts") << "2024-05-01T19:30:00Z"
                                                    << "2024-05-02 10:00:00" << true;
        // 08:00Z is 13:00 local on May 2, while the local 00:30 on May 3 is 19:30Z on May 2. The
        // UTC dates agree and the local ones do not, so the age no longer counts.
        QTest::newRow("utc age, utc date ignored") << "2024-05-02T08:00:00Z"
                                                   << "2024-05-03 00:30:00" << false;
    }
    void validOnlyOnItsLocalDay()
    {
        QFETCH(QString, age);
        QFETCH(QString, now);
        QFETCH(bool, valid);
        // Has to come before the isValid calls, which judge an age against the clock.
        Clock::setNowForTesting(DateTime::parse(now.toStdString()));
        const DateTime at = DateTime::parse(age.toStdString());
        QCOMPARE(CachedResponse{at}.isValid(), valid);
        // Marker and entry must give the same verdict for the same age.
        QCOMPARE((CachedResponseData{Json::object(), at, 200, {}}.isValid()), valid);
    }

    void markerExpiresAtLocalMidnight()
    {
        // Starts at 23:59:59.999000. Adding 999 microseconds gives 23:59:59.999999, still May 1,
        // and one more gives midnight on May 2.
        Clock::setNowForTesting(DateTime::local(2024, 5, 1, 23, 59, 59, 999000));
        const CachedResponse marker{Clock::now()};
        const CachedResponseData entry = CachedResponseData::fromJson(
            CachedResponseData{Json::array(), Clock::now(), 200, {}}.toJson()); // as read back from the store
        QVERIFY(marker.isValid());
        QVERIFY(entry.isValid());
        Clock::advanceForTesting(999);
        QVERIFY(marker.isValid());
        QVERIFY(entry.isValid());
        // Neither object is touched here; the verdict changes because isValid looks at the clock
        // on each call.
        Clock::advanceForTesting(1);
        QVERIFY(!marker.isValid());
        QVERIFY(!entry.isValid());
    }

    void equalityAndHash()
    {
        const CachedResponseData a = CachedResponseData::fromJson(parse(kStored));
        Json seven = parse(kStored);
        seven["data"]["total"] = 7; // 7 equals 7.0
        const CachedResponseData b = CachedResponseData::fromJson(seven);
        Json other = parse(kStored);
        // Dropping b=2 leaves the same header names, so the difference lies in the list of values
        // alone.
        other["headers"]["set-cookie"] = Json::array({"a=1"});
        const CachedResponseData c = CachedResponseData::fromJson(other);
        QVERIFY(a == b);
        // Since 7 and 7.0 compare equal, the hash must not depend on how the number is stored.
        QCOMPARE(std::hash<CachedResponseData>{}(a), std::hash<CachedResponseData>{}(b));
        QVERIFY(a != c);
        // a and b share one place and c has its own, so three entries give 2.
        QCOMPARE((std::unordered_set<CachedResponseData>{a, b, c}.size()), std::size_t(2));

        const CachedResponse m1{DateTime::local(2024, 5, 1, 9)};
        const CachedResponse m2{DateTime::local(2024, 5, 1, 9)};
        QVERIFY(m1 == m2);
        // One microsecond makes two markers unequal, although both lie on the same day and would
        // be valid together.
        QVERIFY(m1 != (CachedResponse{m1.age.addMicros(1)}));
        QCOMPARE((std::unordered_set<CachedResponse>{m1, m2}.size()), std::size_t(1));
    }
};

QTEST_APPLESS_MAIN(TestCacheRecords)
#include "tst_cache_records.moc"
