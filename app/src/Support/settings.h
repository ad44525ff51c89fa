#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The program's configuration: the user's INI file, then the system-wide ones (an
// administrator's, under XDG_CONFIG_DIRS), each key overridable by PRESENTIA_<KEY> (the key in
// upper snake case) in the environment. The first that has a key gives it.
struct AppSettings {
    QString attendanceServiceBaseUrl;
    QString trackingServiceBaseUrl;
    QString updateFeedUrl;
    double officeLatitude = 0;
    double officeLongitude = 0;
    QString caFile;  // extra CA certificate(s) to trust, PEM; empty = system only
    QString dataDir; // application data folder; empty = the platform's
    QString startRoute = QStringLiteral("/");
    QString pairingKey;      // base64 of 32 bytes shared by desktop and phone; empty = pairing off
    QString nmeaLogFile;     // replay positions from an NMEA log instead of the platform source
    QString updatePublicKey; // base64 of the 32-byte Ed25519 key signing updates; empty = no update checks
    // What the phone scanner reads: empty = the camera; "file:PATH" a picture or video file;
    // "screen" or "screen:X,Y,W,H" the screen or a region of it (pairing on one computer).
    QString cameraSource;

    // Reads the INI file and the environment and checks every value. On a problem returns
    // nullopt and sets `error` to one line naming the setting and what is wrong.
    static std::optional<AppSettings> load(QString *error);
    // The same; `source` tells where the faulty value came from (a file, "the environment
    // variable ..."), empty when the setting is missing everywhere.
    static std::optional<AppSettings> load(QString *error, QString *source);
    // The user's INI file: PRESENTIA_CONFIG_FILE, or the standard location.
    static QString configFilePath();
    // The system-wide INI files, most important first (/etc/xdg/Presentia/presentia.ini).
    static QStringList systemConfigFilePaths();
    // Every file load() reads, most important first.
    static QStringList configFilePaths();
    // Upper snake case environment name of a key: officeLatitude -> PRESENTIA_OFFICE_LATITUDE.
    static QString environmentName(const QString &key);
};

// The settings the running program was started with. Set once by start-up (tests set their own).
const AppSettings &appSettings();
void setAppSettings(const AppSettings &settings);

// The application documents directory: the dataDir setting, else the platform's
// application data folder.
QString applicationDocumentsDirectory();
