/*
 * Qt Test cases that decode attendance records, lists of records and office schedules from JSON
 * and check their values, JSON and text forms, equality and hashes. Table-driven slots come in
 * pairs: Qt Test runs the slot ending in _data first, then calls its partner once per row, which
 * fetches the columns by name. Good input goes through fromJson and is compared with literal
 * output; bad input goes through failureOf, whose result must start with the expected text.
 * Decoding adds five hours to the times, and initTestCase separately pins the process time zone,
 * so texts without a zone do not depend on the machine.
 */
#include <QtTest>

#include <ctime>
#include <functional>
#include <unordered_set>

#include "Models/AttendanceData/attendace_data.h"
#include "Models/AttendanceData/attendance_data_model.h"
#include "Models/UserOfficeTime/officeout.h"
#include "Support/errors.h"
#include "support/decode_helpers.h"

namespace {

// Builds one record as JSON text, with user_id and created_at fixed so that a test varies just
// what it passes in. officeIn is pasted between quotes without escaping. The tail goes in right
// before the closing brace, so a non-empty one must begin with a comma: ,"officeOut":"soon" adds a
// fifth member.
QByteArray record(int id, const char *officeIn, const char *tail = "")
{
    return QByteArray(R"({"id":)") + QByteArray::number(id) + R"(,"user_id":7,"officeIn":")" + officeIn
           + R"(","created_at":"2024-05-01T20:30:00Z")" + tail + "}";
}

} // namespace

