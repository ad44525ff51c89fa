// Leave requests and the month's leave list: every field checked, refusals store nothing.
#include "engine_rows.h"
#include "pg_cluster.h"
#include "server_harness.h"

#include <QtTest>

#include <map>
#include <set>

using namespace presentia::server;
using namespace presentia::server::testing;
using nlohmann::json;

class TestServerLeaves : public QObject {
    Q_OBJECT

private slots:
    void acceptedRequests_data();
    void acceptedRequests();
    void refusedRequests_data();
    void refusedRequests();
    void repeatedRequestsAreRefused();
    void monthListShowsTheMonthsRequests();
    void monthListValidation_data();
    void monthListValidation();
    void declinedRequestsLeaveTheClientAndFreeTheirDay_data() { engineRows(); }
    void declinedRequestsLeaveTheClientAndFreeTheirDay();
};

void TestServerLeaves::acceptedRequests_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("endDay");
    QTest::addColumn<QString>("from"); // UTC instant or empty for none
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("reason");
    // Company now: 2 May 2024, 09:10 (UTC+5).
    QTest::newRow("early out at 17:05") << Fields{{"from", ""}, {"to", "17:5"}, {"type", "1"}, {"reason", "Family"}}
                                        << 1 << "2024-05-02"
                                        << "2024-05-02"
                                        << ""
                                        << "2024-05-02T12:05:00.000000Z"
                                        << "Family";
    QTest::newRow("specific time") << Fields{{"from", "14:15"}, {"to", "15:00"}, {"type", "2"}, {"reason", "Bank"}} << 2
                                   << "2024-05-02"
                                   << "2024-05-02"
                                   << "2024-05-02T09:15:00.000000Z"
                                   << "2024-05-02T10:00:00.000000Z"
                                   << "Bank";
    QTest::newRow("late arrival") << Fields{{"from", ""}, {"to", "11:30"}, {"type", "3"}, {"reason", "Traffic"}} << 3
                                  << "2024-05-02"
                                  << "2024-05-02"
                                  << ""
                                  << "2024-05-02T06:30:00.000000Z"
                                  << "Traffic";
    QTest::newRow("advance leave") << Fields{{"start_date", "2024-05-02T00:00:00.000"},
                                             {"end_date", "2024-05-04T00:00:00.000"},
                                             {"type", "4"},
                                             {"reason", "Wedding"}}
                                   << 4 << "2024-05-02"
                                   << "2024-05-04"
                                   << "2024-05-01T19:00:00.000000Z"
                                   << "2024-05-03T19:00:00.000000Z"
                                   << "Wedding";
    QTest::newRow("single day") << Fields{{"date", "2024-05-09T00:00:00.000"}} << 4 << "2024-05-09"
                                << "2024-05-09"
                                << ""
                                << ""
                                << "";
    QTest::newRow("single day with its reason")
        << Fields{{"date", "2024-05-09T00:00:00.000"}, {"reason", "Dentist"}} << 4 << "2024-05-09"
        << "2024-05-09"
        << ""
        << ""
        << "Dentist";
    QTest::newRow("single day as UTC instant") << Fields{{"date", "2024-05-08T19:00:00.000Z"}} << 4 << "2024-05-09"
                                               << "2024-05-09"
                                               << ""
                                               << ""
                                               << "";
    QTest::newRow("multi-line reason")
        << Fields{{"from", ""}, {"to", "9:30"}, {"type", "3"}, {"reason", "Flat tyre\nsorry"}} << 3 << "2024-05-02"
        << "2024-05-02"
        << ""
        << "2024-05-02T04:30:00.000000Z"
        << "Flat tyre\nsorry";
}

