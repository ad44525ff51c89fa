/*
 * Pins down when an answer is kept in the storage service, when it is served again and when it has
 * to be left alone. Most tests sign in, script the peer's answers in order, call a repository and
 * then compare three things: the result, the number of requests that arrived and the entry in the
 * store. Entries belong to a method, a URL and a token, and count for the calendar day of the
 * pinned clock. A scripted answer that differs from the stored one tells the two sources apart,
 * and the later tests change the session or request a leave between two calls.
 */
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/page_index.h"
#include "Service/OfficeServices/cache_interceptor.h"
#include "Service/OfficeServices/office_repository.h"
#include "Service/http/http_client.h"
#include "Support/clock.h"
#include "support/backend_fixture.h"
#include "support/log_capture.h"
#include "support/task_helpers.h"

#include <QtTest>

#include <ctime>

namespace {

// The two schedules differ by one hour, so the result itself tells whether it came from the store
// or from a second request.
const Json kSchedule = {{"from", "2024-05-02T09:00:00.000"}, {"to", "2024-05-02T18:00:00.000"}};
const Json kScheduleLater = {{"from", "2024-05-02T10:00:00.000"}, {"to", "2024-05-02T19:00:00.000"}};
// List A is empty and list B has one entry, for the same reason: a test can tell which of two
// answers it was given.
const Json kLeavesA = {{"data", Json::array()}};
const Json kLeavesB = {{"data", Json::array({{{"created_at", "2024-05-01T10:00:00.000"},
                                              {"from", nullptr},
                                              {"to", "2024-05-02T17:05:00.000"},
                                              {"type", 1},
                                              {"date", "2024-05-02T00:00:00.000"},
                                              {"is_approved", 0},
                                              {"reason", "x"}}})}};

// Where the store keeps the answer to a request that carries `token` ("" for none).
std::string keyFor(const char *method, const std::string &url, const std::string &token)
{
    // The key is derived by the interceptor itself from options like those of a real request, so
    // the tests need no copy of its format.
    http::RequestOptions options;
    options.method = method;
    options.url = url;
    // Without a token the header is left out entirely, which gives a key of its own and not the
    // key of an empty token.
    if (!token.empty())
        options.headers["Authorization"] = "Bearer " + token;
    return CacheInterceptor::storageKeyOf(options);
}

// The default token is the one signIn uses when it is called without arguments. A test that signs
// in somebody else has to pass that person's token to reach their entry.
std::string scheduleKey(const HttpsPeer &peer, const std::string &token = testSession().token)
{
    return keyFor("GET", peer.url("/api/user-schedule"), token);
}

std::string todayLeavesKey(const HttpsPeer &peer, const std::string &token = testSession().token)
{
    return keyFor("GET", peer.url("/api/user-today-short-leaves"), token);
}

std::string leavesKey(const HttpsPeer &peer, const std::string &token = testSession().token)
{
    return keyFor("POST", peer.url("/api/user-short-leaves"), token);
}

std::string attendanceKey(const HttpsPeer &peer, const std::string &token = testSession().token)
{
    return keyFor("POST", peer.url("/api/user-attendance"), token);
}

// Schedules are compared through their text form, with the expected one built from the same JSON
// by the same model.
QString scheduleText(const Json &j) { return QString::fromStdString(OfficeOutTimeModel::fromJson(j).toString()); }

} // namespace

class TestCacheInterceptor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Whether an entry is from today depends on the local date, so the zone is fixed before
        // any test runs.
        qputenv("TZ", "America/New_York");
        tzset();
    }
    void init() { Clock::setNowForTesting(DateTime::local(2024, 5, 2, 10, 0)); }
    void cleanup() { Clock::setNowForTesting(std::nullopt); }

    void storageKey_data();
    void storageKey();
    void secondRequestOfTheDayIsServedFromTheStore();
    void entryFromYesterdayIsDeletedAndTheServiceAsked();
    void forceRefreshAlwaysSendsAndReplacesTheEntry();
    void failureFallsBackToTodaysEntry_data();
    void failureFallsBackToTodaysEntry();
    void unauthorizedIsNeverServedFromTheStore();
    void differentFormFieldsShareOneEntry();
    void damagedEntryCountsAsAbsent();
    void withoutCacheNothingIsReadOrWritten();
    void logLinesWordForWord();
    void latin1HeaderIsStoredAndServedAsSent();
    void keysTellTokensApartWithoutHoldingThem();
    void oneTokensAnswersNeverServeAnother();
    void answerOfAnEndedSessionIsNeitherKeptNorFallenBackTo_data();
    void answerOfAnEndedSessionIsNeitherKeptNorFallenBackTo();
    void leaveRequestsMakeTheOfficeFlowAskAfresh_data();
    void leaveRequestsMakeTheOfficeFlowAskAfresh();
    void todaysShortLeavesAreAskedAfreshAndFallBackWhenUnreachable();
};