// Holds no state between slots; what they share is the process time zone set in initTestCase.
class TestAttendanceRecords : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. The sign in a POSIX zone text is reversed: PKT-5 lies five hours
    // east of UTC, so local 09:10 is 04:10Z.
    void initTestCase()
    {
        qputenv("TZ", "PKT-5");
        // Makes the C library read TZ again, so it has to come after qputenv.
        tzset();
    }

    // Rows give the input, the JSON expected from toJson and the text expected from toString. A
    // bare literal streamed into a row becomes a QString, so cells for the QByteArray columns are
    // wrapped explicitly.
    void decodesAttendance_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QString>("text");

        // Shows the shift on three times at once: 04:10 becomes 09:10, 20:30 on May 1 becomes
        // 01:30 on May 2, and 12:00:00.250 becomes 17:00:00.250. A fraction of six zeros comes out
        // as three, and updated_at does not reappear in the output.
        QTest::newRow("complete")
            << QByteArray(
                   R"({"id":11,"user_id":7,"officeIn":"2024-05-02T04:10:00.000000Z","created_at":"2024-05-01T20:30:00Z","officeOut":"2024-05-02T12:00:00.250Z","totalAttendingMins":470,"totalWorkingMins":455.5,"updated_at":"x"})")
            << QByteArray(
                   R"({"id":11,"user_id":7,"officeIn":"2024-05-02T09:10:00.000Z","created_at":"2024-05-02T01:30:00.000Z","officeOut":"2024-05-02T17:00:00.250Z","totalAttendingMins":470,"totalWorkingMins":455.5})")
            << "AttendanceData(id: 11, userId: 7, officeIn: 2024-05-02 09:10:00.000Z, createdAt: 2024-05-02 "
               "01:30:00.000Z, officeOut: 2024-05-02 17:00:00.250Z, totalAttendingMins: 470, totalWorkingMins: 455.5)";
        // Absent members are written as explicit nulls, so the output has more members than the
        // input. The id 12.0 keeps its fraction in both forms, so the kind of number survives
        // decoding, and .000123 keeps six digits because its microseconds are not zero.
        QTest::newRow("still in the office")
            << QByteArray(
                   R"({"id":12.0,"user_id":7,"officeIn":"2024-05-02T04:10:00.000123Z","created_at":"2024-05-01T20:30:00Z"})")
            << QByteArray(
                   R"({"id":12.0,"user_id":7,"officeIn":"2024-05-02T09:10:00.000123Z","created_at":"2024-05-02T01:30:00.000Z","officeOut":null,"totalAttendingMins":null,"totalWorkingMins":null})")
            << "AttendanceData(id: 12.0, userId: 7, officeIn: 2024-05-02 09:10:00.000123Z, createdAt: 2024-05-02 "
               "01:30:00.000Z, officeOut: null, totalAttendingMins: null, totalWorkingMins: null)";
        // Texts without a zone get the same five hours but stay unmarked, so no Z appears: 09:10
        // becomes 14:10, and a date alone counts as midnight and becomes 05:00.
        QTest::newRow("nulls, local texts")
            << QByteArray(
                   R"({"id":13,"user_id":7,"officeIn":"2024-05-02 09:10:00","created_at":"2024-05-02","officeOut":null,"totalAttendingMins":null,"totalWorkingMins":null})")
            << QByteArray(
                   R"({"id":13,"user_id":7,"officeIn":"2024-05-02T14:10:00.000","created_at":"2024-05-02T05:00:00.000","officeOut":null,"totalAttendingMins":null,"totalWorkingMins":null})")
            << "AttendanceData(id: 13, userId: 7, officeIn: 2024-05-02 14:10:00.000, createdAt: 2024-05-02 "
               "05:00:00.000, officeOut: null, totalAttendingMins: null, totalWorkingMins: null)";
    }
    void decodesAttendance()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, encoded);
        QFETCH(QString, text);
        const AttendanceData a = AttendanceData::fromJson(parse(input));
        // Comparing dumped text instead of Json values also pins the member order, the number
        // format and the explicit nulls.
        QCOMPARE(q(a.toJson().dump()), QString::fromUtf8(encoded));
        QCOMPARE(q(a.toString()), text);
    }

    // The day of a record is the calendar date of its converted creation time.
    void createdLateEveningBelongsToNextDay()
    {
        // The officeIn given here plays no part in the checks. created_at comes from record as
        // 20:30Z on May 1, and five hours later it is 01:30 on May 2.
        const AttendanceData a = AttendanceData::fromJson(parse(record(1, "2024-05-01T20:00:00Z")));
        QVERIFY(a.createdAt.isUtc());
        QCOMPARE(a.createdAt.day(), 2);
        QCOMPARE(a.createdAt.hour(), 1);
        QCOMPARE(a.createdAt.minute(), 30);
        QVERIFY(!a.officeOut.has_value());
    }

    // Each read adds five hours and no write takes them off again.
    void readWriteReadMovesTimesLater()
    {
        // 04:10Z is read as 09:10Z, written as 09:10Z and read again as 14:10Z. Code that feeds
        // its own output back to fromJson must expect this drift.
        const AttendanceData once = AttendanceData::fromJson(parse(record(1, "2024-05-02T04:10:00Z")));
        const AttendanceData twice = AttendanceData::fromJson(once.toJson());
        // 18000 seconds are the five hours added by the second read.
        QCOMPARE(twice.officeIn, once.officeIn.addSeconds(18000));
        QCOMPARE(twice.id, once.id);
        QVERIFY(twice != once);
    }

    // Apart from the last row, one member is spoiled and the others stay valid, so the message can
    // name no other. TypeError stands for a missing member or a wrong JSON kind, FormatError for a
    // string that cannot be read as a date-time.
    void rejectsBadMembers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no id") << QByteArray(
            R"({"user_id":7,"officeIn":"2024-05-02T04:10:00Z","created_at":"2024-05-02T04:10:00Z"})")
                               << R"(TypeError: AttendanceData: member "id" is missing or null)";
        QTest::newRow("user_id as text")
            << record(1, "2024-05-02T04:10:00Z").replace("\"user_id\":7", "\"user_id\":\"7\"")
            << R"(TypeError: AttendanceData: member "user_id" must be a number)";
        QTest::newRow("officeIn null") << QByteArray(
            R"({"id":1,"user_id":7,"officeIn":null,"created_at":"2024-05-02T04:10:00Z"})")
                                       << R"(TypeError: AttendanceData: member "officeIn" is missing or null)";
        // A number is a wrong kind and not bad text, so it gives TypeError where the next row
        // gives FormatError.
        QTest::newRow("officeIn a number")
            << QByteArray(R"({"id":1,"user_id":7,"officeIn":1714622400,"created_at":"2024-05-02T04:10:00Z"})")
            << R"(TypeError: AttendanceData: member "officeIn": expected a date-time string)";
        QTest::newRow("officeIn unreadable")
            << record(1, "02/05/2024 04:10")
            << R"(FormatError: AttendanceData: member "officeIn": invalid date-time text)";
        QTest::newRow("no created_at") << QByteArray(R"({"id":1,"user_id":7,"officeIn":"2024-05-02T04:10:00Z"})")
                                       << R"(TypeError: AttendanceData: member "created_at" is missing or null)";
        // officeOut may be null or absent, but a value that is present has to be readable and is
        // not quietly turned into null. The expected text stops after the member name and leaves
        // the reason open.
        QTest::newRow("officeOut unreadable") << record(1, "2024-05-02T04:10:00Z", R"(,"officeOut":"soon")")
                                              << R"(FormatError: AttendanceData: member "officeOut")";
        QTest::newRow("officeOut an object") << record(1, "2024-05-02T04:10:00Z", R"(,"officeOut":{})")
                                             << R"(TypeError: AttendanceData: member "officeOut")";
        QTest::newRow("minutes as text")
            << record(1, "2024-05-02T04:10:00Z", R"(,"totalWorkingMins":"60")")
            << R"(TypeError: AttendanceData: member "totalWorkingMins" must be a number or null)";
        QTest::newRow("not an object") << QByteArray("42") << "TypeError: AttendanceData: expected a JSON object";
    }
    void rejectsBadMembers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        // Parsed outside the lambda, so that broken test JSON cannot pass for a decoding failure.
        const Json j = parse(input);
        const QString got = failureOf([&] { AttendanceData::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
    }

    void decodesList_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure"); // "none" when it decodes
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << QByteArray(R"({"data":[]})") << "none" << 0;
        // The ids run 2, 1 and the dates fall, so a decoder that sorted the list would be caught
        // by the comparison in decodesList. The message member next to data does no harm.
        QTest::newRow("two, in order") << "{\"data\":[" + record(2, "2024-05-02T04:10:00Z") + ","
                                              + record(1, "2024-05-01T04:10:00Z") + "],\"message\":\"ok\"}"
                                       << "none" << 2;
        QTest::newRow("missing data") << QByteArray(R"({"message":"ok"})")
                                      << R"(TypeError: AttendanceDataModel: member "data" is missing or null)" << 0;
        QTest::newRow("data an object") << QByteArray(R"({"data":{}})")
                                        << R"(TypeError: AttendanceDataModel: member "data" must be an array)" << 0;
        // The index counts from zero, so the number 3 after one good record is reported as
        // data[1], followed by the record's own message. One bad element fails the whole list.
        QTest::newRow("element not an object")
            << "{\"data\":[" + record(1, "2024-05-01T04:10:00Z") + ",3]}"
            << R"(TypeError: AttendanceDataModel: member "data[1]": AttendanceData: expected a JSON object)" << 0;
        QTest::newRow("bad element")
            << "{\"data\":[" + record(1, "2024-05-01T04:10:00Z", R"(,"officeOut":"x")") + "]}"
            << R"(FormatError: AttendanceDataModel: member "data[0]": AttendanceData: member "officeOut")" << 0;
    }
    void decodesList()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        QFETCH(int, count);
        const Json j = parse(input);
        // This first decode just tells whether anything is thrown. For good rows the result is
        // "none", and the list is decoded again below to look at its values.
        const QString got = failureOf([&] { AttendanceDataModel::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        if (failure != QLatin1String("none"))
            return;
        const AttendanceDataModel m = AttendanceDataModel::fromJson(j);
        // A failed QCOMPARE returns from the slot, so this size check also keeps the indexing
        // below within bounds.
        QCOMPARE(int(m.attendaceData.size()), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(m.attendaceData[i], AttendanceData::fromJson(j["data"][i]));
        QCOMPARE(m.toJson()["data"].size(), std::size_t(count));
    }

    void listTextForm()
    {
        const Json j = parse("{\"data\":[" + record(1, "2024-05-01T04:10:00Z") + "," + record(2, "2024-05-02T04:10:00Z")
                             + "]}");
        const AttendanceDataModel m = AttendanceDataModel::fromJson(j);
        // The expected text is put together from the records' own toString, so a change in the
        // record format leaves this test alone, while the brackets, the separator and the order
        // are pinned.
        QCOMPARE(q(m.toString()), QStringLiteral("AttendanceDataModel(attendaceData: [")
                                      + q(m.attendaceData[0].toString()) + QStringLiteral(", ")
                                      + q(m.attendaceData[1].toString()) + QStringLiteral("])"));
        QCOMPARE(q(AttendanceDataModel{}.toString()), QStringLiteral("AttendanceDataModel(attendaceData: [])"));
    }

    void listEqualityFollowsOrder()
    {
        const AttendanceData a = AttendanceData::fromJson(parse(record(1, "2024-05-01T04:10:00Z")));
        const AttendanceData b = AttendanceData::fromJson(parse(record(2, "2024-05-02T04:10:00Z")));
        const AttendanceDataModel ab{{a, b}};
        const AttendanceDataModel ab2{{a, b}};
        const AttendanceDataModel ba{{b, a}};
        QVERIFY(ab == ab2);
        QVERIFY(ab != ba);
        // A list that merely starts with the same record is different.
        QVERIFY(ab != (AttendanceDataModel{{a}}));
        // ab and ab2 collapse into one entry and ba stays apart, which gives 2. This works because
        // equal lists have equal hashes.
        const std::unordered_set<AttendanceDataModel> set{ab, ab2, ba};
        QCOMPARE(set.size(), std::size_t(2));
        const std::unordered_set<AttendanceData> records{a, b, AttendanceData(a)};
        QCOMPARE(records.size(), std::size_t(2));
    }

    void recordEquality_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << record(1, "2024-05-01T04:10:00Z") << record(1, "2024-05-01T04:10:00Z") << true;
        // Numbers compare by value, so these are equal although toJson would write them
        // differently.
        QTest::newRow("id 1 and 1.0") << record(1, "2024-05-01T04:10:00Z")
                                      << record(1, "2024-05-01T04:10:00Z").replace("\"id\":1", "\"id\":1.0") << true;
        // The offset is resolved on reading: 09:10+05:00 is 04:10Z, and both values end up marked
        // as UTC.
        QTest::newRow("same instant, other zone text")
            << record(1, "2024-05-01T04:10:00Z") << record(1, "2024-05-01T09:10:00+05:00") << true;
        // In the zone set above, 09:10 is also 04:10Z, but the value stays marked as local and the
        // marking takes part in equality.
        QTest::newRow("same instant, local text")
            << record(1, "2024-05-01T04:10:00Z") << record(1, "2024-05-01 09:10:00") << false;
        QTest::newRow("one microsecond apart")
            << record(1, "2024-05-01T04:10:00Z") << record(1, "2024-05-01T04:10:00.000001Z") << false;
        QTest::newRow("null vs absent minutes") << record(1, "2024-05-01T04:10:00Z", R"(,"totalWorkingMins":null)")
                                                << record(1, "2024-05-01T04:10:00Z") << true;
    }
    void recordEquality()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        const AttendanceData x = AttendanceData::fromJson(parse(a));
        const AttendanceData y = AttendanceData::fromJson(parse(b));
        QCOMPARE(x == y, equal);
        // Equal records must hash alike for unordered containers to find them. Unequal ones may
        // collide, so nothing is asked of them.
        if (equal)
            QCOMPARE(std::hash<AttendanceData>{}(x), std::hash<AttendanceData>{}(y));
    }

    // Both ends of a schedule are required, unlike officeOut in a record. Extra members such as
    // day are ignored, and the text cell is used just by the row that decodes.
    void schedule_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("from and to")
            << QByteArray(R"({"from":"2024-05-02T04:00:00Z","to":"2024-05-02T13:00:00Z","day":"Thu"})") << "none"
            << "OfficeOutTimeModel(from: 2024-05-02 09:00:00.000Z, to: 2024-05-02 18:00:00.000Z)";
        QTest::newRow("no to") << QByteArray(R"({"from":"2024-05-02T04:00:00Z"})")
                               << R"(TypeError: OfficeOutTimeModel: member "to" is missing or null)"
                               << "";
        QTest::newRow("from null") << QByteArray(R"({"from":null,"to":"2024-05-02T13:00:00Z"})")
                                   << R"(TypeError: OfficeOutTimeModel: member "from" is missing or null)"
                                   << "";
        QTest::newRow("to unreadable") << QByteArray(R"({"from":"2024-05-02T04:00:00Z","to":"18:00"})")
                                       << R"(FormatError: OfficeOutTimeModel: member "to")"
                                       << "";
    }
    void schedule()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        const Json j = parse(input);
        const QString got = failureOf([&] { OfficeOutTimeModel::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        if (failure != QLatin1String("none"))
            return;
        const OfficeOutTimeModel m = OfficeOutTimeModel::fromJson(j);
        QCOMPARE(q(m.toString()), text);
        // A fixed literal is enough because a single row gets this far; a second good row would
        // need its own column for the JSON.
        QCOMPARE(q(m.toJson().dump()),
                 QStringLiteral(R"({"from":"2024-05-02T09:00:00.000Z","to":"2024-05-02T18:00:00.000Z"})"));
        const OfficeOutTimeModel same{m.from, m.to};
        QVERIFY(same == m);
        QCOMPARE(std::hash<OfficeOutTimeModel>{}(same), std::hash<OfficeOutTimeModel>{}(m));
        // Swapping the two times must break equality. The extra parentheses keep the macro from
        // splitting its argument at the comma inside the braces.
        QVERIFY((OfficeOutTimeModel{m.to, m.from}) != m);
    }
};

// Makes a main without an application object. The .moc include that follows is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestAttendanceRecords)
#include "tst_attendance_records.moc"
