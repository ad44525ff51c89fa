#include "Models/date_time.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/Location/geolocation_service.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "Ui/DesktopUI/AllLeaves/all_leaves.h"
#include "adaptive_scaffold.h"
#include "constants/string_constants.h"
#include "gui/root_window.h"
#include "support/https_peer.h"
#include "support/temp_store.h"
#include "page_doubles.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

namespace {

// The signed-in user that init() puts into the container. Without one the page sends no request,
// as the last test shows.
UserModel session() { return UserModel{"tok-secret-7", User{Number(7), "ann@example.com", "Ann", "Bob"}}; }

// Builds one record as the service would write it. serviceText() shifts the time back and the
// client shifts it forward again, so 1 December 00:30 travels as 30 November 19:30 and must come
// back as 1 December. `type` is taken as Json so that a case can send a whole number or a
// fraction.
Json leave(const DateTime &createdAt, const Json &type, int approved)
{
    // "date", "from" and "to" differ from "created_at" on purpose: the page shows none of them.
    return Json{{"created_at", serviceText(createdAt)},
                {"type", type},
                {"date", serviceText(DateTime::local(2026, 11, 2, 0, 0))},
                {"from", serviceText(DateTime::local(2026, 11, 2, 9, 0))},
                {"to", nullptr},
                {"is_approved", approved}};
}

// The service wraps its list in "data"; an empty array is wrapped in the same way and counts as a
// success.
Json listOf(const Json &records) { return Json{{"data", records}}; }

} // namespace

class TestAllLeaves : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    std::unique_ptr<HttpsPeer> _peer;
    // Pages and the frame are built on a reference to this container, so it has to outlive them.
    std::unique_ptr<ProviderContainer> _container;
    // Owns the frame once that is added to its navigator. Only the test about visits shows it.
    std::unique_ptr<RootWindow> _window;
    // Each toast as "ok: " or "error: " and its message, in the order asked for.
    QStringList _toasts;

    // The page has no parent, so the caller owns it, and as a local it is gone before cleanup()
    // resets the container. It is shown because isVisible() on the table would otherwise stay
    // false whatever the reply.
    std::unique_ptr<AllLeaves> makePage()
    {
        auto page = std::make_unique<AllLeaves>(*_container);
        page->resize(980, 700);
        page->show();
        return page;
    }

    static QStringList row(const QTableWidget *table, int r)
    {
        // A row not drawn yet reads as empty cells, so a QTRY_ on it keeps waiting.
        QStringList out;
        for (int c = 0; c < table->columnCount(); ++c) {
            const auto *item = table->item(r, c);
            out << (item ? item->text() : QString());
        }
        return out;
    }