// The expected key is the method in upper case, a colon, the URL and a slash. A query adds a
// question mark and then name=value& for each pair, so the last pair also ends with an ampersand:
// a=1 and b=x give /?a=1&b=x&.
void TestCacheInterceptor::storageKey_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("query"); // name=value pairs in order
    QTest::addColumn<QString>("key");
    QTest::newRow("post, no query") << "post"
                                    << "https://h/api/user-attendance" << QStringList{}
                                    << "POST:https://h/api/user-attendance/";
    QTest::newRow("get, no query") << "GET"
                                   << "https://h/api/user-schedule" << QStringList{}
                                   << "GET:https://h/api/user-schedule/";
    QTest::newRow("query in order") << "GET"
                                    << "https://h/x" << QStringList{"a=1", "b=x"} << "GET:https://h/x/?a=1&b=x&";
    // The value holds a space and an ampersand and enters the key unchanged. The key is a name in
    // the store, not a URL to be sent.
    QTest::newRow("query not escaped") << "GET"
                                       << "/p" << QStringList{"q=a b&c"} << "GET:/p/?q=a b&c&";
}

void TestCacheInterceptor::storageKey()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(QString, key);
    http::QueryParameters params;
    for (const QString &pair : query) {
        // Splits at the first equals sign: for "a=1" eq is 1, so the name is "a" and the rest from
        // position 2 is "1".
        const qsizetype eq = pair.indexOf('=');
        params.emplace_back(pair.left(eq).toStdString(), pair.mid(eq + 1).toStdString());
    }
    QCOMPARE(
        QString::fromStdString(CacheInterceptor::createStorageKey(method.toStdString(), path.toStdString(), params)),
        key);
}

// The first call fills the entry and the second, on the same day, is answered from it. A second
// request would have brought the later schedule and raised the count to 2.
void TestCacheInterceptor::secondRequestOfTheDayIsServedFromTheStore()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(200, kScheduleLater));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());

    QCOMPARE(QString::fromStdString(waitForTask(repo->userSchedule()).toString()), scheduleText(kSchedule));
    const Json stored = storageService().get(scheduleKey(*f.peer));
    QVERIFY(stored.is_object()); // a structured map, not a JSON text
    QCOMPARE(stored["data"], kSchedule);
    QCOMPARE(stored["statusCode"], Json(200));
    // The age is written as local time with milliseconds; it is what later decides whether the
    // entry is still from today.
    QCOMPARE(stored["age"], Json("2024-05-02 10:00:00.000"));
    // Header names are stored in lower case, and each name holds a list, since a header may occur
    // more than once.
    QCOMPARE(stored["headers"]["content-type"], Json::array({"application/json"}));

    // The last second of the same day, almost 14 hours later: the entry still counts.
    Clock::setNowForTesting(DateTime::local(2024, 5, 2, 23, 59, 59));
    QCOMPARE(QString::fromStdString(waitForTask(repo->userSchedule()).toString()), scheduleText(kSchedule));
    QCOMPARE(f.peer->count(), 1);
}

