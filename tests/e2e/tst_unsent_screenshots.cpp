// Screenshots taken while the reference service is down: kept sealed on this computer, then
// every one of them sent once the service is back, in the order taken, each filed at the moment
// it was taken.
#include "Models/date_time.h"
#include "Providers/Auth/auth_provider.h"
#include "Providers/UserProvider/unsent_screenshots.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "Support/clock.h"
#include "Support/settings.h"
#include "native/monitor_kit.h"
#include "support/reference_service.h"
#include "support/temp_store.h"
#include "support/wait_for.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace monitorkit;

namespace {
constexpr int kWait = 60000; // the condition ends the wait

// Writes one small real JPEG per capture, and sets the clock to a minute of its own, so the
// moment each picture was taken is known exactly.
class NumberedCapture : public ScreenCaptureChannel {
public:
    explicit NumberedCapture(QDateTime first) : _first(std::move(first)) {}
    int calls = 0;
    QStringList names;
    QList<QDateTime> taken;

    QCoro::Task<QVariant> invokeMethod(QString method, QVariantMap arguments) override
    {
        if (method != QString::fromLatin1(screencapture::kCaptureMethod))
            throw MissingPluginException("no such method");
        ++calls;
        QImage screen(64, 48, QImage::Format_RGB32);
        screen.fill(QColor::fromHsv((calls * 37) % 360, 200, 200));
        const QString name = QStringLiteral("screenshot_%1_0.jpg").arg(calls, 3, 10, QLatin1Char('0'));
        const QString path = QDir(arguments.value(QStringLiteral("imagePath")).toString()).filePath(name);
        if (!screen.save(path, "JPG"))
            co_return QVariant();
        const QDateTime at = _first.addSecs(60 * calls);
        Clock::setNowForTesting(DateTime::fromQDateTime(at));
        names << name;
        taken << at;
        co_return QVariant(QStringList{path});
    }

private:
    QDateTime _first;
};

struct Arrival {
    QString name;
    QString takenAt;
};
} // namespace

class TestUnsentScreenshots : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<ReferenceService> _service;
    QString _serviceData;

    // What the service holds, in the order it arrived.
    QList<Arrival> arrivals() const
    {
        QStringList rows = _service->admin({"list", "screenshots", "--data", _serviceData}).split('\n');
        QList<std::pair<qint64, Arrival>> byId;
        for (const QString &row : rows.mid(1)) {
            const QStringList cells = row.split(QLatin1Char('\t'));
            if (cells.size() >= 8)
                byId.append({cells.at(0).toLongLong(), Arrival{cells.at(6), cells.at(7)}});
        }
        std::sort(byId.begin(), byId.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QList<Arrival> out;
        for (const auto &[id, a] : byId)
            out << a;
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY2(!ReferenceService::program().isEmpty(), "the service is not built");
        _serviceData = _dir.filePath(QStringLiteral("service"));
        _service = std::make_unique<ReferenceService>(_serviceData);
        if (QSysInfo::machineUniqueId().isEmpty())
            DeviceService::setPlugin([] { return QByteArray("unsent-screenshots-test-machine"); });
    }

    void cleanupTestCase()
    {
        Clock::setNowForTesting(std::nullopt);
        _service.reset();
    }

    void everyPictureTakenDuringAnOutageArrivesInOrderAtItsTime()
    {
        const QString caFile = _service->setUpTls();
        const QString uniqueId = _service->admin({"seed-demo", "--data", _serviceData});
        QVERIFY(!caFile.isEmpty() && !uniqueId.isEmpty());
        const QString employee = _service->admin({"list", "employees", "--data", _serviceData})
                                     .split('\n')
                                     .value(1)
                                     .section(QLatin1Char('\t'), 0, 0);
        QVERIFY(!_service->admin({"set-frequency", "--data", _serviceData, "--user", employee, "--minutes", "1"})
                     .isEmpty());
        QVERIFY(_service->start());
        AppSettings settings = appSettings();
        settings.attendanceServiceBaseUrl = _service->baseUrl();
        settings.trackingServiceBaseUrl = _service->baseUrl();
        settings.caFile = caFile;
        setAppSettings(settings);

        TempStore store;
        store.install();
        QTemporaryDir documents;
        // An hour ago, so that no capture time lies ahead of the service's clock.
        const qint64 anHourAgo = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000 - 3600 * 1000;
        auto capture = std::make_shared<NumberedCapture>(QDateTime::fromMSecsSinceEpoch(anHourAgo + 125, Qt::UTC));
        ProviderContainer container;
        const QString docs = documents.path();
        container.overrideUserProvider(std::make_unique<UserNotifier>(
            &container, MonitorSeams{capture, [docs] { return docs; }, periods(300, kNever, kNever, kNever)}));
        waitForTask(container.authProvider().login(uniqueId));
        QVERIFY(container.userProvider().state());
        const QString user = QString::fromStdString(container.userProvider().state()->user.id.toString());
        QCOMPARE(user, employee);

        QTRY_VERIFY_WITH_TIMEOUT(arrivals().size() >= 1, kWait);
        _service->stop();
        const UnsentScreenshots unsent(docs);
        // Three cycles with the service gone: three pictures kept, sealed, none in the clear.
        const int atStop = capture->calls;
        QTRY_VERIFY_WITH_TIMEOUT(capture->calls >= atStop + 3 && unsent.waiting(user).size() >= 3, kWait);
        for (const auto &c : unsent.waiting(user))
            for (const QString &sealed : c.sealed) {
                QFile f(sealed);
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY(!f.readAll().startsWith("\xFF\xD8"));
            }

        QVERIFY(_service->start());
        QTRY_VERIFY_WITH_TIMEOUT(unsent.waiting(user).empty() && arrivals().size() >= atStop + 3, kWait);
        container.userProvider().dispose();
        QTRY_COMPARE_WITH_TIMEOUT(arrivals().size(), capture->calls, kWait);
        QVERIFY(unsent.waiting(user).empty());

        const QList<Arrival> got = arrivals();
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).name, capture->names.at(i));
            QCOMPARE(got.at(i).takenAt,
                     capture->taken.at(i).toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + "000Z");
        }
        QVERIFY(QDir(docs + QStringLiteral("/screencapture/Screenshots")).entryList(QDir::Files).isEmpty());
        Clock::setNowForTesting(std::nullopt);
        resetStorageServiceForTesting();
    }
};

QTEST_GUILESS_MAIN(TestUnsentScreenshots)

#include "tst_unsent_screenshots.moc"
