/*
 * Checks what a caller sees when a service call fails: the text of the failure, and what it does
 * to the session, the page shown and the stored answers. The tests run the real repositories
 * against the fixture's peer, whose answers are scripted by method and path before the call that
 * uses them. A failure is then read back as text through failureOf, or as an exception type
 * through waitForTask. Session and page index sit in the fixture's container, while answers and
 * day markers go through storageService(), so the checks look at both places after a failure.
 */
#include "Models/Cache/cached_response.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/page_index.h"
#include "Service/OfficeServices/cache_interceptor.h"
#include "StorageService/store_keys.h"
#include "Support/clock.h"
#include "Service/AuthService/auth_repository.h"
#include "Service/OfficeServices/office_repository.h"
#include "Support/errors.h"
#include "Support/settings.h"
#include "support/backend_fixture.h"
#include "support/task_helpers.h"

#include <QtTest>

namespace {
// Expected wherever a 422 body yields no usable text. The 401 text below serves the same purpose,
// and is also what sign-in reports for every 401 row, whatever the body says.
const QString k422 = QStringLiteral("The service answered with status 422 (Unprocessable Entity).");
const QString k401 = QStringLiteral("The service answered with status 401 (Unauthorized).");
} // namespace

class TestErrorMapping : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the data slot of the same name plus "_data", so the two must be
    // renamed together.
    void clientErrorsByMapping_data();
    void clientErrorsByMapping();
    void unreachableServiceGivesClientMessage_data();
    void unreachableServiceGivesClientMessage();
    void answerThatIsNotTheRecordGoesThroughThrowException();
    void requestWithoutSessionFailsBeforeSending();
    void forcedSignOutDuringAnotherRequest();
    void forcedSignOutDropsTheSessionsAnswersAndDayMarkers();
    void unauthenticatedForAnEndedSessionLeavesTheNextOneAlone();
};

// A row is one answer plus the three texts it must produce, because the same answer is given to
// office-in, the attendance call and sign-in. The order of the << values must follow the order of
// the columns.
void TestErrorMapping::clientErrorsByMapping_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("standard");       // officeIn: standard mapping
    // True only in the rows where a 401 carries exactly "Unauthenticated." in a JSON message.
    QTest::addColumn<bool>("signsOut");          // ... and whether it ends the session
    QTest::addColumn<QString>("withoutSignOut"); // getUserAttendace2
    QTest::addColumn<QString>("signIn");         // AuthRepository::login

    const QByteArray json = "application/json", text = "text/plain";
    const QString k500 = QStringLiteral("The service answered with status 500 (Internal Server Error).");
    const QString k404 = QStringLiteral("The service answered with status 404 (Not Found).");

    QTest::newRow("422 msg") << 422 << json << QByteArray(R"({"msg":"Already marked"})") << "Already marked" << false
                             << "Already marked"
                             << "Already marked";
    // The body is parsed whatever content type is declared, so this row expects the same text as
    // the one above.
    QTest::newRow("422 msg, JSON sent as text")
        << 422 << text << QByteArray(R"({"msg":"Already marked"})") << "Already marked" << false << "Already marked"
        << "Already marked";
    QTest::newRow("422 without msg") << 422 << json << QByteArray(R"({"errors":{"a":["b"]}})") << k422 << false << k422
                                     << k422;
    // A msg that is a list is not turned into text; the status line is used instead.
    QTest::newRow("422 msg not text") << 422 << json << QByteArray(R"({"msg":["a","b"]})") << k422 << false << k422
                                      << k422;
    QTest::newRow("422 not JSON") << 422 << text << QByteArray("<h1>bad</h1>") << k422 << false << k422 << k422;
    QTest::newRow("422 JSON list") << 422 << json << QByteArray(R"(["msg"])") << k422 << false << k422 << k422;
    // A 401 is read from "message", not "msg". Sign-in ignores that text and keeps the status
    // line, as there a 401 does not speak about a running session.
    QTest::newRow("401 Unauthenticated.") << 401 << json << QByteArray(R"({"message":"Unauthenticated."})")
                                          << "Unauthenticated." << true << "Unauthenticated." << k401;
    QTest::newRow("401 Unauthenticated. as text") << 401 << text << QByteArray(R"({"message":"Unauthenticated."})")
                                                  << "Unauthenticated." << true << "Unauthenticated." << k401;
    // The message reaches the caller, but a 401 alone does not end the session.
    QTest::newRow("401 other message") << 401 << json << QByteArray(R"({"message":"Token expired"})") << "Token expired"
                                       << false << "Token expired" << k401;
    // The comparison is exact: a lower-case "u" is enough to keep the session.
    QTest::newRow("401 differs in case") << 401 << json << QByteArray(R"({"message":"unauthenticated."})")
                                         << "unauthenticated." << false << "unauthenticated." << k401;
    QTest::newRow("401 without message") << 401 << json << QByteArray("{}") << k401 << false << k401 << k401;
    QTest::newRow("401 message not text")
        << 401 << json << QByteArray(R"({"message":401})") << k401 << false << k401 << k401;
    // The right words as bare text do not count, since they are not inside a JSON object.
    QTest::newRow("401 not JSON") << 401 << text << QByteArray("Unauthenticated.") << k401 << false << k401 << k401;
    // Both keys hold usable text, yet a 500 shows neither and does not sign out.
    QTest::newRow("500 with msg") << 500 << json << QByteArray(R"({"msg":"db down","message":"Unauthenticated."})")
                                  << k500 << false << k500 << k500;
    QTest::newRow("404") << 404 << json << QByteArray(R"({"msg":"nope"})") << k404 << false << k404 << k404;
    const QString quota = QStringLiteral("At most 20 leave requests may be sent per day.");
    // 429 is handled like 422: its msg is shown to the user.
    QTest::newRow("429 msg") << 429 << json << QByteArray(R"({"msg":"At most 20 leave requests may be sent per day."})")
                             << quota << false << quota << quota;
}

