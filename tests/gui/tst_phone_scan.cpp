// The phone layout's way in: the splash page, the sign-in page and the pairing scanner fed
// by a picture file, with codes enciphered by the real pairing cipher.
#include "Encryption/encyption.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Support/settings.h"
#include "Toast/custom_toast.h"
#include "Ui/MobileUI/Auth/frame_source.h"
#include "Ui/MobileUI/Auth/login.h"
#include "Ui/MobileUI/Auth/qr_scan_widget.h"
#include "Ui/MobileUI/MainScreen/main_screen.h"
#include "Ui/MobileUI/Splash/splash.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/ReusableWidgets/qr_code_view.h"
#include "Ui/MobileUI/mobile_widgets.h"
#include "StorageService/value_cipher.h"
#include "gui/my_app.h"
#include "gui/root_window.h"
#include "support/backend_fixture.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <qrencode.h>

namespace {

// The session holder of the phone under test, counting the monitors it would start.
class CountingUser : public UserNotifier {
public:
    using UserNotifier::UserNotifier;
    // Counts sessions taken up: a test expects 1 after a sign-in and 0 after a refused code, so a
    // session set twice would show here as 2.
    int monitors = 0;

protected:
    // Replaces the real start entirely, so no monitor runs during a test and the counter is the
    // sole effect.
    void startMonitor() override { ++monitors; }
};

// One run of the phone layout: its container, its window and the router at `route`.
struct Phone {
    // Members are destroyed in reverse order, so the window and its pages go before the container
    // they were built on. Keep the container first.
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    std::unique_ptr<RootWindow> window = std::make_unique<RootWindow>();
    // Not owned: the holder belongs to the container, so this pointer is good for as long as the
    // Phone lives.
    CountingUser *user = nullptr;

    // `restore`: read the stored session first, as start-up does.
    Phone(const QString &route, bool restore)
    {
        // The raw pointer is taken before the move empties `holder`, and the override comes before
        // getuser() and MyApp::run so that both meet the counting holder and not the default one.
        auto holder = std::make_unique<CountingUser>(container.get());
        user = holder.get();
        container->overrideUserProvider(std::move(holder));
        if (restore)
            container->userProvider().getuser();
        window->applyWindowOptions();
        // The stored session has been read by now, so the first page already finds its state
        // settled.
        MyApp::run(*container, *window, route);
        window->show();
    }
    AppRouter &router() const { return *routerOf(*container); }
    QString location() const { return router().location(); }
    template<typename Page>
    Page *page() const
    {
        // Gives null when another page type is showing, so a test can use QVERIFY on the result to
        // check which page is up.
        return qobject_cast<Page *>(router().currentPage());
    }
};

// One fixed value for the whole file: it is enciphered into codes, compared with the phone's
// state, and its token text is searched for in the logs to show that it never got there.
UserModel session() { return testSession("tok-paired-31", 31); }

QByteArray pairingPayload(const Json &doc)
{
    // Enciphers with the pairing key and the clock in force at the moment of the call. Tests that
    // want a foreign or an old code therefore change the key or the clock first and restore it
    // afterwards.
    return EncryptionDecryption::encryptMessage(QString::fromStdString(doc.dump())).toLatin1();
}

// The shape the scanner accepts: an object whose "userData" is the session as a nested object, not
// as text.
QByteArray sessionPayload() { return pairingPayload(Json{{"userData", session().toJson()}}); }

// A QR code as a picture: black modules on white with a four-module quiet zone.
QImage qrCode(const QByteArray &text, int module)
{
    // Version 0 lets the library pick the smallest symbol that holds the text, and the final 1
    // keeps upper and lower case apart, which base64 needs. A text too long for a code gives null,
    // and the caller then gets a null image.
    QRcode *code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code)
        return {};
    const int margin = 4;
    // The margin counts on both sides: a symbol 21 modules wide at 3 pixels a module gives (21 +
    // 8) * 3 = 87 pixels.
    const int side = (code->width + 2 * margin) * module;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                p.fillRect((x + margin) * module, (y + margin) * module, module, module, Qt::black);
    QRcode_free(code);
    return image;
}

// The phone window is 400 x 800 with a 56 high title bar: a body of 400 x 744, and a frame
// of that size is shown one to one, so the scan window is (100, 300, 200, 200) in it too.
const QSize kFrame(400, 744);
const QRect kScanWindow(100, 300, 200, 200);
// The middle of the scan window, 100 + 200 / 2 and 300 + 200 / 2. It is also the middle of the 400
// x 800 window, but not of the body, whose middle is at y = 372.
const QPoint kCentre(200, 400);

