#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/version_privder/version_provider.h"
#include "Service/AuthService/auth_repository.h"
#include "Models/Cache/cached_response.h"
#include "Service/OfficeServices/office_repository.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "constants/string_constants.h"
#include "support/backend_fixture.h"
#include "support/log_capture.h"
#include "support/task_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {

// The expected texts are built from these same answers with the models' own fromJson. The rows
// therefore check that an answer reaches the right model whole, not how the model reads each key.
const Json kSchedule = {{"from", "2024-05-02T09:00:00.000"}, {"to", "2024-05-02T18:00:00.000"}};
const Json kTodayLeaves = {
    {"data", Json::array({{{"type", 1}, {"from", nullptr}, {"to", "2024-05-02T17:05:00.000"}}})}};
// A day that is still open: officeOut and both totals are null, so the model has to accept nulls
// there.
const Json kAttendance = {{"data", Json::array({{{"id", 1},
                                                 {"user_id", 7},
                                                 {"officeIn", "2024-05-02T04:00:00.000"},
                                                 {"created_at", "2024-05-02T04:00:00.000"},
                                                 {"officeOut", nullptr},
                                                 {"totalAttendingMins", nullptr},
                                                 {"totalWorkingMins", nullptr}}})}};
// An empty list is a valid answer and must not be taken for a missing one.
const Json kLeaves = {{"data", Json::array()}};
const Json kVersion = {{"url", "https://example.com/Presentia.dmg"}, {"active", true}};

// Calls one endpoint by name and gives its result as text.
QString call(BackendFixture &f, const QString &name)
{
    // Each branch waits for its task before returning, so the repository outlives the call it
    // serves.
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    const Number id(qint64(7));
    // The comma operator waits first and then yields "done", so calls without a value fit the same
    // text comparison. If the wait throws, "done" is not returned.
    if (name == "officeIn")
        return waitForTask(repo->officeIn()), QStringLiteral("done");
    if (name == "officeOut")
        return waitForTask(repo->officeOut()), QStringLiteral("done");
    if (name == "userSchedule")
        return QString::fromStdString(waitForTask(repo->userSchedule()).toString());
    if (name == "todayuserLeave")
        return QString::fromStdString(waitForTask(repo->todayuserLeave()).toString());
    // The time is passed unpadded, and its row expects 17:5 to reach the service just like that.
    if (name == "early out")
        return waitForTask(repo->applyForAdvanceLeave(LeaveType::EARLY_OUT, "Doctor", "17:5")), QStringLiteral("done");
    // The end comes before the optional start: "11:0" is sent as to and "9:5" as from. Swapping
    // them would still compile.
    if (name == "specific time")
        return waitForTask(repo->applyForAdvanceLeave(LeaveType::SPECIFIC_TIME, "Bank", "11:0", QStringLiteral("9:5"))),
               QStringLiteral("done");
    if (name == "late")
        return waitForTask(repo->applyForAdvanceLeave(LeaveType::LATE, "Traffic", "10:30")), QStringLiteral("done");
    // The same order with dates: the later one is the end and is sent as end_date, the optional
    // one as start_date.
    if (name == "advance leave")
        return waitForTask(repo->applyForAdvanceLeave(LeaveType::ADVANCE_LEAVES, "Wedding", "2024-05-04T00:00:00.000",
                                                      QStringLiteral("2024-05-02T00:00:00.000"))),
               QStringLiteral("done");
    if (name == "singleDayLeave")
        return waitForTask(repo->singleDayLeave("2024-05-02T00:00:00.000")), QStringLiteral("done");
    if (name == "getAllLeaves")
        return QString::fromStdString(waitForTask(repo->getAllLeaves(true)).toString());
    if (name == "screenOn")
        return waitForTask(repo->screenOn(id)), QStringLiteral("done");
    if (name == "screenof")
        return waitForTask(repo->screenof(id)), QStringLiteral("done");
    if (name == "sendStatus active")
        return waitForTask(repo->sendStatus(id, true)), QStringLiteral("done");
    if (name == "sendStatus idle")
        return waitForTask(repo->sendStatus(id, false)), QStringLiteral("done");
    if (name == "getFrequency") {
        // No frequency is an ordinary result and not an error, so the empty optional gets a text
        // of its own.
        const auto n = waitForTask(repo->getFrequency(id));
        return n ? QString::fromStdString(n->toString()) : QStringLiteral("none");
    }
    if (name == "setUserAppVersion")
        return waitForTask(repo->setUserAppVersion("v1.7", id)), QStringLiteral("done");
    if (name == "getAppVersion")
        return QString::fromStdString(waitForTask(repo->getAppVersion()).toString());
    if (name == "getUserAttendace")
        return QString::fromStdString(waitForTask(getUserAttendace(f.container.get(), true)).toString());
    // Takes the token as an argument. The fixture is signed in with another one, so the row can
    // tell which of the two was sent.
    if (name == "getUserAttendace2")
        return QString::fromStdString(
            waitForTask(getUserAttendace2(f.container->userProvider(), "tok-other-2")).toString());
    // The temporary repository lives to the end of the full expression, which includes the wait.
    // The device comes first and the key second, sent as laptopID and userKey.
    if (name == "login")
        return QString::fromStdString(
            waitForTask(std::make_shared<AuthRepository>()->login("dev-1", "KEY-SECRET-1")).toString());
    // Aborts the run, so a misspelt endpoint name in a row cannot pass unnoticed. It does not
    // return, which is why no value follows.
    qFatal("unknown endpoint %s", qPrintable(name));
}

} // namespace

