/*
 * Tests the permission dialogue, the distance limits and the log lines of LocationCheck, together
 * with the Qt service that replays an NMEA log. For the dialogue a scripted service returns preset
 * permissions and records the order of the calls; for the replay a test writes its own log with
 * correct checksums and lets the real service read it. The office position lives in the
 * application settings, which are shared, so it is set again before each test. Asynchronous
 * results go through await, which hands a task's exception back to the test.
 */
#include "Service/Location/location_check.h"
#include "Service/Location/qt_geolocation_service.h"
#include "Support/settings.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kOfficeLat = 31.4697;
constexpr double kOfficeLon = 74.2728;

Position officePoint()
{
    Position p;
    p.latitude = kOfficeLat;
    p.longitude = kOfficeLon;
    p.timestamp = 1715768100000;
    return p;
}

// A geolocation service that plays a scripted permission story and records what was asked.
class ScriptedGeolocation : public GeolocationService {
public:
    bool enabled = true;
    // checkPermission returns status and requestPermission returns answer. They are separate so
    // that a row can script a refusal followed by a grant; a request does not change status.
    LocationPermission status = LocationPermission::whileInUse;
    LocationPermission answer = LocationPermission::whileInUse;
    Position position = officePoint();
    // Names of the calls in the order they were made, compared as a whole with the expected list.
    QStringList calls;

    QCoro::Task<bool> isLocationServiceEnabled() override
    {
        calls << QStringLiteral("enabled");
        co_return enabled;
    }
    QCoro::Task<LocationPermission> checkPermission() override
    {
        calls << QStringLiteral("check");
        co_return status;
    }
    QCoro::Task<LocationPermission> requestPermission() override
    {
        calls << QStringLiteral("request");
        co_return answer;
    }
    QCoro::Task<Position> getCurrentPosition() override
    {
        calls << QStringLiteral("position");
        // The call is recorded before the throw, so a failed request for a position still shows up
        // in calls.
        if (!enabled)
            throw GeolocationError("location services are off");
        co_return position;
    }
};

void useOffice(double lat, double lon)
{
    AppSettings s;
    s.officeLatitude = lat;
    s.officeLongitude = lon;
    setAppSettings(s);
}

// Turns a length along a great circle into degrees. It uses the same earth radius as the code
// under test, so test points land just inside or outside a limit: 999 m is about 0.00898 degrees.
double degreesForMeters(double meters) { return meters / LocationCheck::kEarthRadiusMeters * 180 / kPi; }

// Frames a body as an NMEA sentence: a dollar sign, the body, an asterisk, the checksum as two
// upper-case hex digits and a line end. The checksum is the XOR of the characters between the two
// signs. For the body AB it is 41 xor 42 = 03 in hex, which gives $AB*03; the padding supplies the
// leading zero.
QByteArray nmeaSentence(const QByteArray &body)
{
    char sum = 0;
    for (char c : body)
        sum = char(sum ^ c);
    return '$' + body + '*' + QByteArray::number(static_cast<unsigned char>(sum), 16).rightJustified(2, '0').toUpper()
           + "\r\n";
}

// QCoro::waitFor swallows a task's exception and never returns; carry it out ourselves.
template<typename T>
T await(QCoro::Task<T> task)
{
    // The error is kept in this frame and passed by reference, which works because waitFor does
    // not return before the guarded task has ended. The task itself is moved into the coroutine's
    // own parameter, so it lives as long as the coroutine does.
    std::exception_ptr error;
    auto guarded = [](QCoro::Task<T> t, std::exception_ptr &failure) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(t);
        } catch (...) {
            // The empty optional is merely a way to finish normally; the exception kept here is
            // what the caller gets.
            failure = std::current_exception();
            co_return std::nullopt;
        }
    };
    std::optional<T> result = QCoro::waitFor(guarded(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    // Reached when no exception was kept, so the optional holds a value.
    return std::move(*result);
}

// qInstallMessageHandler takes a plain function pointer, so the handler cannot capture a local
// list and collects into this shared one instead.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext &, const QString &message) { captured << message; }
} // namespace