void TestServerLeaves::acceptedRequests()
{
    QFETCH(Fields, fields);
    QFETCH(int, type);
    QFETCH(QString, day);
    QFETCH(QString, endDay);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, reason);
    ServerHarness h;
    const auto a = h.addEmployee();

    const auto r = h.post("/api/shortLeave", fields, a.token);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.contentType, QByteArray("application/json"));

    const auto leaves = h.store().allLeaves(a.id, false);
    QCOMPARE(leaves.size(), size_t(1));
    const auto &l = leaves[0];
    QCOMPARE(l.type, type);
    QCOMPARE(QString::fromStdString(l.day), day);
    QCOMPARE(QString::fromStdString(l.endDay), endDay);
    QCOMPARE(l.from ? QString::fromStdString(isoUtc(*l.from)) : QString(), from);
    QCOMPARE(l.to ? QString::fromStdString(isoUtc(*l.to)) : QString(), to);
    QCOMPARE(QString::fromStdString(l.reason), reason);
    QCOMPARE(l.isApproved, 0);
}

// The messages are compared in full, so a change to the server's wording has to be made here too.
// Apart from the field under test, the values are meant to be acceptable, so that the expected
// message is the one reached.
void TestServerLeaves::refusedRequests_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("msg");
    // Without a date field the request is not the single-day form, so a type is needed and its
    // absence is what gets reported.
    QTest::newRow("reason alone") << Fields{{"reason", "x"}} << "The type field is required.";
    // One above the highest type. The time 9:5 is itself valid, as one-digit minutes are accepted.
    QTest::newRow("unknown type") << Fields{{"to", "9:5"}, {"type", "5"}, {"reason", "x"}}
                                  << "The type field must be between 1 and 4.";
    QTest::newRow("type not a number") << Fields{{"to", "9:5"}, {"type", "late"}, {"reason", "x"}}
                                       << "The type field must be a whole number.";
    // Both values would be valid alone; the repetition is refused instead of one of them being
    // picked.
    QTest::newRow("type twice") << Fields{{"to", "9:5"}, {"type", "3"}, {"type", "1"}, {"reason", "x"}}
                                << "The type field must be sent only once.";
    QTest::newRow("no reason") << Fields{{"from", ""}, {"to", "9:5"}, {"type", "3"}} << "The reason field is required.";
    // Spaces and line breaks alone count as no reason.
    QTest::newRow("blank reason") << Fields{{"from", ""}, {"to", "9:5"}, {"type", "3"}, {"reason", "  \n"}}
                                  << "The reason field is required.";
    // One character over the limit of 1000.
    QTest::newRow("long reason") << Fields{{"to", "9:5"}, {"type", "3"}, {"reason", QString(1001, 'r')}}
                                 << "The reason field must not be longer than 1000 characters.";
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, \x01b would be the single character 0x1b instead of 0x01 followed by b.
    QTest::newRow("control character") << Fields{{"to", "9:5"},
                                                 {"type", "3"},
                                                 {"reason", QString("a\x01"
                                                                    "b")}}
                                       << "The reason field must not contain control characters.";
    QTest::newRow("no to") << Fields{{"from", ""}, {"type", "1"}, {"reason", "x"}} << "The to field is required.";
    // One minute past 23:59, the last time of a day. With five characters it passes the length
    // limit and fails as a time.
    QTest::newRow("hour out of range") << Fields{{"to", "24:00"}, {"type", "1"}, {"reason", "x"}}
                                       << "The to field must be a time of day such as 9:05.";
    QTest::newRow("minute out of range") << Fields{{"to", "9:60"}, {"type", "3"}, {"reason", "x"}}
                                         << "The to field must be a time of day such as 9:05.";
    // Seven characters, so the length limit answers before the value is looked at as a time.
    QTest::newRow("time with seconds") << Fields{{"to", "9:05:00"}, {"type", "3"}, {"reason", "x"}}
                                       << "The to field must not be longer than 5 characters.";
    // Type 3 takes only a to time. An empty from is fine, as the accepted rows show, but a filled
    // one is refused and not ignored.
    QTest::newRow("from on a late arrival") << Fields{{"from", "9:00"}, {"to", "10:00"}, {"type", "3"}, {"reason", "x"}}
                                            << "The from field must be empty for this type.";
    QTest::newRow("specific time without from")
        << Fields{{"from", ""}, {"to", "15:00"}, {"type", "2"}, {"reason", "x"}} << "The from field is required.";
    // Type 2 is the one short leave with two times, so their order matters: 15:00 is after 14:00.
    QTest::newRow("specific time backwards")
        << Fields{{"from", "15:00"}, {"to", "14:00"}, {"type", "2"}, {"reason", "x"}}
        << "The from field must be before the to field.";
    QTest::newRow("advance leave without start")
        << Fields{{"end_date", "2024-05-04T00:00:00.000"}, {"type", "4"}, {"reason", "x"}}
        << "The start_date field is required.";
    QTest::newRow("advance leave with words") << Fields{{"start_date", "next monday"},
                                                        {"end_date", "2024-05-04T00:00:00.000"},
                                                        {"type", "4"},
                                                        {"reason", "x"}}
                                              << "The start_date field must be a date such as 2024-05-02.";
    QTest::newRow("advance leave backwards") << Fields{{"start_date", "2024-05-04T00:00:00.000"},
                                                       {"end_date", "2024-05-02T00:00:00.000"},
                                                       {"type", "4"},
                                                       {"reason", "x"}}
                                             << "The end_date field must not be before the start_date field.";
    // A year from 4 May 2024 reaches 4 May 2025, so 5 May 2025 is one day too far. The dates carry
    // no time part, which is accepted as well.
    QTest::newRow("advance leave over a year")
        << Fields{{"start_date", "2024-05-04"}, {"end_date", "2025-05-05"}, {"type", "4"}, {"reason", "x"}}
        << "The end_date field must be within a year of the start_date field.";
    // 2024 is a leap year, so February ends on the 29th; the day is refused and not rolled over
    // into March.
    QTest::newRow("impossible day") << Fields{{"date", "2024-02-30T00:00:00.000"}}
                                    << "The date field must be a date such as 2024-05-02.";
    // The field's presence selects the single-day form even when it is empty, so the message is
    // about date and not about type.
    QTest::newRow("empty day") << Fields{{"date", ""}} << "The date field is required.";
}