class TestOfficeEndpoints : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Local times turn into the same text on every machine once the zone is set. The tzset
        // call makes the C library take up the new value, and both happen before the first test
        // computes a time.
        qputenv("TZ", "Asia/Karachi");
        tzset();
    }
    // Runs before each data row as well as each test. The month=5 and year=2024 fields and the
    // 10:15 marker expected below come from this moment.
    void init() { Clock::setNowForTesting(DateTime::local(2024, 5, 2, 10, 15)); }
    // Ends the override even after a failed row, so a test that moved the clock does not affect
    // the next one.
    void cleanup() { Clock::setNowForTesting(std::nullopt); }

    void eachEndpoint_data();
    void eachEndpoint();
    void dayMarkersFollowOfficeInAndOut();
    void markerFromYesterdayNoLongerCounts();
    void damagedMarkerCountsAsAbsent();
    void failedOfficeInLeavesMarkers();
    void recordingRequestsAreSentOnce_data();
    void recordingRequestsAreSentOnce();
    void aRefusalSayingTheStateHoldsIsThatState_data();
    void aRefusalSayingTheStateHoldsIsThatState();
    void aShiftOpenPastMidnight_data();
    void aShiftOpenPastMidnight();
    void successOtherThan200_data();
    void successOtherThan200();
    void screenshotUploadSendsFilesThenDeletesThem();
    void failedScreenshotUploadKeepsFiles_data();
    void failedScreenshotUploadKeepsFiles();
    void unauthenticatedOnTrackingRequests_data();
    void unauthenticatedOnTrackingRequests();
    void frequencyAnswers_data();
    void frequencyAnswers();
    void sendVersionInfoReportsSimplifiedVersion();
};