void TestErrorMapping::clientErrorsByMapping()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, standard);
    QFETCH(bool, signsOut);
    QFETCH(QString, withoutSignOut);
    QFETCH(QString, signIn);

    BackendFixture f;
    f.signIn();
    const Scripted answer = Scripted::text(status, body, contentType);
    f.peer->script("POST", "/api/officeIn", answer);
    f.peer->script("POST", "/api/user-attendance", answer);
    f.peer->script("POST", "/api/login", answer);

    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());
    QCOMPARE(failureOf(repository->officeIn()), standard);
    // The session has to end in the same step that moves the page to settings, so both are checked
    // against signsOut.
    QCOMPARE(f.signedIn(), !signsOut);
    QCOMPARE(f.pageIndex(), signsOut ? DesktopPage::settings : DesktopPage::attendance);
    // A refused office-in must leave no marker, or the day would count as already marked.
    QVERIFY(storageService().get("officeInData").is_null());

    // The rows that sign out have just ended the session, so it is set up again; the page is put
    // to 0 to give the remaining checks a known starting value.
    f.signIn();
    f.container->indexP().setState(0);
    // This call takes its token as an argument and reports the same text as office-in, but leaves
    // session and page alone even for "Unauthenticated.".
    QCOMPARE(failureOf(getUserAttendace2(f.container->userProvider(), QStringLiteral("tok-2"))), withoutSignOut);
    QVERIFY(f.signedIn());
    QCOMPARE(f.pageIndex(), 0);

    auto auth = std::make_shared<AuthRepository>();
    QCOMPARE(failureOf(auth->login(QStringLiteral("dev-1"), QStringLiteral("KEY-1"))), signIn);
    QVERIFY(f.signedIn());
    QCOMPARE(f.pageIndex(), 0);
}

void TestErrorMapping::unreachableServiceGivesClientMessage_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("refused") << "refused";
    QTest::newRow("closed without answer") << "drop";
}