void TestServerLeaves::refusedRequests()
{
    QFETCH(Fields, fields);
    QFETCH(QString, msg);
    ServerHarness h;
    const auto a = h.addEmployee();

    const auto r = h.post("/api/shortLeave", fields, a.token);
    QCOMPARE(r.status, 422);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QCOMPARE(QString::fromStdString(r.msg()), msg);
    // Asked without an employee id, so a leave stored under someone else would be noticed too.
    QVERIFY(h.store().allLeaves(std::nullopt, false).empty());
}

void TestServerLeaves::repeatedRequestsAreRefused()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    // 10:0 is accepted as ten o'clock. The request names no day; it counts for the company's
    // current one, which the refusal below calls today.
    const Fields late{{"from", ""}, {"to", "10:0"}, {"type", "3"}, {"reason", "Bus"}};
    QCOMPARE(h.post("/api/shortLeave", late, a.token).status, 200);
    const auto again = h.post("/api/shortLeave", late, a.token);
    QCOMPARE(again.status, 422);
    QCOMPARE(again.msg(), std::string("A late arrival is already requested for today."));

    // Covers 10 to 14 May and does not collide with the late arrival on 2 May.
    QCOMPARE(h.post("/api/shortLeave",
                    {{"start_date", "2024-05-10"}, {"end_date", "2024-05-14"}, {"type", "4"}, {"reason", "Trip"}},
                    a.token)
                 .status,
             200);
    // 12 May lies inside the trip from 10 to 14 May. The single-day form sends no type, yet it is
    // checked against the longer leave, and the message names the day asked for.
    const auto overlap = h.post("/api/shortLeave", {{"date", "2024-05-12T00:00:00.000"}}, a.token);
    QCOMPARE(overlap.status, 422);
    QCOMPARE(overlap.msg(), std::string("A leave is already requested for 2024-05-12."));
    // The late arrival and the trip; neither refused request left a record.
    QCOMPARE(h.store().allLeaves(a.id, false).size(), size_t(2));

    // Another employee's days are their own.
    const auto b = h.addEmployee({}, "laptop-2");
    QCOMPARE(h.post("/api/shortLeave", {{"date", "2024-05-12T00:00:00.000"}}, b.token).status, 200);
}