void TestOfficeEndpoints::eachEndpoint_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("authorization"); // null: no header
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");

    const QByteArray bearer = "Bearer tok-secret-7";
    const QByteArray ok = R"({"msg":"ok"})";
    // Gives the exact bytes the peer will send, so an answer and the expected record start from
    // one JSON value.
    auto dump = [](const Json &j) { return QByteArray::fromStdString(j.dump()); };
    // A generic lambda, because the expected records have different types that share only a
    // toString method.
    auto text = [](auto record) { return QString::fromStdString(record.toString()); };

    // The time field is expected although it is empty; leaving it out would change the list of
    // fields.
    QTest::newRow("officeIn") << "officeIn" << QByteArray("POST") << "/api/officeIn"
                              << QStringList{"version=v1.0", "time="} << bearer << ok << "done";
    QTest::newRow("officeOut") << "officeOut" << QByteArray("POST") << "/api/officeOut" << QStringList{"version=v1.0"}
                               << bearer << ok << "done";
    QTest::newRow("userSchedule") << "userSchedule" << QByteArray("GET") << "/api/user-schedule" << QStringList{}
                                  << bearer << dump(kSchedule) << text(OfficeOutTimeModel::fromJson(kSchedule));
    QTest::newRow("todayuserLeave") << "todayuserLeave" << QByteArray("GET") << "/api/user-today-short-leaves"
                                    << QStringList{} << bearer << dump(kTodayLeaves)
                                    << text(TodayShortLeave::fromJson(kTodayLeaves));
    // An early leave has an end and no start, yet from is still sent, empty. The type number
    // follows the kind of leave, from 1 here to 4 for advance leave.
    QTest::newRow("early out") << "early out" << QByteArray("POST") << "/api/shortLeave"
                               << QStringList{"from=", "to=17:5", "type=1", "reason=Doctor"} << bearer << ok << "done";
    QTest::newRow("specific time") << "specific time" << QByteArray("POST") << "/api/shortLeave"
                                   << QStringList{"from=9:5", "to=11:0", "type=2", "reason=Bank"} << bearer << ok
                                   << "done";
    QTest::newRow("late") << "late" << QByteArray("POST") << "/api/shortLeave"
                          << QStringList{"from=", "to=10:30", "type=3", "reason=Traffic"} << bearer << ok << "done";
    // The same path as the timed leaves, but with start_date and end_date in place of from and to.
    QTest::newRow("advance leave") << "advance leave" << QByteArray("POST") << "/api/shortLeave"
                                   << QStringList{"start_date=2024-05-02T00:00:00.000",
                                                  "end_date=2024-05-04T00:00:00.000", "type=4", "reason=Wedding"}
                                   << bearer << ok << "done";
    // The same path once more, with nothing but a date: no type and no reason.
    QTest::newRow("singleDayLeave") << "singleDayLeave" << QByteArray("POST") << "/api/shortLeave"
                                    << QStringList{"date=2024-05-02T00:00:00.000"} << bearer << ok << "done";
    QTest::newRow("getAllLeaves") << "getAllLeaves" << QByteArray("POST") << "/api/user-short-leaves"
                                  << QStringList{"month=5", "year=2024"} << bearer << dump(kLeaves)
                                  << text(AllLeavesModel::fromJson(kLeaves));
    QTest::newRow("screenOn") << "screenOn" << QByteArray("POST") << "/api/app/screen-on"
                              << QStringList{"user_id=7", "status=1"} << bearer << ok << "done";
    QTest::newRow("screenof") << "screenof" << QByteArray("POST") << "/api/app/screen-off"
                              << QStringList{"user_id=7", "status=0"} << bearer << ok << "done";
    QTest::newRow("sendStatus active") << "sendStatus active" << QByteArray("POST") << "/api/app/get-active-status"
                                       << QStringList{"user_id=7", "status=1"} << bearer << ok << "done";
    // Idle is sent as 2, unlike the screen-off call, which sends 0.
    QTest::newRow("sendStatus idle") << "sendStatus idle" << QByteArray("POST") << "/api/app/get-active-status"
                                     << QStringList{"user_id=7", "status=2"} << bearer << ok << "done";
    QTest::newRow("getFrequency") << "getFrequency" << QByteArray("POST") << "/api/app/get-frequency"
                                  << QStringList{"user_id=7"} << bearer << QByteArray(R"({"frequency":5})") << "5";
    QTest::newRow("setUserAppVersion") << "setUserAppVersion" << QByteArray("POST") << "/api/app/set-user-app-version"
                                       << QStringList{"user_id=7", "app_version=v1.7"} << bearer << ok << "done";
    // Expected without an Authorization header even though the fixture is signed in.
    QTest::newRow("getAppVersion") << "getAppVersion" << QByteArray("POST") << "/api/get-application"
                                   << QStringList{"os=2", "version=1.2"} << QByteArray() << dump(kVersion)
                                   << text(VersionModel::fromJson(kVersion));
    // A POST without fields: the empty list here makes the test demand an empty body as well.
    QTest::newRow("getUserAttendace") << "getUserAttendace" << QByteArray("POST") << "/api/user-attendance"
                                      << QStringList{} << bearer << dump(kAttendance)
                                      << text(AttendanceDataModel::fromJson(kAttendance));
    // The same path and answer as the row above, but with the token that was passed in and not the
    // one of the session.
    QTest::newRow("getUserAttendace2") << "getUserAttendace2" << QByteArray("POST") << "/api/user-attendance"
                                       << QStringList{} << QByteArray("Bearer tok-other-2") << dump(kAttendance)
                                       << text(AttendanceDataModel::fromJson(kAttendance));
    // The session doubles as the service's answer, and the login result must equal it once it has
    // been read back. This row also expects no bearer token, although the fixture already has a
    // session.
    const Json session = testSession().toJson();
    QTest::newRow("login") << "login" << QByteArray("POST") << "/api/login"
                           << QStringList{"userKey=KEY-SECRET-1", "laptopID=dev-1"} << QByteArray() << dump(session)
                           << text(UserModel::fromJson(session));
}

