#include "Providers/page_index.h"
#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Models/Cache/cached_response.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/Location/geolocation_service.h"
#include "Service/OfficeServices/office_service.h"
#include "Service/Location/qt_geolocation_service.h"
#include "Service/http/http_client.h"
#include "Support/clock.h"
#include "Support/settings.h"
#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "adaptive_scaffold.h"
#include "constants/string_constants.h"
#include "support/https_peer.h"
#include "support/temp_store.h"
#include "support/wait_for.h"
#include "page_doubles.h"

#include <QApplication>
#include <QBackingStore>
#include <QPaintEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QWindow>
#include <QTest>

#include <cmath>
#include <deque>

namespace {

// init() writes these coordinates into the settings as the office. The tests vary the latitude to
// set a distance: one degree is about 111 km, so 0.0108 gives 1.2 km and 0.1 gives 11 km.
constexpr double kOfficeLat = 31.5204;
constexpr double kOfficeLon = 74.3587;
// About 1.2 km north: outside the near radius, inside the wide one.
constexpr double kMidLat = kOfficeLat + 0.0108;
// About 11 km north: outside both.
constexpr double kFarLat = kOfficeLat + 0.1;

// With the longitude left at the office's, the latitude alone decides the distance. The timestamp
// is fixed so that equal coordinates give equal positions.
Position at(double lat, double lon = kOfficeLon)
{
    Position p;
    p.latitude = lat;
    p.longitude = lon;
    p.timestamp = 1765000000000;
    return p;
}

// The geolocation service this machine lacks: answers from a script, a failure when it
// has none for the call.
struct FakeGeolocation : GeolocationService {
    // Answers for the next calls, used up from the front. An empty entry makes that one call fail,
    // even when a standing position is set.
    std::deque<std::optional<Position>> once;
    // The answer once the queue is empty; without a value each such call fails.
    std::optional<Position> standing;
    // What a call without a position throws.
    GeolocationError failure{"The location service is off"};
    // Counts attempts, failed ones included, so a test can tell a retry from a single try.
    int calls = 0;
    // The service is reported as on and the permission as given, so the outcome depends on
    // getCurrentPosition() alone.
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return true; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return LocationPermission::whileInUse; }
    QCoro::Task<LocationPermission> requestPermission() override { co_return LocationPermission::whileInUse; }
    QCoro::Task<Position> getCurrentPosition() override
    {
        ++calls;
        // Start from the standing answer and let a queued entry replace it. With once = {nullopt,
        // X} and a standing S, three calls give a failure, X and then S.
        std::optional<Position> next = standing;
        if (!once.empty()) {
            next = once.front();
            once.pop_front();
        }
        if (!next)
            throw failure;
        co_return *next;
    }
};

// The id 7 comes back in the requests: the screen-on report is checked for user_id "7", and the
// scripted attendance records carry the same id.
UserModel session() { return UserModel{"tok-secret-7", User{Number(7), "ann@example.com", "Ann", "Bob"}}; }

// The service writes local times that the client reads five hours later.
QByteArray text(const Json &j) { return QByteArray::fromStdString(j.dump()); }

// The store keeps these entries as a JSON string that itself contains JSON: the CachedResponse is
// dumped to text and the text is wrapped as a Json string. Storing the object directly would not
// be the same shape.
Json marker(const DateTime &when) { return Json(CachedResponse{when}.toJson().dump()); }

// One fixed working day, 09:00 to 17:00 on a Tuesday. Office-in tests count their offsets from the
// start and office-out tests from the end.
const DateTime kToday9 = DateTime::local(2026, 12, 15, 9, 0, 0);
const DateTime kToday17 = DateTime::local(2026, 12, 15, 17, 0, 0);

} // namespace