void TestServerLeaves::monthListShowsTheMonthsRequests()
{
    // A month's list holds the requests made in that company month, whatever days they ask
    // for: the client shows when each was made.
    ServerHarness h;
    // Signed in the evening before, so the sessions are fresh for every request below.
    h.setCompanyNow("2025-01-30T20:00");
    const auto a = h.addEmployee();
    const auto b = h.addEmployee({}, "laptop-2");
    auto request = [&](const char *at, const Fields &fields, const QString &token) {
        h.setCompanyNow(at);
        return h.post("/api/shortLeave", fields, token);
    };
    // Made on the last evening of January (18:50 UTC) for a day in February.
    QCOMPARE(request("2025-01-31T23:50", {{"date", "2025-02-10T00:00:00.000"}, {"reason", "Made in January"}}, a.token)
                 .status,
             200);
    // Made just after the company's midnight, still 31 January in UTC.
    QCOMPARE(request("2025-02-01T00:05", {{"from", ""}, {"to", "18:0"}, {"type", "1"}, {"reason", "February"}}, a.token)
                 .status,
             200);
    const auto across = request("2025-01-28T10:00",
                                {{"start_date", "2025-01-30T00:00:00.000"},
                                 {"end_date", "2025-02-03T00:00:00.000"},
                                 {"type", "4"},
                                 {"reason", "Across months"}},
                                a.token);
    QCOMPARE(across.status, 200);
    QVERIFY(h.store().approveLeave(across.json["id"].get<std::int64_t>()));
    QCOMPARE(
        request("2025-01-15T09:00", {{"from", ""}, {"to", "11:0"}, {"type", "3"}, {"reason", "Someone else"}}, b.token)
            .status,
        200);
    // Made on 1 March for a February day: not part of February's list.
    QCOMPARE(request("2025-03-01T00:00", {{"date", "2025-02-27T00:00:00.000"}}, a.token).status, 200);

    auto month = [&](int m) {
        return h.post("/api/user-short-leaves", {{"month", QString::number(m)}, {"year", "2025"}}, a.token);
    };
    const auto january = month(1);
    QCOMPARE(january.status, 200);
    const auto &jan = january.json["data"];
    QVERIFY(jan.is_array());
    QCOMPARE(jan.size(), size_t(2));
    for (const auto &l : jan) {
        QVERIFY(isUtcInstant(l["created_at"]));
        QVERIFY(l["type"].is_number_integer());
        QVERIFY(isUtcInstant(l["date"]));
        QVERIFY(l.contains("from") && l.contains("to"));
        QVERIFY(l["is_approved"].is_number_integer());
    }
    // Newest first; days are company midnights.
    QCOMPARE(jan[0]["created_at"], "2025-01-31T18:50:00.000000Z");
    QCOMPARE(jan[0]["type"], 4);
    QCOMPARE(jan[0]["date"], "2025-02-09T19:00:00.000000Z");
    QCOMPARE(jan[0]["is_approved"], 0);
    QCOMPARE(jan[1]["created_at"], "2025-01-28T05:00:00.000000Z");
    QCOMPARE(jan[1]["date"], "2025-01-29T19:00:00.000000Z");
    QCOMPARE(jan[1]["to"], "2025-02-02T19:00:00.000000Z");
    QCOMPARE(jan[1]["is_approved"], 1);

    const auto february = month(2);
    QCOMPARE(february.json["data"].size(), size_t(1));
    QCOMPARE(february.json["data"][0]["created_at"], "2025-01-31T19:05:00.000000Z");
    QCOMPARE(february.json["data"][0]["type"], 1);
    QVERIFY(february.json["data"][0]["from"].is_null());

    const auto march = month(3);
    QCOMPARE(march.json["data"].size(), size_t(1));
    QCOMPARE(march.json["data"][0]["date"], "2025-02-26T19:00:00.000000Z");
    QCOMPARE(month(12).json["data"].size(), size_t(0));
}

