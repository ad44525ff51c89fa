#include "Support/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <cmath>
#include <memory>
#include <vector>

namespace {
// Holds the defaults, with empty addresses and zero coordinates, until setAppSettings() is called.
AppSettings g_settings;

// startRoute must equal one of these exactly, case included; the error text lists them too.
const QStringList kRoutes = {QStringLiteral("/"), QStringLiteral("/login"), QStringLiteral("/splash"),
                             QStringLiteral("/qrscan"), QStringLiteral("/main")};

// The environment first, then each file in its order; the first that has a key gives it.
struct Reader {
    std::vector<std::unique_ptr<QSettings>> files;
    // Mutable because value() is const yet records its source.
    mutable QString lastSource;

    explicit Reader(const QStringList &paths)
    {
        for (const QString &path : paths)
            files.push_back(std::make_unique<QSettings>(path, QSettings::IniFormat));
    }

    std::optional<QString> value(const QString &key) const
    {
        const QString variable = AppSettings::environmentName(key);
        const QByteArray env = qgetenv(variable.toUtf8().constData());
        // The test is for null, not for empty: a variable set to nothing still hides the files. An
        // optional key then keeps its default, and a required one is reported as missing.
        if (!env.isNull()) {
            lastSource = QStringLiteral("the environment variable ") + variable;
            return QString::fromUtf8(env).trimmed();
        }
        for (const auto &ini : files) {
            // A key present but empty also ends the search, so a user's file can blank out a
            // system-wide value.
            if (ini->contains(key)) {
                lastSource = ini->fileName();
                return ini->value(key).toString().trimmed();
            }
        }
        // Without this, a missing key would be blamed on the source of the key read before it.
        lastSource.clear();
        return std::nullopt;
    }
};

// Like the other checks, returns an empty string on success and the problem otherwise, and writes
// to out only on success.
QString checkHttpsUrl(const QString &key, const std::optional<QString> &v, QString *out)
{
    if (!v || v->isEmpty())
        return key + QStringLiteral(": missing (an https:// address is needed)");
    const QUrl url(*v, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return key + QStringLiteral(": not a valid address: ") + *v;
    if (url.scheme() != QLatin1String("https"))
        return key + QStringLiteral(": must be an https:// address, got ") + *v;
    QString s = *v;
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    *out = s;
    return {};
}

QString checkDegrees(const QString &key, const std::optional<QString> &v, double limit, double *out)
{
    if (!v || v->isEmpty())
        return key + QStringLiteral(": missing (degrees, -%1..%1)").arg(limit);
    bool ok = false;
    const double d = v->toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return key + QStringLiteral(": not a number: ") + *v;
    // The limits themselves are allowed: a latitude of 90 passes and 90.1 fails.
    if (d < -limit || d > limit)
        return key + QStringLiteral(": %1 is outside -%2..%2").arg(*v).arg(limit);
    *out = d;
    return {};
}

QString checkCameraSource(const QString &v, QString *out)
{
    // The path is stored absolute, so a later change of working directory does not matter.
    if (v.startsWith(QLatin1String("file:"))) {
        const QFileInfo fi(v.mid(5));
        if (!fi.isFile() || !fi.isReadable())
            return QStringLiteral("no readable file at ") + v.mid(5);
        *out = QStringLiteral("file:") + fi.absoluteFilePath();
        return {};
    }
    if (v == QLatin1String("screen")) {
        *out = v;
        return {};
    }
    if (v.startsWith(QLatin1String("screen:"))) {
        const QStringList parts = v.mid(7).split(QLatin1Char(','));
        // A wrong number of parts keeps the loop from running, and the first part that is not an
        // integer ends it. "screen:0,0,800,600" passes; "screen:0,0,0,600" fails because width and
        // height must be above zero.
        bool ok = parts.size() == 4;
        int n[4] = {};
        for (int i = 0; ok && i < 4; ++i)
            n[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || n[0] < 0 || n[1] < 0 || n[2] <= 0 || n[3] <= 0)
            return QStringLiteral("a screen region is screen:X,Y,WIDTH,HEIGHT in pixels, got ") + v;
        *out = v;
        return {};
    }
    return QStringLiteral("must be file:PATH, screen or screen:X,Y,WIDTH,HEIGHT, got ") + v;
}
} // namespace

QString AppSettings::environmentName(const QString &key)
{
    QString out = QStringLiteral("PRESENTIA_");
    // Each capital gets its own underscore: caFile gives PRESENTIA_CA_FILE, while a key ending in
    // URL would end in _U_R_L.
    for (const QChar c : key) {
        if (c.isUpper())
            out += QLatin1Char('_');
        out += c.toUpper();
    }
    return out;
}

QString AppSettings::configFilePath()
{
    // Here an empty variable counts as unset. The variable replaces the user's file only; the
    // system-wide files are still read after it.
    const QByteArray env = qgetenv("PRESENTIA_CONFIG_FILE");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Presentia/presentia.ini");
}

QStringList AppSettings::systemConfigFilePaths()
{
    // XDG_CONFIG_DIRS (default /etc/xdg): where an administrator deploys a company's settings.
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // The standard locations include the user's own folder. Left in, its file would be read a
    // second time, or come back after PRESENTIA_CONFIG_FILE had replaced it.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    dirs.removeAll(own);
    QStringList paths;
    for (const QString &dir : dirs)
        paths << dir + QStringLiteral("/Presentia/presentia.ini");
    return paths;
}

QStringList AppSettings::configFilePaths() { return QStringList{configFilePath()} + systemConfigFilePaths(); }

std::optional<AppSettings> AppSettings::load(QString *error) { return load(error, nullptr); }

std::optional<AppSettings> AppSettings::load(QString *error, QString *source)
{
    const Reader r(configFilePaths());
    // Filled in step by step, but local, so a caller never sees a half-checked set.
    AppSettings s;
    QString problem;
    // Both output pointers may be null. The source is that of the latest lookup, which is the
    // value being refused.
    auto fail = [&](const QString &p) {
        if (error)
            *error = QStringLiteral("setting ") + p;
        if (source)
            *source = r.lastSource;
        return std::nullopt;
    };

    if (!(problem = checkHttpsUrl(QStringLiteral("attendanceServiceBaseUrl"),
                                  r.value(QStringLiteral("attendanceServiceBaseUrl")), &s.attendanceServiceBaseUrl))
             .isEmpty())
        return fail(problem);
    if (!(problem = checkHttpsUrl(QStringLiteral("trackingServiceBaseUrl"),
                                  r.value(QStringLiteral("trackingServiceBaseUrl")), &s.trackingServiceBaseUrl))
             .isEmpty())
        return fail(problem);
    if (!(problem = checkHttpsUrl(QStringLiteral("updateFeedUrl"), r.value(QStringLiteral("updateFeedUrl")),
                                  &s.updateFeedUrl))
             .isEmpty())
        return fail(problem);
    if (!(problem = checkDegrees(QStringLiteral("officeLatitude"), r.value(QStringLiteral("officeLatitude")), 90,
                                 &s.officeLatitude))
             .isEmpty())
        return fail(problem);
    if (!(problem = checkDegrees(QStringLiteral("officeLongitude"), r.value(QStringLiteral("officeLongitude")), 180,
                                 &s.officeLongitude))
             .isEmpty())
        return fail(problem);

    // From here on the keys are optional: missing or empty leaves the default.
    if (const auto ca = r.value(QStringLiteral("caFile")); ca && !ca->isEmpty()) {
        const QFileInfo fi(*ca);
        if (!fi.isFile() || !fi.isReadable())
            return fail(QStringLiteral("caFile: no readable file at ") + *ca);
        s.caFile = fi.absoluteFilePath();
    }
    if (const auto dir = r.value(QStringLiteral("dataDir")); dir && !dir->isEmpty()) {
        // A relative folder would move with the working directory. cleanPath() turns
        // /srv/a/../data/ into /srv/data.
        if (QDir::isRelativePath(*dir))
            return fail(QStringLiteral("dataDir: must be an absolute path, got ") + *dir);
        s.dataDir = QDir::cleanPath(*dir);
    }
    if (const auto route = r.value(QStringLiteral("startRoute")); route && !route->isEmpty()) {
        if (!kRoutes.contains(*route))
            return fail(QStringLiteral("startRoute: unknown route ") + *route + QStringLiteral(" (one of ")
                        + kRoutes.join(QStringLiteral(", ")) + QLatin1Char(')'));
        s.startRoute = *route;
    }
    if (const auto key = r.value(QStringLiteral("pairingKey")); key && !key->isEmpty()) {
        // With this flag a bad character makes the decoded result empty, so the one size test
        // catches both malformed text and a wrong length. The base64 text is what gets stored, not
        // the bytes.
        const QByteArray raw = QByteArray::fromBase64(key->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (raw.size() != 32)
            return fail(QStringLiteral("pairingKey: must be the base64 text of 32 bytes"));
        s.pairingKey = *key;
    }
    if (const auto nmea = r.value(QStringLiteral("nmeaLogFile")); nmea && !nmea->isEmpty()) {
        if (!QFileInfo(*nmea).isReadable())
            return fail(QStringLiteral("nmeaLogFile: no readable file at ") + *nmea);
        s.nmeaLogFile = QFileInfo(*nmea).absoluteFilePath();
    }
    if (const auto camera = r.value(QStringLiteral("cameraSource")); camera && !camera->isEmpty()) {
        if (const QString problem = checkCameraSource(*camera, &s.cameraSource); !problem.isEmpty())
            return fail(QStringLiteral("cameraSource: ") + problem);
    }
    if (const auto key = r.value(QStringLiteral("updatePublicKey")); key && !key->isEmpty()) {
        const QByteArray raw = QByteArray::fromBase64(key->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (raw.size() != 32)
            return fail(QStringLiteral("updatePublicKey: must be the base64 text of a 32-byte Ed25519 public key"));
        s.updatePublicKey = *key;
    }
    return s;
}

const AppSettings &appSettings() { return g_settings; }
// Assigns in place, so references obtained earlier from appSettings() see the new values.
void setAppSettings(const AppSettings &settings) { g_settings = settings; }

QString applicationDocumentsDirectory()
{
    if (!g_settings.dataDir.isEmpty())
        return g_settings.dataDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
