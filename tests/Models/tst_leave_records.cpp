/*
 * Checks how leave requests, today's leaves and the two lists around them are decoded from JSON,
 * turned into text, written back, compared and hashed. Most tests come in pairs: a slot ending in
 * _data fills a table, and QtTest runs the slot of the same name once per row. Input goes through
 * parse and fromJson; a refusal is caught by failureOf, whose text is matched against the start of
 * the expected message. The expected times hold only in the zone set by initTestCase, five hours
 * ahead of UTC, so a new row must have its times worked out for that zone.
 */
#include <QtTest>

#include <ctime>
#include <functional>
#include <unordered_set>

#include "Models/AllLeaveModel/all_leave_model.h"
#include "Models/AllLeaveModel/all_leaves_data.h"
#include "Models/UserTodayLeavesTime/leavedata.h"
#include "Models/UserTodayLeavesTime/today_shortleave.h"
#include "Models/leave_type.h"
#include "Support/errors.h"
#include "support/decode_helpers.h"

namespace {

// Builds one leave request as JSON text. The type and approved arguments are pasted in unquoted,
// so a row can pass 4, 3.0, null or an already quoted string and so choose the JSON kind itself. A
// tail must begin with a comma, because it lands right after the is_approved value and before the
// closing brace.
QByteArray request(const char *type, const char *approved, const char *tail = "")
{
    return QByteArray(R"({"created_at":"2024-05-01T05:00:00Z","type":)") + type
           + R"(,"date":"2024-05-03T19:00:00Z","is_approved":)" + approved + tail + "}";
}

} // namespace