void TestCacheInterceptor::entryFromYesterdayIsDeletedAndTheServiceAsked()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(503, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    // Stored one minute before midnight. At 0:00 the entry is a minute old and already outdated,
    // so the date decides and not a span of 24 hours.
    Clock::setNowForTesting(DateTime::local(2024, 5, 2, 23, 59));
    waitForTask(repo->userSchedule());
    QVERIFY(storageService().has(scheduleKey(*f.peer)));

    Clock::setNowForTesting(DateTime::local(2024, 5, 3, 0, 0));
    LogCapture logs;
    // The service is asked; it fails, and yesterday's entry is no fallback: it is gone.
    QCOMPARE(failureOf(repo->userSchedule()),
             QStringLiteral("The service answered with status 503 (Service Unavailable)."));
    QCOMPARE(f.peer->count(), 2);
    // The outdated entry is deleted before the service is asked, so the 503 finds nothing to fall
    // back to and reaches the caller.
    QVERIFY(!storageService().has(scheduleKey(*f.peer)));
    QVERIFY(logs.lines("presentia.net").contains("Cache is outdated, deleting it..."));
}

void TestCacheInterceptor::forceRefreshAlwaysSendsAndReplacesTheEntry()
{
    BackendFixture f;
    f.signIn();
    // The peer answers with A, then B, then 503 from there on. The first two forced calls show
    // that each goes out and replaces the entry; the last shows the fallback.
    f.peer->scriptOnce("POST", "/api/user-short-leaves", Scripted::json(200, kLeavesA));
    f.peer->scriptOnce("POST", "/api/user-short-leaves", Scripted::json(200, kLeavesB));
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(503, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());

    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesA));
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesB));
    QCOMPARE(f.peer->count(), 2);
    QCOMPARE(storageService().get(leavesKey(*f.peer))["data"], kLeavesB);
    // Without force the entry answers; with force the failed request falls back to it.
    QCOMPARE(waitForTask(repo->getAllLeaves(false)), AllLeavesModel::fromJson(kLeavesB));
    QCOMPARE(f.peer->count(), 2);
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesB));
    // The forced call did reach the service; its failure is hidden from the caller by today's
    // entry.
    QCOMPARE(f.peer->count(), 3);
}

void TestCacheInterceptor::failureFallsBackToTodaysEntry_data()
{
    QTest::addColumn<int>("status"); // 0: connection closed without an answer
    QTest::newRow("no answer") << 0;
    QTest::newRow("500") << 500;
    QTest::newRow("404") << 404;
    QTest::newRow("422") << 422;
}

// The first call stores an answer and the second is forced, so it goes out and fails in the way
// the row says. The caller gets the stored list and no error, whether the service refused or gave
// no answer at all.
void TestCacheInterceptor::failureFallsBackToTodaysEntry()
{
    QFETCH(int, status);
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
    // Status 0 counts as false and selects the dropped connection; the other rows send a real
    // error answer.
    f.peer->script("POST", "/api/user-attendance",
                   status ? Scripted::json(status, Json{{"msg", "failed"}}) : Scripted::drop());
    waitForTask(getUserAttendace(f.container.get(), true));
    const AttendanceDataModel fallback = waitForTask(getUserAttendace(f.container.get(), true));
    QCOMPARE(fallback, AttendanceDataModel::fromJson(Json{{"data", Json::array()}}));
    // The service was asked (Qt repeats a request whose connection closed unanswered).
    QVERIFY(f.peer->count() >= 2);
}

// A 401 is the exception to the fallback above: the token is no longer accepted, so today's entry
// must not hide that. The error reaches the caller, the user is signed out and the settings page
// is selected.
void TestCacheInterceptor::unauthorizedIsNeverServedFromTheStore()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
    f.peer->script("POST", "/api/user-attendance", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
    waitForTask(getUserAttendace(f.container.get(), true));
    QCOMPARE(failureOf(getUserAttendace(f.container.get(), true)), QStringLiteral("Unauthenticated."));
    QVERIFY(!f.signedIn());
    QCOMPARE(f.pageIndex(), DesktopPage::settings);
    // The ended session's answers go with it.
    QVERIFY(!storageService().has(attendanceKey(*f.peer)));
}