using P = LocationPermission;
// Lets the enum travel through QVariant, which the data columns and QFETCH need.
Q_DECLARE_METATYPE(LocationPermission)

class TestLocation : public QObject {
    Q_OBJECT
private slots:
    // rangeChecks moves the office, so each test and each data row starts from the usual point
    // again.
    void init() { useOffice(kOfficeLat, kOfficeLon); }

    void determinePosition_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<P>("status");
        QTest::addColumn<P>("answer");
        QTest::addColumn<QString>("failure"); // empty: a position is delivered
        QTest::addColumn<QStringList>("calls");
        const QString denied = QString::fromLatin1(LocationCheck::kPermissionDenied);
        const QString permanently = QString::fromLatin1(LocationCheck::kPermissionDeniedForever);
        const QStringList straight{"enabled", "check", "position"};

        // In the three rows that go straight through, answer is a refusal. A needless permission
        // request would therefore show twice: as an extra call and as a failure.
        QTest::newRow("while in use") << true << P::whileInUse << P::denied << QString() << straight;
        QTest::newRow("always") << true << P::always << P::denied << QString() << straight;
        QTest::newRow("undetermined") << true << P::unableToDetermine << P::denied << QString() << straight;
        QTest::newRow("denied, then granted") << true << P::denied << P::whileInUse << QString()
                                              << QStringList{"enabled", "check", "request", "position"};
        QTest::newRow("denied, refused again")
            << true << P::denied << P::denied << denied << QStringList{"enabled", "check", "request"};
        QTest::newRow("denied, then denied forever")
            << true << P::denied << P::deniedForever << permanently << QStringList{"enabled", "check", "request"};
        QTest::newRow("denied forever: no request")
            << true << P::deniedForever << P::whileInUse << permanently << QStringList{"enabled", "check"};
        // With the service off the permission is looked at twice. If it is not denied forever, as
        // here, the position is still requested, so the caller sees the service's own error text.
        QTest::newRow("service off: the service's own failure")
            << false << P::whileInUse << P::whileInUse << QStringLiteral("location services are off")
            << QStringList{"enabled", "check", "check", "position"};
        QTest::newRow("service off and denied forever")
            << false << P::deniedForever << P::whileInUse << permanently << QStringList{"enabled", "check", "check"};
    }
    void determinePosition()
    {
        QFETCH(bool, enabled);
        QFETCH(P, status);
        QFETCH(P, answer);
        QFETCH(QString, failure);
        QFETCH(QStringList, calls);

        auto geolocation = std::make_shared<ScriptedGeolocation>();
        geolocation->enabled = enabled;
        geolocation->status = status;
        geolocation->answer = answer;
        LocationCheck check(geolocation);
        try {
            // A failing QVERIFY2 returns from the test function, so a position delivered by
            // mistake ends the row here.
            const Position p = await(check.determinePosition());
            QVERIFY2(failure.isEmpty(), "a position was delivered where a failure was due");
            QCOMPARE(p, geolocation->position);
        } catch (const LocationPermissionError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), failure);
        } catch (const GeolocationError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), failure);
            // The service's own failure is acceptable just in the rows where it was switched off;
            // permission failures have their own type above.
            QVERIFY(!enabled);
        }
        // Compared after success and after failure alike, because the order of the calls is part
        // of the contract.
        QCOMPARE(geolocation->calls, calls);
    }

    void rangeChecks_data()
    {
        QTest::addColumn<double>("officeLat");
        QTest::addColumn<double>("officeLon");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("lon");
        // By the rows below, the first limit lies between 999 and 1001 metres and the second
        // between 1499 and 1501 metres. Each limit is bracketed closely from both sides, so a
        // changed limit or distance formula shows.
        QTest::addColumn<bool>("within200");
        QTest::addColumn<bool>("within2000");
        const double o = kOfficeLat;
        const double l = kOfficeLon;
        QTest::newRow("the office itself") << o << l << o << l << true << true;
        QTest::newRow("999 m north") << o << l << o + degreesForMeters(999) << l << true << true;
        QTest::newRow("1001 m north") << o << l << o + degreesForMeters(1001) << l << false << true;
        QTest::newRow("1499 m south") << o << l << o - degreesForMeters(1499) << l << false << true;
        QTest::newRow("1501 m south") << o << l << o - degreesForMeters(1501) << l << false << false;
        // One degree of latitude is about 111 km, far beyond both limits.
        QTest::newRow("1 degree north") << o << l << o + 1 << l << false << false;
        // On the equator a step in longitude is a great-circle arc of the same length.
        QTest::newRow("999 m east on the equator") << 0.0 << 0.0 << 0.0 << degreesForMeters(999) << true << true;
        QTest::newRow("1001 m west on the equator") << 0.0 << 0.0 << 0.0 << -degreesForMeters(1001) << false << true;
        // The point lies 1501 m east of the 180 degree line, yet the two longitudes differ by
        // almost 360 degrees. The distance must follow the short arc; the 1499 m row would fail if
        // it did not.
        QTest::newRow("1501 m across the antimeridian")
            << 0.0 << 180.0 << 0.0 << -180 + degreesForMeters(1501) << false << false;
        QTest::newRow("1499 m across the antimeridian")
            << 0.0 << 180.0 << 0.0 << -180 + degreesForMeters(1499) << false << true;
        // Comparisons with a NaN are false in C++, so a check written as "not farther than" would
        // accept such a point. It has to count as out of range.
        QTest::newRow("latitude not a number") << o << l << std::nan("") << l << false << false;
        QTest::newRow("longitude not a number") << o << l << o << std::nan("") << false << false;
    }
    void rangeChecks()
    {
        QFETCH(double, officeLat);
        QFETCH(double, officeLon);
        QFETCH(double, lat);
        QFETCH(double, lon);
        QFETCH(bool, within200);
        QFETCH(bool, within2000);
        useOffice(officeLat, officeLon);
        QCOMPARE(LocationCheck::isWithin200Meters(lat, lon), within200);
        QCOMPARE(LocationCheck::isWithin2000Meters(lat, lon), within2000);
    }

    void oneDegreeOfLatitudeIsAbout111Kilometres()
    {
        // 111194.93 m is one 360th of the circumference of a sphere with a radius of 6371000 m;
        // the tolerance is one centimetre.
        QVERIFY(std::abs(LocationCheck::distanceToOffice(kOfficeLat + 1, kOfficeLon) - 111194.93) < 0.01);
    }

    void logsTheDistanceOfEachCheck()
    {
        captured.clear();
        const double lat = kOfficeLat + degreesForMeters(1234.5);
        // The handler is in place just for the two checks and is put back before any comparison,
        // so other messages stay out of the list.
        const auto previous = qInstallMessageHandler(capture);
        LocationCheck::isWithin200Meters(kOfficeLat, kOfficeLon);
        LocationCheck::isWithin2000Meters(lat, kOfficeLon);
        qInstallMessageHandler(previous);

        // One line for each check, and the two methods use different prefixes.
        QCOMPARE(captured.size(), 2);
        QCOMPARE(captured[0], QStringLiteral("==>distance 0"));
        QVERIFY2(captured[1].startsWith(QStringLiteral("==>cache distance ")), qPrintable(captured[1]));
        const QString logged = captured[1].mid(int(qstrlen("==>cache distance ")));
        bool ok = false;
        // The logged text reads back as the very distance.
        QCOMPARE(logged.toDouble(&ok), LocationCheck::distanceToOffice(lat, kOfficeLon));
        QVERIFY(ok);
        QVERIFY(std::abs(logged.toDouble() - 1234.5) < 1e-6);
    }

    void replaysAnNmeaLog()
    {
        // 31°28.182' N, 74°16.368' E, a few metres from the office point.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("office.nmea"));
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Two fixes one second apart, each made of a GGA and an RMC sentence. GGA carries the
        // altitude but no date; RMC brings the date, written as day, month, year: 150524.
        for (const char *time : {"101500.00", "101501.00"}) {
            log.write(nmeaSentence(QByteArray("GPGGA,") + time + ",3128.182,N,07416.368,E,1,08,0.9,210.0,M,-40.0,M,,"));
            log.write(nmeaSentence(QByteArray("GPRMC,") + time + ",A,3128.182,N,07416.368,E,0.0,0.0,150524,,,A"));
        }
        log.close();

        auto geolocation = std::make_shared<QtGeolocationService>(path);
        QVERIFY(await(geolocation->isLocationServiceEnabled()));
        // A replayed log knows no permissions. determinePosition goes ahead with this answer, as
        // the "undetermined" row shows.
        QCOMPARE(await(geolocation->checkPermission()), P::unableToDetermine);

        LocationCheck check(geolocation);
        const Position p = await(check.determinePosition());
        // NMEA writes degrees and minutes run together: 3128.182 is 31 degrees and 28.182 minutes,
        // and 28.182 / 60 = 0.4697 gives 31.4697.
        QVERIFY(std::abs(p.latitude - (31 + 28.182 / 60)) < 1e-9);
        QVERIFY(std::abs(p.longitude - (74 + 16.368 / 60)) < 1e-9);
        QCOMPARE(p.altitude, 210.0);
        QVERIFY(p.isMocked);
        // The time is that of the first fix, 10:15:00, not of the second one in the log.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(p.timestamp, Qt::UTC),
                 QDateTime(QDate(2024, 5, 15), QTime(10, 15), Qt::UTC));
        QVERIFY(LocationCheck::isWithin200Meters(p.latitude, p.longitude));

        // Each request replays the log afresh rather than waiting past its end.
        const Position again = await(geolocation->getCurrentPosition());
        QCOMPARE(again.latitude, p.latitude);
    }

    // A log without a single fix never delivers: the request ends at its time limit.
    void aLogWithoutAFixEndsAtTheTimeLimit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("no-fix.nmea"));
        QFile log(path);
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Well-formed sentences without a position: GSA reports mode 1, no fix, and RMC carries
        // the status V, not valid. The replay therefore has input but nothing to deliver.
        log.write(nmeaSentence("GPGSA,A,1,,,,,,,,,,,,,,,"));
        log.write(nmeaSentence("GPRMC,,V,,,,,,,,,,N"));
        log.close();
        // The short limit keeps the test quick and reappears in the message as 0.2 seconds.
        QtGeolocationService geolocation(path, std::chrono::milliseconds(200));
        // The service lives on the stack, so the shared pointer gets a deleter that does nothing.
        // The check is declared after the service and is destroyed before it.
        LocationCheck check(std::shared_ptr<GeolocationService>(&geolocation, [](GeolocationService *) {}));
        try {
            await(check.determinePosition());
            QFAIL("a log without a fix delivered a position");
        } catch (const GeolocationError &e) {
            QCOMPARE(e.reason(), GeolocationError::Reason::timedOut);
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No position arrived within 0.2 seconds"));
        }
    }

    void aMissingLogIsTheServicesOwnFailure()
    {
        QTemporaryDir dir;
        // The directory exists but the file is not created: the service reports itself as
        // unavailable and a request for a position throws.
        QtGeolocationService geolocation(dir.filePath(QStringLiteral("gone.nmea")));
        QVERIFY(!await(geolocation.isLocationServiceEnabled()));
        QVERIFY_THROWS_EXCEPTION(GeolocationError, await(geolocation.getCurrentPosition()));
    }
};

QTEST_GUILESS_MAIN(TestLocation)
#include "tst_location_check.moc"