class TestHome : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    // One peer for the run.
    HttpsPeer *_peer = nullptr;
    std::unique_ptr<ProviderContainer> _container;
    // Shared with the page, so a test can change the position source after the page has been
    // built.
    std::shared_ptr<FakeGeolocation> _geo;
    std::unique_ptr<QWidget> _root;
    // Toasts in the order shown, prefixed "ok: " or "error: ". Comparing the whole list also
    // catches a toast too many.
    QStringList _toasts;
    int _overlayOpened = 0;
    // Dialogs in the order they opened: the title for a reason dialog, "confirm" for the
    // office-out confirmation.
    QStringList _dialogs;
    QString _reasonToType;
    // Type the reason into whatever has the keyboard focus and submit with the keyboard.
    bool _typeReason = false;
    // Which button the dialog hook presses on the confirmation: true goes on with the office-out,
    // false cancels.
    bool _confirm = true;

    // Builds and shows the page, then runs the event loop until the first position check has
    // ended, whether with a position or a failure. The page is both a child of _root and owned by
    // the returned pointer; deleting it first takes it off its parent, so it is not deleted twice.
    // Tests that need the loading state itself must build the page by hand.
    std::unique_ptr<HomeScreen> makePage()
    {
        auto page = std::make_unique<HomeScreen>(*_container, _geo, _root.get());
        page->resize(1000, 700);
        page->show();
        HomeScreenState &s = page->state();
        // A timeout after five seconds is not reported here; it shows up in the test's own checks,
        // as locationStatus is then still loading.
        [[maybe_unused]] bool settled = QTest::qWaitFor(
            [&] { return s.locationStatus != LocationAccessStatus::loading; }, 5000);
        // The first-frame step and the reconciliation with the service.
        QTest::qWait(0);
        return page;
    }

    // Scripts what an office press asks about the day: the working hours, and the leaves that may
    // excuse being late or leaving early.
    void scriptDay(const DateTime &from, const DateTime &to, const Json &leaves)
    {
        _peer->script("GET", "/api/user-schedule",
                      Scripted::json(200, Json{{"from", serviceText(from)}, {"to", serviceText(to)}}));
        _peer->script("GET", "/api/user-today-short-leaves", Scripted::json(200, Json{{"data", leaves}}));
    }

    // In these tests type 3 is the late leave and type 1 the early-out leave; the same numbers
    // come back in the "type" field of the reasons sent.
    static Json leaveOfType(int type) { return Json{{"type", type}, {"from", nullptr}, {"to", serviceText(kToday9)}}; }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Presentia")); }

    void init()
    {
        _temp = std::make_unique<TempStore>();
        _temp->install();
        if (!_peer)
            _peer = new HttpsPeer;
        _peer->clearRequests();
        pointServicesAt(*_peer);
        AppSettings s = appSettings();
        s.officeLatitude = kOfficeLat;
        s.officeLongitude = kOfficeLon;
        setAppSettings(s);
        _container = std::make_unique<ProviderContainer>();
        _container->userProvider().setState(session());
        _geo = std::make_shared<FakeGeolocation>();
        _geo->standing = at(kOfficeLat);
        _root = std::make_unique<QWidget>();
        _root->resize(1200, 700);
        _root->show();
        StringConstants::setMainNav(_root.get());
        _toasts.clear();
        _dialogs.clear();
        _overlayOpened = 0;
        _reasonToType = QStringLiteral("  stuck in traffic ");
        _typeReason = false;
        _confirm = true;
        StringConstants::installHooks({[this](bool ok, const QString &m) { _toasts << (ok ? "ok: " : "error: ") + m; },
                                       [this] {
                                           ++_overlayOpened;
                                           LoadingOverlay::open();
                                       },
                                       [] { LoadingOverlay::close(); }, [] { return LoadingOverlay::isOpen(); }});
        ModalDialog::setHookForTesting([this](QDialog &d) {
            if (auto *reason = qobject_cast<ReasonDialog *>(&d)) {
                _dialogs << reason->findChild<QLabel *>("title")->text();
                // The overlay stays open under the dialog while it waits for the reason.
                QVERIFY(LoadingOverlay::isOpen());
                if (_typeReason) {
                    // Keys go where a keyboard's would: to the focus of the active window.
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(reason->field()));
                    QWindow *window = reason->window()->windowHandle();
                    for (const QChar c : _reasonToType)
                        QTest::keyClick(window, c.toLatin1());
                    QTest::keyClick(window, Qt::Key_Tab);
                    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(reason->submitButton()));
                    QTest::keyClick(window, Qt::Key_Space);
                    return;
                }
                reason->field()->setPlainText(_reasonToType);
                QTest::mouseClick(reason->submitButton(), Qt::LeftButton);
            } else if (auto *confirm = qobject_cast<PermissionDialog *>(&d)) {
                _dialogs << QStringLiteral("confirm");
                QVERIFY(!LoadingOverlay::isOpen());
                QTest::mouseClick(_confirm ? confirm->officeOutButton() : confirm->cancelButton(), Qt::LeftButton);
            }
        });
        _peer->script("POST", "/api/app/screen-on", Scripted::json(200, Json{{"msg", "ok"}}));
        _peer->script("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array()}}));
        _peer->script("POST", "/api/officeIn", Scripted::json(200, Json{{"msg", "Office in"}}));
        _peer->script("POST", "/api/officeOut", Scripted::json(200, Json{{"msg", "Office out"}}));
        _peer->script("POST", "/api/shortLeave", Scripted::json(200, Json{{"msg", "Saved"}}));
        Clock::setNowForTesting(kToday9);
    }

    // The peer has to outlive each cleanup(), which still waits for its requests, so it is deleted
    // here, once, after the last test.
    void cleanupTestCase() { delete std::exchange(_peer, nullptr); }

    // Removes the hook and the pinned clock first, then the widgets, then the container they work
    // on, and finally the store once the requests have died down.
    void cleanup()
    {
        // The hook may capture locals of the finished test, such as its page pointer, so it must
        // not stay installed.
        ModalDialog::setHookForTesting(nullptr);
        LoadingOverlay::close();
        Clock::setNowForTesting(std::nullopt);
        _root.reset();
        _container.reset();
        // Fetches the closed page started are still answered and cached after it; let them
        // land in this test's store, not in the next test's (where a failure would read them).
        for (int seen = -1; seen != _peer->count();) {
            // Ends when 50 ms pass without a new request. Starting from -1 forces at least one
            // pass: with a count of 3 it waits, sees 4, waits again, and stops when the count is
            // still 4.
            seen = _peer->count();
            QTest::qWait(50);
        }
        resetStorageServiceForTesting();
        _temp.reset();
    }

    // ---- the state ----

    void timeString_data()
    {
        // Whole minutes are split by 60 and each part is padded to two digits: 125 gives 2 and 5,
        // shown as "02 hour 05 minutes". Hours are not cut at two digits, so 6000 gives "100
        // hour", and 61.7 counts as 61.
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "00 hour 00 minutes";
        QTest::newRow("59") << 59.0 << "00 hour 59 minutes";
        QTest::newRow("60") << 60.0 << "01 hour 00 minutes";
        QTest::newRow("125") << 125.0 << "02 hour 05 minutes";
        QTest::newRow("6000") << 6000.0 << "100 hour 00 minutes";
        QTest::newRow("fraction dropped") << 61.7 << "01 hour 01 minutes";
    }
    void timeString()
    {
        QFETCH(double, minutes);
        QFETCH(QString, text);
        QCOMPARE(HomeScreenState::getTimeString(minutes), text);
    }

    // The current position decides while it lies within the wide radius, and then only the near
    // radius counts as in range. Beyond the wide radius a stored position decides instead, cache
    // becomes true, and the stored one is judged by the wide radius. So 1.2 km is out of range for
    // a current position but in range for a stored one.
    void rangeDecision_data()
    {
        QTest::addColumn<bool>("hasStored");
        QTest::addColumn<double>("storedLat");
        QTest::addColumn<double>("currentLat");
        QTest::addColumn<bool>("cache");
        QTest::addColumn<bool>("inRange");
        // Without a stored position the 0.0 is a filler that the test never reads.
        QTest::newRow("no stored, near") << false << 0.0 << kOfficeLat << false << true;
        QTest::newRow("no stored, 1.2 km") << false << 0.0 << kMidLat << false << false;
        QTest::newRow("stored ignored when the current is in the wide radius")
            << true << kFarLat << kMidLat << false << false;
        QTest::newRow("far away: the stored position decides, near") << true << kOfficeLat << kFarLat << true << true;
        QTest::newRow("far away: the stored position decides, 1.2 km") << true << kMidLat << kFarLat << true << true;
        QTest::newRow("far away: the stored position decides, far") << true << kFarLat << kFarLat << true << false;
    }
    void rangeDecision()
    {
        QFETCH(bool, hasStored);
        QFETCH(double, storedLat);
        QFETCH(double, currentLat);
        QFETCH(bool, cache);
        QFETCH(bool, inRange);
        if (hasStored)
            storageService().set("lastLocation", HomeScreenState::positionToMap(at(storedLat)));
        // Set before makePage(), because the page asks for its position while it starts.
        _geo->standing = at(currentLat);
        auto page = makePage();
        HomeScreenState &s = page->state();
        QCOMPARE(s.locationStatus, LocationAccessStatus::locationAllowed);
        QCOMPARE(s.cache, cache);
        QCOMPARE(s.isInRange, inRange);
        // Stays the position just measured, even in the rows where the stored one made the
        // decision.
        QCOMPARE(s.currentPosition->latitude, currentLat);
    }

    void positionCheckTriesTwiceThenGivesUp()
    {
        auto page = makePage();
        HomeScreenState &s = page->state();
        QCOMPARE(s.locationStatus, LocationAccessStatus::locationAllowed);
        // First attempt fails, the second delivers.
        _geo->once = {std::nullopt, at(kMidLat)};
        // Two calls are made here: the first takes the empty entry and fails, the second takes
        // kMidLat. One failure is therefore not enough to report the location as disabled.
        waitForTask(s.getPosition());
        QCOMPARE(s.locationStatus, LocationAccessStatus::locationAllowed);
        QCOMPARE(s.currentPosition->latitude, kMidLat);
        // Both fail: disabled, the earlier fix stays.
        _geo->standing.reset();
        // The queue is used up and there is no standing answer, so both attempts fail. The
        // position from the previous check must survive this.
        waitForTask(s.getPosition());
        QCOMPARE(s.locationStatus, LocationAccessStatus::locationDisabled);
        QCOMPARE(s.currentPosition->latitude, kMidLat);
    }

    // Without any source there is no permission to enable: the page says what is missing,
    // asks the source once, and offers to try again.
    void withoutALocationSourceThePageSaysSoAndOffersARetry()
    {
        _geo->standing.reset();
        // The reason noSource is what sets this failure apart: a second attempt cannot help when
        // there is nothing to ask, so the count below is 1 and not 2.
        _geo->failure = GeolocationError(GeolocationError::kNoSource, GeolocationError::Reason::noSource);
        auto page = makePage();
        HomeScreenState &s = page->state();
        QCOMPARE(s.locationStatus, LocationAccessStatus::locationDisabled);
        QCOMPARE(_geo->calls, 1);
        QVERIFY(page->officeButton()->isVisible());
        QVERIFY(page->locationNote()->isVisible());
        QCOMPARE(page->locationNote()->text(), QStringLiteral("No location source is available on this computer"));
        QVERIFY(page->retryLocationButton()->isVisible());

        QTest::mouseClick(page->officeButton(), Qt::LeftButton, {}, page->officeButton()->rect().center());
        // Pressing the office button without a position repeats the same explanation as a toast
        // instead of starting the office flow.
        QTRY_COMPARE(_toasts, QStringList{"error: No location source is available on this computer"});

        _geo->standing = at(kOfficeLat);
        QTest::mouseClick(page->retryLocationButton(), Qt::LeftButton);
        QTRY_COMPARE(s.locationStatus, LocationAccessStatus::locationAllowed);
        // One call at start plus one for the retry, which succeeds at its first attempt.
        QCOMPARE(_geo->calls, 2);
        QVERIFY(!page->locationNote()->isVisible());
        QVERIFY(!page->retryLocationButton()->isVisible());
        QVERIFY(s.isInRange);
    }

    // A replayed source that never delivers a fix: the request ends at its time limit
    // instead of spinning for ever, and the office button is back with a way to ask again.
    void aSilentSourceEndsAtTheTimeLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("silent.nmea"));
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Receiver sentences without a fix, as a GPS without sky view writes them.
        log.write("$GPGSA,A,1,,,,,,,,,,,,,,,*1E\r\n$GPRMC,,V,,,,,,,,,,N*53\r\n");
        log.close();
        auto page = std::make_unique<HomeScreen>(
            *_container, std::make_shared<QtGeolocationService>(path, std::chrono::milliseconds(300)), _root.get());
        page->resize(1000, 700);
        page->show();
        HomeScreenState &s = page->state();
        QCOMPARE(s.locationStatus, LocationAccessStatus::loading);
        QVERIFY(!page->officeButton()->isVisible());
        QVERIFY(!page->retryLocationButton()->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(s.locationStatus, LocationAccessStatus::locationDisabled, 10000);
        QVERIFY(page->officeButton()->isVisible());
        QCOMPARE(page->locationNote()->text(), QStringLiteral("No position arrived within 0.3 seconds"));
        QVERIFY(page->retryLocationButton()->isVisible());
        QVERIFY(!s.currentPosition);

        // Asking again goes back to waiting, and ends the same way.
        QTest::mouseClick(page->retryLocationButton(), Qt::LeftButton);
        QCOMPARE(s.locationStatus, LocationAccessStatus::loading);
        QVERIFY(!page->retryLocationButton()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(s.locationStatus, LocationAccessStatus::locationDisabled, 10000);
        QVERIFY(page->retryLocationButton()->isVisible());
    }

    void pulseAlternatesTheRing()
    {
        auto page = makePage();
        HomeScreenState &s = page->state();
        QCOMPARE(s.timer->interval(), 700);
        QVERIFY(s.timer->isActive());
        // The steps are called directly, and no event loop runs between them, so the page's own
        // timer cannot slip in an extra step.
        s.isOfficeIn = false;
        s.pulseOn = false;
        // Each step flips pulseOn. From off, the first step gives the resting colour and the
        // second the office-out colour. After the switch to isOfficeIn the third rests again and
        // the fourth gives the office-in colour.
        s.pulseStep();
        QCOMPARE(s.ringColor, QRgb(0xFFFDF6F5));
        QVERIFY(s.pulseOn);
        s.pulseStep();
        QCOMPARE(s.ringColor, QRgb(0xFF9DF1C5));
        s.isOfficeIn = true;
        s.pulseStep();
        s.pulseStep();
        QCOMPARE(s.ringColor, QRgb(0xFFFCC0B9));
        // No pulse while the window is minimised.
        _root->showMinimized();
        // The window state change arrives through the event loop, hence the retry both when the
        // timer stops and when it starts again.
        QTRY_VERIFY(!s.timer->isActive());
        _root->showNormal();
        QTRY_VERIFY(s.timer->isActive());
    }

    // The pulse fades through in-between looks, repaints only the ring around the label, and
    // what the window shows is still the whole button as a fresh paint would draw it.
    void pulseRepaintsOnlyTheRing()
    {
        auto page = makePage();
        OfficeButton *button = page->officeButton();
        QTRY_VERIFY(button->isVisible());
        // The centre lies under the label, so a paint region that contains it is taken for a
        // repaint of the whole button.
        const QPoint middle = button->rect().center();
        // The colours a pulse rests at. A ring colour outside this set must come from the fade
        // between them.
        const QSet<QRgb> ends{HomeScreenState::kRingInitial, HomeScreenState::kRingOfficeOut,
                              HomeScreenState::kRingOfficeIn, HomeScreenState::kRingRest};
        // Looks at the button's paint events without taking them away. Paints up to and including
        // the first full one are skipped; later ones are kept as partial regions, together with
        // the in-between ring colours seen.
        struct Watch : QObject {
            bool fullSeen = false;
            QList<QRegion> partial;
            QSet<QRgb> between;
            QSet<QRgb> ends;
            QPoint middle;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() != QEvent::Paint)
                    return false;
                const QRegion region = static_cast<QPaintEvent *>(e)->region();
                if (!fullSeen) {
                    // Until a full repaint has passed, partial ones say nothing about the pulse,
                    // as they may belong to the window being shown.
                    fullSeen = region.contains(middle);
                    return false;
                }
                partial << region;
                const QRgb ring = static_cast<OfficeButton *>(o)->ring().rgba();
                if (!ends.contains(ring))
                    between << ring;
                return false;
            }
        } watch;
        watch.ends = ends;
        watch.middle = middle;
        button->installEventFilter(&watch);
        // Asks for the full repaint that lets the filter start recording.
        button->update();
        // Four different in-between colours prove a gradual fade; a plain switch between two
        // colours would add none.
        QTRY_VERIFY_WITH_TIMEOUT(watch.between.size() >= 4, 15000);
        button->removeEventFilter(&watch);
        for (const QRegion &region : std::as_const(watch.partial)) {
            QVERIFY(!region.contains(middle));
            // Two pixels below the top edge in the middle column lies on the ring, so a partial
            // paint has to cover it while leaving the centre out.
            QVERIFY(region.contains(QPoint(middle.x(), 2)));
        }

        // The picture has to stand still before pixels are compared, so the pulse is stopped and
        // the running fade is allowed to finish.
        page->state().setPulseRunning(false);
        QTRY_VERIFY(!button->isAnimating());
        // Where the pulse moves, every pixel is the button's own: the band inside the outer
        // circle, out to the label's disc (whose text a fresh paint on a clear pixmap draws
        // with other antialiasing).
        const auto onScreen = [&] {
            QBackingStore *store = _root->backingStore();
            // Pixels can be read only from a backing store held as an image. Otherwise a null
            // image is returned, which the comparison below treats as not equal.
            if (!store || store->paintDevice()->devType() != QInternal::Image)
                return QImage();
            const QImage &all = *static_cast<QImage *>(store->paintDevice());
            return all.copy(QRect(button->mapTo(_root.get(), QPoint(0, 0)), button->size()));
        };
        // Compares what the window holds with a new drawing of the button. Both are converted to
        // one pixel format first, since equal colours could otherwise be stored differently.
        const auto sameInsideTheDisc = [&] {
            const QImage shown = onScreen().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage fresh = button->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (shown.size() != fresh.size() || shown.isNull())
                return false;
            // The outer limit stays one pixel inside the edge: a button 200 wide gives 99. The
            // inner limit lies two resting margins and four more pixels further in, so the label's
            // disc is left out.
            const qreal outer = button->width() / 2.0 - 1;
            const qreal inner = outer - 2 * OfficeButton::kMarginRest - 4;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    // The added 0.5 measures from the middle of a pixel instead of its corner,
                    // which keeps the band symmetrical around the centre.
                    const qreal d = std::hypot(x + 0.5 - button->width() / 2.0, y + 0.5 - button->height() / 2.0);
                    if (d < outer && d > inner && shown.pixel(x, y) != fresh.pixel(x, y))
                        return false;
                }
            return true;
        };
        // Retried because the last paint may still be on its way to the backing store.
        QTRY_VERIFY(sameInsideTheDisc());
    }

    void screenOnIsReportedOnceAfterStart()
    {
        auto page = makePage();
        QTRY_COMPARE(_peer->count("/api/app/screen-on"), 1);
        // The report names the user by id, the 7 from session().
        QCOMPARE(_peer->requestsTo("/api/app/screen-on").first().field("user_id"), QByteArray("7"));
    }

    void reconciliation_data()
    {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<QByteArray>("markerBefore"); // "officeInData" before the load, or null
        QTest::addColumn<qint64>("minutesAfterNine"); // the clock at the load
        QTest::addColumn<bool>("officeIn");
        QTest::addColumn<bool>("officeOutToday");
        const auto record = [](int id, const DateTime &in, std::optional<DateTime> out) {
            return Json{{"id", id},
                        {"user_id", 7},
                        {"officeIn", serviceText(in)},
                        {"created_at", serviceText(in)},
                        {"officeOut", out ? Json(serviceText(*out)) : Json(nullptr)}};
        };
        const DateTime yesterday9 = kToday9.addSeconds(-86400);
        const DateTime yesterday2355 = DateTime::local(2026, 12, 14, 23, 55);
        const Json yesterday = record(1, yesterday9, std::nullopt);
        const Json todayIn = record(2, kToday9, std::nullopt);
        const Json todayOut = record(2, kToday9, kToday9.addSeconds(60));
        const QByteArray none;
        QTest::newRow("empty list") << QByteArray("[]") << none << qint64(0) << false << false;
        // Open for a whole day: the service closes it; nothing is open here either.
        QTest::newRow("first record yesterday")
            << text(Json::array({yesterday})) << none << qint64(0) << false << false;
        // Left open yesterday at 09:00: the next morning offers an office-in, not an office-out.
        QTest::newRow("forgotten office-in, the next morning")
            << text(Json::array({yesterday})) << none << qint64(-60) << false << false;
        QTest::newRow("today without office-out")
            << text(Json::array({todayIn, yesterday})) << none << qint64(0) << true << false;
        QTest::newRow("today with office-out") << text(Json::array({todayOut})) << none << qint64(0) << false << true;
        // 00:05: the shift begun at 23:55 is still open, its marker keeps its start.
        QTest::newRow("late shift past midnight") << text(Json::array({record(3, yesterday2355, std::nullopt)})) << none
                                                  << qint64(-9 * 60 + 5) << true << false;
        Json someoneElses = todayOut;
        someoneElses["user_id"] = 8;
        // Still held from the person signed in before: not this person's day.
        QTest::newRow("another person's list")
            << text(Json::array({someoneElses})) << none << qint64(0) << false << false;
        QTest::newRow("yesterday closed elsewhere, marker left behind")
            << text(Json::array({record(1, yesterday9, kToday9.addSeconds(-3600))})) << text(marker(yesterday9))
            << qint64(-9 * 60 + 5) << false << false;
    }
    void reconciliation()
    {
        QFETCH(QByteArray, records);
        QFETCH(QByteArray, markerBefore);
        QFETCH(qint64, minutesAfterNine);
        QFETCH(bool, officeIn);
        QFETCH(bool, officeOutToday);
        Clock::setNowForTesting(kToday9.addSeconds(minutesAfterNine * 60));
        if (!markerBefore.isNull())
            storageService().set("officeInData", Json::parse(markerBefore.toStdString()));
        _peer->script("POST", "/api/user-attendance",
                      Scripted::json(200, Json{{"data", Json::parse(records.toStdString())}}));
        auto page = makePage();
        HomeScreenState &s = page->state();
        waitForTask(s.getLatestData());
        QCOMPARE(s.isOfficeIn, officeIn);
        QCOMPARE(page->officeButton()->label(), officeIn ? QStringLiteral("Office Out") : QStringLiteral("Office in"));
        QCOMPARE(!storageService().get("officeInData").is_null(), officeIn);
        QCOMPARE(_container->officeReposityProvider()->alreadyOfficeOut(), officeOutToday);
    }

    // Refresh reloads the list, and the button follows what it says.
    void refreshReloadsTheListAndTheLabelFollows()
    {
        storageService().set("officeInData", marker(kToday9));
        auto page = makePage();
        QTRY_VERIFY(page->state().isOfficeIn);
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2);
        // Office out from the phone meanwhile: the service's list has it.
        const Json closed{{"id", 2},
                          {"user_id", 7},
                          {"officeIn", serviceText(kToday9)},
                          {"created_at", serviceText(kToday9)},
                          {"officeOut", serviceText(kToday9.addSeconds(3600))},
                          {"totalAttendingMins", 60}};
        _peer->script("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array({closed})}}));
        page->state().refreshData();
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 4); // the page's list and the reconciliation
        QTRY_COMPARE(page->table()->rowCount(), 1);
        QTRY_COMPARE(page->officeButton()->label(), QStringLiteral("Office in"));
        QVERIFY(_container->officeReposityProvider()->alreadyOfficeOut());
    }

    void theDayChangeIsFollowed_data()
    {
        QTest::addColumn<QByteArray>("officeInMarker"); // null: none
        QTest::addColumn<bool>("officeOutBefore");
        QTest::addColumn<bool>("officeOutAfter");
        // The company's midnight: the list is asked again (a new month may begin).
        QTest::newRow("midnight") << QByteArray() << false << false;
        // Office-in left open at 09:00: once it is too old to be a shift still worked, it is not open.
        QTest::newRow("a forgotten office-in grown too old") << text(marker(kToday9)) << true << false;
        // In at 23:55: still open at midnight.
        QTest::newRow("a late shift at midnight")
            << text(marker(DateTime::local(2026, 12, 15, 23, 55))) << true << true;
    }
    void theDayChangeIsFollowed()
    {
        QFETCH(QByteArray, officeInMarker);
        QFETCH(bool, officeOutBefore);
        QFETCH(bool, officeOutAfter);
        // A moment before the boundary: midnight, or the forgotten office-in's open limit.
        const bool forgotten = officeInMarker == text(marker(kToday9));
        const DateTime boundary = forgotten ? kToday9.addMicros(
                                      std::chrono::duration_cast<std::chrono::microseconds>(kOpenShiftLimit).count())
                                            : DateTime::local(2026, 12, 16);
        Clock::setNowForTesting(boundary.addMicros(-300 * 1000));
        if (!officeInMarker.isNull())
            storageService().set("officeInData", Json::parse(officeInMarker.toStdString()));
        auto page = makePage();
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2);
        QCOMPARE(page->state().isOfficeIn, officeOutBefore);
        Clock::setNowForTesting(boundary.addMicros(1000));
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 3);
        QTRY_COMPARE(page->state().isOfficeIn, officeOutAfter);
        QCOMPARE(page->officeButton()->label(),
                 officeOutAfter ? QStringLiteral("Office Out") : QStringLiteral("Office in"));
    }

    void noRequestWithoutASession()
    {
        // Takes away the session that init() set; this must happen before the page is built.
        _container->userProvider().setState(std::nullopt);
        auto page = makePage();
        waitForTask(page->state().getLatestData());
        QTest::qWait(300);
        // Covers every route, the screen-on report included. The 300 ms before it give a delayed
        // request time to show up.
        QCOMPARE(_peer->count(), 0);
    }

    // ---- the table ----

    void tableCells()
    {
        // A record still open: no office-out and no attended minutes, so the cells for both have
        // to stay empty and the status reads "Working".
        const Json open = Json{{"id", 2},
                               {"user_id", 7},
                               {"officeIn", serviceText(DateTime::local(2026, 12, 15, 9, 30))},
                               {"created_at", serviceText(DateTime::local(2026, 12, 15, 9, 30))},
                               {"officeOut", nullptr},
                               {"totalWorkingMins", 480}};
        // 08:05 to 18:07 makes 10 hours and 2 minutes, the 602 minutes given here and shown in the
        // row.
        const Json closed = Json{{"id", 1},
                                 {"user_id", 7},
                                 {"officeIn", serviceText(DateTime::local(2026, 12, 1, 8, 5))},
                                 {"created_at", serviceText(DateTime::local(2026, 12, 1, 8, 5))},
                                 {"officeOut", serviceText(DateTime::local(2026, 12, 1, 18, 7))},
                                 {"totalAttendingMins", 602},
                                 {"totalWorkingMins", 480}};
        _peer->script("POST", "/api/user-attendance", Scripted::json(200, Json{{"data", Json::array({open, closed})}}));
        auto page = makePage();
        QTRY_COMPARE(page->table()->rowCount(), 2);
        const auto row = [&](int r) {
            QStringList out;
            for (int c = 0; c < 6; ++c)
                out << page->table()->item(r, c)->text();
            return out;
        };
        QCOMPARE(row(0), (QStringList{"15,December,2026", "Tuesday", "09:30AM", "", "", "Working"}));
        QCOMPARE(row(1),
                 (QStringList{"1,December,2026", "Tuesday", "08:05AM", "06:07PM", "10 hour 02 minutes", "Worked"}));
        // Both records count towards the hours due: 480 + 480 = 960 minutes, or 16 hours. The open
        // record adds nothing to the hours worked, which stay at 602.
        QTRY_COMPARE(_container->totalHoursProvider().state(), 960.0);
        QCOMPARE(_container->totalWorkedHoursProvider().state(), 602.0);
        QVERIFY(page->totalHoursText().endsWith("16 hour 00 minutes"));
        QVERIFY(page->totalWorkedHoursText().endsWith("10 hour 02 minutes"));
    }

    void emptyList()
    {
        // A left-over total from before, so that the zero expected below proves a reset and not
        // just an untouched default.
        _container->totalHoursProvider().setState(30);
        auto page = makePage();
        QTRY_COMPARE(page->areaText(), QStringLiteral("No Record Found"));
        QTRY_COMPARE(_container->totalHoursProvider().state(), 0.0);
        QVERIFY(page->totalHoursText().endsWith("00 hour 00 minutes"));
    }

    void listError()
    {
        _peer->script("POST", "/api/user-attendance", Scripted::json(422, Json{{"msg", "No attendance this month"}}));
        auto page = makePage();
        // The service's own "msg" takes the place of the table, and the error stays within that
        // area.
        QTRY_COMPARE(page->areaText(), QStringLiteral("No attendance this month"));
        // The rest of the page stays usable.
        QVERIFY(page->officeButton()->isVisible());
    }

    // ---- the office flow ----

    void stopsBeforeAnyRequest_data()
    {
        // The rows show the order of the checks. The first has no position and an office-out today
        // as well, yet the toast is about the position, so that check comes first. The second
        // stands at the office, so only the earlier office-out can stop it.
        QTest::addColumn<bool>("noPosition");
        QTest::addColumn<bool>("officeOutToday");
        QTest::addColumn<double>("lat");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no position") << true << true << kFarLat << "Kindly enable location permission and restart app";
        QTest::newRow("office-out already today")
            << false << true << kOfficeLat << "You Cannot office in multiple times";
        QTest::newRow("out of range") << false << false << kMidLat
                                      << "Your are not in office kindly be in office to be able to office in";
    }
    void stopsBeforeAnyRequest()
    {
        QFETCH(bool, noPosition);
        QFETCH(bool, officeOutToday);
        QFETCH(double, lat);
        QFETCH(QString, toast);
        if (noPosition)
            _geo->standing.reset();
        else
            _geo->standing = at(lat);
        // The marker has to be stored before the page is built, as the other start conditions are.
        if (officeOutToday)
            storageService().set("lastOfficeTime", marker(kToday9));
        auto page = makePage();
        // Drops what the page sent at start, so the counts below belong to the press alone.
        _peer->clearRequests();
        waitForTask(page->state().officePressed());
        QCOMPARE(_toasts, QStringList{"error: " + toast});
        QCOMPARE(_overlayOpened, 0);
        QTest::qWait(50);
        // The counts cannot be negative, so a sum of zero means neither route was called.
        QCOMPARE(_peer->count("/api/officeIn") + _peer->count("/api/user-schedule"), 0);
        // A refused press must not leave its position behind, where a later check could use it as
        // the stored one.
        QVERIFY(storageService().get("lastLocation").is_null());
    }

    void officeIn_data()
    {
        // The limit lies at 16 minutes: 15:59 is 959 seconds and passes, 16:01 is 961 seconds and
        // is late. An hour late is excused by a leave of type 3 but not by one of type 1.
        QTest::addColumn<qint64>("offset"); // seconds after the start of the day
        QTest::addColumn<QByteArray>("leaves");
        QTest::addColumn<bool>("asksReason");
        QTest::newRow("15:59 after the start is not late") << qint64(15 * 60 + 59) << QByteArray("[]") << false;
        QTest::newRow("16:01 after the start is late") << qint64(16 * 60 + 1) << QByteArray("[]") << true;
        QTest::newRow("late with a late leave")
            << qint64(3600) << text(Json::array({leaveOfType(1), leaveOfType(3)})) << false;
        QTest::newRow("late with only an early-out leave")
            << qint64(3600) << text(Json::array({leaveOfType(1)})) << true;
    }
    void officeIn()
    {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, leaves);
        QFETCH(bool, asksReason);
        const DateTime now = kToday9.addSeconds(offset);
        scriptDay(kToday9, kToday17, Json::parse(leaves.toStdString()));
        auto page = makePage();
        // Moved after the page is built, so the start runs at 09:00 and only the press sees the
        // later time.
        Clock::setNowForTesting(now);
        // Both start-up fetches must be counted before the baseline is taken, or the last check
        // could pass on one of them.
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2); // the page's list and the reconciliation
        const int listFetches = _peer->count("/api/user-attendance");
        waitForTask(page->state().officePressed());

        QCOMPARE(_peer->count("/api/officeIn"), 1);
        QCOMPARE(_dialogs, asksReason ? QStringList{"Reason For Late Office in"} : QStringList{});
        if (asksReason) {
            // value(0) gives an empty request when none was recorded, so the comparisons fail
            // cleanly where first() on an empty list would not be allowed.
            const RecordedRequest late = _peer->requestsTo("/api/shortLeave").value(0);
            QCOMPARE(late.field("type"), QByteArray("3"));
            QCOMPARE(late.field("reason"), QByteArray("stuck in traffic"));
            // Hour and minute are sent without padding: 961 seconds after nine gives "9:16", and a
            // full hour gives "10:0".
            QCOMPARE(late.field("to"), QString("%1:%2").arg(now.hour()).arg(now.minute()).toUtf8());
        } else {
            QCOMPARE(_peer->count("/api/shortLeave"), 0);
        }
        // One opening covers the whole press, the reason dialog included; it must be closed again
        // at the end.
        QCOMPARE(_overlayOpened, 1);
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(page->state().isOfficeIn);
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office Out"));
        QCOMPARE(_toasts, QStringList{"ok: Office In Successfull"});
        // Stored for the next check, and the list reloaded with a forced refresh.
        QCOMPARE(HomeScreenState::positionFromMap(storageService().get("lastLocation"))->latitude, kOfficeLat);
        QTRY_VERIFY(_peer->count("/api/user-attendance") > listFetches);
    }

    // The late reason typed on the keyboard while the loading overlay is open under the dialog.
    void lateReasonTypedOnTheKeyboard()
    {
        // Makes the dialog hook type, tab and press Space instead of setting the text and
        // clicking.
        _typeReason = true;
        scriptDay(kToday9, kToday17, Json::array());
        auto page = makePage();
        // An hour late with no leaves scripted, so the reason is certain to be asked for.
        Clock::setNowForTesting(kToday9.addSeconds(3600));
        waitForTask(page->state().officePressed());
        QCOMPARE(_dialogs, QStringList{"Reason For Late Office in"});
        QCOMPARE(_peer->count("/api/officeIn"), 1);
        QTRY_COMPARE(_peer->count("/api/shortLeave"), 1);
        QCOMPARE(_peer->requestsTo("/api/shortLeave").value(0).field("reason"), QByteArray("stuck in traffic"));
        QCOMPARE(_toasts, QStringList{"ok: Office In Successfull"});
        QVERIFY(!LoadingOverlay::isOpen());
    }

    // The mirror image of office-in, without any tolerance: one minute before the end asks for a
    // reason, the end itself does not. Here a leave of type 1 excuses and one of type 3 does not.
    void officeOut_data()
    {
        QTest::addColumn<qint64>("offset"); // seconds after the end of the day
        QTest::addColumn<QByteArray>("leaves");
        QTest::addColumn<bool>("asksReason");
        QTest::newRow("a minute early") << qint64(-60) << QByteArray("[]") << true;
        QTest::newRow("a minute early with an early-out leave")
            << qint64(-60) << text(Json::array({leaveOfType(1)})) << false;
        QTest::newRow("a minute early with only a late leave")
            << qint64(-60) << text(Json::array({leaveOfType(3)})) << true;
        QTest::newRow("the end of the day itself") << qint64(0) << QByteArray("[]") << false;
    }
    void officeOut()
    {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, leaves);
        QFETCH(bool, asksReason);
        const DateTime now = kToday17.addSeconds(offset);
        scriptDay(kToday9, kToday17, Json::parse(leaves.toStdString()));
        // Makes the page come up as already in, so that the press means office-out.
        storageService().set("officeInData", marker(kToday9));
        auto page = makePage();
        QTRY_VERIFY(page->state().isOfficeIn);
        Clock::setNowForTesting(now);
        waitForTask(page->state().officePressed());

        // The confirmation always comes first; the reason is asked for only after it has been
        // accepted.
        QStringList expected{"confirm"};
        if (asksReason)
            expected << "Enter Reason For Early Office Out";
        QCOMPARE(_dialogs, expected);
        QCOMPARE(_peer->count("/api/officeOut"), 1);
        if (asksReason) {
            const RecordedRequest early = _peer->requestsTo("/api/shortLeave").value(0);
            QCOMPARE(early.field("type"), QByteArray("1"));
            // 60 seconds before 17:00.
            QCOMPARE(early.field("to"), QByteArray("16:59"));
            QCOMPARE(early.field("from"), QByteArray(""));
        } else {
            QCOMPARE(_peer->count("/api/shortLeave"), 0);
        }
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(!page->state().isOfficeIn);
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));
        QCOMPARE(_toasts, QStringList{"ok: Office Out Successfully"});
    }

    void cancelledConfirmationSendsAndShowsNothing()
    {
        storageService().set("officeInData", marker(kToday9));
        auto page = makePage();
        QTRY_VERIFY(page->state().isOfficeIn);
        QTRY_VERIFY(_peer->count("/api/user-attendance") >= 2);
        // Taken after the two start-up fetches, so a higher count later can only mean a reload.
        const int listFetches = _peer->count("/api/user-attendance");
        _confirm = false;
        waitForTask(page->state().officePressed());
        QCOMPARE(_dialogs, QStringList{"confirm"});
        // The schedule is not asked for either, so cancelling ends the flow before its first
        // request.
        QCOMPARE(_peer->count("/api/officeOut") + _peer->count("/api/user-schedule"), 0);
        QVERIFY(_toasts.isEmpty());
        QCOMPARE(_overlayOpened, 0);
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office Out"));
        // The position was stored before the dialog, and the list is still reloaded.
        QVERIFY(!storageService().get("lastLocation").is_null());
        QTRY_VERIFY(_peer->count("/api/user-attendance") > listFetches);
    }

    void cachedDecisionDoesNotOverwriteTheStoredPosition()
    {
        // Shifted by 0.001 degrees of longitude, roughly 95 m: still near the office, but
        // different from every position the fake source returns, so an overwrite would show.
        const Json stored = HomeScreenState::positionToMap(at(kOfficeLat, kOfficeLon + 0.001));
        storageService().set("lastLocation", stored);
        _geo->standing = at(kFarLat);
        scriptDay(kToday9, kToday17, Json::array());
        auto page = makePage();
        // Confirms that the stored position made the decision; otherwise the comparison at the end
        // would prove nothing.
        QVERIFY(page->state().cache);
        waitForTask(page->state().officePressed());
        QCOMPARE(_toasts, QStringList{"ok: Office In Successfull"});
        QVERIFY(storageService().get("lastLocation") == stored);
    }

    void serviceFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("nowIn");
        QTest::newRow("422 message") << 422 << text(Json{{"msg", "Your shift has not started"}})
                                     << "Your shift has not started" << false;
        QTest::newRow("404") << 404 << text(Json{{"msg", "Already Office In"}})
                             << "The service answered with status 404 (Not Found)." << false;
    }
    void serviceFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, toast);
        QFETCH(bool, nowIn);
        scriptDay(kToday9, kToday17, Json::array());
        _peer->script("POST", "/api/officeIn", Scripted::json(status, body));
        auto page = makePage();
        QPointer<HomeScreen> alive(page.get());
        waitForTask(page->state().officePressed());
        QCOMPARE(_toasts, QStringList{"error: " + toast});
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(alive);
        QVERIFY(page->isVisible());
        QCOMPARE(page->state().isOfficeIn, nowIn);
        QCOMPARE(!storageService().get("officeInData").is_null(), nowIn);
    }

    void aStalledServiceClosesTheOverlayWithAMessage()
    {
        using namespace std::chrono_literals;
        http::HttpClient::setStallLimitForTesting(1500ms);
        // The limit is static and shared by later tests, so the guard puts it back even when a
        // check returns early.
        const auto restore = qScopeGuard([] { http::HttpClient::setStallLimitForTesting(0ms); });
        scriptDay(kToday9, kToday17, Json::array());
        // The schedule and leaves are answered, so the flow gets as far as the office-in request
        // and waits there.
        _peer->script("POST", "/api/officeIn", Scripted::stall());
        auto page = makePage();
        waitForTask(page->state().officePressed());
        QCOMPARE(_peer->count("/api/officeIn"), 1);
        QCOMPARE(_overlayOpened, 1);
        QVERIFY(!LoadingOverlay::isOpen());
        // The text is built from the limit in use: 1500 ms reads as 1.5 seconds.
        QCOMPARE(_toasts, QStringList{"error: The service stopped responding: nothing arrived for 1.5 seconds."});
        QVERIFY(!page->state().isOfficeIn);
        // With no answer the outcome is unknown here, so nothing may be stored as an office-in.
        QVERIFY(storageService().get("officeInData").is_null());
    }

    // The answer to an office press was lost after the service recorded it, and the press is
    // made again: the service says the state asked for holds already.
    void alreadyInThatState_data()
    {
        QTest::addColumn<bool>("out");
        QTest::newRow("office in, late") << false;
        QTest::newRow("office out, early") << true;
    }
    void alreadyInThatState()
    {
        QFETCH(bool, out);
        scriptDay(kToday9, kToday17, Json::array());
        if (out) {
            storageService().set("officeInData", marker(kToday9));
            _peer->script("POST", "/api/officeOut",
                          Scripted::json(422, Json{{"msg", "You have not marked office in."}}));
        } else {
            _peer->script("POST", "/api/officeIn", Scripted::json(422, Json{{"msg", "Already Office In"}}));
        }
        auto page = makePage();
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2);
        Clock::setNowForTesting(out ? kToday17.addSeconds(-60) : kToday9.addSeconds(3600));
        waitForTask(page->state().officePressed());

        QCOMPARE(_toasts, QStringList{out ? "ok: Office Out Successfully" : "ok: Office In Successfull"});
        QCOMPARE(_dialogs, out ? (QStringList{"confirm", "Enter Reason For Early Office Out"})
                               : QStringList{"Reason For Late Office in"});
        QCOMPARE(_peer->requestsTo("/api/shortLeave").value(0).field("type"), out ? QByteArray("1") : QByteArray("3"));
        QCOMPARE(page->state().isOfficeIn, !out);
        QCOMPARE(page->officeButton()->label(), out ? QStringLiteral("Office in") : QStringLiteral("Office Out"));
        QCOMPARE(!storageService().get("officeInData").is_null(), !out);
        QCOMPARE(_container->officeReposityProvider()->alreadyOfficeOut(), out);
        QVERIFY(!LoadingOverlay::isOpen());
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 3);
    }

    // The office event is recorded; its reason is refused or never answered.
    void reasonFailureShowsTheRecordedEvent_data()
    {
        QTest::addColumn<bool>("out");
        QTest::addColumn<bool>("stalls");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("toast");
        const QString tooLong(1001, QLatin1Char('r'));
        QTest::newRow("late reason refused") << false << false << "stuck in traffic"
                                             << "Office in recorded, but the reason was not sent: Reason refused";
        QTest::newRow("early-out reason too long")
            << true << false << tooLong
            << "Office out recorded, but the reason was not sent: The reason may be at most 1000 characters.";
        QTest::newRow("late reason never answered")
            << false << true << "stuck in traffic"
            << "Office in recorded, but the reason was not sent: The service stopped responding: nothing "
               "arrived for 0.5 seconds.";
    }
    void reasonFailureShowsTheRecordedEvent()
    {
        QFETCH(bool, out);
        QFETCH(bool, stalls);
        QFETCH(QString, reason);
        QFETCH(QString, toast);
        using namespace std::chrono_literals;
        http::HttpClient::setStallLimitForTesting(500ms);
        const auto restore = qScopeGuard([] { http::HttpClient::setStallLimitForTesting(0ms); });
        _reasonToType = reason;
        scriptDay(kToday9, kToday17, Json::array());
        _peer->scriptWith("POST", "/api/shortLeave", [stalls](const RecordedRequest &r) {
            if (stalls)
                return Scripted::stall();
            return r.field("reason").size() > 1000
                       ? Scripted::json(422, Json{{"msg", "The reason may be at most 1000 characters."}})
                       : Scripted::json(422, Json{{"msg", "Reason refused"}});
        });
        if (out)
            storageService().set("officeInData", marker(kToday9));
        auto page = makePage();
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2);
        Clock::setNowForTesting(out ? kToday17.addSeconds(-60) : kToday9.addSeconds(3600));
        waitForTask(page->state().officePressed());
        QCOMPARE(_toasts, QStringList{"error: " + toast});
        QCOMPARE(_peer->count("/api/shortLeave"), 1);
        QVERIFY(!LoadingOverlay::isOpen());
        // The recorded state, at once, and the list that shows it.
        QCOMPARE(page->state().isOfficeIn, !out);
        QCOMPARE(!storageService().get("officeInData").is_null(), !out);
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 3);
    }

    // Office in before midnight, office out after it: the shift is still open, judged by the
    // schedule of the day it began, whichever day's schedule the service answers.
    void lateShiftPastMidnight_data()
    {
        QTest::addColumn<QDateTime>("officeInAt");
        QTest::addColumn<bool>("scheduleOfTheShiftsDay");
        const QDateTime at2355 = DateTime::local(2026, 12, 14, 23, 55).toQDateTime();
        const QDateTime at9 = DateTime::local(2026, 12, 14, 9, 0).toQDateTime();
        QTest::newRow("in at 23:55, the shift's schedule") << at2355 << true;
        QTest::newRow("in at 23:55, today's schedule") << at2355 << false;
        QTest::newRow("in at 09:00, the shift's schedule") << at9 << true;
        QTest::newRow("in at 09:00, today's schedule") << at9 << false;
    }
    void lateShiftPastMidnight()
    {
        QFETCH(QDateTime, officeInAt);
        QFETCH(bool, scheduleOfTheShiftsDay);
        const qint64 day = scheduleOfTheShiftsDay ? -86400 : 0;
        scriptDay(kToday9.addSeconds(day), kToday17.addSeconds(day), Json::array());
        storageService().set("officeInData", marker(DateTime::fromQDateTime(officeInAt).toLocal()));
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 0, 5));
        auto page = makePage();
        QTRY_COMPARE(_peer->count("/api/user-attendance"), 2);
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office Out"));
        waitForTask(page->state().officePressed());

        QCOMPARE(_dialogs, QStringList{"confirm"}); // no early-out reason
        QCOMPARE(_peer->count("/api/officeOut"), 1);
        QCOMPARE(_peer->count("/api/shortLeave"), 0);
        QCOMPARE(_toasts, QStringList{"ok: Office Out Successfully"});
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));
        // The office-out belongs to yesterday: today's office-in is still open to the person.
        QVERIFY(!_container->officeReposityProvider()->alreadyOfficeOut());
        Clock::setNowForTesting(kToday9);
        _toasts.clear();
        waitForTask(page->state().officePressed());
        QCOMPARE(_peer->count("/api/officeIn"), 1);
        QCOMPARE(_toasts, QStringList{"ok: Office In Successfull"});
    }

    void unauthenticatedLandsOnTheSettingsPage()
    {
        _peer->script("GET", "/api/user-schedule", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
        // The whole frame is needed here, because it is the frame that reacts to the page index
        // and replaces the page. It lives on the stack and is gone before cleanup() deletes its
        // parent _root.
        AdaptiveScaffoldPage frame(*_container, _geo, _root.get());
        frame.resize(1200, 700);
        frame.show();
        QTRY_VERIFY(frame.currentPage() && qobject_cast<HomeScreen *>(frame.currentPage()));
        auto *page = qobject_cast<HomeScreen *>(frame.currentPage());
        QTRY_VERIFY(page->state().locationStatus == LocationAccessStatus::locationAllowed);
        HomeScreenState *state = &page->state();
        // The 401 signs the user out and takes the page away during this call, so neither page nor
        // state may be used after it.
        waitForTask(state->officePressed());
        QCOMPARE(_toasts, QStringList{"error: Unauthenticated."});
        QVERIFY(!_container->userProvider().state());
        QCOMPARE(_container->indexP().state(), DesktopPage::settings);
        QCOMPARE(frame.currentPage()->objectName(), QStringLiteral("page5"));
        QVERIFY(!frame.menuTexts().contains(QStringLiteral("Attendance")));
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(!mainStateKey.currentState());
    }

    void aResultAfterThePageIsGoneTouchesNothing()
    {
        scriptDay(kToday9, kToday17, Json::array());
        storageService().set("officeInData", marker(kToday9));
        auto page = makePage();
        QTRY_VERIFY(page->state().isOfficeIn);
        Clock::setNowForTesting(kToday17);
        // The page goes while the confirmation is open; the office-out still goes out.
        ModalDialog::setHookForTesting([&](QDialog &d) {
            // Destroys the page while its own officePressed() is still waiting for this dialog.
            // The steps that follow must therefore not reach into the page.
            page.reset();
            QTest::mouseClick(qobject_cast<PermissionDialog *>(&d)->officeOutButton(), Qt::LeftButton);
        });
        waitForTask(page->state().officePressed());
        // Also proves that the hook ran, since nothing else in the test resets the pointer.
        QVERIFY(!page);
        // The user had confirmed, so the request goes out without the page; what is dropped is the
        // display of the result, hence no toast.
        QCOMPARE(_peer->count("/api/officeOut"), 1);
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(_toasts.isEmpty());
        QVERIFY(!mainStateKey.currentState());
    }
};

// Supplies the application object and runs the slots in the order they are declared, with
// initTestCase() before them and cleanupTestCase() after.
QTEST_MAIN(TestHome)
#include "tst_home.moc"