void TestOfficeEndpoints::eachEndpoint()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);

    BackendFixture f;
    // Signed in for every row, including those that expect no token. Without a session their
    // missing header would prove nothing.
    f.signIn();
    f.peer->script(method, path, Scripted::json(200, answer));
    // Has to exist before the call, so that log lines written during the request are caught.
    LogCapture logs;
    QCOMPARE(call(f, endpoint), result);

    // One request for each call, so a hidden extra request or a repeat fails the row.
    QCOMPARE(f.peer->count(), 1);
    const RecordedRequest req = f.peer->last();
    QCOMPARE(req.method, method);
    QCOMPARE(req.path, path);
    // The order counts as well as the contents; each entry reads name=value.
    QCOMPARE(req.fields(), fields);
    // Equal counts mean that every part is a plain field, with no file or other part beside them.
    QCOMPARE(req.partNames().size(), fields.size());
    // Parameters belong in the form, so nothing may show up in the address.
    QVERIFY(req.query.isEmpty());
    if (fields.isEmpty()) {
        QVERIFY(req.body.isEmpty());
    }
    QCOMPARE(req.header("Accept"), QByteArray("application/json"));
    // For the rows with a null value this passes when no header was sent, since a null and an
    // empty QByteArray compare equal.
    QCOMPARE(req.header("Authorization"), authorization);

    // Neither the bearer token nor the typed unique ID ever reaches the log.
    QVERIFY(!logs.mentions("tok-secret-7"));
    QVERIFY(!logs.mentions("tok-other-2"));
    QVERIFY(!logs.mentions("KEY-SECRET-1"));
}

void TestOfficeEndpoints::dayMarkersFollowOfficeInAndOut()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::json(200, Json::object()));
    f.peer->script("POST", "/api/officeOut", Scripted::json(200, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    // A new fixture starts without markers, so what is found later was written by the calls in
    // this test.
    QVERIFY(!repo->alreadyOfficeIn());
    QVERIFY(!repo->alreadyOfficeOut());

    waitForTask(repo->officeIn());
    QVERIFY(repo->alreadyOfficeIn());
    QVERIFY(!repo->alreadyOfficeOut());
    // Stored as the JSON text of {"age": local time}.
    QCOMPARE(storageService().get("officeInData"), Json(R"({"age":"2024-05-02 10:15:00.000"})"));

    // The step is in microseconds: 3600 times 1000000 is one hour, which moves 10:15 to the 11:15
    // expected below. The LL suffix matters, as 3600000000 does not fit a 32-bit int.
    Clock::advanceForTesting(3600LL * 1000000);
    waitForTask(repo->officeOut());
    QVERIFY(!repo->alreadyOfficeIn());
    QVERIFY(repo->alreadyOfficeOut());
    // Leaving the office keeps the key and sets its value to null. A marker is therefore not
    // proved by has() alone, and a null has to read as absent.
    QVERIFY(storageService().has("officeInData"));
    QVERIFY(storageService().get("officeInData").is_null());
    QCOMPARE(storageService().get("lastOfficeTime"), Json(R"({"age":"2024-05-02 11:15:00.000"})"));
}

void TestOfficeEndpoints::markerFromYesterdayNoLongerCounts()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::json(200, Json::object()));
    f.peer->script("POST", "/api/officeOut", Scripted::json(200, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    // The marker is written one minute before midnight. It still counts in the last microsecond of
    // that day and stops at 00:00, so the calendar day decides and not an age in hours.
    Clock::setNowForTesting(DateTime::local(2024, 5, 2, 23, 59, 0));
    waitForTask(repo->officeIn());
    Clock::setNowForTesting(DateTime::local(2024, 5, 2, 23, 59, 59, 999999));
    QVERIFY(repo->alreadyOfficeIn());
    Clock::setNowForTesting(DateTime::local(2024, 5, 3, 0, 0, 0));
    QVERIFY(!repo->alreadyOfficeIn());

    // The same boundary for the other marker, which is stored under a key of its own.
    Clock::setNowForTesting(DateTime::local(2024, 5, 3, 23, 59, 0));
    waitForTask(repo->officeOut());
    QVERIFY(repo->alreadyOfficeOut());
    Clock::setNowForTesting(DateTime::local(2024, 5, 4, 0, 0, 0));
    QVERIFY(!repo->alreadyOfficeOut());
}

void TestOfficeEndpoints::recordingRequestsAreSentOnce_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("path");
    QTest::newRow("officeIn") << "officeIn"
                              << "/api/officeIn";
    QTest::newRow("officeOut") << "officeOut"
                               << "/api/officeOut";
    QTest::newRow("early-out reason") << "early out"
                                      << "/api/shortLeave";
}

