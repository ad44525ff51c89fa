#include "Service/Location/location_check.h"

#include "Support/logging.h"
#include "Support/settings.h"

#include <QLocale>
#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;

double radians(double degrees) { return degrees * kPi / 180; }

QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }
} // namespace

LocationCheck::LocationCheck(std::shared_ptr<GeolocationService> geolocation) : _geolocation(std::move(geolocation)) {}

QCoro::Task<Position> LocationCheck::determinePosition()
{
    if (!co_await _geolocation->isLocationServiceEnabled()) {
        // Asking still lets the platform notice the app; the position request then fails
        // in the service's own words.
        co_await _geolocation->checkPermission();
    }
    const LocationPermission status = co_await _geolocation->checkPermission();
    if (status == LocationPermission::denied) {
        const LocationPermission answer = co_await _geolocation->requestPermission();
        if (answer == LocationPermission::denied)
            throw LocationPermissionError(kPermissionDenied);
        if (answer == LocationPermission::deniedForever)
            throw LocationPermissionError(kPermissionDeniedForever);
    } else if (status == LocationPermission::deniedForever) {
        throw LocationPermissionError(kPermissionDeniedForever);
    }
    co_return co_await _geolocation->getCurrentPosition();
}

double LocationCheck::distanceToOffice(double latitude, double longitude)
{
    const double phi = radians(latitude);
    const double lambda = radians(longitude);
    const double phiOffice = radians(appSettings().officeLatitude);
    const double lambdaOffice = radians(appSettings().officeLongitude);
    const double sinHalfPhi = std::sin((phiOffice - phi) / 2);
    const double sinHalfLambda = std::sin((lambdaOffice - lambda) / 2);
    const double a = sinHalfPhi * sinHalfPhi + std::cos(phi) * std::cos(phiOffice) * sinHalfLambda * sinHalfLambda;
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return kEarthRadiusMeters * c;
}

bool LocationCheck::isWithin200Meters(double latitude, double longitude)
{
    const double d = distanceToOffice(latitude, longitude);
    qCInfo(lcNet).noquote() << QStringLiteral("==>distance ") + shortest(d);
    return d <= kWithin200MetersRadius; // false for NaN
}

bool LocationCheck::isWithin2000Meters(double latitude, double longitude)
{
    const double d = distanceToOffice(latitude, longitude);
    qCInfo(lcNet).noquote() << QStringLiteral("==>cache distance ") + shortest(d);
    return d <= kWithin2000MetersRadius;
}
