#include "Service/Location/qt_geolocation_service.h"

#include "Support/first_frame_gate.h"
#include "Support/logging.h"
#include "Support/settings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>
#include <QTimer>
#include <cmath>
#include <coroutine>
#include <optional>

namespace {
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); } // may still be inside one of its signals
};
using SourcePtr = std::unique_ptr<QGeoPositionInfoSource, DeleteLater>;

SourcePtr makeSource(const QString &nmeaLogFile)
{
    if (nmeaLogFile.isEmpty())
        return SourcePtr(
            QGeoPositionInfoSource::createDefaultSource(QtGeolocationService::sourceParameters(), nullptr));
    // The NMEA reader of Qt Positioning itself rather than its plugin: nothing extra to
    // deploy, and the log is replayed at the pace of its own time stamps.
    SourcePtr source(new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode));
    auto *log = new QFile(nmeaLogFile, source.get());
    if (!log->open(QIODevice::ReadOnly))
        return nullptr;
    static_cast<QNmeaPositionInfoSource *>(source.get())->setDevice(log);
    return source;
}

// Waits for the first valid fix, a failure of the source or the end of the time limit. A
// source that merely reports it cannot keep up (UpdateTimeoutError) is waited for further.
class FirstFix {
public:
    FirstFix(QGeoPositionInfoSource *source, std::chrono::milliseconds limit) : _source(source), _limit(limit) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // Resumed from the event loop, never from inside the source's own signal.
        auto *deadline = new QTimer(_source);
        auto finish = [this, awaiting, deadline] {
            QObject::disconnect(_onPosition);
            QObject::disconnect(_onError);
            deadline->stop();
            _source->stopUpdates();
            QMetaObject::invokeMethod(
                _source, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        };
        _onPosition = QObject::connect(_source, &QGeoPositionInfoSource::positionUpdated, _source,
                                       [this, finish](const QGeoPositionInfo &info) {
                                           if (!info.isValid())
                                               return;
                                           _fix = info;
                                           finish();
                                       });
        _onError = QObject::connect(_source, &QGeoPositionInfoSource::errorOccurred, _source,
                                    [this, finish](QGeoPositionInfoSource::Error error) {
                                        if (error == QGeoPositionInfoSource::NoError
                                            || error == QGeoPositionInfoSource::UpdateTimeoutError)
                                            return;
                                        _error = error;
                                        finish();
                                    });
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, _source, [this, finish] {
            _timedOut = true;
            finish();
        });
        deadline->start(_limit);
        _source->startUpdates();
    }

    struct Outcome {
        std::optional<QGeoPositionInfo> fix;
        QGeoPositionInfoSource::Error error;
        bool timedOut;
    };
    Outcome await_resume() const { return {_fix, _error, _timedOut}; }

private:
    QGeoPositionInfoSource *_source;
    std::chrono::milliseconds _limit;
    bool _timedOut = false;
    QMetaObject::Connection _onPosition;
    QMetaObject::Connection _onError;
    std::optional<QGeoPositionInfo> _fix;
    QGeoPositionInfoSource::Error _error = QGeoPositionInfoSource::NoError;
};

// The GeoClue plugin is installed with Qt Positioning whether or not GeoClue itself is: without
// the service on the system bus there is no source, whatever the plugin reports later.
bool geoClueMissing(const QGeoPositionInfoSource &source)
{
    if (source.sourceName() != QLatin1String("geoclue2"))
        return false;
    const QDBusConnectionInterface *bus = QDBusConnection::systemBus().interface();
    if (!bus)
        return true;
    const QString service = QStringLiteral("org.freedesktop.GeoClue2");
    return !bus->isServiceRegistered(service).value() && !bus->activatableServiceNames().value().contains(service);
}

double attributeOrZero(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute)
{
    return info.hasAttribute(attribute) ? info.attribute(attribute) : 0;
}