void TestOfficeEndpoints::recordingRequestsAreSentOnce()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, path);
    BackendFixture f;
    f.signIn();
    f.peer->script("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    // The service records the request, then the connection ends before its answer.
    f.peer->script("POST", path, Scripted::drop());
    storageService().set("officeInData", Json(CachedResponse{Clock::now()}.toJson().dump()));
    // A kept-alive connection first, the one the transport would send the request again on.
    call(f, "userSchedule");
    const QString failure = [&] {
        try {
            call(f, endpoint);
        } catch (const CustomExcepton &e) {
            return e.exceptionmessage;
        }
        return QString();
    }();
    QVERIFY2(failure.startsWith("Could not reach the service"), qPrintable(failure));
    QCOMPARE(f.peer->count(path), 1);
}

void TestOfficeEndpoints::aRefusalSayingTheStateHoldsIsThatState_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("taken"); // as the success it says happened already
    QTest::newRow("office in, already in") << "officeIn"
                                           << "Already Office In" << true;
    QTest::newRow("office out, not in") << "officeOut"
                                        << "You have not marked office in." << true;
    QTest::newRow("office in, other refusal") << "officeIn"
                                              << "Your shift has not started" << false;
    QTest::newRow("office out, the other state's words") << "officeOut"
                                                         << "Already Office In" << false;
}

void TestOfficeEndpoints::aRefusalSayingTheStateHoldsIsThatState()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, msg);
    QFETCH(bool, taken);
    BackendFixture f;
    f.signIn();
    const bool out = endpoint == "officeOut";
    const Json before = out ? Json(CachedResponse{Clock::now().addSeconds(-3600)}.toJson().dump()) : Json(nullptr);
    storageService().set("officeInData", before);
    f.peer->script("POST", "/api/" + endpoint, Scripted::json(422, Json{{"msg", msg.toStdString()}}));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    const QString failure = failureOf(out ? repo->officeOut() : repo->officeIn());
    QCOMPARE(failure, taken ? QString() : msg);
    if (!taken) {
        QCOMPARE(storageService().get("officeInData"), before);
        QVERIFY(!repo->alreadyOfficeOut());
        return;
    }
    QCOMPARE(repo->alreadyOfficeIn(), !out);
    QCOMPARE(repo->alreadyOfficeOut(), out);
    QCOMPARE(f.peer->count("/api/" + endpoint), 1);
}

void TestOfficeEndpoints::aShiftOpenPastMidnight_data()
{
    QTest::addColumn<QDateTime>("officeInAt");
    QTest::addColumn<bool>("open"); // at 00:05 on 3 May
    QTest::newRow("in at 23:55") << DateTime::local(2024, 5, 2, 23, 55).toQDateTime() << true;
    QTest::newRow("in at 09:00 the day before") << DateTime::local(2024, 5, 2, 9, 0).toQDateTime() << true;
    QTest::newRow("in at 08:00 the day before: left open, not worked")
        << DateTime::local(2024, 5, 2, 8, 0).toQDateTime() << false;
    QTest::newRow("in a whole day before") << DateTime::local(2024, 5, 2, 0, 5).toQDateTime() << false;
}

