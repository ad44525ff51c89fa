#include "Providers/page_index.h"
#include "Dialogs/modal_dialog.h"
#include "Providers/provider_container.h"
#include "Service/Location/geolocation_service.h"
#include "Service/Update/updater.h"
#include "Support/launch_at_login.h"
#include "Support/process_runner.h"
#include "Support/settings.h"
#include "Ui/ReusableWidgets/update_dialog.h"
#include "adaptive_scaffold.h"
#include "constants/string_constants.h"
#include "gui/root_window.h"
#include "support/deb_builder.h"
#include "support/fake_process_runner.h"
#include "support/https_peer.h"
#include "support/log_capture.h"
#include "support/temp_store.h"
#include "support/update_signing.h"
#include "page_doubles.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

namespace {

// A login item that lives only in memory. It reports itself as off until enable() has been called
// once, so the start work finds something to enable.
struct CountingLogin : LaunchAtLogin {
    int enableCalls = 0;
    void setup(const QString &, const QString &) override {}
    QCoro::Task<bool> isEnabled() override { co_return enableCalls > 0; }
    QCoro::Task<void> enable() override
    {
        ++enableCalls;
        co_return;
    }
};

// Returns the first button with exactly this text, or nullptr. The hooks click the result
// directly, so the text must match a label of the dialog.
QPushButton *buttonWithText(QWidget &w, const QString &text)
{
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A real package of the offered release; made once, in initTestCase.
QByteArray kPackage;

} // namespace

class TestUpdateDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<TempStore> _temp;
    std::unique_ptr<HttpsPeer> _peer;
    std::unique_ptr<ProviderContainer> _container;
    std::unique_ptr<RootWindow> _window;
    std::unique_ptr<QTemporaryDir> _data;
    // Shared with the code under test, so a test can still read the recorded calls after handing
    // the fake over.
    std::shared_ptr<FakeProcessRunner> _runner;
    std::shared_ptr<CountingLogin> _login;
    // Signs the package in feed(), while its public half goes into the settings in init(). Both
    // must come from the same key or the offered package would not verify.
    SigningKey _key;
    QList<QPair<bool, QString>> _toasts;

    // Builds a feed with a single item. The length and the signature are computed from kPackage,
    // the same bytes the peer serves, so only the version differs between tests. It needs kPackage
    // and _peer to be set.
    QByteArray feed(const QString &version)
    {
        const QString url = _peer->baseUrl() + QStringLiteral("/files/presentia.deb");
        return (QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                               "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                               "<sparkle:version>")
                + version + QStringLiteral("</sparkle:version><description>Clock-in is one click now.</description>")
                + QStringLiteral("<enclosure url=\"") + url + QStringLiteral("\" length=\"")
                + QString::number(kPackage.size())
                + QStringLiteral("\" type=\"application/vnd.debian.binary-package\" sparkle:edSignature=\"")
                + _key.signBase64(kPackage) + QStringLiteral("\"/></item></channel></rss>"))
            .toUtf8();
    }

