#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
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

const Json kSchedule = {{"from", "2024-05-02T09:00:00.000"}, {"to", "2024-05-02T18:00:00.000"}};
const Json kScheduleLater = {{"from", "2024-05-02T10:00:00.000"}, {"to", "2024-05-02T19:00:00.000"}};
const Json kLeavesA = {{"data", Json::array()}};
const Json kLeavesB = {{"data", Json::array({{{"created_at", "2024-05-01T10:00:00.000"}, {"from", nullptr}, {"to", "2024-05-02T17:05:00.000"},
                                             {"type", 1}, {"date", "2024-05-02T00:00:00.000"}, {"is_approved", 0},
                                             {"reason", "x"}}})}};

std::string scheduleKey(const HttpsPeer &peer)
{
    return "GET:" + peer.url("/api/user-schedule") + "/";
}

std::string leavesKey(const HttpsPeer &peer)
{
    return "POST:" + peer.url("/api/user-short-leaves") + "/";
}

QString scheduleText(const Json &j)
{
    return QString::fromStdString(OfficeOutTimeModel::fromJson(j).toString());
}

} // namespace

class TestCacheInterceptor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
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
};

void TestCacheInterceptor::storageKey_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("query");  // name=value pairs in order
    QTest::addColumn<QString>("key");
    QTest::newRow("post, no query") << "post" << "https://h/api/user-attendance" << QStringList{} << "POST:https://h/api/user-attendance/";
    QTest::newRow("get, no query") << "GET" << "https://h/api/user-schedule" << QStringList{} << "GET:https://h/api/user-schedule/";
    QTest::newRow("query in order") << "GET" << "https://h/x" << QStringList{"a=1", "b=x"} << "GET:https://h/x/?a=1&b=x&";
    QTest::newRow("query not escaped") << "GET" << "/p" << QStringList{"q=a b&c"} << "GET:/p/?q=a b&c&";
}

void TestCacheInterceptor::storageKey()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(QString, key);
    http::QueryParameters params;
    for (const QString &pair : query) {
        const qsizetype eq = pair.indexOf('=');
        params.emplace_back(pair.left(eq).toStdString(), pair.mid(eq + 1).toStdString());
    }
    QCOMPARE(QString::fromStdString(CacheInterceptor::createStorageKey(method.toStdString(), path.toStdString(), params)), key);
}

void TestCacheInterceptor::secondRequestOfTheDayIsServedFromTheStore()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(200, kScheduleLater));
    auto repo = std::make_shared<OfficeRepository>(f.container.get());

    QCOMPARE(QString::fromStdString(waitForTask(repo->userSchedule()).toString()), scheduleText(kSchedule));
    const Json stored = storageService().get(scheduleKey(*f.peer));
    QVERIFY(stored.is_object());  // a structured map, not a JSON text
    QCOMPARE(stored["data"], kSchedule);
    QCOMPARE(stored["statusCode"], Json(200));
    QCOMPARE(stored["age"], Json("2024-05-02 10:00:00.000"));
    QCOMPARE(stored["headers"]["content-type"], Json::array({"application/json"}));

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
    auto repo = std::make_shared<OfficeRepository>(f.container.get());
    Clock::setNowForTesting(DateTime::local(2024, 5, 2, 23, 59));
    waitForTask(repo->userSchedule());
    QVERIFY(storageService().has(scheduleKey(*f.peer)));

    Clock::setNowForTesting(DateTime::local(2024, 5, 3, 0, 0));
    LogCapture logs;
    // The service is asked; it fails, and yesterday's entry is no fallback: it is gone.
    QCOMPARE(failureOf(repo->userSchedule()), QStringLiteral("The service answered with status 503 (Service Unavailable)."));
    QCOMPARE(f.peer->count(), 2);
    QVERIFY(!storageService().has(scheduleKey(*f.peer)));
    QVERIFY(logs.lines("presentia.net").contains("Cache is outdated, deleting it..."));
}

