#include "Models/date_time.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/Location/geolocation_service.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Ui/DesktopUI/AllLeaves/all_leaves.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/ReusableWidgets/records_table.h"
#include "support/https_peer.h"
#include "support/temp_store.h"
#include "page_doubles.h"

#include <QAccessible>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

// The month's records table that the attendance page and the leave list share: what a
// reload leaves behind, and how each page's table is headed and named.
namespace {

UserModel session() { return UserModel{"tok-secret-7", User{Number(7), "ann@example.com", "Ann", "Bob"}}; }

// One record a day from the 1st of December on. The first list's records are closed and of
// one kind, the second list's open and of another, so a cell kept from the first list shows.
Json attendance(int count, bool firstList)
{
    Json records = Json::array();
    for (int i = 0; i < count; ++i) {
        const DateTime in = DateTime::local(2026, 12, 1 + i, 9, 0);
        records.push_back(Json{{"id", i + 1},
                               {"user_id", 7},
                               {"officeIn", serviceText(in)},
                               {"created_at", serviceText(in)},
                               {"officeOut", firstList ? Json(serviceText(in.addSeconds(8 * 3600))) : Json(nullptr)},
                               {"totalAttendingMins", firstList ? Json(480) : Json(nullptr)},
                               {"totalWorkingMins", 480}});
    }
    return Json{{"data", records}};
}

Json leaves(int count, bool firstList)
{
    Json records = Json::array();
    for (int i = 0; i < count; ++i) {
        const DateTime made = DateTime::local(2026, 12, 1 + i, 9, 0);
        records.push_back(Json{{"created_at", serviceText(made)},
                               {"type", firstList ? 4 : 3},
                               {"date", serviceText(made)},
                               {"from", nullptr},
                               {"to", nullptr},
                               {"is_approved", firstList ? 1 : 0}});
    }
    return Json{{"data", records}};
}

enum class Page { attendance, allLeaves };

} // namespace

Q_DECLARE_METATYPE(Page)