private Q_SLOTS:
    // Runs once, before the first init(). Qt builds per-application storage paths from this name,
    // so it is set before a store is installed.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Presentia")); }

    // The order matters: the store and the peer are in place before the container that works with
    // them, and the session is set before a page can ask for its list.
    void init()
    {
        _temp = std::make_unique<TempStore>();
        _temp->install();
        _peer = std::make_unique<HttpsPeer>();
        pointServicesAt(*_peer);
        _container = std::make_unique<ProviderContainer>();
        // Replaced before setState(), so that the session lands in the notifier the pages will
        // read. QuietUser starts no monitor that could send requests of its own and upset the
        // counts.
        _container->overrideUserProvider(std::make_unique<QuietUser>(_container.get()));
        _container->userProvider().setState(session());
        _window = std::make_unique<RootWindow>();
        StringConstants::setMainNav(_window.get());
        _toasts.clear();
        StringConstants::installHooks({[this](bool ok, const QString &m) { _toasts << (ok ? "ok: " : "error: ") + m; },
                                       [] { LoadingOverlay::open(); }, [] { LoadingOverlay::close(); },
                                       [] { return LoadingOverlay::isOpen(); }});
        // Decides the month the page asks for: the peer has to see month 12 and year 2026 whatever
        // the real date is.
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 11, 0, 0));
    }

    // Takes things down in the reverse order of their use: the window with its frame before the
    // container, the container before the peer, and the storage service before the store beneath
    // it.
    void cleanup()
    {
        Clock::setNowForTesting(std::nullopt);
        // The hooks installed by init() capture this object and its toast list, so they are not
        // left in place between tests.
        StringConstants::installHooks({});
        _window.reset();
        _container.reset();
        _peer.reset();
        resetStorageServiceForTesting();
        _temp.reset();
    }

    // `type` is a double with a flag beside it, so one column can carry both 3 and 3.9. An
    // approval of 0 reads as Pending, while 1 and 2 both read as Approved.
    void cellsOfARecord_data()
    {
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<double>("type");
        QTest::addColumn<bool>("typeIsInteger");
        QTest::addColumn<int>("approved");
        QTest::addColumn<QStringList>("cells");
        const auto at = [](int d, int h, int m) { return QDateTime(QDate(2026, 12, d), QTime(h, m)); };
        // Midnight is hour 12 on the 12-hour clock. In the service's text this record still lies
        // in November, so a lost time shift would change the date, the weekday and the time.
        QTest::newRow("half past midnight, early out, pending")
            << at(1, 0, 30) << 1.0 << true << 0
            << QStringList{"1,December,2026", "Tuesday", "12:30AM", "Early Out", "Pending"};
        QTest::newRow("five past one, specific time")
            << at(5, 13, 5) << 2.0 << true << 1
            << QStringList{"5,December,2026", "Saturday", "01:05PM", "Specific Time", "Approved"};
        QTest::newRow("late, approved 2") << at(14, 9, 41) << 3.0 << true << 2
                                          << QStringList{"14,December,2026", "Monday", "09:41AM", "Late", "Approved"};
        QTest::newRow("advance leave") << at(15, 23, 59) << 4.0 << true << 0
                                       << QStringList{"15,December,2026", "Tuesday", "11:59PM", "Adavnce Leave",
                                                      "Pending"};
        // Types outside 1 to 4 fall back to the label of type 1; the rows for 5 and -4 cover the
        // other sides.
        QTest::newRow("type 0") << at(2, 12, 0) << 0.0 << true << 0
                                << QStringList{"2,December,2026", "Wednesday", "12:00PM", "Early Out", "Pending"};
        QTest::newRow("type 5") << at(2, 12, 0) << 5.0 << true << 0
                                << QStringList{"2,December,2026", "Wednesday", "12:00PM", "Early Out", "Pending"};
        // The fraction is cut, not rounded: 3.9 gives Late, where rounding to 4 would give the
        // advance leave label.
        QTest::newRow("type 3.9 cut to 3") << at(2, 12, 0) << 3.9 << false << 0
                                           << QStringList{"2,December,2026", "Wednesday", "12:00PM", "Late", "Pending"};
        QTest::newRow("type -4") << at(2, 12, 0) << -4.0 << true << 0
                                 << QStringList{"2,December,2026", "Wednesday", "12:00PM", "Early Out", "Pending"};
    }
    void cellsOfARecord()
    {
        QFETCH(QDateTime, createdAt);
        QFETCH(double, type);
        QFETCH(bool, typeIsInteger);
        QFETCH(int, approved);
        QFETCH(QStringList, cells);
        const DateTime when = DateTime::local(createdAt.date().year(), createdAt.date().month(), createdAt.date().day(),
                                              createdAt.time().hour(), createdAt.time().minute(), 0);
        // The cast makes the JSON number an integer. Passing the double itself would send a
        // floating-point number even for whole values and test a different decoding.
        const Json typeJson = typeIsInteger ? Json(static_cast<qint64>(type)) : Json(type);
        _peer->script("POST", "/api/user-short-leaves",
                      Scripted::json(200, listOf(Json::array({leave(when, typeJson, approved)}))));
        auto page = makePage();
        QTRY_VERIFY(!page->isLoading());
        QVERIFY(page->table()->isVisible());
        QCOMPARE(page->table()->rowCount(), 1);
        QCOMPARE(row(page->table(), 0), cells);
    }

    // The records are dated 3, 14 and 1 December, which is neither ascending nor descending, so
    // sorting either way would fail the test.
    void tableKeepsTheServiceOrder()
    {
        const Json records = Json::array({leave(DateTime::local(2026, 12, 3, 10, 0), 4, 0),
                                          leave(DateTime::local(2026, 12, 14, 8, 15), 3, 1),
                                          leave(DateTime::local(2026, 12, 1, 16, 45), 1, 0)});
        _peer->script("POST", "/api/user-short-leaves", Scripted::json(200, listOf(records)));
        auto page = makePage();
        // Holds right after creation, because the reply can't be handled until the event loop
        // runs.
        QVERIFY(page->isLoading());
        QTRY_VERIFY(page->table()->isVisible());
        QTableWidget *table = page->table();
        QStringList headings;
        for (int c = 0; c < table->columnCount(); ++c)
            headings << table->horizontalHeaderItem(c)->text();
        QCOMPARE(headings, (QStringList{"Date", "Day", "Time", "LeaveType", "Status"}));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(row(table, 0).first(), QStringLiteral("3,December,2026"));
        QCOMPARE(row(table, 1).first(), QStringLiteral("14,December,2026"));
        QCOMPARE(row(table, 2).first(), QStringLiteral("1,December,2026"));
        // Five columns of one width.
        const int w = table->horizontalHeader()->sectionSize(0);
        // One pixel of difference is allowed, as the table's width need not divide evenly by five.
        for (int c = 1; c < 5; ++c)
            QVERIFY(qAbs(table->horizontalHeader()->sectionSize(c) - w) <= 1);
        QCOMPARE(table->item(0, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
        QCOMPARE(page->findChild<QLabel *>("title")->text(), QStringLiteral("All Leaves"));
        QCOMPARE(page->findChild<QLabel *>("subtitle")->text(), QStringLiteral("This Month Records"));
        // The list of the month the clock is in.
        const RecordedRequest request = _peer->requestsTo("/api/user-short-leaves").first();
        QCOMPARE(request.field("month"), QByteArray("12"));
        QCOMPARE(request.field("year"), QByteArray("2026"));
    }

    void emptyListShowsNoRecordFound()
    {
        _peer->script("POST", "/api/user-short-leaves", Scripted::json(200, listOf(Json::array())));
        auto page = makePage();
        // An empty list is told apart from a failure by this text, which
        // failureShowsItsMessageOnly() requires to be absent.
        QTRY_COMPARE(page->areaText(), QStringLiteral("No Record Found"));
        QVERIFY(!page->table()->isVisible());
        QVERIFY(!page->table()->horizontalHeader()->isVisible());
    }

    void failureShowsItsMessageOnly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("422") << 422 << QByteArray("{\"msg\":\"The month field is required.\"}")
                             << "The month field is required.";
        // The record lacks "created_at", so the list fails to decode despite status 200. The empty
        // text means that the wording is left open: some message must show, but not "No Record
        // Found".
        QTest::newRow("undecodable list") << 200 << QByteArray("{\"data\":[{\"type\":1}]}") << "";
    }
    void failureShowsItsMessageOnly()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        _peer->script("POST", "/api/user-short-leaves", Scripted::json(status, body));
        auto page = makePage();
        QTRY_VERIFY(!page->isLoading());
        QVERIFY(!page->table()->isVisible());
        QVERIFY(!page->areaText().isEmpty());
        QVERIFY(page->areaText() != QLatin1String("No Record Found"));
        if (!text.isEmpty())
            QCOMPARE(page->areaText(), text);
        // The failure is reported in the page alone, without a toast, and the single request shows
        // that it isn't tried again by itself.
        QVERIFY(_toasts.isEmpty());
        QCOMPARE(_peer->count("/api/user-short-leaves"), 1);
    }

    void manyRowsScrollUnderAFixedHeading()
    {
        Json records = Json::array();
        // Spreads the values while keeping them valid: days 1 to 14, minutes 0 to 59, types 1 to
        // 4. The last record, i = 59, falls on 4 December at 09:59 with type 4, approved.
        for (int i = 0; i < 60; ++i)
            records.push_back(leave(DateTime::local(2026, 12, 1 + i % 14, 9, i % 60), 1 + i % 4, i % 2));
        _peer->script("POST", "/api/user-short-leaves", Scripted::json(200, listOf(records)));
        auto page = makePage();
        QTRY_VERIFY(page->table()->isVisible());
        QCOMPARE(page->table()->rowCount(), 60);
        QScrollBar *bar = page->table()->verticalScrollBar();
        // Makes sure that there is something to scroll; otherwise the unchanged positions below
        // would prove nothing.
        QVERIFY(bar->maximum() > 0);
        auto *title = page->findChild<QLabel *>("title");
        // Positions are taken in the page's coordinates, so they would change if the title or the
        // heading moved along with the rows.
        const QPoint before = title->mapTo(page.get(), QPoint(0, 0));
        const int headerBefore = page->table()->horizontalHeader()->mapTo(page.get(), QPoint(0, 0)).y();
        bar->setValue(bar->maximum());
        // Looks up the row two pixels above the bottom edge. An index beyond 30 proves that the
        // rows really moved.
        QVERIFY(page->table()->rowAt(page->table()->viewport()->height() - 2) > 30);
        QCOMPARE(title->mapTo(page.get(), QPoint(0, 0)), before);
        QVERIFY(page->table()->horizontalHeader()->isVisible());
        QCOMPARE(page->table()->horizontalHeader()->mapTo(page.get(), QPoint(0, 0)).y(), headerBefore);
    }

    void everyVisitFetchesAgain()
    {
        _peer->script("POST", "/api/user-short-leaves",
                      Scripted::json(200, listOf(Json::array({leave(DateTime::local(2026, 12, 3, 10, 0), 4, 0)}))));
        // Replies for two other paths, so that requests from the rest of the frame are answered
        // while the leave requests are counted.
        _peer->script("POST", "/api/user-attendance", Scripted::json(200, listOf(Json::array())));
        _peer->script("POST", "/api/app/screen-on", Scripted::json(200, Json{{"msg", "ok"}}));
        auto *frame = new AdaptiveScaffoldPage(*_container, std::make_shared<NoGeolocation>());
        _window->navigator()->addWidget(frame);
        _window->show();
        // Gives the frame time for its first drawing and start work before the menu is used.
        QTest::qWait(20);

        QVERIFY(frame->clickMenuEntry(QStringLiteral("All Leaves")));
        QTRY_COMPARE(_peer->count("/api/user-short-leaves"), 1);
        auto *page = qobject_cast<AllLeaves *>(frame->currentPage());
        QVERIFY(page);
        QTRY_COMPARE(page->table()->rowCount(), 1);
        QCOMPARE(row(page->table(), 0).at(3), QStringLiteral("Adavnce Leave"));

        // A request approved meanwhile shows on the next visit.
        _peer->script("POST", "/api/user-short-leaves",
                      Scripted::json(200, listOf(Json::array({leave(DateTime::local(2026, 12, 3, 10, 0), 4, 1)}))));
        // Leaves the page and comes back, since it is the visit that triggers the fetch. The count
        // runs on, so the second visit makes it 2.
        QVERIFY(frame->clickMenuEntry(QStringLiteral("Attendance")));
        QTest::qWait(20);
        QVERIFY(frame->clickMenuEntry(QStringLiteral("All Leaves")));
        QTRY_COMPARE(_peer->count("/api/user-short-leaves"), 2);
        // Looked up again, because the page of the first visit may not be the one now shown.
        page = qobject_cast<AllLeaves *>(frame->currentPage());
        // The peer counts a request before its reply is drawn, so the cell is retried until
        // "Pending" from the first visit has given way.
        QTRY_COMPARE(row(page->table(), 0).at(4), QStringLiteral("Approved"));
    }

    void aListHeldElsewhereIsStillFetchedAgain()
    {
        _peer->script("POST", "/api/user-short-leaves", Scripted::json(200, listOf(Json::array())));
        // Keeps the provider and its finished list alive for the whole test, so the page can't
        // count on finding a new one that has yet to load.
        const auto held = _container->leaveProvider(true);
        // The first request has to be finished before the page appears, or the two fetches could
        // not be told apart.
        QTRY_VERIFY(!held->state().isLoading());
        QCOMPARE(_peer->count("/api/user-short-leaves"), 1);
        auto page = makePage();
        QTRY_COMPARE(_peer->count("/api/user-short-leaves"), 2);
        QTRY_COMPARE(page->areaText(), QStringLiteral("No Record Found"));
    }

    void withoutASessionNothingIsAsked()
    {
        // Signed out before the page is made, as it would otherwise ask at once.
        _container->userProvider().setState(std::nullopt);
        auto page = makePage();
        // The absence of a request can't be waited for, so a fixed pause gives a wrong one time to
        // arrive. count() without a path covers requests to any address.
        QTest::qWait(50);
        QCOMPARE(_peer->count(), 0);
        QVERIFY(!page->table()->isVisible());
    }
};

QTEST_MAIN(TestAllLeaves)
#include "tst_all_leaves.moc"