// The key is made from method, URL and token, not from the form body. The request for month 5
// therefore gets the answer stored for month 4 and the peer sees one request. Calls whose fields
// matter have to force a refresh.
void TestCacheInterceptor::differentFormFieldsShareOneEntry()
{
    BackendFixture f;
    f.peer->script("POST", "/x", Scripted::json(200, Json{{"n", 1}}));
    http::HttpClient client;
    auto send = [&](const char *month) {
        http::RequestOptions options;
        // Each call gets a new interceptor, so what the second call finds comes from the store and
        // not from the first interceptor object.
        options.interceptors.push_back(std::make_shared<CacheInterceptor>(true));
        http::FormData form;
        form.addField("month", month);
        return waitForTask(client.post(f.peer->url("/x"), form, options));
    };
    QCOMPARE(send("4").data, (Json{{"n", 1}}));
    QCOMPARE(send("5").data, (Json{{"n", 1}}));
    QCOMPARE(f.peer->count(), 1);
}

void TestCacheInterceptor::damagedEntryCountsAsAbsent()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    // The entry sits under the right key but its age cannot be read as a date. It must neither be
    // served nor make the call fail.
    storageService().set(scheduleKey(*f.peer),
                         Json{{"data", 1}, {"age", "yesterday-ish"}, {"statusCode", 200}, {"headers", Json::object()}});
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    LogCapture logs;
    QCOMPARE(QString::fromStdString(waitForTask(repo->userSchedule()).toString()), scheduleText(kSchedule));
    QCOMPARE(f.peer->count(), 1);
    const QStringList lines = logs.lines("presentia.net");
    const qsizetype at = lines.indexOf("Error retrieving response from cache");
    // The headline is followed directly by the detail line. value gives an empty string past the
    // end of the list, so a missing line fails the check and does not crash the test.
    QVERIFY(at >= 0);
    QVERIFY(lines.value(at + 1).startsWith("e: "));
    // The fresh answer replaced it.
    QCOMPARE(storageService().get(scheduleKey(*f.peer))["data"], kSchedule);
}

// officeIn reports an action and must reach the service every time. The test looks at both
// directions: the first call leaves no entry behind, and an entry planted by hand is not used by
// the second.
void TestCacheInterceptor::withoutCacheNothingIsReadOrWritten()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::json(200, Json{{"msg", "ok"}}));
    const std::string key = keyFor("POST", f.peer->url("/api/officeIn"), testSession().token);
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    waitForTask(repo->officeIn());
    QVERIFY(!storageService().has(key));
    // A valid entry of today, so an interceptor that read the store would serve it and the count
    // would stay at 1.
    storageService().set(key, CachedResponseData{Json{{"msg", "stored"}}, Clock::now(), 200, {}}.toJson());
    waitForTask(repo->officeIn());
    QCOMPARE(f.peer->count(), 2);
}

// Goes through the three ways an answer is logged: from the network, from the store, and from the
// store after a failed forced request. The wording is compared exactly, so a changed text has to
// be changed here as well.
void TestCacheInterceptor::logLinesWordForWord()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(500, Json{{"e", 1}}));
    const std::string url = f.peer->url("/api/user-schedule");
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());

    LogCapture logs;
    waitForTask(repo->userSchedule()); // from the network
    QStringList lines = logs.lines("presentia.net");
    // Just the first five lines are fixed; what is logged after the separator is left open.
    QCOMPARE(lines.mid(0, 5), QStringList({"🌍 🌍 🌍 Retrieved response from network", "⬅️ ⬅️ ⬅️ Response",
                                           QString::fromStdString("<---- ✅ 200 ✅ " + url), "Query params: {}",
                                           "-------------------------"}));

    // Drops the first call's lines, so that the next comparison starts at index 0 again.
    logs.clear();
    waitForTask(repo->userSchedule()); // from the store
    lines = logs.lines("presentia.net");
    QCOMPARE(lines.mid(0, 5), QStringList({"📦 📦 📦 Retrieved response from cache", "⬅️ ⬅️ ⬅️ Response",
                                           QString::fromStdString("<---- ✅ 200 ✅ " + url), "Query params: {}",
                                           "-------------------------"}));

    // A forced request that fails and is answered from the store.
    logs.clear();
    const std::string leavesUrl = f.peer->url("/api/user-short-leaves");
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(500, Json{{"e", 1}}));
    // The stored status is 203 on purpose. The request fails with 500, so a logged 203 proves that
    // the status comes from the entry and not from the failure.
    storageService().set(leavesKey(*f.peer), CachedResponseData{kLeavesA, Clock::now(), 203, {}}.toJson());
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesA));
    lines = logs.lines("presentia.net");
    QCOMPARE(
        lines.mid(0, 10),
        QStringList({"🌍 🌍 🌍 Retrieving request from network by force refresh", "❌ ❌ ❌ Request failed",
                     QString::fromStdString("❌ ❌ ❌ Url: " + leavesUrl),
                     "❌ ❌ ❌ HttpError [bad response]: The service answered with status 500 (Internal Server Error).",
                     "❌ ❌ ❌ Response Errors: {\"e\":1}", "📦 📦 📦 Retrieved response from cache",
                     "⬅️ ⬅️ ⬅️ Response",
                     QString::fromStdString("          <---- ❌ 203 ❌\"\n          \" " + leavesUrl), "Query params: {}",
                     "-------------------------"}));
}

