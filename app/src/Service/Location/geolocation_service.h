#pragma once
#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

// A position fix as the geolocation service delivers it. The range checks read only
// latitude and longitude; the rest travels along for the stored "last location".
struct Position {
    double latitude = 0;        // degrees, north positive
    double longitude = 0;       // degrees, east positive
    std::int64_t timestamp = 0; // milliseconds since 1970-01-01 UTC
    double accuracy = 0;
    double altitude = 0;
    double altitudeAccuracy = 0;
    double heading = 0;
    double headingAccuracy = 0;
    double speed = 0;
    double speedAccuracy = 0;
    std::optional<int> floor;
    bool isMocked = false; // true for positions replayed from a log

    bool operator==(const Position &) const = default;
};

enum class LocationPermission {
    denied,        // refused, may be asked again
    deniedForever, // refused, asking again shows nothing
    whileInUse,
    always,
    unableToDetermine, // the platform cannot tell before a position is asked for
};

// A refused location permission, with the text the home page reports.
class LocationPermissionError : public std::runtime_error {
public:
    explicit LocationPermissionError(const std::string &what) : std::runtime_error(what) {}
};

// The geolocation service's own failure to deliver a position (service off, no source).
class GeolocationError : public std::runtime_error {
public:
    // noSource and timedOut are not helped by asking again at once.
    enum class Reason { failed, noSource, timedOut };
    static constexpr const char *kNoSource = "No location source is available on this computer";

    explicit GeolocationError(const std::string &what, Reason reason = Reason::failed)
        : std::runtime_error(what), _reason(reason)
    {}
    Reason reason() const { return _reason; }

private:
    Reason _reason;
};

// The platform's geolocation service, behind a seam so tests can play any permission story.
class GeolocationService {
public:
    virtual ~GeolocationService() = default;
    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // Default accuracy. Throws GeolocationError, also when no fix arrives in the service's
    // time limit.
    virtual QCoro::Task<Position> getCurrentPosition() = 0;
};
