/*
 * Follows the attendance and leave providers from a container through a scripted HTTPS peer:
 * loading, refreshing, failing and being released. Each test builds its own BackendFixture, signs
 * in, scripts the peer's answers and then compares the provider's state with the number and
 * content of the requests that arrived. Time zone and clock are fixed, because today's cached
 * entry and the month asked for both depend on the local date. Providers and repositories are held
 * through shared pointers, and dropping the last one is itself under test.
 */
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/page_index.h"
#include "Service/OfficeServices/office_repository.h"
#include "Support/clock.h"
#include "support/backend_fixture.h"
#include "support/task_helpers.h"

#include <QtTest>

#include <ctime>

namespace {
const Json kEmpty = {{"data", Json::array()}};
// One open entry for 2 May 2024, the day init sets on the clock: officeOut and both totals are
// still null. Json::array is spelled out because nested braces alone could be taken for an object.
const Json kOne = {{"data", Json::array({{{"id", 1},
                                          {"user_id", 7},
                                          {"officeIn", "2024-05-02T04:00:00.000"},
                                          {"created_at", "2024-05-02T04:00:00.000"},
                                          {"officeOut", nullptr},
                                          {"totalAttendingMins", nullptr},
                                          {"totalWorkingMins", nullptr}}})}};
} // namespace

class TestAttendanceProviders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A fixed zone makes local times the same on every machine; tzset makes the C library take
        // up the changed variable.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    void init() { Clock::setNowForTesting(DateTime::local(2024, 5, 2, 9, 0)); }
    // Without a value the clock is no longer pinned, so a test's time does not leak out.
    void cleanup() { Clock::setNowForTesting(std::nullopt); }

    void forceRefreshKeyAlwaysSends_data();
    void forceRefreshKeyAlwaysSends();
    void refreshLoadsAgainAndKeepsThePreviousData();
    void failureBecomesTheErrorState();
    void familyIsAutoDisposing();
    void leaveProviderAsksForTheCurrentMonth();
    void repositoryIsAutoDisposing();
    void attendanceListSignOutOnlyWithReference();
};

void TestAttendanceProviders::forceRefreshKeyAlwaysSends_data()
{
    QTest::addColumn<bool>("forceRefresh");
    QTest::addColumn<int>("sent");
    // The total includes the request that fills the entry beforehand. With force the provider
    // sends a second one (2); without it today's entry answers (1).
    QTest::newRow("true") << true << 2;
    QTest::newRow("false") << false << 1;
}

void TestAttendanceProviders::forceRefreshKeyAlwaysSends()
{
    QFETCH(bool, forceRefresh);
    QFETCH(int, sent);
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/user-attendance", Scripted::json(200, kOne));
    waitForTask(getUserAttendace(f.container.get(), true)); // today's entry exists
    QCOMPARE(f.peer->count(), 1);

    auto provider = f.container->userDataProvider(forceRefresh);
    QCOMPARE(waitForTask(provider->future()), AttendanceDataModel::fromJson(kOne));
    QCOMPARE(f.peer->count(), sent);
    QVERIFY(provider->state().hasData());
}

void TestAttendanceProviders::refreshLoadsAgainAndKeepsThePreviousData()
{
    BackendFixture f;
    f.signIn();
    f.peer->scriptOnce("POST", "/api/user-attendance", Scripted::json(200, kEmpty));
    // The second answer is held back until answerStalled, so the loading state lasts long enough
    // to be examined.
    f.peer->script("POST", "/api/user-attendance", Scripted::hold(Scripted::json(200, kOne)));
    auto provider = f.container->userDataProvider(true);
    QList<AsyncValue<AttendanceDataModel>::Status> seen;
    provider->addListener([&](const AsyncValue<AttendanceDataModel> &v) { seen << v.status; });
    QCOMPARE(waitForTask(provider->future()), AttendanceDataModel::fromJson(kEmpty));

    provider->refresh();
    QVERIFY(provider->state().isLoading());
    // While it loads again the provider keeps the old value, so a view has something to show.
    QCOMPARE(provider->state().value, std::optional(AttendanceDataModel::fromJson(kEmpty)));
    // The request leaves asynchronously; the macro runs the event loop until it is waiting at the
    // peer. Answering earlier would find nothing to release.
    QTRY_COMPARE(f.peer->stalledCount(), 1);
    f.peer->answerStalled();
    QCOMPARE(waitForTask(provider->future()), AttendanceDataModel::fromJson(kOne));
    using S = AsyncValue<AttendanceDataModel>::Status;
    // The listener was added before the first load ended, and it hears of the data first: the
    // initial loading state is not announced, the one from refresh is.
    QCOMPARE(seen, (QList<S>{S::data, S::loading, S::data}));
}