void TestCacheInterceptor::latin1HeaderIsStoredAndServedAsSent()
{
    BackendFixture f;
    // A single byte E9 is not valid UTF-8, which JSON text requires, so such a header needs
    // converting on the way into the store and back. The hex escapes end where they should because
    // neither s nor the dot is a hex digit.
    const QByteArray latin1 = "attachment; filename=\"r\xe9sum\xe9.pdf\""; // e-acute in Latin-1
    Scripted answer = Scripted::json(200, kSchedule);
    answer.headers = {{"Content-Disposition", latin1}};
    f.peer->scriptOnce("GET", "/api/user-schedule", answer);
    // Asking the service a second time would give a 503, so the unchanged header below has to come
    // from the store.
    f.peer->script("GET", "/api/user-schedule", Scripted::json(503, Json::object()));
    // Makes new options with a new interceptor for each request, so that the two calls share
    // nothing but the client and the store.
    const auto viaCache = [&] {
        http::RequestOptions options;
        options.interceptors = {std::make_shared<CacheInterceptor>(true)};
        return options;
    };
    http::HttpClient client;
    const http::Response fresh = waitForTask(client.get(f.peer->url("/api/user-schedule"), viaCache()));
    QCOMPARE(fresh.headers.at("content-disposition").front(), latin1.toStdString());
    // Nobody is signed in here, so the entry lies under the key for no token.
    QVERIFY(storageService().has(scheduleKey(*f.peer, "")));

    // Served from the store, byte for byte, without asking the service again.
    const http::Response cached = waitForTask(client.get(f.peer->url("/api/user-schedule"), viaCache()));
    QCOMPARE(f.peer->count(), 1);
    QCOMPARE(cached.data, kSchedule);
    QCOMPARE(cached.headers.at("content-disposition").front(), latin1.toStdString());
}

// Two tokens that differ in their last character must give different keys, and neither key may
// contain the token, because keys are written to the store as they are.
void TestCacheInterceptor::keysTellTokensApartWithoutHoldingThem()
{
    const std::string url = "https://h/api/user-schedule";
    const std::string ann = keyFor("GET", url, "tok-secret-7");
    const std::string bob = keyFor("GET", url, "tok-secret-8");
    QVERIFY(ann != bob);
    for (const std::string &key : {ann, bob}) {
        QVERIFY(key.find("tok-secret") == std::string::npos);
        // The part that depends on the token stands in front, followed by a colon and the plain
        // key; just that front part differs between the two.
        QVERIFY(QString::fromStdString(key).endsWith(QStringLiteral(":GET:https://h/api/user-schedule/")));
    }
    // Without a token there is no such front part: the key is the plain one.
    QCOMPARE(keyFor("GET", url, ""), CacheInterceptor::createStorageKey("GET", url, {}));
}