    // The navigator takes the page over, so the returned pointer is good only until cleanup()
    // drops the window.
    AdaptiveScaffoldPage *makeFrame()
    {
        auto *frame = new AdaptiveScaffoldPage(*_container, std::make_shared<NoGeolocation>());
        _window->navigator()->addWidget(frame);
        _window->show();
        return frame;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The version the feed is measured against: 1.0.7 in the feed offers nothing, 1.1.0 is an
        // update.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.7"));
        kPackage = buildDeb(QStringLiteral("1.1.0-1"));
        QVERIFY2(!kPackage.isEmpty(), "dpkg-deb could not build a package");
    }
    void init()
    {
        _temp = std::make_unique<TempStore>();
        _temp->install();
        _data = std::make_unique<QTemporaryDir>();
        _peer = std::make_unique<HttpsPeer>();
        _peer->script("GET", "/files/presentia.deb",
                      Scripted::text(200, kPackage, "application/vnd.debian.binary-package"));
        _peer->script("POST", "/api/get-application", Scripted::json(200, Json{{"url", nullptr}, {"active", false}}));
        // Comes before appSettings() is read, so the copy changed below keeps what this call has
        // set.
        pointServicesAt(*_peer);
        AppSettings s = appSettings();
        s.updateFeedUrl = _peer->baseUrl() + QStringLiteral("/appcast.xml");
        s.updatePublicKey = _key.publicKeyBase64();
        s.dataDir = _data->path();
        setAppSettings(s);
        // The fakes are in place before any page exists, so the start work cannot reach the real
        // installer or login item.
        _runner = std::make_shared<FakeProcessRunner>();
        setProcessRunner(_runner);
        _login = std::make_shared<CountingLogin>();
        setLaunchAtLogin(_login);
        _container = std::make_unique<ProviderContainer>();
        _window = std::make_unique<RootWindow>();
        _window->applyWindowOptions();
        StringConstants::setMainNav(_window.get());
        _toasts.clear();
        // Toasts are recorded instead of shown, as pairs of success and message. The loading hooks
        // do nothing, so no overlay covers the window.
        StringConstants::installHooks({.showToast =
                                           [this](bool ok, const QString &m) {
                                               _toasts.append({ok, m});
                                           },
                                       .onLoading = [] {},
                                       .closeLoading = [] {},
                                       .isLoading = [] { return false; }});
        AdaptiveScaffoldPage::setStartWorkServicesEnabled(true);
    }
    void cleanup()
    {
        AdaptiveScaffoldPage::setStartWorkServicesEnabled(false);
        // The hooks set by the tests capture local variables by reference, and those are gone by
        // now.
        ModalDialog::setHookForTesting({});
        // The page in the window holds a reference to the container, so the window must go first.
        // Likewise the storage service is reset before the temporary store is removed.
        _window.reset();
        _container.reset();
        _peer.reset();
        resetStorageServiceForTesting();
        _temp.reset();
        setProcessRunner(nullptr);
        setLaunchAtLogin(nullptr);
    }

    // The start work: feed set and checked, the hourly schedule, the service asked, the login item.
    void startWorkRunsTheThreePieces()
    {
        _peer->script("GET", "/appcast.xml", Scripted::text(200, feed(QStringLiteral("1.0.7")), "application/rss+xml"));
        LogCapture log;
        auto *frame = makeFrame();
        QTRY_VERIFY(frame->updater());
        QTRY_COMPARE(_peer->count("/appcast.xml"), 1);
        QTRY_COMPARE(_peer->count("/api/get-application"), 1);
        QTRY_COMPARE(_login->enableCalls, 1);
        QCOMPARE(frame->feedURL, appSettings().updateFeedUrl);
        QCOMPARE(frame->updater()->scheduledCheckInterval(), 3600);
        QCOMPARE(_container->indexP().state(), DesktopPage::settings);
        QVERIFY(log.lines().contains(QStringLiteral("checking")));
        QVERIFY(log.lines().contains(QStringLiteral("appversion")));
        // The same version as the running one: nothing is offered.
        QTest::qWait(50);
        // Absence cannot be waited for, so the short wait above gives a wrongly offered dialog
        // time to open.
        QVERIFY(!ModalDialog::current());
    }

