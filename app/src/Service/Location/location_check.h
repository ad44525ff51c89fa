#pragma once
#include "Service/Location/geolocation_service.h"

#include <memory>

// Where the computer is and whether that is at the office. The office repository's
// determinePosition, isWithin200Meters and isWithin2000Meters are these.
class LocationCheck {
public:
    static constexpr double kEarthRadiusMeters = 6371000;
    // The names are historical; the radii are what the office agreed on.
    static constexpr double kWithin200MetersRadius = 1000;
    static constexpr double kWithin2000MetersRadius = 1500;

    static constexpr const char *kPermissionDenied = "Location permissions are denied";
    static constexpr const char
        *kPermissionDeniedForever = "Location permissions are permanently denied, we cannot request permissions.";

    explicit LocationCheck(std::shared_ptr<GeolocationService> geolocation);

    // Asks for the permission when it was refused before; throws LocationPermissionError
    // with one of the texts above, or the service's own GeolocationError.
    QCoro::Task<Position> determinePosition();

    // Great-circle distance to the office (the officeLatitude/officeLongitude settings),
    // logged, against the radius; false for a point that is not a number.
    static bool isWithin200Meters(double latitude, double longitude);
    static bool isWithin2000Meters(double latitude, double longitude);

    // Haversine distance in metres from the given point to the office.
    static double distanceToOffice(double latitude, double longitude);

private:
    std::shared_ptr<GeolocationService> _geolocation;
};
