// Screenshots through the desktop's Screenshot portal, on a private D-Bus daemon with a
// stand-in portal that answers at once, before its own reply, late (a permission dialog the
// person has not answered yet) or not at all.
#include "native/linux/screenshot_portal.h"
#include "native/screencapture_channel.h"
#include "support/private_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/wait_for.h"

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait
const QString kClient = QStringLiteral("portal-client");
const QString kDesktop = QStringLiteral("portal-desktop");
const QString kNowhere = QStringLiteral("portal-nowhere");
} // namespace

// The portal's Screenshot call: hands out the request object, and answers on it at once
// (before the call's reply, as a quick portal may) or when the test says.
class PortalStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    bool answerAtOnce = true;
    uint code = 0;
    QString pictureFolder;
    int calls = 0;
    QString lastRequest;
    QString lastPicture;

    // Writes the portal's own copy of a screen picture and sends Response on the request.
    void answer(uint response_, bool withPicture)
    {
        QVariantMap results;
        if (withPicture) {
            lastPicture = QDir(pictureFolder).filePath(QStringLiteral("Screenshot-%1.png").arg(calls));
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(QColor(20, 120, 220));
            picture.save(lastPicture);
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(lastPicture).toString());
        }
        QDBusMessage response = QDBusMessage::createSignal(
            lastRequest, QString::fromLatin1(ScreenshotPortal::kRequestInterface), QStringLiteral("Response"));
        response << QVariant::fromValue(response_) << results;
        QDBusConnection(kDesktop).send(response);
    }

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &options)
    {
        ++calls;
        const QString sender = message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        lastRequest = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                          .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        if (answerAtOnce)
            answer(code, code == 0);
        return QDBusObjectPath(lastRequest);
    }
};

class TestScreenshotPortal : public QObject {
    Q_OBJECT
    PrivateBus _bus;
    PrivateBus _emptyBus;
    PortalStandIn _portal;
    QTemporaryDir _pictures;

    QStringList capture(const std::shared_ptr<ScreenshotPortal> &portal, const QString &folder)
    {
        return waitForTask(ScreenshotPortal::capture(portal, folder));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_bus.start());
        QVERIFY(_emptyBus.start());
        QVERIFY(QDBusConnection::connectToBus(_bus.address(), kClient).isConnected());
        QVERIFY(QDBusConnection::connectToBus(_bus.address(), kDesktop).isConnected());
        QVERIFY(QDBusConnection::connectToBus(_emptyBus.address(), kNowhere).isConnected());
        QDBusConnection desktop(kDesktop);
        QVERIFY(desktop.registerObject(QString::fromLatin1(ScreenshotPortal::kPath), &_portal,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(desktop.registerService(QString::fromLatin1(ScreenshotPortal::kService)));
        _portal.pictureFolder = _pictures.path();
    }
    void cleanupTestCase()
    {
        QDBusConnection(kDesktop).unregisterObject(QString::fromLatin1(ScreenshotPortal::kPath));
        for (const QString &c : {kClient, kDesktop, kNowhere})
            QDBusConnection::disconnectFromBus(c);
    }
    void init()
    {
        _portal.answerAtOnce = true;
        _portal.code = 0;
        _portal.calls = 0;
        _portal.lastPicture.clear();
    }

    // The portal's answer decides: a picture is saved as the shot and the portal's copy goes;
    // a refusal, an end by the desktop or an answer without a picture give no shot.
    void answeredAtOnce_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("beforeReply");
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<int>("shots");
        QTest::newRow("allowed") << 0u << false << true << 1;
        QTest::newRow("allowed, answer before the call's reply") << 0u << true << true << 1;
        QTest::newRow("refused by the person") << 1u << false << false << 0;
        QTest::newRow("ended by the desktop") << 2u << false << false << 0;
        QTest::newRow("allowed without a picture") << 0u << false << false << 0;
    }
    void answeredAtOnce()
    {
        QFETCH(uint, code);
        QFETCH(bool, beforeReply);
        QFETCH(bool, withPicture);
        QFETCH(int, shots);
        QTemporaryDir folder;
        auto portal = std::make_shared<ScreenshotPortal>(QDBusConnection(kClient));
        _portal.answerAtOnce = beforeReply;
        _portal.code = code;
        QStringList written;
        bool done = false;
        QCoro::Task<void> task = [](std::shared_ptr<ScreenshotPortal> p, QString f, QStringList &out,
                                    bool &finished) -> QCoro::Task<void> {
            out = co_await ScreenshotPortal::capture(std::move(p), std::move(f));
            finished = true;
        }(portal, folder.path(), written, done);
        if (!beforeReply) {
            QTRY_COMPARE_WITH_TIMEOUT(_portal.calls, 1, kWait);
            _portal.answer(code, withPicture);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QCOMPARE(_portal.calls, 1);
        QCOMPARE(written.size(), shots);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), shots);
        if (shots) {
            QVERIFY(written.constFirst().endsWith(QStringLiteral(".jpg")));
            QCOMPARE(QImage(written.constFirst()).size(), QSize(64, 48));
            QCOMPARE(QFile(written.constFirst()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                     QFileDevice::Permissions());
        }
        // The portal's copy does not stay in the person's pictures.
        if (!_portal.lastPicture.isEmpty())
            QVERIFY(!QFile::exists(_portal.lastPicture));
        QVERIFY(!portal->requestOpen());
        QVERIFY(!screenshotPermissionAsked().state());
    }

    // The first shot opens the desktop's permission dialog and the person takes their time:
    // the step ends without a shot and the window is told; later steps ask nothing new while
    // the dialog is up; the late answer closes it, its picture is thrown away, and the next
    // step takes its shot.
    void aLateAnswerIsKeptAndNotAskedAgain()
    {
        QTemporaryDir folder;
        using std::chrono::milliseconds;
        auto portal = std::make_shared<ScreenshotPortal>(QDBusConnection(kClient),
                                                         ScreenshotPortal::Timing{milliseconds(300), milliseconds(50)});
        _portal.answerAtOnce = false;
        QCOMPARE(capture(portal, folder.path()), QStringList());
        QCOMPARE(_portal.calls, 1);
        QVERIFY(portal->requestOpen());
        QTRY_VERIFY_WITH_TIMEOUT(screenshotPermissionAsked().state(), kWait);

        QCOMPARE(capture(portal, folder.path()), QStringList());
        QCOMPARE(capture(portal, folder.path()), QStringList());
        QCOMPARE(_portal.calls, 1);

        _portal.answer(0, true);
        QTRY_VERIFY_WITH_TIMEOUT(!portal->requestOpen(), kWait);
        QVERIFY(!screenshotPermissionAsked().state());
        QVERIFY(!QFile::exists(_portal.lastPicture));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());

        _portal.answerAtOnce = true;
        const QStringList written = capture(portal, folder.path());
        QCOMPARE(written.size(), 1);
        QCOMPARE(_portal.calls, 2);
    }

    // No portal on the bus: no shot, nobody asked, and the next step tries again.
    void withoutAPortalNothingIsTaken()
    {
        QTemporaryDir folder;
        auto portal = std::make_shared<ScreenshotPortal>(QDBusConnection(kNowhere));
        QCOMPARE(capture(portal, folder.path()), QStringList());
        QVERIFY(!portal->requestOpen());
        QVERIFY(!screenshotPermissionAsked().state());
        QCOMPARE(capture(portal, folder.path()), QStringList());
        QCOMPARE(_portal.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestScreenshotPortal)
#include "tst_screenshot_portal.moc"