// Covers failures where no HTTP status exists: a refused connection, and one closed before any
// answer.
void TestErrorMapping::unreachableServiceGivesClientMessage()
{
    QFETCH(QString, how);
    BackendFixture f;
    f.signIn();
    if (how == "refused") {
        // Changes only the base URL in a copy of the settings, so the other values stay as the
        // fixture set them.
        AppSettings s = appSettings();
        s.attendanceServiceBaseUrl = refusedBaseUrl();
        setAppSettings(s);
    } else {
        f.peer->script("POST", "/api/officeOut", Scripted::drop());
    }
    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());
    const QString message = failureOf(repository->officeOut());
    // Only the start is compared, so the remainder may differ between the two causes. A network
    // failure must neither sign out nor store the office-out time.
    QVERIFY2(message.startsWith("Could not reach the service: "), qPrintable(message));
    QVERIFY(f.signedIn());
    QVERIFY(!storageService().has("lastOfficeTime"));
}

void TestErrorMapping::answerThatIsNotTheRecordGoesThroughThrowException()
{
    BackendFixture f;
    f.signIn();
    // Answers of 200 that cannot become the endpoint's record reach the caller as its text.
    f.peer->script("GET", "/api/user-schedule", Scripted::json(200, Json{{"from", 5}, {"to", "2024-05-01T18:00:00"}}));
    f.peer->script("GET", "/api/user-today-short-leaves", Scripted::text(200, "not json", "text/plain"));
    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());
    const QString schedule = failureOf(repository->userSchedule());
    // The number 5 stands where a text is needed; the failure has to name the field "from", while
    // its full wording is left open.
    QVERIFY2(schedule.contains("\"from\"") && !schedule.startsWith("<other"), qPrintable(schedule));
    QCOMPARE(failureOf(repository->todayuserLeave()), QStringLiteral("the answer is not JSON"));

    // The twins behave the same.
    QCOMPARE(OfficeRepository::_decodeData(Json("{\"a\":1}")), (Json{{"a", 1}}));
    QCOMPARE(AuthRepository::_decodeData(Json{{"a", 1}}), (Json{{"a", 1}}));
    // The string does parse, but to a list; only an object is accepted as a record.
    QVERIFY_THROWS_EXCEPTION(TypeError, OfficeRepository::_decodeData(Json("[1]")));
    QVERIFY_THROWS_EXCEPTION(TypeError, OfficeRepository::_decodeData(Json(3)));
    QCOMPARE(OfficeRepository::_throwException(CustomExcepton("own text")).exceptionmessage,
             QStringLiteral("own text"));
    QCOMPARE(OfficeRepository::_throwException(TypeError("kind")).exceptionmessage, QStringLiteral("kind"));
}

void TestErrorMapping::requestWithoutSessionFailsBeforeSending()
{
    BackendFixture f;
    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());
    // Uses waitForTask because the exception type matters here, not its text. The zero request
    // count at the end shows that the session is checked before anything is sent.
    QVERIFY_THROWS_EXCEPTION(NoSessionError, waitForTask(repository->officeIn()));
    QVERIFY_THROWS_EXCEPTION(NoSessionError, waitForTask(repository->screenOn(Number(qint64(7)))));
    QVERIFY_THROWS_EXCEPTION(NoSessionError, waitForTask(getUserAttendace(f.container.get(), true)));
    QCOMPARE(f.peer->count(), 0);
}

void TestErrorMapping::forcedSignOutDuringAnotherRequest()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::hold(Scripted::json(200, Json{{"msg", "ok"}})));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());

    auto officeIn = repository->officeIn();
    // Waits until the peer holds the office-in request. Without this the 401 could end the session
    // before that request had been sent.
    QTRY_COMPARE(f.peer->stalledCount(), 1);
    QCOMPARE(failureOf(repository->userSchedule()), QStringLiteral("Unauthenticated."));
    QVERIFY(!f.signedIn());
    QCOMPARE(f.pageIndex(), DesktopPage::settings);

    // The request already in flight is not cancelled: it ends on its own answer.
    f.peer->answerStalled();
    // An empty text means the task ended without a failure. Its success is still recorded, which
    // is why alreadyOfficeIn() holds although nobody is signed in.
    QCOMPARE(failureOf(std::move(officeIn)), QString());
    QVERIFY(repository->alreadyOfficeIn());
    QCOMPARE(f.peer->requestsTo("/api/officeIn").first().header("Authorization"), QByteArray("Bearer tok-secret-7"));
    // Nothing was repeated after the sign-out, and the next call needs a session again.
    QCOMPARE(f.peer->count(), 2);
    QVERIFY_THROWS_EXCEPTION(NoSessionError, waitForTask(repository->officeOut()));
}

