#include "Providers/page_index.h"
#include "CustomException/custom_exception.h"
#include "Encryption/encyption.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "Service/OfficeServices/office_service.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Support/settings.h"
#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/ReusableWidgets/qr_code_view.h"
#include "constants/string_constants.h"
#include "support/https_peer.h"
#include "support/log_capture.h"
#include "support/temp_store.h"
#include "support/wait_for.h"
#include "page_doubles.h"

#include <ZXing/ReadBarcode.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace {

// Serves both as the login answer the peer sends and as the value tests expect back. Another token
// and id give a session that differs from the default.
UserModel session(std::string token = "tok-secret-7", qint64 id = 7)
{
    return UserModel{std::move(token), User{Number(id), "ann@example.com", "Ann", "Bob"}};
}

// The session without its activity monitor: these tests look at the page only.
QString randomKey()
{
    QByteArray key(EncryptionDecryption::kKeyBytes, Qt::Uninitialized);
    for (char &c : key)
        c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(key.toBase64());
}

// What a camera would read: the picture laid on white (the code's own background is
// transparent), decoded as a QR code only.
std::optional<QString> readQrCode(const QImage &picture)
{
    QImage onWhite(picture.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter(&onWhite).drawImage(0, 0, picture);
    const QImage gray = onWhite.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into gray, which must therefore outlive the decoding. The row stride is
    // passed because QImage pads rows to a multiple of four bytes: a picture 333 pixels wide has
    // rows of 336 bytes, and without the stride they would be read skewed.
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

// The private slots are the tests. A slot ending in _data fills the rows for the slot it is named
// after, and init and cleanup run around each row.
class TestSettingScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    std::unique_ptr<HttpsPeer> _peer;
    std::unique_ptr<ProviderContainer> _container;
    std::unique_ptr<QWidget> _root;
    QStringList _toasts;

    // Builds the page on the current container and settings, so a cleared pairing key or a pinned
    // clock has to be in place first. The root widget owns the page; callers keep a plain pointer
    // and never delete it. The empty wait runs pending events so that layout settles before sizes
    // are compared.
    SettingScreen *makePage()
    {
        auto *page = new SettingScreen(*_container, _root.get());
        page->resize(_root->size());
        page->show();
        QTest::qWait(0);
        return page;
    }

    static void press(SettingScreen *page, const QString &how)
    {
        if (how == QLatin1String("enter")) {
            page->uniqueIdField()->setFocus();
            QTest::keyClick(page->uniqueIdField(), Qt::Key_Return);
        } else {
            QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        }
    }

    // Returns once the provider holds a session, running the event loop meanwhile so that the
    // peer's answer can arrive. If a session already exists the wait ends at once, so a second
    // sign-in must wait for the new value itself, as anotherSessionGetsAnotherCode does.
    void signInThroughThePage(SettingScreen *page, const QString &typed, const QString &how)
    {
        page->uniqueIdField()->setText(typed);
        press(page, how);
        QTRY_VERIFY(_container->userProvider().state().has_value());
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Presentia")); }

    // The temporary store is installed before settings are written, and the user provider is
    // overridden before a page can read it. Tests may still change settings, script other answers
    // or pin the clock before they call makePage.
    void init()
    {
        _temp = std::make_unique<TempStore>();
        _temp->install();
        _peer = std::make_unique<HttpsPeer>();
        pointServicesAt(*_peer);
        AppSettings s = appSettings();
        s.pairingKey = randomKey();
        setAppSettings(s);
        DeviceService::setPlugin([] { return QByteArray("device-123"); });
        _container = std::make_unique<ProviderContainer>();
        _container->overrideUserProvider(std::make_unique<QuietUser>(_container.get()));
        _container->indexP().setState(DesktopPage::settings);
        _root = std::make_unique<QWidget>();
        _root->resize(1200, 700);
        _root->show();
        StringConstants::setMainNav(_root.get());
        _toasts.clear();
        // Toasts are kept as text with an "ok: " or "error: " prefix, so one list comparison
        // checks kind, wording and number. The toast hook captures this fixture, which is why
        // cleanup installs empty hooks.
        StringConstants::installHooks({[this](bool ok, const QString &m) { _toasts << (ok ? "ok: " : "error: ") + m; },
                                       [] { LoadingOverlay::open(); }, [] { LoadingOverlay::close(); },
                                       [] { return LoadingOverlay::isOpen(); }});
        _peer->script("POST", "/api/login", Scripted::json(200, session().toJson()));
    }

    void cleanup()
    {
        Clock::setNowForTesting(std::nullopt);
        LoadingOverlay::close();
        StringConstants::installHooks({});
        DeviceService::setPlugin({});
        // The root goes first because it owns the page, and the page was built on the container.
        // The store goes last, after the storage service has been reset.
        _root.reset();
        _container.reset();
        _peer.reset();
        resetStorageServiceForTesting();
        _temp.reset();
    }

    // ---- without a session ----

    void signedOutShowsTitlePictureAndField()
    {
        SettingScreen *page = makePage();
        QVERIFY(!page->showsPairing());
        QVERIFY(page->findChild<QLabel *>("title")->isVisible());
        QCOMPARE(page->findChild<QLabel *>("title")->text(), QStringLiteral("Presentia"));
        QVERIFY(page->findChild<QLabel *>("scanPicture")->isVisible());
        QCOMPARE(page->findChild<QLabel *>("scanPicture")->pixmap().size(), QSize(128, 128));
        QVERIFY(!page->qrCode()->isVisible());
        QCOMPARE(page->findChild<QLabel *>("uniqueIdLabel")->text(), QStringLiteral("Enter Your Unique Id"));
        QCOMPARE(page->uniqueIdField()->placeholderText(), QStringLiteral("Enter Your Unique Id"));
        QCOMPARE(page->uniqueIdField()->width(), 840);
        QCOMPARE(page->uniqueIdField()->echoMode(), QLineEdit::Password);
        QCOMPARE(page->loginButton()->text(), QStringLiteral("Login"));
    }

    void emptyIdIsRefusedBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::newRow("empty, button") << ""
                                       << "button";
        QTest::newRow("spaces, button") << "    "
                                        << "button";
        QTest::newRow("spaces and a tab, enter") << " \t  "
                                                 << "enter";
        QTest::newRow("empty, enter") << ""
                                      << "enter";
    }
    void emptyIdIsRefusedBeforeAnyRequest()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        SettingScreen *page = makePage();
        page->uniqueIdField()->setText(typed);
        press(page, how);
        // There is no wait before this comparison, so the refusal must happen within the click or
        // key press itself. The 100 ms below give a request sent by mistake time to reach the peer
        // before the count is checked.
        QCOMPARE(_toasts, QStringList{"error: Please Enter Your Unique id"});
        QVERIFY(!LoadingOverlay::isOpen());
        QTest::qWait(100);
        QCOMPARE(_peer->count(), 0);
        QVERIFY(!_container->userProvider().state());
    }

    void paddedIdIsSentTrimmed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("enter") << "enter";
    }
    void paddedIdIsSentTrimmed()
    {
        QFETCH(QString, how);
        SettingScreen *page = makePage();
        LogCapture logs;
        signInThroughThePage(page, QStringLiteral("  KEY 42\t "), how);
        QCOMPARE(_peer->count("/api/login"), 1);
        // Only the outer blanks go: two spaces in front and a tab and a space behind are removed,
        // while the space inside "KEY 42" stays. The comparison also fixes the order of the
        // fields.
        QCOMPARE(_peer->requestsTo("/api/login").first().fields(),
                 QStringList({"userKey=KEY 42", "laptopID=device-123"}));
        QVERIFY(_toasts.isEmpty());
        QVERIFY(!LoadingOverlay::isOpen());
        // The page stays, now paired, and the field keeps what was typed.
        QCOMPARE(_container->indexP().state(), DesktopPage::settings);
        QVERIFY(page->showsPairing());
        QCOMPARE(page->uniqueIdField()->text(), QStringLiteral("  KEY 42\t "));
        QVERIFY(!logs.mentions(QStringLiteral("KEY 42")));
        QVERIFY(!logs.mentions(page->qrCode()->text()));
    }

    // The 201 row shows that a success status other than 200 still counts as a refusal: its
    // message goes into an error toast and no session starts.
    void refusalShowsTheServiceMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("422") << 422 << QByteArray("{\"msg\":\"Invalid unique id\"}") << "error: Invalid unique id";
        QTest::newRow("other success") << 201 << QByteArray("{\"msg\":\"Computer not approved\"}")
                                       << "error: Computer not approved";
    }
    void refusalShowsTheServiceMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, toast);
        _peer->script("POST", "/api/login", Scripted::json(status, body));
        SettingScreen *page = makePage();
        page->uniqueIdField()->setText(QStringLiteral("WRONG"));
        press(page, QStringLiteral("button"));
        QTRY_COMPARE(_toasts, QStringList{toast});
        QVERIFY(!LoadingOverlay::isOpen());
        QVERIFY(!_container->userProvider().state());
        QVERIFY(!page->showsPairing());
        // The person corrects the ID and tries again.
        _peer->script("POST", "/api/login", Scripted::json(200, session().toJson()));
        signInThroughThePage(page, QStringLiteral("RIGHT"), QStringLiteral("button"));
        QVERIFY(page->showsPairing());
    }

    // ---- following the session ----

    void followsTheSessionBothWays()
    {
        SettingScreen *page = makePage();
        signInThroughThePage(page, QStringLiteral("KEY"), QStringLiteral("button"));
        QVERIFY(page->showsPairing());
        QVERIFY(!page->findChild<QLabel *>("title")->isVisible());
        QCOMPARE(page->findChild<QLabel *>("heading")->text(), QStringLiteral("Scan QR Code"));
        QStringList steps;
        const auto numbers = page->findChildren<QLabel *>("stepNumber");
        const auto texts = page->findChildren<QLabel *>("stepText");
        QCOMPARE(numbers.size(), 3);
        for (int i = 0; i < numbers.size(); ++i)
            steps << numbers[i]->text() + texts[i]->text();
        QCOMPARE(steps, (QStringList{"1.  Open applicatio on your mobile", "2.  Click on login to scan QR code",
                                     "3.  Point your mobile to this screen to capture QR code"}));
        QVERIFY(page->qrCode()->isVisible());
        QVERIFY(page->uniqueIdField()->isVisible());

        // The service ends the session: the page goes back to its sign-in state by itself.
        _peer->script("GET", "/api/user-schedule", Scripted::json(401, Json{{"message", "Unauthenticated."}}));
        // The 401 answers a schedule request made outside the page. Nothing tells the page
        // directly; it has to follow the provider's state, which becomes empty.
        QVERIFY_THROWS_EXCEPTION(CustomExcepton, waitForTask(_container->officeReposityProvider()->userSchedule()));
        QVERIFY(!_container->userProvider().state());
        QVERIFY(!page->showsPairing());
        QVERIFY(page->findChild<QLabel *>("title")->isVisible());
        QVERIFY(page->qrCode()->text().isEmpty());
        QCOMPARE(_container->indexP().state(), DesktopPage::settings);
    }

    // ---- the pairing code ----

    void codeCarriesTheSession()
    {
        SettingScreen *page = makePage();
        signInThroughThePage(page, QStringLiteral("KEY"), QStringLiteral("button"));
        QCOMPARE(page->qrCode()->width(), 280);
        const int perModule = page->qrCode()->modulePixels();
        QVERIFY(perModule >= 2);
        // The symbol and a margin on both sides must fit the widget. At 2 pixels a module, a
        // symbol of 97 modules would take 194 of the 280 pixels and leave 86 for the two margins.
        QVERIFY(perModule * page->qrCode()->moduleCount() + 2 * QrCodeView::kMargin <= 280);
        QTest::qWait(0);

        const std::optional<QString> read = readQrCode(page->grab().toImage());
        QVERIFY(read);
        QCOMPARE(*read, page->qrCode()->text());
        const Json decoded = Json::parse(EncryptionDecryption::decryptMessage(*read).toStdString());
        QVERIFY(decoded.is_object());
        QCOMPARE(decoded.size(), std::size_t(1));
        QVERIFY(decoded.contains("userData"));
        QCOMPARE(UserModel::fromJson(decoded["userData"]), session());

        // Repaints and rebuilds keep the very same code.
        page->repaint();
        // The page is resized by hand after the root. The code must only be drawn larger, not
        // sealed again: a new sealing gives a different text, as codeIsRenewedWhileShownAndExpires
        // shows.
        _root->resize(1300, 800);
        page->resize(_root->size());
        QTest::qWait(0);
        QCOMPARE(page->qrCode()->width(), 320);
        QCOMPARE(readQrCode(page->grab().toImage()), read);
        QCOMPARE(page->qrCode()->text(), *read);
    }

    void anotherSessionGetsAnotherCode()
    {
        SettingScreen *page = makePage();
        signInThroughThePage(page, QStringLiteral("KEY"), QStringLiteral("button"));
        const QString first = page->qrCode()->text();
        _peer->script("POST", "/api/login", Scripted::json(200, session("tok-other-9", 9).toJson()));
        press(page, QStringLiteral("enter"));
        // Waits for the new value, since a session was present all along and its mere existence
        // proves nothing here.
        QTRY_COMPARE(_container->userProvider().state(), std::optional(session("tok-other-9", 9)));
        QVERIFY(page->qrCode()->text() != first);
        const std::optional<QString> read = readQrCode(page->grab().toImage());
        QVERIFY(read);
        const Json decoded = Json::parse(EncryptionDecryption::decryptMessage(*read).toStdString());
        QCOMPARE(UserModel::fromJson(decoded["userData"]), session("tok-other-9", 9));
    }

    // A shown code is sealed afresh every minute and lives two; a photo of it soon stops working.
    void codeIsRenewedWhileShownAndExpires()
    {
        // Pinned before the page exists, so that the first code is sealed at a known time and the
        // test can then age it with advanceForTesting.
        Clock::setNowForTesting(DateTime::fromMicrosSinceEpoch(1796032800000000LL, false));
        SettingScreen *page = makePage();
        signInThroughThePage(page, QStringLiteral("KEY"), QStringLiteral("button"));
        QTimer *renewal = page->pairingRenewalTimer();
        QVERIFY(renewal->isActive());
        QCOMPARE(renewal->intervalAsDuration(), std::chrono::milliseconds(SettingScreen::kPairingCodeRenewal));
        const std::optional<QString> photo = readQrCode(page->grab().toImage());
        QVERIFY(photo);
        QVERIFY(EncryptionDecryption::decryptMessage(*photo).contains(QStringLiteral("tok-secret-7")));

        // Past the code's life, the photo no longer opens; the next renewal shows one that does.
        Clock::advanceForTesting(qint64(121) * 1000 * 1000);
        // The clock was moved in microseconds: 121 * 1000 * 1000 is 121 seconds, one more than the
        // two minutes a code lives.
        QVERIFY_THROWS_EXCEPTION(PairingCipherError, EncryptionDecryption::decryptMessage(*photo));
        // The test clock does not drive QTimer, so the interval is cut to 10 ms to let the renewal
        // come soon in real time.
        renewal->setInterval(10);
        QTRY_VERIFY(page->qrCode()->text() != *photo);
        const std::optional<QString> renewed = readQrCode(page->grab().toImage());
        QVERIFY(renewed && *renewed != *photo);
        QCOMPARE(
            UserModel::fromJson(Json::parse(EncryptionDecryption::decryptMessage(*renewed).toStdString())["userData"]),
            session());

        // Hidden, nothing is renewed; shown again, a fresh code at once.
        page->hide();
        // No event loop runs between hide and this check, so the timer must stop within hide
        // itself. In the same way show must start it and seal a new code before it returns.
        QVERIFY(!renewal->isActive());
        const QString beforeShow = page->qrCode()->text();
        page->show();
        QVERIFY(renewal->isActive());
        QVERIFY(page->qrCode()->text() != beforeShow);
        QVERIFY(EncryptionDecryption::decryptMessage(page->qrCode()->text()).contains(QStringLiteral("userData")));
    }

    void codeIsCrisp_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("280") << 280;
        QTest::newRow("333") << 333;
        QTest::newRow("1000") << 1000;
    }
    void codeIsCrisp()
    {
        QFETCH(int, side);
        int modules = 0;
        const std::vector<bool> symbol = QrCodeView::encode(
            EncryptionDecryption::encryptMessage(QString::fromStdString(Json{{"userData", session().toJson()}}.dump())),
            &modules);
        QVERIFY(modules >= 21);
        const QImage image = QrCodeView::render(symbol, modules, side, QrCodeView::kMargin);
        QCOMPARE(image.size(), QSize(side, side));
        // Whole pixels per module, with the rest split around the symbol. If there were 97 modules
        // and a margin of 10, a side of 333 would give (333 - 20) / 97 = 3, a symbol of 291 pixels
        // and an offset of (333 - 291) / 2 = 21. Rounding the module size down keeps the offset
        // from falling below the margin.
        const int perModule = (side - 2 * QrCodeView::kMargin) / modules;
        QVERIFY(perModule >= 1);
        const int offset = (side - perModule * modules) / 2;
        QVERIFY(offset >= QrCodeView::kMargin);
        // Only opaque black and full transparency; each module a whole block of pixels.
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const QRgb px = image.pixel(x, y);
                const bool inCode = x >= offset && y >= offset && x < offset + perModule * modules
                                    && y < offset + perModule * modules;
                // inCode comes first so that the index is computed only inside the symbol;
                // elsewhere y - offset could be negative. Modules are stored row by row: with
                // offset 21 and 3 pixels a module, pixel (27, 24) is row 1, column 2, at index
                // modules + 2.
                const bool black = inCode
                                   && symbol[std::size_t((y - offset) / perModule) * std::size_t(modules)
                                             + std::size_t((x - offset) / perModule)];
                if (px != (black ? qRgba(0, 0, 0, 255) : qRgba(0, 0, 0, 0)))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(px, 8, 16)));
            }
        }
        QCOMPARE(readQrCode(image).has_value(), true);
    }

    void codeWithoutTextShowsNothing()
    {
        // Starts at -1 so that the 0 below proves encode wrote it.
        int modules = -1;
        QVERIFY(QrCodeView::encode(QString(), &modules).empty());
        QCOMPARE(modules, 0);
        // More than the largest symbol holds at level L.
        QVERIFY(QrCodeView::encode(QString(3000, QLatin1Char('x')), &modules).empty());
        QCOMPARE(modules, 0);
        QrCodeView view;
        view.setText(QString(3000, QLatin1Char('x')));
        QVERIFY(!view.hasCode());
        // Zero modules must be caught before the size of a module is worked out, which would
        // divide by zero.
        QVERIFY(QrCodeView::render({}, 0, 100, 10).isNull());
    }

    // A missing pairing key may cost only the QR code. It is cleared before makePage, the sign-in
    // still succeeds and the page still switches to its paired state, with a note in place of the
    // code.
    void withoutPairingKeySignInStillWorks()
    {
        AppSettings s = appSettings();
        s.pairingKey.clear();
        setAppSettings(s);
        SettingScreen *page = makePage();
        QVERIFY(!page->pairingNote()->isVisible());
        signInThroughThePage(page, QStringLiteral(" KEY "), QStringLiteral("button"));
        QCOMPARE(_peer->requestsTo("/api/login").first().field("userKey"), QByteArray("KEY"));
        QVERIFY(page->showsPairing());
        QVERIFY(!page->qrCode()->isVisible());
        QVERIFY(!page->qrCode()->hasCode());
        QVERIFY(page->pairingNote()->isVisible());
        QCOMPARE(page->pairingNote()->text(), QStringLiteral("Phone pairing is not set up on this computer."));
        QVERIFY(!readQrCode(page->grab().toImage()));
        QVERIFY(_toasts.isEmpty());
    }
};

QTEST_MAIN(TestSettingScreen)
#include "tst_setting_screen.moc"
