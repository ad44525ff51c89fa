#pragma once
// Stand-ins the page tests share: a computer without location, a session that starts no
// monitor, and the service's way of writing a local time.
#include "Models/date_time.h"
#include "Providers/UserProvider/user_provider.h"
#include "Service/Location/geolocation_service.h"

#include <cstdio>
#include <string>

struct NoGeolocation : GeolocationService {
    QCoro::Task<bool> isLocationServiceEnabled() override { co_return false; }
    QCoro::Task<LocationPermission> checkPermission() override { co_return LocationPermission::denied; }
    QCoro::Task<LocationPermission> requestPermission() override { co_return LocationPermission::denied; }
    QCoro::Task<Position> getCurrentPosition() override
    {
        throw GeolocationError("off");
        co_return Position{};
    }
};

struct QuietUser : UserNotifier {
    using UserNotifier::UserNotifier;
    void startMonitor() override {}
};

// The service writes times that the client reads five hours later.
inline std::string serviceText(const DateTime &local)
{
    const DateTime shifted = local.addSeconds(-DateTimeConverter::shiftSeconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", shifted.year(), shifted.month(), shifted.day(),
                  shifted.hour(), shifted.minute(), shifted.second());
    return buf;
}
