// The program as a person meets it: its own start-up on a real X server, the reference
// service in its own process, sign-in with the demo employee's unique ID, office in and out
// from the home page, and what the service recorded.
#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Encryption/encyption.h"
#include "Providers/Auth/auth_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/page_index.h"
#include "Providers/provider_container.h"
#include "StorageService/storage_service.h"
#include "Support/program.h"
#include "Service/DeviceService/device_service.h"
#include "Service/OfficeServices/office_service.h"
#include "Service/http/http_client.h"
#include "Support/clock.h"
#include "Ui/DesktopUI/AllLeaves/all_leaves.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/LateScreen/late_screen.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "Ui/ShortLeaves/short_leaves.h"
#include "Toast/custom_toast.h"
#include "Ui/ReusableWidgets/qr_code_view.h"
#include "adaptive_scaffold.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "gui/root_window.h"
#include "gui/startup.h"
#include "support/demo_installation.h"
#include "support/reference_service.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString sourceDir() { return testSourceDir(); }
QString binaryDir() { return testBinaryDir(); }

// The pairing code as a camera would read it off the screen grab.
std::optional<QString> readQrCode(const QImage &picture)
{
    // One byte of brightness per pixel, which is the layout that the Lum format below announces.
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    // The row length in bytes is passed on because QImage pads each row to a multiple of four: a
    // width of 1001 takes 1004 bytes. The view only points at the pixels, so gray must stay alive
    // until the reading is done.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<ReferenceService> _service;
    QString _serviceData;
    QString _baseUrl;
    QString _caFile;
    QString _uniqueId;
    // Created by the first test and shared by the later ones. The page lookups below go through
    // it, so they must not be called before then.
    std::unique_ptr<Startup> _startup;
    // The names of the dialogs answered by the hook, in the order they appeared. A test clears the
    // list before the action it wants to observe.
    QStringList _dialogs;

    QString admin(const QStringList &arguments, const QByteArray &input = {})
    {
        return _service->admin(arguments, input);
    }

    // Looks the page up anew on each call and gives null while there is none, so callers wait for
    // it, and look again after changing pages.
    HomeScreen *home() const { return _startup->window()->findChild<HomeScreen *>(); }
    SettingScreen *settings() const { return _startup->window()->findChild<SettingScreen *>(); }
    AdaptiveScaffoldPage *frame() const { return _startup->window()->findChild<AdaptiveScaffoldPage *>(); }

    // The first line is the column header, so one attendance record gives a list of two.
    QStringList attendanceRows()
    {
        return admin({"list", "attendance", "--data", _serviceData}).split('\n', Qt::SkipEmptyParts);
    }

    void saveScreenshot(const QString &name)
    {
        const QString folder = binaryDir() + QStringLiteral("/artifacts");
        QDir().mkpath(folder);
        // What X shows, not what the widget would paint: the screen grab proves the frame reached the display.
        QScreen *screen = _startup->window()->screen();
        const QPixmap shot = screen->grabWindow(_startup->window()->winId());
        // In a helper a failed check marks the test as failed but returns only from the helper;
        // the calling test goes on.
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(folder + QLatin1Char('/') + name));
        qInfo().noquote() << "window screenshot:" << folder + QLatin1Char('/') + name;
    }

    QImage windowOnScreen() const
    {
        return _startup->window()->screen()->grabWindow(_startup->window()->winId()).toImage();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        setProgramIdentity();
        QVERIFY2(!ReferenceService::program().isEmpty(), "the service is not built");
        _serviceData = _dir.filePath(QStringLiteral("service"));
        _service = std::make_unique<ReferenceService>(_serviceData);
        _caFile = _service->setUpTls();
        _uniqueId = admin({"seed-demo", "--data", _serviceData});
        QVERIFY(!_caFile.isEmpty() && !_uniqueId.isEmpty());
        QVERIFY(_service->start());
        _baseUrl = _service->baseUrl();

        // The program's own files stay in the test's folder: store, autostart entry, screenshots.
        qputenv("HOME", _dir.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");

        // Configured as an installation is: an INI file read by the program's own loader.
        const QString ini = _dir.filePath(QStringLiteral("presentia.ini"));
        QVERIFY(writeDemoSettings(ini, _baseUrl, _caFile, _dir.filePath(QStringLiteral("client")), sourceDir()));
        qputenv("PRESENTIA_CONFIG_FILE", ini.toLocal8Bit());
        QVERIFY(loadProgramSettings("tst_end_to_end"));

        // A container without a machine id would be refused by the service; give it one then.
        if (QSysInfo::machineUniqueId().isEmpty())
            DeviceService::setPlugin([] { return QByteArray("end-to-end-test-machine"); });

        answerOfficeDialogs(_dialogs);
        // Every toast shown and queued in its order, in a fraction of its time.
        CustomToast::setTimeScaleForTesting(0.05);
    }

    // The program runs from the first test on; a test run on its own starts it first.
    void init()
    {
        if (_startup)
            return;
        _startup = std::make_unique<Startup>();
        waitForTask(_startup->run());
    }

    void cleanupTestCase()
    {
        ModalDialog::setHookForTesting(nullptr);
        _startup.reset();
        _service.reset();
        CustomToast::setTimeScaleForTesting(1.0);
    }

    void startsSignedOutOnTheSettingsPage()
    {
        RootWindow *window = _startup->window();
        QTRY_VERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!_startup->container()->userProvider().state());
        QTRY_COMPARE(_startup->container()->indexP().state(), DesktopPage::settings);
        QTRY_VERIFY(settings() && settings()->isVisible());
        QTest::qWait(200);
        saveScreenshot(QStringLiteral("end_to_end_signed_out.png"));
    }

    void signsInWithTheUniqueId()
    {
        ProviderContainer &container = *_startup->container();
        // As a person does: the ID typed into the settings page's field, then Login.
        QTRY_VERIFY(settings() && settings()->isVisible());
        SettingScreen *page = settings();
        QVERIFY(!page->showsPairing());
        QTest::mouseClick(page->uniqueIdField(), Qt::LeftButton);
        // The spaces before and after are typed on purpose: an ID pasted with stray spaces must
        // still sign the person in.
        QTest::keyClicks(page->uniqueIdField(), QLatin1Char(' ') + _uniqueId + QLatin1Char(' '));
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        // Signing in goes to the service and back, so the session is waited for instead of being
        // checked right after the click.
        QTRY_VERIFY_WITH_TIMEOUT(container.userProvider().state().has_value(), 15000);
        const auto &session = container.userProvider().state();
        QVERIFY(session);
        QVERIFY(!session->token.empty());

        // The page stays and shows the pairing code; read off the screen, it carries the session.
        QCOMPARE(container.indexP().state(), DesktopPage::settings);
        // The same object as before the click, which shows that signing in did not rebuild the
        // page.
        QCOMPARE(settings(), page);
        QTRY_VERIFY(page->showsPairing() && page->qrCode()->isVisible());
        QTest::qWait(200);
        std::optional<QString> read;
        // The assignment sits inside the retried condition, so each try grabs and reads a new
        // picture until a code is found or five seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT((read = readQrCode(windowOnScreen())).has_value(), 5000);
        // The code holds encrypted JSON. Decrypted, it must have userData as its single entry, and
        // the user read from that must equal the signed-in session, token included as far as the
        // model compares it.
        const Json pairing = Json::parse(EncryptionDecryption::decryptMessage(*read).toStdString());
        QCOMPARE(pairing.size(), std::size_t(1));
        QCOMPARE(UserModel::fromJson(pairing.at("userData")), *session);
        saveScreenshot(QStringLiteral("end_to_end_paired.png"));

        // The session survives a restart: it is in the store.
        QVERIFY(!storageService().get("userData").is_null());
        // Changes the page through the provider, not through the menu, and leaves the home page
        // open for the next test.
        container.indexP().setState(DesktopPage::attendance);
        QTRY_VERIFY(home());
    }

    void officeInShowsTheRecord()
    {
        HomeScreen *page = home();
        QVERIFY2(page, "signed in by signsInWithTheUniqueId");
        QTRY_VERIFY_WITH_TIMEOUT(page->state().locationStatus == LocationAccessStatus::locationAllowed, 15000);
        QVERIFY(page->state().isInRange);
        QTRY_VERIFY(page->officeButton()->isVisible());
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));

        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page->table()->isVisible() && page->table()->rowCount() == 1, 15000);
        QTRY_COMPARE(page->officeButton()->label(), QStringLiteral("Office Out"));
        QVERIFY(!page->table()->item(0, 1)->text().isEmpty());
        QCOMPARE(attendanceRows().size(), 2); // header and the one office-in
        saveScreenshot(QStringLiteral("end_to_end_office_in.png"));
    }

    void officeOutClosesTheDay()
    {
        HomeScreen *page = home();
        QVERIFY2(page, "signed in by signsInWithTheUniqueId");
        _dialogs.clear();
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(_dialogs.contains(QStringLiteral("confirm")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(page->officeButton()->label(), QStringLiteral("Office in"), 15000);
        const QStringList rows = attendanceRows();
        QCOMPARE(rows.size(), 2);
        // The service now holds the employee's own office-out for the record.
        QVERIFY2(rows.last().endsWith(QStringLiteral("\tby employee")), qPrintable(rows.join('\n')));
        saveScreenshot(QStringLiteral("end_to_end_office_out.png"));
    }

    void allLeavesShowsTheMonthsRequests()
    {
        ProviderContainer &container = *_startup->container();
        QVERIFY2(container.userProvider().state(), "signed in by signsInWithTheUniqueId");
        const QString user = QString::fromStdString(container.userProvider().state()->user.id.toString());
        // Two more requests through the service, one of them approved by an administrator.
        const std::shared_ptr<OffcieService> repository = container.officeReposityProvider();
        const DateTime now = Clock::now();
        waitForTask(repository->singleDayLeave(
            QString::fromStdString(DateTime::local(now.year(), now.month(), now.day()).toIso8601())));
        waitForTask(repository->applyForAdvanceLeave(LeaveType::SPECIFIC_TIME, QStringLiteral("Dentist"),
                                                     QStringLiteral("2:0"), QStringLiteral("1:0")));
        QStringList leaves = admin({"list", "leaves", "--data", _serviceData, "--user", user})
                                 .split('\n', Qt::SkipEmptyParts);
        leaves.removeFirst();
        QVERIFY(leaves.size() >= 2);
        const QString firstId = leaves.first().section(QLatin1Char('\t'), 0, 0);
        QVERIFY(!admin({"leave-approve", "--data", _serviceData, "--leave", firstId}).isEmpty());
        leaves = admin({"list", "leaves", "--data", _serviceData, "--user", user}).split('\n', Qt::SkipEmptyParts);
        leaves.removeFirst();
        QStringList expected;
        for (const QString &line : leaves) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            expected << AllLeaves::typeLabel(Number(cells.at(2).toLongLong())) + QLatin1Char('/')
                            + (cells.at(7) == QLatin1String("yes") ? QStringLiteral("Approved")
                                                                   : QStringLiteral("Pending"));
        }

        QVERIFY(frame()->clickMenuEntry(QStringLiteral("All Leaves")));
        AllLeaves *page = nullptr;
        QTRY_VERIFY((page = _startup->window()->findChild<AllLeaves *>()) && page->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(page->table()->isVisible() && page->table()->rowCount() == leaves.size(), 15000);
        QStringList shown;
        for (int r = 0; r < page->table()->rowCount(); ++r) {
            QVERIFY(!page->table()->item(r, 0)->text().isEmpty());
            shown << page->table()->item(r, 3)->text() + QLatin1Char('/') + page->table()->item(r, 4)->text();
        }
        QVERIFY2(shown.contains(QStringLiteral("Adavnce Leave/Pending"))
                     || shown.contains(QStringLiteral("Adavnce Leave/Approved")),
                 qPrintable(shown.join(", ")));
        QVERIFY2(shown.join(',').contains(QStringLiteral("Specific Time/")), qPrintable(shown.join(", ")));
        QVERIFY2(shown.join(',').contains(QStringLiteral("/Approved")), qPrintable(shown.join(", ")));
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
        QTest::qWait(200);
        saveScreenshot(QStringLiteral("end_to_end_all_leaves.png"));
    }
    void lateArrivalAndShortLeaveFromTheirPages()
    {
        // A second employee on this computer: an employee asks for one late arrival a day,
        // and the office-in above may already have asked for the demo employee's.
        const QStringList added = admin({"employee-add", "--data", _serviceData, "--email",
                                         "second.employee@presentia.example", "--name", "Second Employee"})
                                      .split('\n');
        QCOMPARE(added.size(), 2);
        const QString user = added.at(0).section(QLatin1Char('='), 1);
        const QString uniqueId = added.at(1).section(QLatin1Char('='), 1);
        ProviderContainer &container = *_startup->container();
        waitForTask(container.authProvider().login(uniqueId));
        QVERIFY(container.userProvider().state());
        QCOMPARE(QString::fromStdString(container.userProvider().state()->user.id.toString()), user);

        QStringList toasts;
        QObject listening; // ends the connection with this function
        connect(&CustomToast::instance(), &CustomToast::toastShown, &listening,
                [&toasts](const QString &m) { toasts << m; });
        // The time pickers take the queued answers; the other dialogs are answered as before.
        const auto answers = std::make_shared<QList<QTime>>();
        ModalDialog::setHookForTesting([this, answers](QDialog &d) {
            if (auto *picker = qobject_cast<TimePickerDialog *>(&d)) {
                QVERIFY(!answers->isEmpty());
                picker->setTime(answers->takeFirst());
                QTest::mouseClick(picker->okButton(), Qt::LeftButton);
            } else if (auto *reason = qobject_cast<ReasonDialog *>(&d)) {
                _dialogs << QStringLiteral("reason");
                reason->field()->setPlainText(QStringLiteral("Bus was late"));
                QTest::mouseClick(reason->submitButton(), Qt::LeftButton);
            } else if (auto *confirm = qobject_cast<PermissionDialog *>(&d)) {
                _dialogs << QStringLiteral("confirm");
                QTest::mouseClick(confirm->officeOutButton(), Qt::LeftButton);
            }
        });

        // The late page: the live clock, the arrival time and the reason.
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Late")));
        LateScreen *late = nullptr;
        QTRY_VERIFY((late = _startup->window()->findChild<LateScreen *>()) && late->isVisible());
        QTRY_VERIFY(
            QRegularExpression(QStringLiteral("^\\d{1,2}:\\d{1,2}:\\d\\d$")).match(late->clock()->text()).hasMatch());
        *answers = {QTime(10, 30)};
        QTest::mouseClick(late->timeBox(), Qt::LeftButton);
        QTRY_VERIFY(late->input().reachTime == QTime(10, 30));
        QTest::mouseClick(late->reasonField(), Qt::LeftButton);
        QTest::keyClicks(late->reasonField(), QStringLiteral("Train delayed"));
        QTest::qWait(200);
        saveScreenshot(QStringLiteral("end_to_end_late.png"));
        QTest::mouseClick(late->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(QStringLiteral("Late Time and reason added")), 15000);
        QCOMPARE(late->timeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(late->reasonField()->toPlainText().isEmpty());

        // The short-leave page, a span of time.
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Leaves")));
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Short Leave")));
        ShortLeaves *shortLeave = nullptr;
        QTRY_VERIFY((shortLeave = _startup->window()->findChild<ShortLeaves *>()) && shortLeave->isVisible());
        QTest::mouseClick(shortLeave->tab(ModeType::forSpecificTime), Qt::LeftButton);
        *answers = {QTime(14, 0), QTime(15, 30)};
        QTest::mouseClick(shortLeave->firstTimeBox(), Qt::LeftButton);
        QTRY_VERIFY(shortLeave->input().first == QTime(14, 0));
        QTest::mouseClick(shortLeave->secondTimeBox(), Qt::LeftButton);
        QTRY_VERIFY(shortLeave->input().second == QTime(15, 30));
        QTest::mouseClick(shortLeave->reasonField(), Qt::LeftButton);
        QTest::keyClicks(shortLeave->reasonField(), QStringLiteral("Dentist appointment"));
        QTest::mouseClick(shortLeave->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(QStringLiteral("Short Leave Applied For Request")), 15000);
        QCOMPARE(shortLeave->firstTimeBox()->text(), QStringLiteral("Select Time"));
        QVERIFY(!toasts.join(',').contains(QStringLiteral("already")));

        // What the service recorded: type, from, to, reason.
        QStringList leaves = admin({"list", "leaves", "--data", _serviceData, "--user", user})
                                 .split('\n', Qt::SkipEmptyParts);
        leaves.removeFirst();
        QCOMPARE(leaves.size(), 2);
        QStringList recorded;
        for (const QString &line : leaves) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            recorded << cells.at(2) + QLatin1Char('/') + (cells.at(5) == QLatin1String("-") ? "no from" : "from")
                            + QLatin1Char('/') + cells.at(8);
        }
        recorded.sort();
        QCOMPARE(recorded, (QStringList{"2/from/Dentist appointment", "3/no from/Train delayed"}));

        // And the all-leaves page lists both, pending.
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("All Leaves")));
        AllLeaves *all = nullptr;
        QTRY_VERIFY((all = _startup->window()->findChild<AllLeaves *>()) && all->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(all->table()->isVisible() && all->table()->rowCount() == 2, 15000);
        QStringList shown;
        for (int r = 0; r < all->table()->rowCount(); ++r)
            shown << all->table()->item(r, 3)->text() + QLatin1Char('/') + all->table()->item(r, 4)->text();
        shown.sort();
        QStringList expected{AllLeaves::typeLabel(Number(qint64(2))) + QStringLiteral("/Pending"),
                             AllLeaves::typeLabel(Number(qint64(3))) + QStringLiteral("/Pending")};
        expected.sort();
        QCOMPARE(shown, expected);
        QTest::qWait(200);
        saveScreenshot(QStringLiteral("end_to_end_late_and_short_leave.png"));
    }

    // The morning's office-in had the day's short leaves from the service; an early office-out
    // asked for after it, on the short-leave page or from the phone, is known at the office-out:
    // no reason is asked for and no second early office-out is sent.
    void shortLeaveAfterOfficeInIsSeenAtOfficeOut_data()
    {
        // Both rows follow the same day and differ only in how the early office-out is asked for.
        QTest::addColumn<bool>("fromThePhone");
        QTest::newRow("short-leave page") << false;
        QTest::newRow("phone") << true;
    }
    void shortLeaveAfterOfficeInIsSeenAtOfficeOut()
    {
        QFETCH(bool, fromThePhone);
        // An employee of their own for each way: one office day and one early office-out a day.
        // The working day spans the whole day, so any office-out of the test comes before its end.
        const QStringList added = admin({"employee-add", "--data", _serviceData, "--email",
                                         QStringLiteral("leaves.early.%1@presentia.example")
                                             .arg(fromThePhone ? "phone" : "desktop"),
                                         "--name", "Early Leaver", "--from", "00:00", "--to", "23:59"})
                                      .split('\n');
        QCOMPARE(added.size(), 2);
        const QString user = added.at(0).section(QLatin1Char('='), 1);
        ProviderContainer &container = *_startup->container();
        // Signing in is done on the settings page.
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Settings")));
        // Waits for the settings page before signing in, so that the change of user happens while
        // that page is the one shown.
        QTRY_VERIFY(settings() && settings()->isVisible());
        waitForTask(container.authProvider().login(added.at(1).section(QLatin1Char('='), 1)));
        QVERIFY(container.userProvider().state());
        // A copy, kept so that the request standing in for the phone can be sent as the same
        // employee.
        const std::string token = container.userProvider().state()->token;

        QStringList toasts;
        QObject listening;
        connect(&CustomToast::instance(), &CustomToast::toastShown, &listening,
                [&toasts](const QString &m) { toasts << m; });
        // Answers the time picker with 23:30, which lies before the end of this employee's working
        // day at 23:59 and so makes the request an early one. A reason dialog is also answered and
        // noted, so that an unwanted one shows up in the list and does not block the test.
        ModalDialog::setHookForTesting([this](QDialog &d) {
            if (auto *picker = qobject_cast<TimePickerDialog *>(&d)) {
                picker->setTime(QTime(23, 30));
                QTest::mouseClick(picker->okButton(), Qt::LeftButton);
            } else if (auto *reason = qobject_cast<ReasonDialog *>(&d)) {
                _dialogs << QStringLiteral("reason");
                reason->field()->setPlainText(QStringLiteral("Bus was late"));
                QTest::mouseClick(reason->submitButton(), Qt::LeftButton);
            } else if (auto *confirm = qobject_cast<PermissionDialog *>(&d)) {
                _dialogs << QStringLiteral("confirm");
                QTest::mouseClick(confirm->officeOutButton(), Qt::LeftButton);
            }
        });

        // Office in: the day's schedule and short leaves come from the service now.
        QVERIFY(frame()->clickMenuEntry(QStringLiteral("Attendance")));
        QTRY_VERIFY(home() && home()->isVisible());
        // Looked up again after the menu click, not carried over from an earlier test, because the
        // page may be a new object.
        HomeScreen *page = home();
        QTRY_VERIFY_WITH_TIMEOUT(page->state().locationStatus == LocationAccessStatus::locationAllowed, 15000);
        QTRY_VERIFY(page->officeButton()->isVisible());
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->officeButton()->label(), QStringLiteral("Office Out"), 15000);
        // The message is waited for as well as the label, so that office-in has been reported
        // before the early leave is asked for.
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(QStringLiteral("Office In Successfull")), 15000);

        // Later that day, an early office-out is asked for.
        if (fromThePhone) {
            // The phone keeps its own store: only the service learns of the request.
            http::HttpClient phone;
            // Sets the headers by hand because this client is separate from the one the program
            // uses and knows nothing of its session.
            phone.headers()["Accept"] = "application/json";
            phone.headers()["Authorization"] = "Bearer " + token;
            http::FormData form;
            // Type 1 is the early office-out that is looked for in the service's list below. It
            // has an end and no start, so "from" is sent empty.
            form.addField("from", "")
                .addField("to", "23:30")
                .addField("type", "1")
                .addField("reason", "Dentist appointment");
            const http::Response sent = waitForTask(phone.post(_baseUrl.toStdString() + "/api/shortLeave", form));
            // The program gets no sign of this request, so the test confirms here that the service
            // has accepted it; otherwise the later checks would fail for the wrong reason.
            QCOMPARE(sent.statusCode, std::optional<int>(200));
        } else {
            // An earlier test may have left the group open, so it is clicked only when closed.
            if (!frame()->isLeavesOpen())
                QVERIFY(frame()->clickMenuEntry(QStringLiteral("Leaves")));
            QVERIFY(frame()->clickMenuEntry(QStringLiteral("Short Leave")));
            ShortLeaves *shortLeave = nullptr;
            QTRY_VERIFY((shortLeave = _startup->window()->findChild<ShortLeaves *>()) && shortLeave->isVisible());
            // An early office-out needs a single time, so only the first box is used here.
            QTest::mouseClick(shortLeave->tab(ModeType::earlyOfficeOut), Qt::LeftButton);
            QTest::mouseClick(shortLeave->firstTimeBox(), Qt::LeftButton);
            QTRY_VERIFY(shortLeave->input().first == QTime(23, 30));
            QTest::mouseClick(shortLeave->reasonField(), Qt::LeftButton);
            QTest::keyClicks(shortLeave->reasonField(), QStringLiteral("Dentist appointment"));
            QTest::mouseClick(shortLeave->submitButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(QStringLiteral("Short Leave Applied For Request")), 15000);
            QVERIFY(frame()->clickMenuEntry(QStringLiteral("Attendance")));
            QTRY_VERIFY(home() && home()->isVisible());
            // The pointer is renewed because leaving the attendance page and coming back may have
            // created another home page.
            page = home();
            QTRY_VERIFY_WITH_TIMEOUT(page->state().locationStatus == LocationAccessStatus::locationAllowed, 15000);
            // The returning page must recognise that the day is still open; with "Office in" on
            // the button the next click would start the wrong action.
            QTRY_COMPARE(page->officeButton()->label(), QStringLiteral("Office Out"));
        }

        // Office out before the day's end.
        _dialogs.clear();
        // Both lists are emptied just before the click, so the checks below see only what this
        // office-out caused.
        toasts.clear();
        QTest::mouseClick(page->officeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(QStringLiteral("Office Out Successfully")), 15000);
        QCOMPARE(page->officeButton()->label(), QStringLiteral("Office in"));
        // Compares the whole list: one confirmation and nothing else. A reason dialog would mean
        // that the early office-out asked for before had not been noticed.
        QCOMPARE(_dialogs, QStringList{QStringLiteral("confirm")});

        QStringList leaves = admin({"list", "leaves", "--data", _serviceData, "--user", user})
                                 .split('\n', Qt::SkipEmptyParts);
        leaves.removeFirst();
        QStringList earlyOuts;
        // Keeps the requests whose type in column 2 is 1, so that a late arrival asked for at
        // office-in does not disturb the count.
        for (const QString &line : leaves)
            if (line.split(QLatin1Char('\t')).at(2) == QLatin1String("1"))
                earlyOuts << line;
        // One entry shows that office-out did not send a second request; the reason below shows
        // that it is the one asked for beforehand and not one made from the dialog's text.
        QCOMPARE(earlyOuts.size(), 1);
        QCOMPARE(earlyOuts.first().split(QLatin1Char('\t')).at(8), QStringLiteral("Dentist appointment"));
        const QStringList rows = attendanceRows();
        // The list holds the records of the other employees too, so the user's own is searched for
        // by the id in column 1 instead of taking the last row.
        QVERIFY2(std::any_of(rows.begin(), rows.end(),
                             [&user](const QString &r) {
                                 return r.section(QLatin1Char('\t'), 1, 1) == user
                                        && r.endsWith(QStringLiteral("\tby employee"));
                             }),
                 qPrintable(rows.join('\n')));
    }
};

// Runs the tests on an Xvfb display, so that the window grabs and the reading of the pairing code
// work on a real X screen without a monitor.
PRESENTIA_XVFB_TEST_MAIN(TestEndToEnd, 1600, 1000)

#include "tst_end_to_end.moc"
