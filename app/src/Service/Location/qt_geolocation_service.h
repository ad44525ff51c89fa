#pragma once
#include "Service/Location/geolocation_service.h"

#include <QString>
#include <QVariantMap>
#include <chrono>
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
    // A source that never answers must not keep the office button away for ever.
    static constexpr std::chrono::seconds kPositionTimeLimit{30};

    explicit QtGeolocationService(QString nmeaLogFile = {}, std::chrono::milliseconds timeLimit = kPositionTimeLimit);

    // Handed to the platform's source: GeoClue's agents match the desktop id against the
    // installed presentia.desktop to decide whether and how to ask the person.
    static QVariantMap sourceParameters();

    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<Position> getCurrentPosition() override;

private:
    QString _nmeaLogFile;
    std::chrono::milliseconds _timeLimit;
    bool _accessRefused = false;
};

// The service the settings ask for (the nmeaLogFile setting, else the platform's).
std::shared_ptr<GeolocationService> createGeolocationService();