void TestErrorMapping::forcedSignOutDropsTheSessionsAnswersAndDayMarkers()
{
    BackendFixture f;
    f.signIn();
    // A JSON string holding the dumped session, not a JSON object, so the later comparison covers
    // that exact form.
    const Json stored = Json(testSession().toJson().dump());
    const Json position = Json{{"latitude", 31.4697}, {"longitude", 74.2728}};
    storageService().set(StoreKeys::userData, stored);
    storageService().set(StoreKeys::lastLocation, position);
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(200, Json{{"data", Json::array()}}));
    f.peer->script("POST", "/api/officeIn", Scripted::json(200, Json{{"msg", "ok"}}));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());
    waitForTask(repository->getAllLeaves(true));
    waitForTask(repository->officeIn());
    StoreKeys::markToday(storageService(), StoreKeys::lastOfficeTime);
    // Two keys are set directly and one by markToday, which leaves two for the leave list and
    // office-in calls. The cast gives QCOMPARE the same type on both sides.
    QCOMPARE(storageService().keys().size(), size_t(5));

    QCOMPARE(failureOf(repository->userSchedule()), QStringLiteral("Unauthenticated."));
    QVERIFY(!f.signedIn());
    std::vector<std::string> left = storageService().keys();
    // Storage order is not relied on. The expected list below must itself be in sorted order of
    // the key values, so a changed key may have to move.
    std::sort(left.begin(), left.end());
    QCOMPARE(left, (std::vector<std::string>{StoreKeys::lastLocation, StoreKeys::userData}));
    // The stored session stays for the next start, as does where the office is.
    QCOMPARE(storageService().get(StoreKeys::userData), stored);
    QCOMPARE(storageService().get(StoreKeys::lastLocation), position);
    QVERIFY(!repository->alreadyOfficeIn());
}

// The first person's request is refused after the next person signed in: the refusal is the
// first person's, and the next session, its page and its stored answers stay.
void TestErrorMapping::unauthenticatedForAnEndedSessionLeavesTheNextOneAlone()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("GET", "/api/user-schedule",
                   Scripted::hold(Scripted::json(401, Json{{"message", "Unauthenticated."}})));
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(200, Json{{"data", Json::array()}}));
    auto repository = std::make_shared<OfficeRepository>(f.container->userProvider());
    auto first = repository->userSchedule();
    // The request must have left with the first session's token before the next person signs in.
    QTRY_COMPARE(f.peer->stalledCount(), 1);

    const UserModel next = testSession("tok-other-9", 9);
    f.signIn(next);
    f.container->indexP().setState(DesktopPage::attendance);
    waitForTask(repository->getAllLeaves(true));
    StoreKeys::markToday(storageService(), StoreKeys::officeInData);
    // Counted after the leave list and the day marker are stored, so a single dropped key would
    // show.
    const size_t kept = storageService().keys().size();

    f.peer->answerStalled();
    QCOMPARE(failureOf(std::move(first)), QStringLiteral("Unauthenticated."));
    // Compares the whole session, not just its presence: a sign-out or a return to the first
    // session would both fail.
    QCOMPARE(f.container->userProvider().state(), std::optional(next));
    QCOMPARE(f.pageIndex(), DesktopPage::attendance);
    QCOMPARE(storageService().keys().size(), kept);
    QVERIFY(repository->alreadyOfficeIn());
}

// Runs with an event loop but no GUI, which the waiting on network answers needs. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestErrorMapping)
#include "tst_error_mapping.moc"