// Two people one after the other on one computer: the second one's failed fetch is not
// answered with the first one's list, and the first one's entry serves nobody else.
void TestCacheInterceptor::oneTokensAnswersNeverServeAnother()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-short-leaves", Scripted::json(200, kLeavesB));
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(503, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesB));
    QVERIFY(storageService().has(leavesKey(*f.peer)));

    // The same repository goes on working for the second person. It takes the token from the user
    // provider at each request, as the header checked at the end shows.
    f.signIn(testSession("tok-other-9", 9));
    // Without force an entry of today would answer. The first person's entry lies under another
    // key, so the request goes out and its failure is reported.
    QCOMPARE(failureOf(repo->getAllLeaves(false)),
             QStringLiteral("The service answered with status 503 (Service Unavailable)."));
    QCOMPARE(failureOf(repo->getAllLeaves(true)),
             QStringLiteral("The service answered with status 503 (Service Unavailable)."));
    // One request from the first person and both from the second: neither of the second person's
    // calls was answered from the store.
    QCOMPARE(f.peer->count(), 3);
    QCOMPARE(f.peer->last().header("Authorization"), QByteArray("Bearer tok-other-9"));
}

void TestCacheInterceptor::answerOfAnEndedSessionIsNeitherKeptNorFallenBackTo_data()
{
    QTest::addColumn<bool>("nextPerson"); // false: the service ended the session
    QTest::addColumn<int>("status");
    QTest::newRow("forced sign-out, answer arrives") << false << 200;
    QTest::newRow("forced sign-out, request fails") << false << 503;
    QTest::newRow("next person, answer arrives") << true << 200;
    QTest::newRow("next person, request fails") << true << 503;
}

// Covers a request that starts in one session and is answered after that session ended. The rows
// combine the two ways a session ends, a plain sign-out or a change of person, with an answer that
// succeeds or fails. In all four the store must look afterwards as it did before.
void TestCacheInterceptor::answerOfAnEndedSessionIsNeitherKeptNorFallenBackTo()
{
    QFETCH(bool, nextPerson);
    QFETCH(int, status);
    BackendFixture f;
    f.signIn();
    // Today's entry of the first session exists; its next request is still on its way when
    // the session ends.
    storageService().set(leavesKey(*f.peer), CachedResponseData{kLeavesA, Clock::now(), 200, {}}.toJson());
    // Held back, so that the session can be changed while the request is under way.
    f.peer->script("POST", "/api/user-short-leaves", Scripted::hold(Scripted::json(status, kLeavesB)));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    auto pending = repo->getAllLeaves(true);
    // Waits until the request has arrived, so it was sent with the first token. Changing the
    // session earlier would test a different case.
    QTRY_COMPARE(f.peer->count(), 1);
    if (nextPerson)
        f.signIn(testSession("tok-other-9", 9));
    else
        f.container->userProvider().setState(std::nullopt);
    f.peer->answerStalled();

    if (status == 200) {
        // The caller still gets its answer; the store does not keep it.
        QCOMPARE(waitForTask(std::move(pending)), AllLeavesModel::fromJson(kLeavesB));
    } else {
        // Today's entry exists under the very key of this request, yet it is not used, because its
        // session is over.
        const QString failure = failureOf(std::move(pending));
        QVERIFY2(failure.startsWith(QStringLiteral("The service answered with status 503")), qPrintable(failure));
    }
    // Still list A: the late answer B did not replace it.
    QCOMPARE(storageService().get(leavesKey(*f.peer))["data"], kLeavesA);
    // A single key means that the answer was not filed under the next person's key either.
    QCOMPARE(storageService().keys().size(), size_t(1));
}

void TestCacheInterceptor::leaveRequestsMakeTheOfficeFlowAskAfresh_data()
{
    // The text selects the branch in the test; "single day" is the one left to the final else.
    QTest::addColumn<QString>("request");
    QTest::newRow("early out") << "early out";
    QTest::newRow("specific time") << "specific time";
    QTest::newRow("late") << "late";
    QTest::newRow("advance leave") << "advance leave";
    QTest::newRow("single day") << "single day";
}