void TestAttendanceProviders::failureBecomesTheErrorState()
{
    BackendFixture f;
    f.signIn();
    // The msg field of the failed answer becomes the error text, both in the failed future and in
    // the provider's state.
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(422, Json{{"msg", "No leaves this month"}}));
    auto provider = f.container->leaveProvider(true);
    QCOMPARE(failureOf(provider->future()), QStringLiteral("No leaves this month"));
    QVERIFY(provider->state().hasError());
    QCOMPARE(provider->state().errorText(), QStringLiteral("No leaves this month"));
}

void TestAttendanceProviders::familyIsAutoDisposing()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/user-attendance", Scripted::json(200, kOne));
    auto first = f.container->userDataProvider(true);
    waitForTask(first->future());
    // Same key while held: the same holder, nothing fetched again.
    QCOMPARE(f.container->userDataProvider(true), first);
    QCOMPARE(f.peer->count(), 1);
    // Another key is another holder.
    QVERIFY(f.container->userDataProvider(false) != first);

    // The weak pointer shows that the container keeps no owning reference: once first is reset the
    // provider is destroyed, and the same key then makes a new one that loads again.
    const std::weak_ptr<AttendanceDataProvider> weak = first;
    first.reset();
    QVERIFY(weak.expired());
    auto again = f.container->userDataProvider(true);
    waitForTask(again->future());
    QCOMPARE(f.peer->count(), 2); // the false key was answered by today's entry
}

void TestAttendanceProviders::leaveProviderAsksForTheCurrentMonth()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/user-short-leaves", Scripted::json(200, kEmpty));
    // Set before the provider is made, so that its load sees this date. The fields are compared as
    // they were sent: December is 12, counted from one.
    Clock::setNowForTesting(DateTime::local(2024, 12, 31, 23, 0));
    auto provider = f.container->leaveProvider(true);
    QCOMPARE(waitForTask(provider->future()), AllLeavesModel::fromJson(kEmpty));
    QCOMPARE(f.peer->last().fields(), QStringList({"month=12", "year=2024"}));
    QCOMPARE(f.peer->last().header("Authorization"), QByteArray("Bearer tok-secret-7"));
}

void TestAttendanceProviders::repositoryIsAutoDisposing()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/get-application", Scripted::json(200, Json{{"url", nullptr}, {"active", false}}));
    f.peer->script("POST", "/api/app/screen-on", Scripted::json(200, Json::object()));
    auto repo = f.container->officeReposityProvider();
    QCOMPARE(f.container->officeReposityProvider(), repo);
    // screenOn puts the Authorization header on the client, while getAppVersion sets none of its
    // own. That the header still appears on the second request shows that it stayed with the
    // client.
    waitForTask(repo->screenOn(Number(qint64(7))));
    // Headers set by one request stay on that repository's client...
    waitForTask(repo->getAppVersion());
    QCOMPARE(f.peer->last().header("Authorization"), QByteArray("Bearer tok-secret-7"));

    // ...and a repository made after the last handle went starts with a fresh client.
    const std::weak_ptr<OffcieService> weak = repo;
    // The last owner goes here; the earlier comparison held a temporary copy. A new repository has
    // to start without the old token.
    repo.reset();
    QVERIFY(weak.expired());
    auto fresh = f.container->officeReposityProvider();
    waitForTask(fresh->getAppVersion());
    QVERIFY(!f.peer->last().hasHeader("Authorization"));
}

void TestAttendanceProviders::attendanceListSignOutOnlyWithReference()
{
    BackendFixture f;
    f.signIn();
    f.peer->script("POST", "/api/user-attendance", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
    // This variant gets the token as an argument and reports the 401 without ending the session.
    // The same answer through the provider below signs the user out and turns to the settings
    // page.
    QCOMPARE(failureOf(getUserAttendace2(f.container->userProvider(), "tok-secret-7")),
             QStringLiteral("Unauthenticated."));
    QVERIFY(f.signedIn());
    auto provider = f.container->userDataProvider(true);
    QCOMPARE(failureOf(provider->future()), QStringLiteral("Unauthenticated."));
    QVERIFY(!f.signedIn());
    QCOMPARE(f.pageIndex(), DesktopPage::settings);
}

QTEST_GUILESS_MAIN(TestAttendanceProviders)
#include "tst_attendance_providers.moc"