    void installDownloadsWithProgressAndHandsThePackageOver()
    {
        if (!QFile::exists(QStringLiteral("/etc/debian_version")))
            QSKIP("the package installer is apt on Debian-family systems");
        _peer->script("GET", "/appcast.xml", Scripted::text(200, feed(QStringLiteral("1.1.0")), "application/rss+xml"));
        QString headline, notes;
        QStringList buttons;
        ModalDialog::setHookForTesting([&](QDialog &d) {
            headline = d.findChild<QLabel *>(QStringLiteral("updateHeadline"))->text();
            notes = d.findChild<QTextBrowser *>(QStringLiteral("releaseNotes"))->toPlainText();
            for (QPushButton *b : d.findChildren<QPushButton *>())
                buttons << b->text();
            buttonWithText(d, QStringLiteral("Install"))->click();
        });
        makeFrame();
        QTRY_COMPARE(_runner->calls.size(), 1);
        QCOMPARE(headline, QStringLiteral("Presentia 1.1.0 is available. You have 1.0.7."));
        QCOMPARE(notes, QStringLiteral("Clock-in is one click now."));
        QCOMPARE(buttons, (QStringList{"Install", "Later"}));
        // apt gets its own copy of the verified package, in a folder made for the hand-off.
        QCOMPARE(_runner->calls[0].program, QStringLiteral("pkexec"));
        const QStringList arguments = _runner->calls[0].arguments;
        QCOMPARE(arguments.mid(0, 3), (QStringList{"apt-get", "install", "-y"}));
        QVERIFY2(arguments.value(3).startsWith(_data->path() + QStringLiteral("/install-"))
                     && arguments.value(3).endsWith(QStringLiteral("/presentia_1.1.0.deb")),
                 qPrintable(arguments.value(3)));
        QVERIFY(QFile::exists(_data->path() + QStringLiteral("/updates/presentia_1.1.0.deb")));
        QTRY_COMPARE(_toasts.size(), 1);
        QVERIFY(_toasts[0].first);
    }

    void laterDownloadsNothing()
    {
        _peer->script("GET", "/appcast.xml", Scripted::text(200, feed(QStringLiteral("1.1.0")), "application/rss+xml"));
        bool offered = false;
        ModalDialog::setHookForTesting([&](QDialog &d) {
            offered = true;
            buttonWithText(d, QStringLiteral("Later"))->click();
        });
        makeFrame();
        QTRY_VERIFY(offered);
        QTRY_VERIFY(!ModalDialog::current());
        // Gives a download started by mistake time to reach the peer before the counts are
        // compared with zero.
        QTest::qWait(100);
        QCOMPARE(_peer->count("/files/presentia.deb"), 0);
        QVERIFY(_runner->calls.isEmpty());
        QVERIFY(_toasts.isEmpty());
    }

    void progressBarFollowsTheBytes()
    {
        UpdateDialogUi ui(QStringLiteral("1.0.7"));
        // A total of -1 stands for an unknown size. The bar then gets a maximum of 0, which
        // QProgressBar draws as busy.
        ui.progress(0, -1);
        QVERIFY(ui.progressDialog());
        QProgressBar *bar = ui.progressDialog()->bar();
        QCOMPARE(bar->maximum(), 0);       // busy until the size is known
        // 3 * 2^31 of 4 * 2^31 bytes do not fit in an int, so the bar counts in thousandths: 3 / 4
        // of 1000 is 750.
        ui.progress(3LL << 31, 4LL << 31); // larger than an int counts
        QCOMPARE(bar->maximum(), 1000);
        QCOMPARE(bar->value(), 750);
        ui.finished(false, QStringLiteral("The update was not installed."));
        QTRY_VERIFY(!ui.progressDialog());
        // value(0) gives a default pair when the list is empty, so a toast that never came fails
        // the comparison instead of stopping the program.
        QCOMPARE(_toasts.value(0), qMakePair(false, QStringLiteral("The update was not installed.")));
    }

    void releaseNotesLoadNothing()
    {
        AppcastItem item;
        item.version = QStringLiteral("1.1.0");
        // The description comes from the feed as HTML. Its image names a local file, which the
        // notes must not read.
        item.description = QStringLiteral("<p>New</p><img src=\"file:///etc/hostname\">");
        UpdateDialog d(item, QStringLiteral("1.0.7"));
        auto *notes = d.findChild<QTextBrowser *>(QStringLiteral("releaseNotes"));
        QVERIFY(!notes->openLinks());
        // Asks for the image as the text document would; an invalid QVariant means that nothing
        // was loaded.
        QVERIFY(
            !notes->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///etc/hostname"))).isValid());
        // The tags are gone from the text, and the refused image does not disturb the words before
        // it.
        QVERIFY(d.notesText().startsWith(QStringLiteral("New")));
    }
};

QTEST_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