// The morning's office-in fills today's entries; a leave asked for later that day changes
// what they say, so they are not served again.
void TestCacheInterceptor::leaveRequestsMakeTheOfficeFlowAskAfresh()
{
    QFETCH(QString, request);
    BackendFixture f;
    f.signIn();
    f.peer->script("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    f.peer->scriptOnce("GET", "/api/user-today-short-leaves", Scripted::json(200, kLeavesA));
    // From the second request on the service reports list B, as it would after a leave was
    // entered.
    f.peer->script("GET", "/api/user-today-short-leaves", Scripted::json(200, kLeavesB));
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(200, kLeavesA));
    f.peer->script("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
    f.peer->script("POST", "/api/shortLeave", Scripted::json(200, Json{{"msg", "Leave request received."}}));
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    // Fills all four entries first. Without them the check that three are gone after the request
    // would prove nothing.
    waitForTask(repo->userSchedule());
    waitForTask(repo->todayuserLeave());
    waitForTask(repo->getAllLeaves(false));
    waitForTask(getUserAttendace(f.container.get(), true));
    for (const std::string &key : {scheduleKey(*f.peer), todayLeavesKey(*f.peer), leavesKey(*f.peer)})
        QVERIFY(storageService().has(key));

    if (request == "early out")
        waitForTask(repo->applyForAdvanceLeave(LeaveType::EARLY_OUT, "Doctor", "17:5"));
    else if (request == "specific time")
        waitForTask(repo->applyForAdvanceLeave(LeaveType::SPECIFIC_TIME, "Bank", "11:0", QStringLiteral("9:5")));
    else if (request == "late")
        waitForTask(repo->applyForAdvanceLeave(LeaveType::LATE, "Traffic", "10:30"));
    else if (request == "advance leave")
        waitForTask(repo->applyForAdvanceLeave(LeaveType::ADVANCE_LEAVES, "Wedding", "2024-05-04T00:00:00.000",
                                               QStringLiteral("2024-05-02T00:00:00.000")));
    else
        waitForTask(repo->singleDayLeave("2024-05-02T00:00:00.000"));

    // Schedule, today's leaves and the month's leaves can all change through a leave request, so
    // each of the five kinds has to remove all three.
    for (const std::string &key : {scheduleKey(*f.peer), todayLeavesKey(*f.peer), leavesKey(*f.peer)})
        QVERIFY(!storageService().has(key));
    // The attendance list does not change with a request.
    QVERIFY(storageService().has(attendanceKey(*f.peer)));
    // Starts the count again, so the 3 below means that each of the three calls went out to the
    // service.
    f.peer->clearRequests();
    waitForTask(repo->userSchedule());
    // List B is the answer given after the request; list A here would mean that the morning's
    // entry had survived.
    QCOMPARE(waitForTask(repo->todayuserLeave()), TodayShortLeave::fromJson(kLeavesB));
    waitForTask(repo->getAllLeaves(false));
    QCOMPARE(f.peer->count(), 3);
}

// A leave sent from the phone never passes this store: today's short leaves are asked for at
// every office press, and today's entry answers only when the service cannot.
void TestCacheInterceptor::todaysShortLeavesAreAskedAfreshAndFallBackWhenUnreachable()
{
    BackendFixture f;
    f.signIn();
    // The peer answers A, then B, and after that closes the connection. The second result shows
    // that today's entry is passed over while the service can be reached.
    f.peer->scriptOnce("GET", "/api/user-today-short-leaves", Scripted::json(200, kLeavesA));
    f.peer->scriptOnce("GET", "/api/user-today-short-leaves", Scripted::json(200, kLeavesB));
    f.peer->script("GET", "/api/user-today-short-leaves", Scripted::drop());
    auto repo = std::make_shared<OfficeRepository>(f.container->userProvider());
    QCOMPARE(waitForTask(repo->todayuserLeave()), TodayShortLeave::fromJson(kLeavesA));
    QCOMPARE(waitForTask(repo->todayuserLeave()), TodayShortLeave::fromJson(kLeavesB));
    // The request gets no answer, and B, the latest list stored, comes back instead of A or an
    // error.
    QCOMPARE(waitForTask(repo->todayuserLeave()), TodayShortLeave::fromJson(kLeavesB));
    // A lower bound, because Qt may repeat a request whose connection closed unanswered.
    QVERIFY(f.peer->count() >= 3);
}

QTEST_GUILESS_MAIN(TestCacheInterceptor)
#include "tst_cache_interceptor.moc"