// Each row breaks one field and leaves the other valid or out of range's way, so the message does
// not depend on which field is checked first.
void TestServerLeaves::monthListValidation_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("msg");
    QTest::newRow("no month") << Fields{{"year", "2024"}} << "The month field is required.";
    // This row and the next sit just outside either end of the range 1 to 12.
    QTest::newRow("month 0") << Fields{{"month", "0"}, {"year", "2024"}} << "The month field must be between 1 and 12.";
    QTest::newRow("month 13") << Fields{{"month", "13"}, {"year", "2024"}}
                              << "The month field must be between 1 and 12.";
    QTest::newRow("month in words") << Fields{{"month", "May"}, {"year", "2024"}}
                                    << "The month field must be a whole number.";
    // The number is not trimmed first, so a leading space makes it no whole number.
    QTest::newRow("padded month") << Fields{{"month", " 5"}, {"year", "2024"}}
                                  << "The month field must be a whole number.";
    QTest::newRow("no year") << Fields{{"month", "5"}} << "The year field is required.";
    // A well-formed number, so it gets past the whole-number check and fails on the range.
    QTest::newRow("year far off") << Fields{{"month", "5"}, {"year", "99999"}}
                                  << "The year field must be between 2000 and 2100.";
}

void TestServerLeaves::monthListValidation()
{
    QFETCH(Fields, fields);
    QFETCH(QString, msg);
    ServerHarness h;
    const auto a = h.addEmployee();
    // The employee is signed in with a good token, so the 422 comes from the fields and not from a
    // failed sign-in.
    const auto r = h.post("/api/user-short-leaves", fields, a.token);
    QCOMPARE(r.status, 422);
    QCOMPARE(QString::fromStdString(r.msg()), msg);
}