// A camera picture with `code` centred on `centre`.
QImage frameWith(const QImage &code, QPoint centre)
{
    QImage frame(kFrame, QImage::Format_RGB32);
    frame.fill(QColor(235, 235, 235));
    QPainter p(&frame);
    // moveCenter keeps the size, so the code is drawn pixel for pixel without scaling and its
    // modules stay sharp.
    QRect where(QPoint(), code.size());
    where.moveCenter(centre);
    p.drawImage(where, code);
    return frame;
}

// A short motion-JPEG AVI of one picture repeated: a video file as a phone would record it.
QByteArray mjpegAvi(const QImage &picture, int frames)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 95);
    }
    // RIFF chunks start at even offsets. Padding the data itself, before any size is taken, means
    // that headers, index and chunk sizes all count the same bytes.
    if (jpeg.size() % 2)
        jpeg.append('\0');
    // Lowest byte first, as RIFF wants it: 0x10 becomes 10 00 00 00.
    auto u32 = [](QByteArray &b, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [](QByteArray &b, quint16 v) {
        b.append(char(v & 0xFF));
        b.append(char(v >> 8));
    };
    // Four letters, the size of the data alone, then the data: 4 bytes of data make a 12-byte
    // chunk. It adds no padding, so the data passed in must have an even length.
    auto chunk = [&](const char *id, const QByteArray &data) {
        QByteArray c(id, 4);
        u32(c, quint32(data.size()));
        return c + data;
    };
    // The list type is part of the data, so the size written for a list includes those four
    // letters.
    auto list = [&](const char *type, const QByteArray &data) { return chunk("LIST", QByteArray(type, 4) + data); };
    const quint32 w = quint32(picture.width()), h = quint32(picture.height());

    QByteArray avih;
    // Fourteen values of 4 bytes, a 56-byte main header. 100000 microseconds a frame has to agree
    // with the stream's rate below, and 0x10 announces the index written at the end of the file.
    for (quint32 v : {100000u, 0u, 0u, 0x10u, quint32(frames), 0u, 1u, quint32(jpeg.size()), w, h, 0u, 0u, 0u, 0u})
        u32(avih, v);
    QByteArray strh("vidsMJPG", 8);
    u32(strh, 0);
    u16(strh, 0);
    u16(strh, 0);
    // The rate is 10 over a scale of 1, so ten pictures a second: 20 frames play for two seconds.
    for (quint32 v : {0u, 1u, 10u, 0u, quint32(frames), quint32(jpeg.size()), 0xFFFFFFFFu, 0u})
        u32(strh, v);
    for (quint16 v : {quint16(0), quint16(0), quint16(w), quint16(h)})
        u16(strh, v);
    QByteArray strf;
    // The size of this header itself: 4 + 4 + 4 + 2 + 2 + 4 + 5 * 4 = 40 bytes.
    u32(strf, 40);
    u32(strf, w);
    u32(strf, h);
    u16(strf, 1);
    u16(strf, 24);
    strf.append("MJPG", 4);
    for (quint32 v : {w * h * 3, 0u, 0u, 0u, 0u})
        u32(strf, v);

    QByteArray movi;
    QByteArray idx;
    // The same JPEG is stored again for each frame, along with an index entry that marks it as a
    // key frame, as every picture is complete in itself.
    for (int i = 0; i < frames; ++i) {
        idx.append("00dc", 4);
        u32(idx, 0x10);
        // Must be computed before the chunk is appended. Offsets count from the "movi" letters, so
        // the first is 4; with a JPEG of 1000 bytes the second is 4 + 1008 = 1012.
        u32(idx, quint32(4 + movi.size()));
        u32(idx, quint32(jpeg.size()));
        movi += chunk("00dc", jpeg);
    }
    // Built from the inside out, because each size field needs its finished content. The headers
    // have to come before the pictures, and the index after them.
    const QByteArray body = QByteArray("AVI ", 4)
                            + list("hdrl",
                                   chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)))
                            + list("movi", movi) + chunk("idx1", idx);
    return chunk("RIFF", body);
}
} // namespace

