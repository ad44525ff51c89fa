#pragma once
#include "Service/Location/geolocation_service.h"

#include <QString>
#include <memory>

// The geolocation service of Qt Positioning: the platform's default source (GeoClue2 on
// Linux, Core Location on macOS), or, when a log file is named, an NMEA reader replaying
// it so that a desk anywhere can play the office.
//
// Qt 6.4 has no permission API: the platform asks the user itself when a position is
// first requested. A refusal seen then is remembered and reported as denied for good,
// since the program cannot ask again; the user has to allow it and restart.
class QtGeolocationService : public GeolocationService {
public:
    explicit QtGeolocationService(QString nmeaLogFile = {});

    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<Position> getCurrentPosition() override;

private:
    QString _nmeaLogFile;
    bool _accessRefused = false;
};

// The service the settings ask for (the nmeaLogFile setting, else the platform's).
std::shared_ptr<GeolocationService> createGeolocationService();