void TestCacheInterceptor::forceRefreshAlwaysSendsAndReplacesTheEntry()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-short-leaves", Scripted::json(200, kLeavesA));
    f.peer->scriptOnce("POST", "/api/user-short-leaves", Scripted::json(200, kLeavesB));
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(503, Json::object()));
    auto repo = std::make_shared<OfficeRepository>(f.container.get());

    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesA));
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesB));
    QCOMPARE(f.peer->count(), 2);
    QCOMPARE(storageService().get(leavesKey(*f.peer))["data"], kLeavesB);
    // Without force the entry answers; with force the failed request falls back to it.
    QCOMPARE(waitForTask(repo->getAllLeaves(false)), AllLeavesModel::fromJson(kLeavesB));
    QCOMPARE(f.peer->count(), 2);
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesB));
    QCOMPARE(f.peer->count(), 3);
}

void TestCacheInterceptor::failureFallsBackToTodaysEntry_data()
{
    QTest::addColumn<int>("status");  // 0: connection closed without an answer
    QTest::newRow("no answer") << 0;
    QTest::newRow("500") << 500;
    QTest::newRow("404") << 404;
    QTest::newRow("422") << 422;
}

void TestCacheInterceptor::failureFallsBackToTodaysEntry()
{
    QFETCH(int, status);
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
    f.peer->script("POST", "/api/user-attendance",
                   status ? Scripted::json(status, Json{{"msg", "failed"}}) : Scripted::drop());
    waitForTask(getUserAttendace(f.container.get(), true));
    const AttendanceDataModel fallback = waitForTask(getUserAttendace(f.container.get(), true));
    QCOMPARE(fallback, AttendanceDataModel::fromJson(Json{{"data", Json::array()}}));
    // The service was asked (Qt repeats a request whose connection closed unanswered).
    QVERIFY(f.peer->count() >= 2);
}

void TestCacheInterceptor::unauthorizedIsNeverServedFromTheStore()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
    f.peer->script("POST", "/api/user-attendance", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
    waitForTask(getUserAttendace(f.container.get(), true));
    QCOMPARE(failureOf(getUserAttendace(f.container.get(), true)), QStringLiteral("Unauthenticated."));
    QVERIFY(!f.signedIn());
    QCOMPARE(f.pageIndex(), 5);
    // The entry itself stays for the day.
    QVERIFY(storageService().has("POST:" + f.peer->url("/api/user-attendance") + "/"));
}

void TestCacheInterceptor::differentFormFieldsShareOneEntry()
{
    BackendFixture f;
    f.peer->script("POST", "/x", Scripted::json(200, Json{{"n", 1}}));
    http::HttpClient client;
    auto send = [&](const char *month) {
        http::RequestOptions options;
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
    storageService().set(scheduleKey(*f.peer), Json{{"data", 1}, {"age", "yesterday-ish"}, {"statusCode", 200}, {"headers", Json::object()}});
    auto repo = std::make_shared<OfficeRepository>(f.container.get());
    LogCapture logs;
    QCOMPARE(QString::fromStdString(waitForTask(repo->userSchedule()).toString()), scheduleText(kSchedule));
    QCOMPARE(f.peer->count(), 1);
    const QStringList lines = logs.lines("presentia.net");
    const qsizetype at = lines.indexOf("Error retrieving response from cache");
    QVERIFY(at >= 0);
    QVERIFY(lines.value(at + 1).startsWith("e: "));
    // The fresh answer replaced it.
    QCOMPARE(storageService().get(scheduleKey(*f.peer))["data"], kSchedule);
}

void TestCacheInterceptor::withoutCacheNothingIsReadOrWritten()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/officeIn", Scripted::json(200, Json{{"msg", "ok"}}));
    const std::string key = "POST:" + f.peer->url("/api/officeIn") + "/";
    auto repo = std::make_shared<OfficeRepository>(f.container.get());
    waitForTask(repo->officeIn());
    QVERIFY(!storageService().has(key));
    storageService().set(key, CachedResponseData{Json{{"msg", "stored"}}, Clock::now(), 200, {}}.toJson());
    waitForTask(repo->officeIn());
    QCOMPARE(f.peer->count(), 2);
}