void TestOfficeEndpoints::aShiftOpenPastMidnight()
{
    QFETCH(QDateTime, officeInAt);
    QFETCH(bool, open);
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::json(200, Json::object()));
    f.peer->script("POST", "/api/officeOut", Scripted::json(200, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    const DateTime in = DateTime::fromQDateTime(officeInAt).toLocal();
    Clock::setNowForTesting(in);
    waitForTask(repo->officeIn());
    Clock::setNowForTesting(DateTime::local(2024, 5, 3, 0, 5));
    QVERIFY(!repo->alreadyOfficeIn()); // the day marker is yesterday's
    QCOMPARE(repo->openShiftSince(), open ? std::optional<DateTime>(in) : std::nullopt);

    waitForTask(repo->officeOut());
    QVERIFY(!repo->openShiftSince());
    // The office-out of yesterday's shift leaves today's office-in free; one after a whole day
    // is an office-out of today.
    QCOMPARE(repo->alreadyOfficeOut(), !open);
}

void TestOfficeEndpoints::damagedMarkerCountsAsAbsent()
{
    BackendFixture f;
    // No sign-in and no script are needed, because the markers are read from storage without a
    // request.
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    // A text that cannot be parsed as JSON. Both kinds of damage must give a plain false and not
    // an exception.
    storageService().set("officeInData", Json("{not json"));
    storageService().set("lastOfficeTime", Json{{"age", "2024-05-02 10:00:00.000"}}); // a map, not a JSON text
    QVERIFY(!repo->alreadyOfficeIn());
    QVERIFY(!repo->alreadyOfficeOut());
}

void TestOfficeEndpoints::failedOfficeInLeavesMarkers()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::json(422, Json{{"msg", "You are not in the office"}}));
    f.peer->script("POST", "/api/officeOut", Scripted::json(500, Json::object()));
    const Json marker = Json(R"({"age":"2024-05-02 08:00:00.000"})");
    // A valid marker from earlier the same day, so the failed calls below have something they
    // could wrongly overwrite or clear.
    storageService().set("lastOfficeTime", marker);
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    // For this status the msg in the answer becomes the text of the failure.
    QCOMPARE(failureOf(repo->officeIn()), QStringLiteral("You are not in the office"));
    // The marker is written only once the service has accepted the call; after a refusal the key
    // does not exist at all.
    QVERIFY(!storageService().has("officeInData"));
    // The wording for a 500 is left open here. A null text would mean that the call had succeeded.
    QVERIFY(!failureOf(repo->officeOut()).isNull());
    QCOMPARE(storageService().get("lastOfficeTime"), marker);
    // A successful officeOut would have stored a null under this key, so its absence shows that
    // the failed one stopped before touching either marker.
    QVERIFY(!storageService().has("officeInData"));
}

void TestOfficeEndpoints::successOtherThan200_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    // A 201 does not count as an HTTP failure for the client, so these endpoints have to turn it
    // down themselves. The msg in the answer is used as the text when there is one.
    QTest::newRow("attendance 201 msg") << "getUserAttendace"
                                        << "/api/user-attendance" << QByteArray(R"({"msg":"No records yet"})")
                                        << "No records yet";
    // Without a msg the failure gets a text of its own that names the status.
    QTest::newRow("attendance 201 no msg")
        << "getUserAttendace"
        << "/api/user-attendance" << QByteArray("{}") << "The attendance list was not sent (status 201).";
    QTest::newRow("login 201 msg") << "login"
                                   << "/api/login" << QByteArray(R"({"msg":"Device already bound"})")
                                   << "Device already bound";
}

void TestOfficeEndpoints::successOtherThan200()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, path);
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", path, Scripted::json(201, answer));
    // Stays null when nothing is thrown, so a call that wrongly succeeds fails the comparison
    // below.
    QString got;
    try {
        call(f, endpoint);
    } catch (const CustomExcepton &e) {
        got = e.exceptionmessage;
    }
    QCOMPARE(got, message);
    // An unexpected success status is an error of that call alone and leaves the session as it
    // was.
    QVERIFY(f.signedIn());
}

void TestOfficeEndpoints::screenshotUploadSendsFilesThenDeletesThem()
{
    BackendFixture f;
    f.signIn();
    QTemporaryDir dir;
    QStringList files;
    for (int i = 1; i <= 3; ++i) {
        // The numbers give each file its own name and content, so the part order can be checked
        // below.
        files << dir.filePath(QStringLiteral("shot-%1.png").arg(i));
        QFile out(files.last());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("png ") + QByteArray::number(i));
    }
    // The files must still be there while the service reads them.
    f.peer->scriptWith("POST", "/api/app/screenshot", [&](const RecordedRequest &) {
        // Runs when the request arrives, before the client has its answer. A file that is already
        // gone produces a 500, which makes the wait below throw.
        for (const QString &file : files)
            if (!QFile::exists(file))
                return Scripted::json(500, Json{{"msg", "deleted too early"}});
        return Scripted::json(200, Json{{"msg", "stored"}});
    });
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    waitForTask(repo->uploadScreenShot(files, Number(qint64(7))));

    const RecordedRequest req = f.peer->last();
    QCOMPARE(req.path, QStringLiteral("/api/app/screenshot"));
    // The files come first under one repeated part name, and user_id follows them.
    QCOMPARE(req.partNames(), QStringList({"file[]", "file[]", "file[]", "user_id"}));
    QCOMPARE(req.fields(), QStringList{"user_id=7"});
    const auto parts = req.files();
    // Names and contents are matched by position: part 0 is shot-1.png holding "png 1", and so on
    // in the order of the list.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(parts[i].fileName, QStringLiteral("shot-%1.png").arg(i + 1));
        QCOMPARE(parts[i].value, QByteArray("png ") + QByteArray::number(i + 1));
    }
    // Deliberately sent like every other tracking request.
    QCOMPARE(req.header("Authorization"), QByteArray("Bearer tok-secret-7"));
    // Deleting is the last step, after the service has confirmed the upload. All files go, not
    // just the first.
    for (const QString &file : files)
        QVERIFY(!QFile::exists(file));
}

