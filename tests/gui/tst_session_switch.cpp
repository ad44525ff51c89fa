// Two people one after the other on one computer and one data folder: whatever way the second
// one signs in (the unique ID on the desktop, the pairing code on the phone), nothing of the
// first one's reaches them, not even when the service fails and the store could answer. And the
// phone layout, refused by the service, goes back to its sign-in page for good.
#include "Encryption/encyption.h"
#include "Models/AttendanceData/attendance_data_model.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/Auth/auth_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "Service/DeviceService/device_service.h"
#include "Service/OfficeServices/office_service.h"
#include "StorageService/store_keys.h"
#include "StorageService/value_cipher.h"
#include "Support/settings.h"
#include "Ui/MobileUI/Auth/frame_source.h"
#include "Ui/MobileUI/Auth/qr_scan_widget.h"
#include "Ui/MobileUI/MainScreen/main_screen.h"
#include "constants/string_constants.h"
#include "gui/my_app.h"
#include "gui/root_window.h"
#include "support/backend_fixture.h"
#include "support/task_helpers.h"

#include <QTest>

#include <algorithm>

namespace {

// The session holder of the program under test, without the activity monitor.
class QuietUser : public UserNotifier {
public:
    using UserNotifier::UserNotifier;

protected:
    void startMonitor() override {}
};

// One run of the program in a layout: its container, its window and the router at `route`.
struct Run {
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    std::unique_ptr<RootWindow> window = std::make_unique<RootWindow>();