void TestServerLeaves::declinedRequestsLeaveTheClientAndFreeTheirDay()
{
    QFETCH(QString, engine);
    std::string database, why;
    if (engine == "postgresql") {
        auto *cluster = PgCluster::shared(&why);
        if (!cluster)
            QSKIP(why.c_str());
        database = cluster->createDatabase();
    }
    ServerHarness h([&](ServiceOptions &o) {
        o.maxLeavesPerDay = 4;
        o.database = database;
    });
    h.setCompanyNow("2024-05-02T09:10");
    const auto a = h.addEmployee();
    auto send = [&](const Fields &fields) { return h.post("/api/shortLeave", fields, a.token); };
    const Fields late{{"from", ""}, {"to", "10:0"}, {"type", "3"}, {"reason", "Bus"}};
    const Fields errand{{"from", "14:0"}, {"to", "15:0"}, {"type", "2"}, {"reason", "Bank"}};
    const Fields trip{{"start_date", "2024-05-10"}, {"end_date", "2024-05-14"}, {"type", "4"}, {"reason", "Trip"}};
    const Fields earlyOut{{"from", ""}, {"to", "17:0"}, {"type", "1"}, {"reason", "Doctor"}};
    std::vector<std::int64_t> ids;
    for (const auto &fields : {late, errand, trip, earlyOut}) {
        const auto r = send(fields);
        QCOMPARE(r.status, 200);
        ids.push_back(r.json["id"].get<std::int64_t>());
        if (ids.size() == 1)
            QCOMPARE(send(late).status, 422);
    }
    const auto lateId = ids[0], errandId = ids[1], tripId = ids[2];
    QCOMPARE(send(errand).status, 429);

    auto &store = h.store();
    const auto declined = store.declineLeave(lateId, "approver@office.example", "Say so the evening before", h.now());
    QCOMPARE(declined.result, Store::LeaveDecision::Done);
    QCOMPARE(declined.userId, a.id);
    QCOMPARE(store.declineLeave(tripId, "approver@office.example", "Busy week", h.now()).result,
             Store::LeaveDecision::Done);
    QVERIFY(store.approveLeave(errandId));

    // What the employee's computer is told: the declined late arrival and trip are gone from
    // both lists (the lists carry the types, one request of each here).
    auto listed = [&](const Reply &r) {
        std::multiset<int> out;
        for (const auto &l : r.json["data"])
            out.insert(l["type"].get<int>());
        return out;
    };
    const auto month = h.post("/api/user-short-leaves", {{"month", "5"}, {"year", "2024"}}, a.token);
    QCOMPARE(month.status, 200);
    QCOMPARE(listed(month), (std::multiset<int>{EarlyOut, SpecificTime}));
    const auto today = h.get("/api/user-today-short-leaves", a.token);
    QCOMPARE(today.status, 200);
    QCOMPARE(listed(today), (std::multiset<int>{EarlyOut, SpecificTime}));

    // Each declined one frees its place in the day's count and its day: asking again works,
    // and then the day is full again.
    const auto again = send(late);
    QCOMPARE(again.status, 200);
    QCOMPARE(send(late).status, 422);
    QCOMPARE(send(trip).status, 200);
    QCOMPARE(send(errand).status, 429);
    QCOMPARE(listed(h.get("/api/user-today-short-leaves", a.token)),
             (std::multiset<int>{EarlyOut, SpecificTime, Late}));

    // A decision stands: the first decline and its note are kept, an approved request cannot
    // be declined, a declined one cannot be approved.
    QCOMPARE(store.declineLeave(lateId, "admin@office.example", "Another note", h.now() + std::chrono::hours{1}).result,
             Store::LeaveDecision::Done);
    QCOMPARE(store.approveLeave(lateId, "admin@office.example", h.now()).result, Store::LeaveDecision::Declined);
    QVERIFY(!store.approveLeave(lateId));
    QCOMPARE(store.declineLeave(errandId, "admin@office.example", "Too late", h.now()).result,
             Store::LeaveDecision::Approved);
    QCOMPARE(store.declineLeave(999, "admin@office.example", "Nobody", h.now()).result, Store::LeaveDecision::Unknown);
    QCOMPARE(store.approveLeave(999, "admin@office.example", h.now()).result, Store::LeaveDecision::Unknown);
    std::map<std::int64_t, LeaveRow> stored;
    for (const auto &l : store.allLeaves(a.id, false))
        stored[l.id] = l;
    QCOMPARE(stored.size(), size_t(6));
    QCOMPARE(stored[lateId].declinedBy, std::optional<std::string>("approver@office.example"));
    QCOMPARE(stored[lateId].declinedAt, std::optional<TimePoint>(h.now()));
    QCOMPARE(stored[lateId].declineNote, std::string("Say so the evening before"));
    QCOMPARE(stored[lateId].isApproved, 0);
    QVERIFY(!stored[errandId].declined());
    QCOMPARE(stored[errandId].isApproved, 1);
    // Pending means neither approved nor declined.
    std::set<std::int64_t> pending;
    for (const auto &l : store.allLeaves(a.id, true))
        pending.insert(l.id);
    QCOMPARE(pending.size(), size_t(3));
    QVERIFY(!pending.count(lateId) && !pending.count(tripId) && !pending.count(errandId));
}

QTEST_GUILESS_MAIN(TestServerLeaves)
#include "tst_server_leaves.moc"