void TestOfficeEndpoints::failedScreenshotUploadKeepsFiles_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // Uploads report the status in words, even though the answer carries a msg that other calls
    // would pass on.
    QTest::newRow("422") << 422 << "The service answered with status 422 (Unprocessable Entity).";
    // On other tracking requests this answer can end the session. Here it must not, as the test
    // checks for every row.
    QTest::newRow("401 Unauthenticated.") << 401 << "The service answered with status 401 (Unauthorized).";
    QTest::newRow("500") << 500 << "The service answered with status 500 (Internal Server Error).";
}

void TestOfficeEndpoints::failedScreenshotUploadKeepsFiles()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    BackendFixture f;
    f.signIn();
    QTemporaryDir dir;
    const QString file = dir.filePath("shot.png");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("png");
    // Closing writes the content to disk before the upload opens the file.
    out.close();
    // The answer has both a msg and a message, so a failure text taken from either would differ
    // from the expected one.
    f.peer->script("POST", "/api/app/screenshot",
                   Scripted::json(status, Json{{"msg", "no"}, {"message", "Unauthenticated."}}));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    QCOMPARE(failureOf(repo->uploadScreenShot({file}, Number(qint64(7)))), message);
    // A failed upload must leave the file in place, since it may be the only copy.
    QVERIFY(QFile::exists(file));
    QVERIFY(f.signedIn());
}

void TestOfficeEndpoints::unauthenticatedOnTrackingRequests_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("endsSession");
    QTest::addColumn<QString>("message"); // null: no failure
    const QString k401 = QStringLiteral("The service answered with status 401 (Unauthorized).");
    // Ends the session but raises nothing: the call reports that there is no frequency, and the
    // expected message stays null.
    QTest::newRow("getFrequency") << "getFrequency"
                                  << "/api/app/get-frequency" << true << QString();
    // This row and the next two end the session and also pass on the service's own message.
    QTest::newRow("screenOn") << "screenOn"
                              << "/api/app/screen-on" << true << "Unauthenticated.";
    QTest::newRow("screenof") << "screenof"
                              << "/api/app/screen-off" << true << "Unauthenticated.";
    QTest::newRow("setUserAppVersion") << "setUserAppVersion"
                                       << "/api/app/set-user-app-version" << true << "Unauthenticated.";
    // The exception among these rows: the session goes on, and the failure names the status and
    // not the service's message.
    QTest::newRow("sendStatus") << "sendStatus active"
                                << "/api/app/get-active-status" << false << k401;
}

void TestOfficeEndpoints::unauthenticatedOnTrackingRequests()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, path);
    QFETCH(bool, endsSession);
    QFETCH(QString, message);
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", path, Scripted::json(401, Json{{"message", "Unauthenticated."}}));
    QString got;
    try {
        const QString result = call(f, endpoint);
        // Reached only when the call returns, which is expected of getFrequency alone; the other
        // rows throw first. An unexpected "done" from one of them fails here.
        QCOMPARE(result, QStringLiteral("none"));
    } catch (const CustomExcepton &e) {
        got = e.exceptionmessage;
    }
    QCOMPARE(got, message);
    QCOMPARE(f.signedIn(), !endsSession);
    // The page moves to index 5 exactly when the session ends and otherwise stays at 0.
    QCOMPARE(f.pageIndex(), endsSession ? 5 : 0);
}

