#include "Providers/page_index.h"
#include "Providers/HomeProvider/home_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "Service/Location/geolocation_service.h"
#include "Support/settings.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "adaptive_scaffold.h"
#include "constants/string_constants.h"
#include "gui/root_window.h"
#include "support/https_peer.h"
#include "support/temp_store.h"
#include "support/wait_for.h"
#include "page_doubles.h"

#include <QApplication>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTest>

namespace {

UserModel user(std::optional<std::string> name, std::string email)
{
    return UserModel{"tok", User{Number(3), std::move(email), std::move(name), std::string("Bob")}};
}

// Counts every question put to the position source.
struct CountingGeolocation : NoGeolocation {
    int asked = 0;
    // Only this call is counted; the rest of the interface stays as NoGeolocation has it.
    // Answering false still leaves the count raised, which is what the test reads.
    QCoro::Task<bool> isLocationServiceEnabled() override
    {
        ++asked;
        co_return false;
    }
};

} // namespace

class TestFrame : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    std::unique_ptr<HttpsPeer> _peer;
    std::unique_ptr<ProviderContainer> _container;
    std::unique_ptr<RootWindow> _window;

    // Call it after the session and version state are set, because the frame picks its first page
    // from the state it finds. The pointer returned is borrowed: the window's navigator holds the
    // frame, and it goes with the window in cleanup().
    AdaptiveScaffoldPage *makeFrame()
    {
        auto *frame = new AdaptiveScaffoldPage(*_container, std::make_shared<NoGeolocation>());
        _window->navigator()->addWidget(frame);
        _window->show();
        QTest::qWait(20); // the first frame and the start work after it
        return frame;
    }