// Settings, toast, storage and clock are shared by the whole process, so the tests lean on a fixed
// cycle: initTestCase() makes one pairing key, init() sets up a backend and default settings
// before every test or data row, and cleanup() clears what was left. A typical test then writes a
// picture of a code, starts a Phone, opens the scanner through the sign-in page and waits for the
// route to change, or checks that it does not.
class TestPhoneScan : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Lives from init() to cleanup(), so two Phones made in one test share it, which the restart
    // test needs.
    std::unique_ptr<BackendFixture> _backend;
    // Kept apart from the settings so that init() and the row with a foreign key can put it back.
    QString _pairingKey;

    void useCameraSource(const QString &source)
    {
        // Changes a copy and sets it as a whole, leaving the other settings as they are. Call it
        // before the scanner page opens; the tests do so before they make their Phone.
        AppSettings s = appSettings();
        s.cameraSource = source;
        setAppSettings(s);
    }

    // Points the scanner at a picture file holding `frame`.
    void useFrame(const QImage &frame)
    {
        // Each call overwrites the same file. PNG loses nothing, so the modules reach the scanner
        // as drawn. A failing QVERIFY here leaves this helper alone; the test is marked failed but
        // its body goes on.
        const QString path = _dir.filePath(QStringLiteral("frame.png"));
        QVERIFY(frame.save(path));
        useCameraSource(QStringLiteral("file:") + path);
    }

    void requiredSettingsInEnvironment()
    {
        // Names a file that is never created, so the values come from the variables set here.
        // These stay set for the rest of the run, while the tests remove the camera source
        // themselves.
        qputenv("PRESENTIA_CONFIG_FILE", _dir.filePath(QStringLiteral("none.ini")).toUtf8());
        qputenv("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL", "https://a.example.com");
        qputenv("PRESENTIA_TRACKING_SERVICE_BASE_URL", "https://t.example.com");
        qputenv("PRESENTIA_UPDATE_FEED_URL", "https://u.example.com/feed");
        qputenv("PRESENTIA_OFFICE_LATITUDE", "10");
        qputenv("PRESENTIA_OFFICE_LONGITUDE", "20");
    }

    // When (on `clock`) the phone leaves the page it shows now.
    static qint64 msUntilTheRouteChanges(const QElapsedTimer &clock, Phone &phone,
                                         const std::function<void()> &meanwhile)
    {
        // -1 stands for "not yet", and the lambda writes only while it is still there, so a second
        // route change cannot overwrite the first time. Callers compare the result with the splash
        // delay, so -1 after a timeout fails them.
        qint64 left = -1;
        // The lambda holds `left` by reference. Tying the connection to this local object cuts it
        // on return, before a later route change could write to a dead variable.
        QObject scope;
        QObject::connect(&phone.router(), &AppRouter::locationChanged, &scope, [&] {
            if (left < 0)
                left = clock.elapsed();
        });
        // Runs after the connection is made, so a route change that `meanwhile` causes itself is
        // recorded too.
        if (meanwhile)
            meanwhile();
        if (!QTest::qWaitFor([&] { return left >= 0; }, 10000))
            return -1;
        return left;
    }

    // Goes the way a user does, through the Login button, and gives null at the first step that
    // fails, so callers must check the result before using it.
    static QrScanWiget *openScanner(Phone &phone)
    {
        if (!QTest::qWaitFor([&] { return phone.location() == QLatin1String("/login"); }))
            return nullptr;
        LoginScreen *login = phone.page<LoginScreen>();
        if (!login)
            return nullptr;
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        // No wait here: the click is delivered synchronously, and the route is expected to have
        // changed when it returns.
        if (phone.location() != QLatin1String("/qrscan"))
            return nullptr;
        return phone.page<QrScanWiget>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        CustomToast::setTimeScaleForTesting(0.02);
        AppSettings s = appSettings();
        // A fresh random key for each run, in base64 as the setting holds it. Codes are enciphered
        // and read in this one process, so no fixed key is needed.
        _pairingKey = QString::fromLatin1(ValueCipher::randomBytes(EncryptionDecryption::kKeyBytes).toBase64());
        s.pairingKey = _pairingKey;
        setAppSettings(s);
    }

    // Puts back the key and drops the camera source, since a test before this one may have pointed
    // it at its own picture or video.
    void init()
    {
        _backend = std::make_unique<BackendFixture>();
        AppSettings s = appSettings();
        s.pairingKey = _pairingKey;
        s.cameraSource.clear();
        setAppSettings(s);
    }

    // A session stored by one test must not be found by the next: the splash tests would go to the
    // main page, and the refused codes check that nothing is stored.
    void cleanup()
    {
        CustomToast::instance().resetForTesting();
        _backend.reset();
        resetStorageServiceForTesting();
    }

    void splashWithoutASessionGoesToLogin()
    {
        // Started before the Phone is built, so the measured time covers the splash's whole delay
        // and cannot come out short by the time spent on start-up.
        QElapsedTimer clock;
        clock.start();
        Phone phone(QStringLiteral("/splash"), true);
        QVERIFY(QTest::qWaitForWindowExposed(phone.window.get()));
        QCOMPARE(phone.window->size(), QSize(RootWindow::kPhoneWidth, RootWindow::kPhoneHeight));
        QVERIFY(!(phone.window->windowFlags() & Qt::WindowStaysOnTopHint));
        auto *splash = phone.page<SplashScreen>();
        QVERIFY(splash);

        QStringList texts;
        for (const QLabel *l : splash->findChildren<QLabel *>())
            texts << l->text();
        QCOMPARE(texts, (QStringList{"Powered by", "  Corvane"}));
        QVERIFY(splash->findChild<QLabel *>(QStringLiteral("brand"))->font().bold());
        const auto *logo = splash->findChild<SvgPicture *>(QStringLiteral("logo"));
        const auto *wordMark = splash->findChild<SvgPicture *>(QStringLiteral("wordMark"));
        QVERIFY(logo->isValid() && wordMark->isValid());
        // The word mark is drawn entirely in black.
        const QImage mark = wordMark->rendered();
        int inked = 0;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x)
                if (const QRgb px = mark.pixel(x, y); qAlpha(px) > 0) {
                    ++inked;
                    // Or-ing the channels gives 0 only if all three are 0: a pixel of (0, 0, 16)
                    // would give 16 and fail.
                    QCOMPARE(qRed(px) | qGreen(px) | qBlue(px), 0);
                }
        // Without this an empty or fully transparent picture would pass the loop above unchecked.
        QVERIFY(inked > 100);

        // Taps do nothing; the page stays its two seconds.
        const qint64 stayed = msUntilTheRouteChanges(clock, phone, [&] { QTest::mouseClick(splash, Qt::LeftButton); });
        QVERIFY2(stayed >= SplashScreen::kDelay.count(), qPrintable(QString::number(stayed)));
        QCOMPARE(phone.location(), QStringLiteral("/login"));
        // Replaced, not stacked: there is nothing to go back to.
        QVERIFY(!phone.router().canPop());
    }

    void splashReadsTheSessionWhenTheDelayEnds()
    {
        Phone phone(QStringLiteral("/splash"), true);
        QTest::qWait(500);
        // The session arrives about 500 ms in, after the splash was built without one. Reaching
        // "/main" shows that the state is read when the delay ends, not when the page is made;
        // 3000 ms covers what remains of the two seconds.
        phone.user->setState(session());
        QTRY_COMPARE_WITH_TIMEOUT(phone.location(), QStringLiteral("/main"), 3000);
        QVERIFY(phone.page<MainScreen>());
    }

    void loginPushesTheScannerAndBackReturns()
    {
        // A web address is refused, so the scanner stays open for the back button. A pairing code
        // would take the phone to "/main" instead.
        useFrame(frameWith(qrCode("https://example.com/", 4), kCentre));
        Phone phone(QStringLiteral("/login"), false);
        QVERIFY(QTest::qWaitForWindowExposed(phone.window.get()));
        QStringList texts;
        for (const QLabel *l : phone.page<LoginScreen>()->findChildren<QLabel *>())
            texts << l->text();
        QCOMPARE(texts,
                 (QStringList{"Login & Scan QR Code", "Open presentia app and go to setting and scan that qrcode"}));
        QCOMPARE(phone.page<LoginScreen>()->loginButton()->text(), QStringLiteral("Login"));

        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        QCOMPARE(scanner->appBar()->titleLabel()->text(), QStringLiteral("Scann QrCode"));
        QToolButton *back = scanner->appBar()->backButton();
        QTRY_VERIFY(back->isVisible());
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(phone.location(), QStringLiteral("/login"));
        QVERIFY(phone.page<LoginScreen>());
        QVERIFY(!phone.router().canPop());
    }

    void aPairingCodeSignsThePhoneInAndSurvivesARestart()
    {
        useFrame(frameWith(qrCode(sessionPayload(), 3), kCentre));
        LogCapture logs;
        {
            // The inner scope ends the first run completely before the second Phone is made, while
            // the stored session stays behind as it would across a restart.
            Phone phone(QStringLiteral("/login"), false);
            QrScanWiget *scanner = openScanner(phone);
            QVERIFY(scanner);
            QSignalSpy reports(scanner, &QrScanWiget::reported);
            QTRY_COMPARE_WITH_TIMEOUT(phone.location(), QStringLiteral("/main"), 5000);
            QVERIFY(phone.page<MainScreen>());
            // The first accepted report ends the scan. The spy keeps its own record, so it can be
            // read after the scanner page has been replaced.
            QCOMPARE(reports.size(), 1);
            QCOMPARE(phone.user->state(), std::optional(session()));
            QCOMPARE(phone.user->monitors, 1);
            // Storage holds the session as a JSON string of its dumped text, unlike the pairing
            // code, which carries it as an object.
            QVERIFY(storageService().get("userData") == Json(session().toJson().dump()));
            // "/main" replaced the sign-in pages.
            QVERIFY(!phone.router().canPop());
            QVERIFY(CustomToast::instance().idle());
        }
        // Checked after the Phone is gone, so lines logged while it shut down count as well.
        QVERIFY(!logs.mentions(QStringLiteral("tok-paired-31")));

        // The next start finds the stored session: splash, then straight to the main page.
        QElapsedTimer clock;
        clock.start();
        Phone again(QStringLiteral("/splash"), true);
        // The state is there as soon as the constructor returns, yet the splash is still shown: a
        // stored session does not shorten the delay.
        QCOMPARE(again.user->state(), std::optional(session()));
        QCOMPARE(again.location(), QStringLiteral("/splash"));
        const qint64 stayed = msUntilTheRouteChanges(clock, again, {});
        QVERIFY2(stayed >= SplashScreen::kDelay.count(), qPrintable(QString::number(stayed)));
        QCOMPARE(again.location(), QStringLiteral("/main"));
    }

    void theCodeOfTheDesktopSettingsPagePairsThePhone()
    {
        // The desktop: signed in, its settings page showing the pairing code.
        ProviderContainer desktop;
        desktop.userProvider().setState(session());
        RootWindow desktopWindow;
        desktopWindow.resize(RootWindow::kWidth, RootWindow::kHeight);
        auto *settings = new SettingScreen(desktop);
        desktopWindow.navigator()->addWidget(settings);
        desktopWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&desktopWindow));
        // The code is not there at once, so grabbing the page before this wait could yield a
        // picture without it.
        QTRY_VERIFY(settings->showsPairing() && settings->qrCode()->hasCode());

        // What a camera held up to it sees: the page, its code in the middle of the picture.
        // The picture is twice the body's size, so it is shown at half scale.
        const QImage page = settings->grab().toImage();
        const QPoint codeCentre = settings->qrCode()->mapTo(settings, settings->qrCode()->rect().center());
        QImage frame(kFrame * 2, QImage::Format_RGB32);
        frame.fill(Qt::white);
        {
            QPainter p(&frame);
            // Shifts the page so that the code's centre lands on (400, 800). With the code centred
            // at (300, 250) the page starts at (100, 550); at half scale the centre then shows at
            // (200, 400), the middle of the scan window.
            p.drawImage(kCentre * 2 - codeCentre, page);
        }
        useFrame(frame);

        Phone phone(QStringLiteral("/login"), false);
        QVERIFY(openScanner(phone));
        QTRY_COMPARE_WITH_TIMEOUT(phone.location(), QStringLiteral("/main"), 5000);
        QCOMPARE(phone.user->state(), std::optional(session()));
        QCOMPARE(phone.user->monitors, 1);
        QVERIFY(storageService().get("userData") == Json(session().toJson().dump()));
    }

    void refusedCodesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QPoint>("centre");

        const QPoint inside = kCentre;
        QTest::newRow("web address") << QByteArray("https://example.com/pair?x=1") << inside;
        QTest::newRow("plain text") << QByteArray("Meet at the front desk") << inside;
        // This row and the three after it are enciphered with the phone's own key, so they can be
        // deciphered and must be refused for the shape of their content.
        QTest::newRow("not an object") << pairingPayload(Json::array({1, 2, 3})) << inside;
        QTest::newRow("no userData") << pairingPayload(Json{{"session", session().toJson()}}) << inside;
        QTest::newRow("userData not a session")
            << pairingPayload(Json{{"userData", Json{{"token", "t"}, {"user", "nobody"}}}}) << inside;
        // The dumped text is the form used in storage, but in a code it is refused.
        QTest::newRow("userData a text") << pairingPayload(Json{{"userData", session().toJson().dump()}}) << inside;

        // The same session, enciphered with a key of another installation.
        AppSettings s = appSettings();
        s.pairingKey = QString::fromLatin1(ValueCipher::randomBytes(EncryptionDecryption::kKeyBytes).toBase64());
        setAppSettings(s);
        // Must be made while the foreign key is set. The key is put back straight after, because
        // the rows below need codes that are right in all but one respect.
        const QByteArray otherKey = sessionPayload();
        s.pairingKey = _pairingKey;
        setAppSettings(s);
        QTest::newRow("another key") << otherKey << inside;

        // A photo of the desktop's code taken three minutes ago.
        Clock::setNowForTesting(
            DateTime::fromMicrosSinceEpoch(Clock::now().microsSinceEpoch() - qint64(180) * 1000 * 1000, false));
        // Made with the clock 180 seconds back, then the real time returns, so the code is
        // complete and correctly enciphered but too old when the phone reads it.
        const QByteArray stale = sessionPayload();
        Clock::setNowForTesting(std::nullopt);
        QTest::newRow("three minutes old") << stale << inside;

        // A current code with one byte of its seal changed.
        QByteArray sealed = QByteArray::fromBase64(sessionPayload());
        // Flips one bit in the middle of the decoded bytes. Working on those and encoding again
        // keeps the base64 valid, so the refusal comes from the content and not from a broken
        // text.
        sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 0x20);
        QTest::newRow("altered") << sealed.toBase64() << inside;

        // A good code, but above the scan window.
        QTest::newRow("outside the window") << sessionPayload() << QPoint(200, 130);
    }

    void refusedCodesChangeNothing()
    {
        QFETCH(QByteArray, text);
        QFETCH(QPoint, centre);
        const QImage code = qrCode(text, 3);
        QVERIFY(!code.isNull());
        useFrame(frameWith(code, centre));
        // Works out where frameWith() puts the code and asks whether all of it is in the window. A
        // 195-pixel code centred on (200, 400) covers x 103 to 297 and y 303 to 497, inside;
        // centred on y = 130 it ends at 227, above the window's top edge at 300.
        const bool inside = kScanWindow.contains(
            QRect(QPoint(), code.size()).translated(centre - QRect(QPoint(), code.size()).center()));

        LogCapture logs;
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        QSignalSpy reports(scanner, &QrScanWiget::reported);
        if (inside) {
            // Three reports show that a refusal does not stop the scanner: the same code goes on
            // being read.
            QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 3, 5000);
            // The code was read, and is refused each time.
            QCOMPARE(reports.first().first().value<BarcodeCapture>().first().rawValue,
                     std::optional(QString::fromLatin1(text)));
        } else {
            // There is no signal for "nothing found", so the test waits until a frame is surely
            // there and then lets a second pass, long enough for several detections.
            QTRY_VERIFY(!scanner->preview()->frame().isNull());
            QTest::qWait(1000);
            QCOMPARE(reports.size(), 0);
        }

        QCOMPARE(phone.location(), QStringLiteral("/qrscan"));
        QVERIFY(!phone.user->state());
        QCOMPARE(phone.user->monitors, 0);
        QVERIFY(!storageService().has("userData"));
        QVERIFY(CustomToast::instance().idle());
        QVERIFY(!scanner->problemLabel()->isVisible());
        // One log line for a code that stays in view, however often it is reported.
        const qsizetype refusals = logs.lines().filter(QStringLiteral("A scanned code is not a pairing code")).size();
        QCOMPARE(refusals, inside ? 1 : 0);
        QVERIFY(!logs.mentions(QStringLiteral("tok-paired-31")));
    }

    void twoReportsOfOneCodeSetTheSessionOnce()
    {
        Phone phone(QStringLiteral("/login"), false);
        // Built by hand with a source that gives no frames, so the calls below are the scanner's
        // whole input. Declared after the Phone, it is destroyed before the container it refers
        // to.
        QrScanWiget scanner(*phone.container, std::make_unique<NoFrameSource>(QString()));
        const BarcodeCapture capture{Barcode{QString::fromLatin1(sessionPayload())}};
        scanner.onDetect(capture);
        // Stands for a second report that arrives before the page has gone; the accepted scanner
        // must ignore it, or the monitor would start twice.
        scanner.onDetect(capture);
        QVERIFY(scanner.accepted());
        QCOMPARE(phone.user->monitors, 1);
        QCOMPARE(phone.user->state(), std::optional(session()));
        QCOMPARE(phone.location(), QStringLiteral("/main"));
    }

    void onlyTheFirstCodeOfADetectionCounts_data()
    {
        QTest::addColumn<bool>("sessionFirst");
        QTest::newRow("session first") << true;
        QTest::newRow("session second") << false;
    }
    void onlyTheFirstCodeOfADetectionCounts()
    {
        QFETCH(bool, sessionFirst);
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget scanner(*phone.container, std::make_unique<NoFrameSource>(QString()));
        const Barcode good{QString::fromLatin1(sessionPayload())};
        const Barcode other{QStringLiteral("https://example.com/")};
        // With the web address in front, the good code behind it must not be tried, so the state
        // stays empty.
        scanner.onDetect(sessionFirst ? BarcodeCapture{good, other} : BarcodeCapture{other, good});
        QCOMPARE(phone.user->state().has_value(), sessionFirst);
        // Nothing to read at all: empty detections and codes without text are refused.
        Phone fresh(QStringLiteral("/login"), false);
        QrScanWiget second(*fresh.container, std::make_unique<NoFrameSource>(QString()));
        second.onDetect({});
        // One code found but with no text, which differs from the empty detection above: here
        // there is a first element, and its value is missing.
        second.onDetect({Barcode{std::nullopt}});
        QVERIFY(!fresh.user->state());
    }

    void reportsComeAtMostEveryQuarterSecond()
    {
        useFrame(frameWith(qrCode("https://example.com/", 4), kCentre));
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        connect(scanner, &QrScanWiget::reported, this, [&] { at << clock.elapsed(); });
        // Four reports give at least three gaps to measure.
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 4, 5000);
        // Starts at 1, as each gap needs the report before it. The 2 ms of slack allow for times
        // read in whole milliseconds.
        for (qsizetype i = 1; i < at.size(); ++i)
            QVERIFY2(at[i] - at[i - 1] >= QrScanWiget::kDetectionTimeout.count() - 2,
                     qPrintable(QStringLiteral("reports %1 ms apart").arg(at[i] - at[i - 1])));
    }

    void theScanWindowSitsOnTheWindowCentreInBodyCoordinates()
    {
        QImage white(kFrame, QImage::Format_RGB32);
        white.fill(Qt::white);
        useFrame(white);
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        QVERIFY(QTest::qWaitForWindowExposed(phone.window.get()));
        // 800 less the 56 of the title bar leaves 744, so picture and body have the same size and
        // the scale is exactly 1.
        QCOMPARE(scanner->body()->size(), kFrame);
        QCOMPARE(scanner->scanWindow(), kScanWindow);
        QCOMPARE(scanner->scanWindowInFrame(kFrame), kScanWindow);
        // A picture twice the size is shown at half scale: the window covers twice the pixels.
        QCOMPARE(scanner->scanWindowInFrame(kFrame * 2), QRect(200, 600, 400, 400));
        // In window coordinates the square is lower than the centre by the title bar.
        const QPoint inWindow = scanner->body()->mapTo(phone.window.get(), kCentre);
        // 400 + 56 = 456: the square is centred on the window's size but placed in body
        // coordinates, and the title bar pushes it down.
        QCOMPARE(inWindow, QPoint(200, 400 + MobileAppBar::kHeight));
        QCOMPARE(scanner->overlay()->scanWindow(), QRectF(kScanWindow));

        // White outside the window is dimmed by half; inside it stays white.
        QTRY_VERIFY(!scanner->preview()->frame().isNull());
        // Grabbed after the first frame has arrived, as the pixel checks need the white picture
        // behind the overlay.
        const QImage shot = scanner->body()->grab().toImage();
        const QColor clear = shot.pixelColor(kCentre);
        const QColor dimmed = shot.pixelColor(QPoint(20, 20));
        QCOMPARE(clear, QColor(Qt::white));
        // Half of 255 is 127.5, so a rounding difference of up to 2 is allowed; equal red and blue
        // show that the dimming adds no tint.
        QVERIFY2(qAbs(dimmed.red() - 127) <= 2 && dimmed.red() == dimmed.blue(), qPrintable(dimmed.name()));
        // The overlay's path covers the surroundings and leaves the scan window out as a hole.
        QVERIFY(scanner->overlay()->path().contains(QPointF(20, 20)));
        QVERIFY(!scanner->overlay()->path().contains(QPointF(kCentre)));
    }

    void withoutACameraThePageSaysSo()
    {
        // init() has cleared the camera source, so the page looks for the computer's own camera,
        // and the message can be expected only where there is none.
        if (CameraFrameSource::preferredCamera())
            QSKIP("this computer has a camera");
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        QTRY_VERIFY(scanner->problemLabel()->isVisible());
        QCOMPARE(scanner->problemLabel()->text(), FrameSource::noCameraText());
        QVERIFY(scanner->problemLabel()->text().startsWith(QStringLiteral("No camera was found.")));
    }

    void aVideoFileOfTheCodeSignsThePhoneIn()
    {
        const QString path = _dir.filePath(QStringLiteral("code.avi"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Twenty frames at ten a second: the code stays in view for two seconds of video.
        f.write(mjpegAvi(frameWith(qrCode(sessionPayload(), 3), kCentre), 20));
        // Closing writes out what is still buffered, so the player finds the whole file.
        f.close();
        useCameraSource(QStringLiteral("file:") + path);
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        QVERIFY(qobject_cast<VideoFileFrameSource *>(scanner->source()));
        QTRY_COMPARE_WITH_TIMEOUT(phone.location(), QStringLiteral("/main"), 10000);
        QCOMPARE(phone.user->state(), std::optional(session()));
        QCOMPARE(phone.user->monitors, 1);
    }

    void aFileThatIsNeitherPictureNorVideoIsReported()
    {
        const QString path = _dir.filePath(QStringLiteral("notes.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture, not a video\n");
        f.close();
        useCameraSource(QStringLiteral("file:") + path);
        Phone phone(QStringLiteral("/login"), false);
        QrScanWiget *scanner = openScanner(phone);
        QVERIFY(scanner);
        // A file that cannot be used as a picture is handed to the video source, even with a .txt
        // name, so the error comes from there.
        QVERIFY(qobject_cast<VideoFileFrameSource *>(scanner->source()));
        // The failure shows up only once the player has tried the file, hence the long wait.
        QTRY_VERIFY_WITH_TIMEOUT(scanner->problemLabel()->isVisible(), 10000);
        QVERIFY(scanner->problemLabel()->text().contains(path));
        QCOMPARE(phone.location(), QStringLiteral("/qrscan"));
    }

    void cameraSourceSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("loaded"); // empty: refused
        QTest::newRow("screen") << "screen"
                                << "screen";
        QTest::newRow("screen region") << "screen:10,20,640,480"
                                       << "screen:10,20,640,480";
        // A region needs four numbers. The next row has four, but its width of 0 leaves nothing to
        // capture.
        QTest::newRow("region of three numbers") << "screen:10,20,640"
                                                 << "";
        QTest::newRow("empty region") << "screen:0,0,0,480"
                                      << "";
        QTest::newRow("missing file") << "file:/nonexistent/code.png"
                                      << "";
        QTest::newRow("other word") << "webcam"
                                    << "";
    }
    void cameraSourceSetting()
    {
        QFETCH(QString, value);
        QFETCH(QString, loaded);
        requiredSettingsInEnvironment();
        qputenv("PRESENTIA_CAMERA_SOURCE", value.toUtf8());
        QString error;
        const auto s = AppSettings::load(&error);
        // Removed before the checks, since a failing QVERIFY returns at once and would leave the
        // variable set for the next test.
        qunsetenv("PRESENTIA_CAMERA_SOURCE");
        if (loaded.isEmpty()) {
            QVERIFY(!s);
            // The error has to name the setting at fault, so that it can be found among the
            // others.
            QVERIFY2(error.startsWith(QStringLiteral("setting cameraSource: ")), qPrintable(error));
        } else {
            QVERIFY2(s, qPrintable(error));
            QCOMPARE(s->cameraSource, loaded);
        }
    }

    void aPictureFileIsReadByItsAbsolutePath()
    {
        const QString path = _dir.filePath(QStringLiteral("still.png"));
        QVERIFY(frameWith(qrCode("x", 3), kCentre).save(path));
        requiredSettingsInEnvironment();
        qputenv("PRESENTIA_CAMERA_SOURCE", ("file:" + path).toUtf8());
        QString error;
        const auto s = AppSettings::load(&error);
        qunsetenv("PRESENTIA_CAMERA_SOURCE");
        QVERIFY2(s, qPrintable(error));
        QCOMPARE(s->cameraSource, QStringLiteral("file:") + path);
        // The source made here lives just to the end of the statement, which is enough to test its
        // type: a readable picture gives the still-image source, the word "screen" the screen
        // source.
        QVERIFY(qobject_cast<ImageFileFrameSource *>(FrameSource::fromSetting(s->cameraSource).get()));
        QVERIFY(qobject_cast<ScreenFrameSource *>(FrameSource::fromSetting(QStringLiteral("screen")).get()));
    }
};

// Supplies main() with an application object, which the widgets need. The class is declared in a
// .cpp file, so its generated meta-object code has to be included below.
QTEST_MAIN(TestPhoneScan)

#include "tst_phone_scan.moc"