Position toPosition(const QGeoPositionInfo &info, bool replayed)
{
    Position p;
    p.latitude = info.coordinate().latitude();
    p.longitude = info.coordinate().longitude();
    p.timestamp = info.timestamp().toMSecsSinceEpoch();
    p.accuracy = attributeOrZero(info, QGeoPositionInfo::HorizontalAccuracy);
    p.altitude = std::isnan(info.coordinate().altitude()) ? 0 : info.coordinate().altitude();
    p.altitudeAccuracy = attributeOrZero(info, QGeoPositionInfo::VerticalAccuracy);
    p.heading = attributeOrZero(info, QGeoPositionInfo::Direction);
    p.headingAccuracy = attributeOrZero(info, QGeoPositionInfo::DirectionAccuracy);
    p.speed = attributeOrZero(info, QGeoPositionInfo::GroundSpeed);
    p.isMocked = replayed;
    return p;
}

const char *describe(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return "The system refused this program access to the location";
    case QGeoPositionInfoSource::ClosedError:
        return "The location service was switched off";
    default:
        return "The location source failed";
    }
}
} // namespace

QtGeolocationService::QtGeolocationService(QString nmeaLogFile, std::chrono::milliseconds timeLimit)
    : _nmeaLogFile(std::move(nmeaLogFile)), _timeLimit(timeLimit)
{}

QVariantMap QtGeolocationService::sourceParameters()
{
    return {{QStringLiteral("desktopId"), QStringLiteral("presentia")}};
}

QCoro::Task<bool> QtGeolocationService::isLocationServiceEnabled()
{
    // Making a source loads the positioning plugins and asks the system bus for GeoClue,
    // waiting for its answers: none of that is needed for the window's first frame.
    co_await firstFrameGate::passed();
    if (!_nmeaLogFile.isEmpty())
        co_return QFileInfo(_nmeaLogFile).isReadable();
    const SourcePtr source = makeSource(_nmeaLogFile);
    co_return source && source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

QCoro::Task<LocationPermission> QtGeolocationService::checkPermission()
{
    co_return _accessRefused ? LocationPermission::deniedForever : LocationPermission::unableToDetermine;
}

QCoro::Task<LocationPermission> QtGeolocationService::requestPermission()
{
    // Nothing to show: the platform asks on the first position request.
    co_return co_await checkPermission();
}

QCoro::Task<Position> QtGeolocationService::getCurrentPosition()
{
    co_await firstFrameGate::passed();
    // A fresh source per request: a replayed log then starts from its first fix again.
    const SourcePtr source = makeSource(_nmeaLogFile);
    if (!source) {
        if (!_nmeaLogFile.isEmpty())
            throw GeolocationError("The position log cannot be opened");
        throw GeolocationError(GeolocationError::kNoSource, GeolocationError::Reason::noSource);
    }
    if (geoClueMissing(*source)) {
        qCWarning(lcNet) << "No position: GeoClue is not on the system bus";
        throw GeolocationError(GeolocationError::kNoSource, GeolocationError::Reason::noSource);
    }
    const auto [fix, error, timedOut] = co_await FirstFix(source.get(), _timeLimit);
    if (timedOut) {
        const QString seconds = QString::number(double(_timeLimit.count()) / 1000);
        qCWarning(lcNet).noquote() << "No position: none arrived within" << seconds << "s";
        throw GeolocationError(QStringLiteral("No position arrived within %1 seconds").arg(seconds).toStdString(),
                               GeolocationError::Reason::timedOut);
    }
    if (!fix) {
        if (error == QGeoPositionInfoSource::AccessError)
            _accessRefused = true;
        qCWarning(lcNet).noquote() << "No position:" << describe(error);
        throw GeolocationError(describe(error));
    }
    co_return toPosition(*fix, !_nmeaLogFile.isEmpty());
}

std::shared_ptr<GeolocationService> createGeolocationService()
{
    return std::make_shared<QtGeolocationService>(appSettings().nmeaLogFile);
}