private Q_SLOTS:
    // The order matters: the store is installed and the services are pointed at the peer before
    // the container exists, so providers built here cannot reach a real store or service. The
    // window comes last and is then registered as the main navigator.
    void init()
    {
        _temp = std::make_unique<TempStore>();
        _temp->install();
        _peer = std::make_unique<HttpsPeer>();
        // An empty list is the default answer, enough for the attendance page to load; tests that
        // need another answer script the same route again.
        _peer->script("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
        _peer->script("POST", "/api/app/screen-on", Scripted::stall());
        pointServicesAt(*_peer);
        _container = std::make_unique<ProviderContainer>();
        _window = std::make_unique<RootWindow>();
        _window->applyWindowOptions();
        StringConstants::setMainNav(_window.get());
    }
    // Takes things down from the user inwards: the window goes first because its pages work on the
    // container, then the container, then the peer that answers its requests. The storage service
    // is reset while the temporary store is still there.
    void cleanup()
    {
        _window.reset();
        _container.reset();
        _peer.reset();
        resetStorageServiceForTesting();
        _temp.reset();
    }

    void withoutASessionTheSettingsPageShows()
    {
        auto *frame = makeFrame();
        // init() sets no session, so the frame itself has to move the index to the settings page.
        QCOMPARE(_container->indexP().state(), DesktopPage::settings);
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        QCOMPARE(frame->menuTexts(), (QStringList{"Refresh", "Settings"}));
        QVERIFY(!mainStateKey.currentState());
        // Refresh with no attendance page does nothing.
        QVERIFY(frame->clickMenuEntry(QStringLiteral("Refresh")));
        // count() without a path covers every route, so zero means that neither the start nor the
        // Refresh click sent anything.
        QCOMPARE(_peer->count(), 0);
    }

    // The attendance page is not built while signed out, so its position check does not run
    // either; signing in builds it and the check runs then.
    void withoutASessionTheAttendancePageIsNotBuilt()
    {
        auto geolocation = std::make_shared<CountingGeolocation>();
        // Built by hand instead of through makeFrame(), which would pass its own NoGeolocation.
        // The test keeps a shared pointer to the counting one so that it can read the count later.
        auto *frame = new AdaptiveScaffoldPage(*_container, geolocation);
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        _window->navigator()->addWidget(frame);
        _window->show();
        QTest::qWait(50);
        QCOMPARE(_container->indexP().state(), DesktopPage::settings);
        QVERIFY(!mainStateKey.currentState());
        QCOMPARE(geolocation->asked, 0);

        // Session first, index second: the attendance page is built only while there is a session,
        // so the index change must find one.
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        _container->indexP().setState(DesktopPage::attendance);
        // The page is swapped inside setState(), so it can be checked straight away; the position
        // check is asynchronous and needs the retry below.
        QVERIFY(qobject_cast<HomeScreen *>(frame->currentPage()));
        QTRY_VERIFY_WITH_TIMEOUT(geolocation->asked > 0, 5000);
    }

    void withASessionTheMenuHasEveryEntry()
    {
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        // The version entry appears once this state holds a value; without it the menu ends at
        // "Settings", as the signed-out test shows.
        _container->versionNotifier().setState(std::string("1.5"));
        auto *frame = makeFrame();
        QCOMPARE(_container->indexP().state(), DesktopPage::attendance);
        QVERIFY(qobject_cast<HomeScreen *>(frame->currentPage()));
        QCOMPARE(frame->menuTexts(), (QStringList{"Ann", "Attendance", "Leaves", "Late", "All Leaves", "Refresh",
                                                  "Settings", "App Version: 1.5"}));
        // A forced sign-out takes the session entries away and shows the settings page.
        _container->userProvider().setState(std::nullopt);
        // The test plays both halves of a forced sign-out itself, clearing the user and then
        // moving the index. The version entry stays because it does not depend on the session.
        _container->indexP().setState(DesktopPage::settings);
        QCOMPARE(frame->menuTexts(), (QStringList{"Refresh", "Settings", "App Version: 1.5"}));
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
    }

    void profileText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("text");
        QTest::newRow("name") << "Ann Lee"
                              << "ann@example.com"
                              << "Ann Lee";
        QTest::newRow("no name") << QString() << "ann.lee@example.com"
                                 << "ann.lee";
        QTest::newRow("starts with @") << QString() << "@example.com"
                                       << "example.com";
        QTest::newRow("only @") << QString() << "@"
                                << "User";
    }
    void profileText()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, text);
        // A null QString, written QString() in the rows, stands for a missing name; an empty but
        // non-null one would be passed on as an empty name.
        const std::optional<std::string> n = name.isNull() ? std::nullopt : std::optional(name.toStdString());
        QCOMPARE(AdaptiveScaffoldPage::profileText(n, email.toStdString()), text);
    }

    void leavesTogglesItsTwoEntriesOnly()
    {
        _container->userProvider().setState(user(std::nullopt, "ann@example.com"));
        auto *frame = makeFrame();
        QCOMPARE(frame->menuTexts().first(), QStringLiteral("ann"));
        QWidget *page = frame->currentPage();
        QVERIFY(frame->clickMenuEntry(QStringLiteral("Leaves")));
        // mid(1, 5) skips the profile entry at position 0 and takes the next five, so the two
        // extra entries are checked to sit between "Leaves" and "Late".
        QCOMPARE(frame->menuTexts().mid(1, 5),
                 (QStringList{"Attendance", "Leaves", "Short Leave", "Advance Leaves", "Late"}));
        QVERIFY(_container->homeProvider().state().selected == WindowType::leaves);
        QVERIFY(frame->clickMenuEntry(QStringLiteral("Leaves")));
        QVERIFY(!frame->menuTexts().contains(QStringLiteral("Short Leave")));
        // Comparing pointers shows that the same page object survived both clicks; toggling the
        // entries must not rebuild it or move the index.
        QCOMPARE(frame->currentPage(), page);
        QCOMPARE(_container->indexP().state(), DesktopPage::attendance);
    }

    // The index is also the number in the page's object name, so "Late" with 3 has to end on
    // "page3".
    void entriesSetThePageIndex_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("index");
        QTest::newRow("late") << "Late" << 3;
        QTest::newRow("all leaves") << "All Leaves" << 4;
        QTest::newRow("settings") << "Settings" << 5;
        QTest::newRow("short leave") << "Short Leave" << 1;
        QTest::newRow("advance leaves") << "Advance Leaves" << 2;
    }
    void entriesSetThePageIndex()
    {
        QFETCH(QString, entry);
        QFETCH(int, index);
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        auto *frame = makeFrame();
        // Checked before the click so that the missing state afterwards can only come from the
        // page change.
        QVERIFY(mainStateKey.currentState());
        // "Short Leave" and "Advance Leaves" are in the menu only while "Leaves" is open, so those
        // two rows open it first.
        if (index == 1 || index == 2)
            QVERIFY(frame->clickMenuEntry(QStringLiteral("Leaves")));
        QVERIFY(frame->clickMenuEntry(entry));
        QCOMPARE(_container->indexP().state(), index);
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page%1").arg(index));
        // The attendance page is gone with its state.
        QVERIFY(!mainStateKey.currentState());
        QVERIFY(frame->clickMenuEntry(QStringLiteral("Attendance")));
        QVERIFY(qobject_cast<HomeScreen *>(frame->currentPage()));
        QVERIFY(mainStateKey.currentState());
    }

    void refreshReachesTheAttendancePage()
    {
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        auto *frame = makeFrame();
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2); // the page's list and the reconciliation
        QVERIFY(frame->clickMenuEntry(QStringLiteral("Refresh")));
        // The reconciliation and the page's list again.
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 4);
        QVERIFY(_container->homeProvider().state().selected == WindowType::refresh);
    }

    void aPageGoesOnlyAfterItsListenerReturns()
    {
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        auto *frame = makeFrame();
        // QPointer turns null when the widget is deleted, which separates "replaced" from
        // "deleted" below.
        const QPointer<QWidget> home = frame->currentPage();
        _container->indexP().setState(DesktopPage::settings);
        // Still there for a coroutine of its own that is on the stack, but no longer live.
        QVERIFY(home);
        QVERIFY(!PageLife(home.data()));
        QVERIFY(!mainStateKey.currentState());
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        // Deletion needs the event loop, which this retry runs; until then the old page exists but
        // PageLife already reports it as not live.
        QTRY_VERIFY(!home);
    }

    void aForcedSignOutWhileThePageAwaits()
    {
        // The hold keeps both answers back until answerStalled(), so the 401 reaches a page that
        // is certainly waiting. It must be scripted before the frame is built, as the page asks at
        // start.
        _peer->script("POST", "/api/user-attendance",
                      Scripted::hold(Scripted::json(401, Json{{"message", "Unauthenticated."}})));
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        auto *frame = makeFrame();
        const QPointer<QWidget> home = frame->currentPage();
        QTRY_COMPARE(_peer->stalledCount(), 2); // the page's list and its reconciliation
        _peer->answerStalled();
        QTRY_COMPARE(_container->indexP().state(), DesktopPage::settings);
        QTRY_VERIFY(!home);
        QVERIFY(!_container->userProvider().state());
        QCOMPARE(frame->currentPage()->objectName(), QStringLiteral("page5"));
        QCOMPARE(frame->menuTexts(), (QStringList{"Refresh", "Settings"}));
    }

    // Closing only minimises: the session and its activity monitor go on.
    void closingMinimises()
    {
        _peer->script("POST", "/api/app/get-frequency", Scripted::json(200, Json{{"frequency", 10}}));
        _peer->script("POST", "/api/app/set-user-app-version", Scripted::json(200, Json{{"msg", "ok"}}));
        // Uses setUser() where the other tests use setState(), since this test is about the
        // activity monitor: it waits for the frequency request and then looks at the timers.
        _container->userProvider().setUser(user("Ann", "ann@example.com"));
        makeFrame();
        QTRY_COMPARE(_peer->count("/api/app/get-frequency"), 1);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // close() returns false when the close event is refused; the window is then minimised,
        // which may take the window system a moment.
        QVERIFY(!_window->close());
        QTRY_VERIFY(_window->isMinimized());
        const UserNotifier &monitor = _container->userProvider();
        QVERIFY(monitor.state());
        // The timers are held by pointer and may be unset, so each is tested for null before
        // isActive() is asked.
        QVERIFY(monitor.frequencyRefreshTimer && monitor.frequencyRefreshTimer->isActive());
        QVERIFY(monitor.activeStatusTimer && monitor.activeStatusTimer->isActive());
    }

    // The menu shows the running version simplified and the session reports it with a "v".
    void versionIsShownAndReportedSimplified_data()
    {
        // Only a version of exactly three parts is changed: "1.0.7" becomes "1.7" and "12.0.31"
        // becomes "12.31", while one, two or four parts stay as they are.
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("shown");
        QTest::newRow("three parts drop the middle") << "1.0.7"
                                                     << "1.7";
        QTest::newRow("two digits") << "12.0.31"
                                    << "12.31";
        QTest::newRow("two parts kept") << "3.1"
                                        << "3.1";
        QTest::newRow("four parts kept") << "1.2.3.4"
                                         << "1.2.3.4";
        QTest::newRow("one part kept") << "2"
                                       << "2";
    }
    void versionIsShownAndReportedSimplified()
    {
        QFETCH(QString, running);
        QFETCH(QString, shown);
        const QString saved = QCoreApplication::applicationVersion();
        // The application version belongs to the whole process. The guard puts it back even when a
        // failed check returns early, so later rows and tests are not affected.
        const auto restore = qScopeGuard([&] { QCoreApplication::setApplicationVersion(saved); });
        QCoreApplication::setApplicationVersion(running);
        _peer->script("POST", "/api/app/set-user-app-version", Scripted::json(200, Json{{"msg", "ok"}}));
        _container->userProvider().setState(user("Ann", "ann@example.com"));
        // Fills the version state before the frame is built, and waits for it, so that the menu
        // can show it as its last entry.
        waitForTask(_container->versionNotifier().refreshVersion());
        auto *frame = makeFrame();
        QCOMPARE(frame->menuTexts().last(), QStringLiteral("App Version: ") + shown);
        waitForTask(_container->userProvider().sendVersionInfo());
        QTRY_COMPARE(_peer->count("/api/app/set-user-app-version"), 1);
        // The report carries the same simplified text with a "v" in front: a running version of
        // "1.0.7" is sent as "v1.7".
        QCOMPARE(_peer->requestsTo("/api/app/set-user-app-version").first().field("app_version"),
                 ("v" + shown).toUtf8());
    }
};

// QTEST_MAIN supplies the application object and runs the private slots. The .moc include after it
// is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