    // `restore`: read the stored session first, as start-up does.
    Run(const QString &route, bool restore)
    {
        container->overrideUserProvider(std::make_unique<QuietUser>(container.get()));
        if (restore)
            container->userProvider().getuser();
        window->applyWindowOptions();
        MyApp::run(*container, *window, route);
        window->show();
    }
    ~Run()
    {
        window.reset();
        container.reset();
    }
    AppRouter &router() const { return *routerOf(*container); }
    QString location() const { return router().location(); }
};

const UserModel kFirst = testSession("tok-first-11", 11);
const UserModel kSecond = testSession("tok-second-12", 12);

Json attendanceOf(qint64 user, const char *day)
{
    return Json{
        {"data", Json::array({{{"id", user * 100}, {"user_id", user}, {"officeIn", day}, {"created_at", day}}})}};
}

std::vector<std::string> keysOf(const StorageService &store)
{
    std::vector<std::string> keys = store.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

class TestSessionSwitch : public QObject {
    Q_OBJECT
    std::unique_ptr<BackendFixture> _backend;

private Q_SLOTS:
    void initTestCase()
    {
        AppSettings s = appSettings();
        s.pairingKey = QString::fromLatin1(ValueCipher::randomBytes(EncryptionDecryption::kKeyBytes).toBase64());
        s.cameraSource.clear();
        setAppSettings(s);
        DeviceService::setPlugin([] { return QByteArray("shared-computer-1"); });
        // The sign-in's overlay and toasts are not what is under test here.
        StringConstants::installHooks({[](bool, const QString &) {}, [] {}, [] {}, [] { return false; }});
    }
    void cleanupTestCase()
    {
        StringConstants::installHooks({});
        DeviceService::setPlugin({});
    }
    void init() { _backend = std::make_unique<BackendFixture>(); }
    void cleanup()
    {
        _backend.reset();
        resetStorageServiceForTesting();
    }

    void secondPersonNeverSeesTheFirstsRecords_data()
    {
        QTest::addColumn<bool>("byPairingCode");
        QTest::newRow("unique ID on the desktop") << false;
        QTest::newRow("pairing code on the phone") << true;
    }
    void secondPersonNeverSeesTheFirstsRecords()
    {
        QFETCH(bool, byPairingCode);
        HttpsPeer &peer = *_backend->peer;
        Run run(QStringLiteral("/login"), false);
        ProviderContainer &container = *run.container;

        // The first person signs in, opens the day and has their list in the store.
        peer.scriptOnce("POST", "/api/login", Scripted::json(200, kFirst.toJson()));
        waitForTask(container.authProvider().login(QStringLiteral("FIRST-KEY")));
        QCOMPARE(container.userProvider().state(), std::optional(kFirst));
        peer.scriptOnce("POST", "/api/user-attendance",
                        Scripted::json(200, attendanceOf(11, "2026-12-15T09:00:00.000000Z")));
        QCOMPARE(waitForTask(getUserAttendace(&container, false)).attendaceData.size(), size_t(1));
        StoreKeys::markToday(storageService(), StoreKeys::officeInData);
        // ...and one more of their answers is still on its way when they hand over.
        peer.scriptOnce("POST", "/api/user-short-leaves",
                        Scripted::hold(Scripted::json(200, Json{{"data", Json::array()}})));
        auto late = container.officeReposityProvider()->getAllLeaves(true);
        QTRY_COMPARE(peer.stalledCount(), 1);

        if (byPairingCode) {
            QrScanWiget scanner(container, std::make_unique<NoFrameSource>(QString()));
            const Json payload = {{"userData", kSecond.toJson()}};
            scanner.onDetect({Barcode{EncryptionDecryption::encryptMessage(QString::fromStdString(payload.dump()))}});
            QVERIFY(scanner.accepted());
            QTRY_COMPARE(run.location(), QStringLiteral("/main"));
        } else {
            peer.scriptOnce("POST", "/api/login", Scripted::json(200, kSecond.toJson()));
            waitForTask(container.authProvider().login(QStringLiteral("SECOND-KEY")));
        }
        QCOMPARE(container.userProvider().state(), std::optional(kSecond));
        peer.answerStalled();
        waitForTask(std::move(late));

        // Only the second person's session is left, on disk as in memory.
        QCOMPARE(keysOf(storageService()), std::vector<std::string>{StoreKeys::userData});
        QVERIFY(storageService().get(StoreKeys::userData) == Json(kSecond.toJson().dump()));
        QVERIFY(!container.officeReposityProvider()->alreadyOfficeIn());
        {
            TempStore &folder = _backend->store;
            const auto onDisk = folder.open();
            QCOMPARE(onDisk->keys(), std::vector<std::string>{StoreKeys::userData});
            QVERIFY(onDisk->get(StoreKeys::userData) == Json(kSecond.toJson().dump()));
        }

        // The service fails now: the store has nothing of the first person's to answer with.
        peer.script("POST", "/api/user-attendance", Scripted::json(503, Json::object()));
        peer.script("POST", "/api/user-short-leaves", Scripted::drop());
        const QString unavailable = QStringLiteral("The service answered with status 503 (Service Unavailable).");
        QCOMPARE(failureOf(getUserAttendace(&container, false)), unavailable);
        QCOMPARE(failureOf(getUserAttendace(&container, true)), unavailable);
        QVERIFY(!failureOf(container.officeReposityProvider()->getAllLeaves(false)).isNull());
        QCOMPARE(peer.last().header("Authorization"), QByteArray("Bearer ") + QByteArray::fromStdString(kSecond.token));
    }

    // Refused by the service, the phone layout goes back to its sign-in page, and the refused
    // session is not restored at the next start.
    void phoneGoesBackToSignInWhenTheServiceEndsTheSession()
    {
        HttpsPeer &peer = *_backend->peer;
        storageService().set(StoreKeys::userData, Json(kFirst.toJson().dump()));
        StoreKeys::markToday(storageService(), StoreKeys::officeInData);
        {
            Run run(QStringLiteral("/main"), true);
            QCOMPARE(run.location(), QStringLiteral("/main"));
            QVERIFY(qobject_cast<MainScreen *>(run.router().currentPage()));

            peer.script("GET", "/api/user-today-short-leaves",
                        Scripted::json(401, Json{{"message", "Unauthenticated."}}));
            QCOMPARE(failureOf(run.container->officeReposityProvider()->todayuserLeave()),
                     QStringLiteral("Unauthenticated."));
            QVERIFY(!run.container->userProvider().state());
            QCOMPARE(run.location(), QStringLiteral("/login"));
            QVERIFY(!run.router().canPop());
            QVERIFY(keysOf(storageService()).empty());
        }
        Run again(QStringLiteral("/splash"), true);
        QVERIFY(!again.container->userProvider().state());
        QTRY_COMPARE_WITH_TIMEOUT(again.location(), QStringLiteral("/login"), 10000);
    }
};

QTEST_MAIN(TestSessionSwitch)
#include "tst_session_switch.moc"
