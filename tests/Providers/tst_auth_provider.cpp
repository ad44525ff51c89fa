#include "Providers/Auth/auth_provider.h"
#include "Service/DeviceService/device_service.h"
#include "StorageService/storage_service.h"
#include "constants/string_constants.h"
#include "support/backend_fixture.h"
#include "support/log_capture.h"
#include "support/task_helpers.h"

#include <QtTest>

#include <stdexcept>

namespace {

// Everything the flow shows on the window, in order.
struct Screen {
    QStringList events;
    void install()
    {
        StringConstants::installHooks({
            [this](bool ok, const QString &m) { events << QStringLiteral("toast %1: %2").arg(ok ? "ok" : "error", m); },
            [this] { events << "overlay open"; },
            [this] { events << "overlay close"; },
            [] { return false; },
        });
    }
    ~Screen() { StringConstants::installHooks({}); }
};

} // namespace

class TestAuthProvider : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        DeviceService::setPlugin([] { return QByteArray("device-123"); });
    }
    void cleanup() { DeviceService::setPlugin({}); }

    void signInReplacesTheStoreAndSetsTheSession();
    void refusedSignInShowsTheMessageAndTouchesNothing_data();
    void refusedSignInShowsTheMessageAndTouchesNothing();
    void unreadableDeviceIdStillClosesTheOverlay();
    void containerKeepsOneAuthProvider();
};

void TestAuthProvider::signInReplacesTheStoreAndSetsTheSession()
{
    BackendFixture f;
    f.signIn(testSession("tok-old", 3));
    storageService().set("userData", Json(testSession("tok-old", 3).toJson().dump()));
    storageService().set("officeInData", Json(R"({"age":"2024-05-02 09:00:00.000"})"));
    storageService().set("lastLocation", Json{{"latitude", 1.0}});
    storageService().set("GET:https://x/api/user-schedule/", Json{{"data", 1}});
    const UserModel fresh = testSession("tok-new-9", 9);
    f.peer->script("POST", "/api/login", Scripted::json(200, fresh.toJson()));
    Screen screen;
    screen.install();
    LogCapture logs;

    waitForTask(f.container->authProvider().login("UNIQUE-KEY-42"));

    QCOMPARE(screen.events, QStringList({"overlay open", "overlay close"}));
    QCOMPARE(f.container->userProvider().state(), std::optional(fresh));
    QCOMPARE(storageService().get("userData"), Json(fresh.toJson().dump()));
    for (const char *gone : {"officeInData", "lastLocation", "GET:https://x/api/user-schedule/"})
        QVERIFY2(!storageService().has(gone), gone);

    QCOMPARE(f.peer->count("/api/login"), 1);
    const RecordedRequest req = f.peer->requestsTo("/api/login").first();
    QCOMPARE(req.fields(), QStringList({"userKey=UNIQUE-KEY-42", "laptopID=device-123"}));
    QVERIFY(!req.hasHeader("Authorization"));
    QVERIFY(!logs.mentions("UNIQUE-KEY-42"));
    QVERIFY(!logs.mentions("tok-new-9"));
}

void TestAuthProvider::refusedSignInShowsTheMessageAndTouchesNothing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("toast");
    QTest::newRow("422") << 422 << QByteArray(R"({"msg":"Invalid unique id"})") << "toast error: Invalid unique id";
    QTest::newRow("401 Unauthenticated.") << 401 << QByteArray(R"({"message":"Unauthenticated."})")
                                          << "toast error: The service answered with status 401 (Unauthorized).";
    QTest::newRow("201") << 201 << QByteArray(R"({"msg":"Device is bound to someone else"})")
                         << "toast error: Device is bound to someone else";
    QTest::newRow("200, not a session") << 200 << QByteArray(R"({"token":"t"})")
                                        << "toast error: UserModel: member \"user\" is missing or null";
}

void TestAuthProvider::refusedSignInShowsTheMessageAndTouchesNothing()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, toast);
    BackendFixture f;
    const UserModel existing = testSession("tok-old", 3);
    f.signIn(existing);
    storageService().set("userData", Json(existing.toJson().dump()));
    storageService().set("officeInData", Json(R"({"age":"2024-05-02 09:00:00.000"})"));
    f.peer->script("POST", "/api/login", Scripted::json(status, body));
    Screen screen;
    screen.install();

    waitForTask(f.container->authProvider().login("UNIQUE-KEY-42"));

    QCOMPARE(screen.events, QStringList({"overlay open", "overlay close", toast}));
    QCOMPARE(f.container->userProvider().state(), std::optional(existing));
    QCOMPARE(f.pageIndex(), 0);
    QCOMPARE(storageService().get("userData"), Json(existing.toJson().dump()));
    QVERIFY(storageService().has("officeInData"));
}

void TestAuthProvider::unreadableDeviceIdStillClosesTheOverlay()
{
    BackendFixture f;
    DeviceService::setPlugin([]() -> QByteArray { throw std::runtime_error("no device information"); });
    Screen screen;
    screen.install();
    waitForTask(f.container->authProvider().login("UNIQUE-KEY-42"));
    QCOMPARE(screen.events,
             QStringList({"overlay open", "overlay close", "toast error: Sign-in failed: no device information"}));
    QCOMPARE(f.peer->count(), 0);
    QVERIFY(!f.signedIn());
}

void TestAuthProvider::containerKeepsOneAuthProvider()
{
    BackendFixture f;
    AuthProvider &a = f.container->authProvider();
    QCOMPARE(&f.container->authProvider(), &a);
    QCOMPARE(a.ref, f.container.get());
}

QTEST_GUILESS_MAIN(TestAuthProvider)
#include "tst_auth_provider.moc"