// The class has no fields; what its tests share is the time zone of the process.
class TestLeaveRecords : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this slot by name, once, before the first test. Renaming it would turn it into
    // an ordinary test.
    void initTestCase()
    {
        // POSIX writes the offset with its sign reversed, so PKT-5 lies five hours ahead of UTC
        // and 05:00Z becomes 10:00. A fixed zone keeps the expected strings the same whatever zone
        // the machine is in.
        qputenv("TZ", "PKT-5");
        // Makes the C library read TZ again; otherwise a zone it had already loaded could stay in
        // use.
        tzset();
    }

    // Both outputs show the local clock time with a Z on the end: 05:00Z comes out as
    // 10:00:00.000Z, and a date of 3 May 19:00Z crosses midnight to 4 May 00:00.
    void decodesRequest_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("approved");
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QString>("text");

        // With no tail the input has neither from nor to, yet both are written back, as null.
        QTest::newRow("whole-day leave, pending")
            << request("4", "0") << false
            << QByteArray(
                   R"({"created_at":"2024-05-01T10:00:00.000Z","type":4,"date":"2024-05-04T00:00:00.000Z","from":null,"to":null,"is_approved":0})")
            << "AllLeavesData(createdAt: 2024-05-01 10:00:00.000Z, type: 4, date: 2024-05-04 00:00:00.000Z, from: "
               "null, "
               "to: null, isApproved: 0)";
        // The reason member is dropped on the way through, while from moves from 06:00Z to 11:00
        // and to from 08:30Z to 13:30.
        QTest::newRow("specific time, approved")
            << request("2", "1", R"(,"from":"2024-05-03T06:00:00Z","to":"2024-05-03T08:30:00Z","reason":"bank")")
            << true
            << QByteArray(
                   R"({"created_at":"2024-05-01T10:00:00.000Z","type":2,"date":"2024-05-04T00:00:00.000Z","from":"2024-05-03T11:00:00.000Z","to":"2024-05-03T13:30:00.000Z","is_approved":1})")
            << "AllLeavesData(createdAt: 2024-05-01 10:00:00.000Z, type: 2, date: 2024-05-04 00:00:00.000Z, from: "
               "2024-05-03 11:00:00.000Z, to: 2024-05-03 13:30:00.000Z, isApproved: 1)";
        // Approval is a code and not a flag: 2 counts as approved and is written back as 2, not
        // folded into 1. The type keeps its real form, 3.0, in both outputs.
        QTest::newRow("approval code 2, real type")
            << request("3.0", "2", R"(,"from":null)") << true
            << QByteArray(
                   R"({"created_at":"2024-05-01T10:00:00.000Z","type":3.0,"date":"2024-05-04T00:00:00.000Z","from":null,"to":null,"is_approved":2})")
            << "AllLeavesData(createdAt: 2024-05-01 10:00:00.000Z, type: 3.0, date: 2024-05-04 00:00:00.000Z, from: "
               "null, "
               "to: null, isApproved: 2)";
    }
    void decodesRequest()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, approved);
        QFETCH(QByteArray, encoded);
        QFETCH(QString, text);
        const AllLeavesData d = AllLeavesData::fromJson(parse(input));
        QCOMPARE(d.approved(), approved);
        // Compared as text, so the order of the members and the way numbers are written count as
        // well as their values.
        QCOMPARE(q(d.toJson().dump()), QString::fromUtf8(encoded));
        QCOMPARE(q(d.toString()), text);
    }

    void rejectsBadRequest_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure");
        QTest::newRow("approval a boolean")
            << request("1", "true") << R"(TypeError: AllLeavesData: member "is_approved" must be an integer)";
        // Equal to 1 in value but still refused, since the approval code must be an integer. The
        // type member is looser and may be real.
        QTest::newRow("approval a real") << request("1", "1.0")
                                         << R"(TypeError: AllLeavesData: member "is_approved" must be an integer)";
        // Spelled out in full because request puts in an is_approved member whatever its arguments
        // are.
        QTest::newRow("approval missing")
            << QByteArray(R"({"created_at":"2024-05-01T05:00:00Z","type":1,"date":"2024-05-03T19:00:00Z"})")
            << R"(TypeError: AllLeavesData: member "is_approved" is missing or null)";
        QTest::newRow("type as text") << request("\"1\"", "0")
                                      << R"(TypeError: AllLeavesData: member "type" must be a number)";
        QTest::newRow("type null") << request("null", "0")
                                   << R"(TypeError: AllLeavesData: member "type" is missing or null)";
        QTest::newRow("date missing") << QByteArray(R"({"created_at":"2024-05-01T05:00:00Z","type":1,"is_approved":0})")
                                      << R"(TypeError: AllLeavesData: member "date" is missing or null)";
        // Text that can't be read as a time is a FormatError, while a number in such a place, as
        // in the next row, is a TypeError. Both prefixes stop after the member name and leave the
        // rest of the message open.
        QTest::newRow("from unreadable") << request("2", "0", R"(,"from":"10 am")")
                                         << R"(FormatError: AllLeavesData: member "from")";
        QTest::newRow("to a number") << request("2", "0", R"(,"to":10)") << R"(TypeError: AllLeavesData: member "to")";
    }
    void rejectsBadRequest()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        const Json j = parse(input);
        // The decoded value is thrown away, as only the exception matters here. Parsing is done
        // before and outside the lambda, so broken JSON in a row can't pass for the expected
        // refusal.
        const QString got = failureOf([&] { AllLeavesData::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
    }

    void todayLeave_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure"); // "none" when it decodes
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("late at one time")
            << QByteArray(R"({"type":3,"to":"2024-05-02T05:30:00Z","user_id":7})") << "none"
            << "LeaveDataModel(type: 3, from: null, to: 2024-05-02 10:30:00.000Z)"
            << QByteArray(R"({"type":3,"from":null,"to":"2024-05-02T10:30:00.000Z"})");
        // The half second in the input, .5, is padded to three digits in both outputs, .500.
        QTest::newRow("span") << QByteArray(R"({"type":2,"from":"2024-05-02T06:00:00Z","to":"2024-05-02T07:00:00.5Z"})")
                              << "none"
                              << "LeaveDataModel(type: 2, from: 2024-05-02 11:00:00.000Z, to: 2024-05-02 12:00:00.500Z)"
                              << QByteArray(
                                     R"({"type":2,"from":"2024-05-02T11:00:00.000Z","to":"2024-05-02T12:00:00.500Z"})");
        // Stricter than a leave request, where 3.0 is a valid type: here the type must be an
        // integer, even if the real has the same value.
        QTest::newRow("type 3.0") << QByteArray(R"({"type":3.0})")
                                  << R"(TypeError: LeaveDataModel: member "type" must be an integer)"
                                  << "" << QByteArray();
        QTest::newRow("type a boolean") << QByteArray(R"({"type":true})")
                                        << R"(TypeError: LeaveDataModel: member "type" must be an integer)"
                                        << "" << QByteArray();
        QTest::newRow("type as text") << QByteArray(R"({"type":"3"})")
                                      << R"(TypeError: LeaveDataModel: member "type" must be an integer)"
                                      << "" << QByteArray();
        QTest::newRow("type missing") << QByteArray(R"({"from":"2024-05-02T06:00:00Z"})")
                                      << R"(TypeError: LeaveDataModel: member "type" is missing or null)"
                                      << "" << QByteArray();
        QTest::newRow("to unreadable") << QByteArray(R"({"type":1,"to":"later"})")
                                       << R"(FormatError: LeaveDataModel: member "to")"
                                       << "" << QByteArray();
    }
    void todayLeave()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        const Json j = parse(input);
        const QString got = failureOf([&] { LeaveDataModel::fromJson(j); });
        // failureOf gives "none" when nothing was thrown, so this one check covers the rows that
        // decode as well as those that fail.
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        if (failure != QLatin1String("none"))
            return;
        // Decoded a second time because the first result never left the lambda.
        const LeaveDataModel d = LeaveDataModel::fromJson(j);
        QCOMPARE(q(d.toString()), text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(q(d.toJson().dump()), QString::fromUtf8(encoded));
    }

    // One table serves both list types, with the first column choosing the decoder. Failing rows
    // leave the text empty, since it is not compared for them.
    void lists_data()
    {
        QTest::addColumn<bool>("today"); // TodayShortLeave, else AllLeavesModel
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("month, empty") << false << QByteArray(R"({"data":[]})") << "none"
                                      << "AllLeavesModel(data: [])";
        QTest::newRow("today, empty") << true << QByteArray(R"({"data":[],"status":true})") << "none"
                                      << "TodayShortLeave(data: [])";
        QTest::newRow("today, two") << true
                                    << QByteArray(R"({"data":[{"type":1,"to":"2024-05-02T12:00:00Z"},{"type":3}]})")
                                    << "none"
                                    << "TodayShortLeave(data: [LeaveDataModel(type: 1, from: null, to: 2024-05-02 "
                                       "17:00:00.000Z), LeaveDataModel(type: 3, from: null, to: null)])";
        // The first element is valid, so data[1] shows that the position is counted from zero and
        // points at the element that failed. The element's own message follows the list's, under a
        // single TypeError.
        QTest::newRow("month, element not an object")
            << false << "{\"data\":[" + request("1", "0") + ",\"x\"]}"
            << R"(TypeError: AllLeavesModel: member "data[1]": AllLeavesData: expected a JSON object)"
            << "";
        QTest::newRow("today, element not an object")
            << true << QByteArray(R"({"data":[{"type":1},null]})")
            << R"(TypeError: TodayShortLeave: member "data[1]": LeaveDataModel: expected a JSON object)"
            << "";
        QTest::newRow("month, data missing") << false << QByteArray(R"({"msg":"none"})")
                                             << R"(TypeError: AllLeavesModel: member "data" is missing or null)"
                                             << "";
        // A null list is treated like a missing one and not as an empty list, which would decode.
        QTest::newRow("today, data null") << true << QByteArray(R"({"data":null})")
                                          << R"(TypeError: TodayShortLeave: member "data" is missing or null)"
                                          << "";
        QTest::newRow("today, data a string")
            << true << QByteArray(R"({"data":"[]"})") << R"(TypeError: TodayShortLeave: member "data" must be an array)"
            << "";
    }
    void lists()
    {
        QFETCH(bool, today);
        QFETCH(QByteArray, input);
        QFETCH(QString, failure);
        QFETCH(QString, text);
        const Json j = parse(input);
        const QString got = today ? failureOf([&] { TodayShortLeave::fromJson(j); })
                                  : failureOf([&] { AllLeavesModel::fromJson(j); });
        QVERIFY2(got.startsWith(failure), qPrintable(got));
        if (failure != QLatin1String("none"))
            return;
        if (today) {
            const TodayShortLeave t = TodayShortLeave::fromJson(j);
            QCOMPARE(q(t.toString()), text);
            // Compares the lengths alone; the contents have already been checked through the text
            // above.
            QCOMPARE(t.toJson()["data"].size(), j["data"].size());
        } else {
            const AllLeavesModel m = AllLeavesModel::fromJson(j);
            QCOMPARE(q(m.toString()), text);
            // The expected encoding is fixed as an empty list, so a month row that decodes must
            // have no elements. Filled month lists are covered by monthListKeepsOrderAndEncodes.
            QCOMPARE(q(m.toJson().dump()), QStringLiteral(R"({"data":[]})"));
        }
    }

    void monthListKeepsOrderAndEncodes()
    {
        // Types 4 and 1 run against numeric order, so a list that was sorted while decoding would
        // fail the checks on the first and second elements.
        const Json j = parse("{\"data\":[" + request("4", "0") + "," + request("1", "1") + "]}");
        const AllLeavesModel m = AllLeavesModel::fromJson(j);
        QCOMPARE(m.data.size(), std::size_t(2));
        QCOMPARE(m.data[0].type, Number(4));
        QCOMPARE(m.data[1].isApproved, qint64(1));
        QCOMPARE(m.toJson()["data"][1], m.data[1].toJson());
        // The expected text is put together from the elements' own toString, which ties the list
        // to their format without repeating it.
        QCOMPARE(q(m.toString()), QStringLiteral("AllLeavesModel(data: [") + q(m.data[0].toString()) + ", "
                                      + q(m.data[1].toString()) + "])");
    }

    void equalityAndHash()
    {
        const AllLeavesData a = AllLeavesData::fromJson(parse(request("3", "0")));
        const AllLeavesData a3 = AllLeavesData::fromJson(parse(request("3.0", "0")));
        const AllLeavesData b = AllLeavesData::fromJson(parse(request("3", "1")));
        QVERIFY(a == a3); // numbers compare by value
        // Values that compare equal must hash equal, or an unordered_set could hold both 3 and 3.0
        // as separate entries.
        QCOMPARE(std::hash<AllLeavesData>{}(a), std::hash<AllLeavesData>{}(a3));
        QVERIFY(a != b);
        // Three go in and two remain, because a and a3 are one key. The extra parentheses keep the
        // commas inside the braces from being read as macro arguments.
        QCOMPARE((std::unordered_set<AllLeavesData>{a, a3, b}.size()), std::size_t(2));

        const AllLeavesModel ab{{a, b}};
        QVERIFY(ab == (AllLeavesModel{{a3, b}}));
        // The same two requests in another order make a different list.
        QVERIFY(ab != (AllLeavesModel{{b, a}}));
        QCOMPARE((std::unordered_set<AllLeavesModel>{ab, AllLeavesModel{{a3, b}}, AllLeavesModel{{b, a}}}.size()),
                 std::size_t(2));

        // Built straight from its fields with 10:30, the shifted clock time. That is why it equals
        // the decoded 05:30Z below: the decoded DateTime already holds the local hour.
        const LeaveDataModel late{3, std::nullopt, DateTime::utc(2024, 5, 2, 10, 30)};
        const LeaveDataModel early{1, std::nullopt, DateTime::utc(2024, 5, 2, 10, 30)};
        QVERIFY(late != early);
        QVERIFY(late == LeaveDataModel::fromJson(parse(R"({"type":3,"to":"2024-05-02T05:30:00Z"})")));
        const TodayShortLeave le{{late, early}};
        QVERIFY(le != (TodayShortLeave{{early, late}}));
        QCOMPARE((std::unordered_set<TodayShortLeave>{le, TodayShortLeave{{late, early}}}.size()), std::size_t(1));
    }

    void leaveTypeCodes_data()
    {
        QTest::addColumn<LeaveType>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("early out") << LeaveType::EARLY_OUT << 1 << "LeaveType.EARLY_OUT";
        QTest::newRow("specific time") << LeaveType::SPECIFIC_TIME << 2 << "LeaveType.SPECIFIC_TIME";
        QTest::newRow("late") << LeaveType::LATE << 3 << "LeaveType.LATE";
        QTest::newRow("advance") << LeaveType::ADVANCE_LEAVES << 4 << "LeaveType.ADVANCE_LEAVES";
    }
    void leaveTypeCodes()
    {
        QFETCH(LeaveType, type);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(leaveTypeCode(type), code);
        QCOMPARE(q(toString(type)), text);
        // Goes back from code to type, so each row checks the mapping in both directions.
        QCOMPARE(leaveTypeFromCode(code), std::optional<LeaveType>(type));
    }

    // The codes just outside 1 to 4 give an empty optional, not an exception or the nearest type.
    void unknownTypeCodes()
    {
        QCOMPARE(leaveTypeFromCode(0), std::optional<LeaveType>());
        QCOMPARE(leaveTypeFromCode(5), std::optional<LeaveType>());
    }
};

// Supplies main without creating an application object. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_APPLESS_MAIN(TestLeaveRecords)
#include "tst_leave_records.moc"