void TestCacheInterceptor::logLinesWordForWord()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("GET", "/api/user-schedule", Scripted::json(200, kSchedule));
    f.peer->script("GET", "/api/user-schedule", Scripted::json(500, Json{{"e", 1}}));
    const std::string url = f.peer->url("/api/user-schedule");
    auto repo = std::make_shared<OfficeRepository>(f.container.get());

    LogCapture logs;
    waitForTask(repo->userSchedule());  // from the network
    QStringList lines = logs.lines("presentia.net");
    QCOMPARE(lines.mid(0, 5), QStringList({"🌍 🌍 🌍 Retrieved response from network", "⬅️ ⬅️ ⬅️ Response",
                                           QString::fromStdString("<---- ✅ 200 ✅ " + url), "Query params: {}",
                                           "-------------------------"}));

    logs.clear();
    waitForTask(repo->userSchedule());  // from the store
    lines = logs.lines("presentia.net");
    QCOMPARE(lines.mid(0, 5), QStringList({"📦 📦 📦 Retrieved response from cache", "⬅️ ⬅️ ⬅️ Response",
                                           QString::fromStdString("<---- ✅ 200 ✅ " + url), "Query params: {}",
                                           "-------------------------"}));

    // A forced request that fails and is answered from the store.
    logs.clear();
    const std::string leavesUrl = f.peer->url("/api/user-short-leaves");
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(500, Json{{"e", 1}}));
    storageService().set(leavesKey(*f.peer), CachedResponseData{kLeavesA, Clock::now(), 203, {}}.toJson());
    QCOMPARE(waitForTask(repo->getAllLeaves(true)), AllLeavesModel::fromJson(kLeavesA));
    lines = logs.lines("presentia.net");
    QCOMPARE(lines.mid(0, 10),
             QStringList({"🌍 🌍 🌍 Retrieving request from network by force refresh", "❌ ❌ ❌ Request failed",
                          QString::fromStdString("❌ ❌ ❌ Url: " + leavesUrl),
                          "❌ ❌ ❌ HttpError [bad response]: The service answered with status 500 (Internal Server Error).",
                          "❌ ❌ ❌ Response Errors: {\"e\":1}", "📦 📦 📦 Retrieved response from cache",
                          "⬅️ ⬅️ ⬅️ Response", QString::fromStdString("          <---- ❌ 203 ❌\"\n          \" " + leavesUrl),
                          "Query params: {}", "-------------------------"}));
}

void TestCacheInterceptor::latin1HeaderIsStoredAndServedAsSent()
{
    BackendFixture f;
    const QByteArray latin1 = "attachment; filename=\"r\xe9sum\xe9.pdf\"";  // e-acute in Latin-1
    Scripted answer = Scripted::json(200, kSchedule);
    answer.headers = {{"Content-Disposition", latin1}};
    f.peer->scriptOnce("GET", "/api/user-schedule", answer);
    f.peer->script("GET", "/api/user-schedule", Scripted::json(503, Json::object()));
    const auto viaCache = [&] {
        http::RequestOptions options;
        options.interceptors = {std::make_shared<CacheInterceptor>(true)};
        return options;
    };
    http::HttpClient client;
    const http::Response fresh = waitForTask(client.get(f.peer->url("/api/user-schedule"), viaCache()));
    QCOMPARE(fresh.headers.at("content-disposition").front(), latin1.toStdString());
    QVERIFY(storageService().has(scheduleKey(*f.peer)));

    // Served from the store, byte for byte, without asking the service again.
    const http::Response cached = waitForTask(client.get(f.peer->url("/api/user-schedule"), viaCache()));
    QCOMPARE(f.peer->count(), 1);
    QCOMPARE(cached.data, kSchedule);
    QCOMPARE(cached.headers.at("content-disposition").front(), latin1.toStdString());
}

QTEST_GUILESS_MAIN(TestCacheInterceptor)
#include "tst_cache_interceptor.moc"