class TestRecordsTable : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    std::unique_ptr<HttpsPeer> _peer;
    std::unique_ptr<ProviderContainer> _container;

    // Scripts the page's list, builds the page, and gives its table and a way to load again.
    struct Shown {
        std::unique_ptr<QWidget> page;
        RecordsTable *table = nullptr;
        std::function<QString()> areaText;
        std::function<void(int)> reload;
    };

    Shown show(Page which, int count)
    {
        Shown s;
        if (which == Page::attendance) {
            _peer->script("POST", "/api/user-attendance", Scripted::json(200, attendance(count, true)));
            auto *home = new HomeScreen(*_container, std::make_shared<NoGeolocation>());
            s.page.reset(home);
            s.table = home->table();
            s.areaText = [home] { return home->areaText(); };
            s.reload = [this](int n) {
                _peer->script("POST", "/api/user-attendance", Scripted::json(200, attendance(n, false)));
                _container->userDataProvider(true)->refresh();
            };
        } else {
            _peer->script("POST", "/api/user-short-leaves", Scripted::json(200, leaves(count, true)));
            auto *all = new AllLeaves(*_container);
            s.page.reset(all);
            s.table = all->table();
            s.areaText = [all] { return all->areaText(); };
            s.reload = [this](int n) {
                _peer->script("POST", "/api/user-short-leaves", Scripted::json(200, leaves(n, false)));
                _container->leaveProvider(true)->refresh();
            };
        }
        s.page->resize(1000, 700);
        s.page->show();
        return s;
    }

    static QStringList row(const QTableWidget *table, int r)
    {
        QStringList out;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QTableWidgetItem *item = table->item(r, c);
            out << (item ? item->text() : QStringLiteral("<none>"));
        }
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Presentia")); }

    void init()
    {
        _temp = std::make_unique<TempStore>();
        _temp->install();
        _peer = std::make_unique<HttpsPeer>();
        pointServicesAt(*_peer);
        _peer->script("POST", "/api/app/screen-on", Scripted::json(200, Json{{"msg", "ok"}}));
        _container = std::make_unique<ProviderContainer>();
        _container->overrideUserProvider(std::make_unique<QuietUser>(_container.get()));
        _container->userProvider().setState(session());
        Clock::setNowForTesting(DateTime::local(2026, 12, 15, 11, 0, 0));
    }

    void cleanup()
    {
        Clock::setNowForTesting(std::nullopt);
        _container.reset();
        _peer.reset();
        resetStorageServiceForTesting();
        _temp.reset();
    }

    void aReloadLeavesNoStaleRowOrCell_data()
    {
        QTest::addColumn<Page>("page");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        // What the second list's first row reads on each page, every cell of it.
        QTest::addColumn<QStringList>("secondFirstRow");
        const QStringList openDay{"1,December,2026", "Tuesday", "09:00AM", "", "", "Working"};
        const QStringList lateRequest{"1,December,2026", "Tuesday", "09:00AM", "Late", "Pending"};
        QTest::newRow("attendance, three then one") << Page::attendance << 3 << 1 << openDay;
        QTest::newRow("attendance, three then none") << Page::attendance << 3 << 0 << QStringList{};
        QTest::newRow("attendance, one then three") << Page::attendance << 1 << 3 << openDay;
        QTest::newRow("all leaves, three then one") << Page::allLeaves << 3 << 1 << lateRequest;
        QTest::newRow("all leaves, three then none") << Page::allLeaves << 3 << 0 << QStringList{};
        QTest::newRow("all leaves, one then three") << Page::allLeaves << 1 << 3 << lateRequest;
    }
    void aReloadLeavesNoStaleRowOrCell()
    {
        QFETCH(Page, page);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QStringList, secondFirstRow);
        Shown s = show(page, first);
        QTRY_VERIFY(s.table->isVisible());
        QCOMPARE(s.table->rowCount(), first);

        s.reload(second);
        if (second == 0) {
            QTRY_COMPARE(s.areaText(), QStringLiteral("No Record Found"));
            QVERIFY(!s.table->isVisible());
            // Nothing of the first list lingers behind the text either, for a screen reader.
            QCOMPARE(s.table->rowCount(), 0);
            return;
        }
        QTRY_COMPARE(row(s.table, 0), secondFirstRow);
        QVERIFY(s.table->isVisible());
        QCOMPARE(s.table->rowCount(), second);
        for (int r = 0; r < second; ++r) {
            const QStringList cells = row(s.table, r);
            QCOMPARE(cells.first(), QStringLiteral("%1,December,2026").arg(1 + r));
            // Every cell is the second list's: same kind of record as its first row.
            QCOMPARE(cells.mid(2), secondFirstRow.mid(2));
            QCOMPARE(s.table->item(r, 0)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
        }
    }

    void eachPageHeadsAndNamesItsTable_data()
    {
        QTest::addColumn<Page>("page");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("name");
        QTest::newRow("attendance") << Page::attendance
                                    << QStringList{"Date", "Day", "Office In", "Office Out", "Worked Hours", "Status"}
                                    << int(QFont::Bold) << "Attendance records";
        QTest::newRow("all leaves") << Page::allLeaves << QStringList{"Date", "Day", "Time", "LeaveType", "Status"}
                                    << int(QFont::DemiBold) << "Leave requests";
    }
    void eachPageHeadsAndNamesItsTable()
    {
        QFETCH(Page, page);
        QFETCH(QStringList, headings);
        QFETCH(int, weight);
        QFETCH(QString, name);
        // More rows than the page holds, so the table has to scroll.
        Shown s = show(page, 28);
        QTRY_VERIFY(s.table->isVisible());
        QCOMPARE(s.table->rowCount(), 28);
        QStringList shown;
        for (int c = 0; c < s.table->columnCount(); ++c)
            shown << s.table->horizontalHeaderItem(c)->text();
        QCOMPARE(shown, headings);
        QCOMPARE(int(s.table->headingWeight()), weight);
        // The name a screen reader hears.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(s.table);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        // Read-only rows that the keyboard walk passes by, in columns of one width that
        // scroll only downwards.
        QCOMPARE(s.table->focusPolicy(), Qt::NoFocus);
        QCOMPARE(s.table->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(s.table->editTriggers(), QAbstractItemView::NoEditTriggers);
        const int w = s.table->horizontalHeader()->sectionSize(0);
        for (int c = 1; c < s.table->columnCount(); ++c)
            QVERIFY(qAbs(s.table->horizontalHeader()->sectionSize(c) - w) <= 1);
        QVERIFY(s.table->verticalScrollBar()->maximum() > 0);
        QCOMPARE(s.table->horizontalScrollBar()->isVisible(), false);
    }
};

QTEST_MAIN(TestRecordsTable)
#include "tst_records_table.moc"
