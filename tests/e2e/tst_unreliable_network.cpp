// The program against the reference service over a network that misbehaves: a relay in between
// counts the program's connections and cuts one after the service has answered, and the
// service is stopped outright while every page is open in turn. The program keeps one
// connection for its requests, never sends an office request twice, takes the service's word
// that the asked-for state holds, and keeps running through the stall.
#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/page_index.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "Service/http/http_client.h"
#include "Support/program.h"
#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "adaptive_scaffold.h"
#include "gui/root_window.h"
#include "gui/startup.h"
#include "support/demo_installation.h"
#include "support/reference_service.h"
#include "support/tls_relay.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSysInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <ctime>
#include <sys/types.h>

namespace {} // namespace

class TestUnreliableNetwork : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<ReferenceService> _service;
    std::unique_ptr<TlsRelay> _relay;
    QString _serviceData;
    std::unique_ptr<Startup> _startup;
    QStringList _dialogs;

    ProviderContainer &container() const { return *_startup->container(); }
    HomeScreen *home() const { return _startup->window()->findChild<HomeScreen *>(); }
    AdaptiveScaffoldPage *frame() const { return _startup->window()->findChild<AdaptiveScaffoldPage *>(); }
    QStringList attendanceRows() const
    {
        QStringList rows = _service->admin({"list", "attendance", "--data", _serviceData})
                               .split('\n', Qt::SkipEmptyParts);
        if (!rows.isEmpty())
            rows.removeFirst(); // the header
        return rows;
    }
    // Nothing of the program's is on the way any more.
    static bool quiet() { return http::HttpClient::requestsInFlight() == 0; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The company's clock, as the service keeps it: its day is this computer's day.
        qputenv("TZ", "Asia/Karachi");
        tzset();
        setProgramIdentity();
        QVERIFY2(!ReferenceService::program().isEmpty(), "the service is not built");
        _serviceData = _dir.filePath(QStringLiteral("service"));
        _service = std::make_unique<ReferenceService>(_serviceData);
        const QString caFile = _service->setUpTls();
        const QString uniqueId = _service->admin({"seed-demo", "--data", _serviceData});
        QVERIFY(!caFile.isEmpty() && !uniqueId.isEmpty());
        QVERIFY(_service->start());
        _relay = std::make_unique<TlsRelay>(_service->port(), _serviceData + QStringLiteral("/tls/server.pem"),
                                            _serviceData + QStringLiteral("/tls/server-key.pem"), caFile);

        qputenv("HOME", _dir.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        const QString ini = _dir.filePath(QStringLiteral("presentia.ini"));
        QVERIFY(writeDemoSettings(ini, _relay->baseUrl(), caFile, _dir.filePath(QStringLiteral("client")),
                                  testSourceDir()));
        qputenv("PRESENTIA_CONFIG_FILE", ini.toLocal8Bit());
        QVERIFY(loadProgramSettings("tst_unreliable_network"));
        if (QSysInfo::machineUniqueId().isEmpty())
            DeviceService::setPlugin([] { return QByteArray("unreliable-network-test-machine"); });
        answerOfficeDialogs(_dialogs);

        _startup = std::make_unique<Startup>();
        waitForTask(_startup->run());
        QTRY_VERIFY_WITH_TIMEOUT(_startup->window()->findChild<SettingScreen *>(), 15000);
        SettingScreen *settings = _startup->window()->findChild<SettingScreen *>();
        QTRY_VERIFY(settings->isVisible());
        QTest::keyClicks(settings->uniqueIdField(), uniqueId);
        QTest::mouseClick(settings->loginButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(container().userProvider().state().has_value(), 15000);
        container().indexP().setState(DesktopPage::attendance);
        QTRY_VERIFY(home());
        QTRY_VERIFY_WITH_TIMEOUT(home()->state().locationStatus == LocationAccessStatus::locationAllowed, 15000);
        QVERIFY(home()->state().isInRange);
    }

    void cleanupTestCase()
    {
        ModalDialog::setHookForTesting(nullptr);
        if (_service && _service->processId() > 0)
            ::kill(static_cast<pid_t>(_service->processId()), SIGCONT);
        _startup.reset();
        _relay.reset();
        _service.reset();
    }

    // Request after request on the connection already open: no new handshake for each.
    void requestsShareOneKeptAliveConnection()
    {
        QTRY_VERIFY_WITH_TIMEOUT(home()->table()->isVisible() || !home()->areaText().isEmpty(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 15000);
        const int connections = _relay->connections();
        const int requests = static_cast<int>(_relay->requestLines().size());
        const int lists = _relay->count(QStringLiteral("POST /api/user-attendance"));
        for (int i = 1; i <= 4; ++i) {
            QVERIFY(frame()->clickMenuEntry(QStringLiteral("Refresh")));
            // The reconciliation and the page's list, each on a client of its own.
            QTRY_COMPARE_WITH_TIMEOUT(_relay->count(QStringLiteral("POST /api/user-attendance")), lists + 2 * i, 15000);
            QTRY_VERIFY_WITH_TIMEOUT(quiet(), 15000);
        }
        QVERIFY(_relay->requestLines().size() >= requests + 8);
        QCOMPARE(_relay->connections(), connections);
    }

    // The service records the office-in; its answer never arrives. Sent once, and the press
    // made again is told that the office-in holds.
    void anOfficeInWhoseAnswerIsLost()
    {
        HomeScreen *page = home();
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));
        _relay->cutAfterAnswer(QStringLiteral("POST /api/officeIn"));
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(_relay->count(QStringLiteral("POST /api/officeIn")), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(quiet() && !LoadingOverlay::isOpen(), 15000);
        QCOMPARE(_relay->count(QStringLiteral("POST /api/officeIn")), 1);
        QCOMPARE(attendanceRows().size(), 1);
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));

        _dialogs.clear();
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->officeButton()->label(), QStringLiteral("Office Out"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(quiet() && !LoadingOverlay::isOpen(), 15000);
        QCOMPARE(_relay->count(QStringLiteral("POST /api/officeIn")), 2);
        QCOMPARE(attendanceRows().size(), 1);
        // A late office-in still sends its reason, once.
        QCOMPARE(_relay->count(QStringLiteral("POST /api/shortLeave")), _dialogs.count(QStringLiteral("reason")));
        QTRY_VERIFY_WITH_TIMEOUT(page->table()->rowCount() == 1, 15000);
    }

    void anOfficeOutWhoseAnswerIsLost()
    {
        HomeScreen *page = home();
        _relay->cutAfterAnswer(QStringLiteral("POST /api/officeOut"));
        const int reasonsBefore = _relay->count(QStringLiteral("POST /api/shortLeave"));
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(_relay->count(QStringLiteral("POST /api/officeOut")), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(quiet() && !LoadingOverlay::isOpen(), 15000);
        QCOMPARE(_relay->count(QStringLiteral("POST /api/officeOut")), 1);
        QVERIFY2(attendanceRows().value(0).endsWith(QStringLiteral("\tby employee")),
                 qPrintable(attendanceRows().join('\n')));
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office Out"));

        _dialogs.clear();
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->officeButton()->label(), QStringLiteral("Office in"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(quiet() && !LoadingOverlay::isOpen(), 15000);
        QCOMPARE(_relay->count(QStringLiteral("POST /api/officeOut")), 2);
        QCOMPARE(attendanceRows().size(), 1);
        // An early office-out sends the reason typed at the press that got through.
        QCOMPARE(_relay->count(QStringLiteral("POST /api/shortLeave")) - reasonsBefore,
                 _dialogs.count(QStringLiteral("reason")));
    }

    // The service stops answering while every page is opened in turn; each request ends at the
    // stall limit and the program is still there, and works once the service is back.
    void aStalledServiceLeavesTheWindowRunning()
    {
        using namespace std::chrono_literals;
        http::HttpClient::setStallLimitForTesting(400ms);
        const pid_t pid = static_cast<pid_t>(_service->processId());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        for (const int index :
             {DesktopPage::attendance, DesktopPage::shortLeave, DesktopPage::advanceLeave, DesktopPage::late,
              DesktopPage::allLeaves, DesktopPage::settings, DesktopPage::attendance}) {
            container().indexP().setState(index);
            QTRY_VERIFY(frame()->currentPage());
            QTRY_VERIFY_WITH_TIMEOUT(quiet(), 15000);
        }
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Refresh")));
        QTRY_VERIFY(!quiet());
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 15000);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        http::HttpClient::setStallLimitForTesting(0ms);

        QVERIFY(_startup->window()->isVisible());
        const int lists = _relay->count(QStringLiteral("POST /api/user-attendance"));
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Refresh")));
        QTRY_VERIFY_WITH_TIMEOUT(_relay->count(QStringLiteral("POST /api/user-attendance")) >= lists + 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(home()->table()->isVisible() && home()->table()->rowCount() == 1, 15000);
    }
};

QTEST_MAIN(TestUnreliableNetwork)
#include "tst_unreliable_network.moc"