void TestOfficeEndpoints::frequencyAnswers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result"); // the frequency, "none", or "raises: message"
    // False in every row here: the answer that does end a session is covered by
    // unauthenticatedOnTrackingRequests.
    QTest::addColumn<bool>("endsSession");
    const QByteArray json = "application/json";
    QTest::newRow("integer") << 200 << json << QByteArray(R"({"frequency":5})") << "5" << false;
    QTest::newRow("real") << 200 << json << QByteArray(R"({"frequency":2.5})") << "2.5" << false;
    // JSON under a text label reaches the repository as a string, as the client decodes by label,
    // and the frequency must still be found in it.
    QTest::newRow("as text") << 200 << QByteArray("text/html") << QByteArray(R"({"frequency":3})") << "3" << false;
    QTest::newRow("missing") << 200 << json << QByteArray("{}") << "none" << false;
    QTest::newRow("null") << 200 << json << QByteArray(R"({"frequency":null})") << "none" << false;
    // Only a JSON number counts. A quoted 5 is not converted, and the true in the next row is not
    // taken as 1.
    QTest::newRow("text value") << 200 << json << QByteArray(R"({"frequency":"5"})") << "none" << false;
    QTest::newRow("boolean value") << 200 << json << QByteArray(R"({"frequency":true})") << "none" << false;
    // The answer is a list and not an object, so there is no key to look up, and that must not
    // raise.
    QTest::newRow("list answer") << 200 << json << QByteArray("[5]") << "none" << false;
    QTest::newRow("not JSON") << 200 << QByteArray("text/plain") << QByteArray("five") << "none" << false;
    // The one status in this table that raises, with the service's msg as its text; the other
    // failures count as having no frequency.
    QTest::newRow("422") << 422 << json << QByteArray(R"({"msg":"Unknown user"})") << "raises: Unknown user" << false;
    // A 401 with a message other than "Unauthenticated." leaves the session alone, so the status
    // by itself does not decide.
    QTest::newRow("401 other") << 401 << json << QByteArray(R"({"message":"Expired"})") << "none" << false;
    // The body holds a usable frequency on purpose: under a failing status it must be ignored.
    QTest::newRow("500") << 500 << json << QByteArray(R"({"frequency":5})") << "none" << false;
}

void TestOfficeEndpoints::frequencyAnswers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(bool, endsSession);
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/app/get-frequency", Scripted::text(status, body, contentType));
    QString got;
    try {
        got = call(f, "getFrequency");
    } catch (const CustomExcepton &e) {
        // The prefix keeps a raised message apart from a returned value in the same column.
        got = "raises: " + e.exceptionmessage;
    }
    QCOMPARE(got, result);
    QCOMPARE(f.signedIn(), !endsSession);
}

void TestOfficeEndpoints::sendVersionInfoReportsSimplifiedVersion()
{
    BackendFixture f;
    // A user id of 42 in place of the usual 7 shows that the report takes it from the session.
    f.signIn(testSession("tok-secret-7", 42));
    f.peer->script("POST", "/api/app/set-user-app-version", Scripted::json(200, Json{{"msg", "ok"}}));
    // The application version is shared by the process, so it is put back straight after the call.
    // The report must have picked up 1.0.7 by then, although the request itself may still be on
    // its way.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("1.0.7");
    waitForTask(f.container->userProvider().sendVersionInfo());
    QCoreApplication::setApplicationVersion(saved);
    // Started without waiting: the report arrives on its own.
    QTRY_COMPARE(f.peer->count("/api/app/set-user-app-version"), 1);
    // 1.0.7 is reported as v1.7: the middle zero is dropped and a v is put in front.
    QCOMPARE(f.peer->last().fields(), QStringList({"user_id=42", "app_version=v1.7"}));
    QCOMPARE(f.peer->last().header("Authorization"), QByteArray("Bearer tok-secret-7"));

    // Without a session nothing is sent.
    f.container->userProvider().setState(std::nullopt);
    waitForTask(f.container->userProvider().sendVersionInfo());
    // Lets the event loop handle what is already queued, so that a request started in error could
    // get going.
    QTest::qWait(0);
    // The count covers the whole test, so 1 is the report from the first half and nothing was
    // added.
    QCOMPARE(f.peer->count(), 1);
}

// Gives this test a main of its own, so the time zone set in initTestCase stays within this
// process.
QTEST_GUILESS_MAIN(TestOfficeEndpoints)
#include "tst_office_endpoints.moc"
