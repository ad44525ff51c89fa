#include "Ui/DesktopUI/HomeScreen/office_flow.h"
#include "CustomException/custom_exception.h"
#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "StorageService/store_keys.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/DeviceService/device_service.h"
#include "Service/Location/location_check.h"
#include "Service/OfficeServices/office_service.h"
#include "StorageService/storage_service.h"
#include "Support/clock.h"
#include "Support/detached.h"
#include "Support/logging.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "constants/string_constants.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// Hour and minute without padding, read from the clock one after the other (9:05 is "9:5").
QString timeOfDayText()
{
    const int hour = Clock::now().hour();
    const int minute = Clock::now().minute();
    return QString::number(hour) + QLatin1Char(':') + QString::number(minute);
}

} // namespace

OfficeFlow::OfficeFlow(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation, QObject *parent)
    : QObject(parent), _container(container), _location(std::make_shared<LocationCheck>(std::move(geolocation))),
      _dayTimer(new QTimer(this))
{
    _dayTimer->setSingleShot(true);
    connect(_dayTimer, &QTimer::timeout, this, &OfficeFlow::dayCheck);
}

OfficeFlow::~OfficeFlow() = default;

void OfficeFlow::start()
{
    runDetached(getPosition(), QStringLiteral("checking the position"));
    QTimer::singleShot(kScreenOnDelayMs, this, [this] {
        const std::optional<UserModel> &session = _container.userProvider().state();
        if (!session)
            return;
        // The report holds its own handle on the repository until it ends.
        runDetached(
            [](std::shared_ptr<OffcieService> repository, Number userId) -> QCoro::Task<void> {
                co_await repository->screenOn(userId);
            }(_container.officeReposityProvider(), session->user.id),
            QStringLiteral("reporting the screen on"));
    });
    // After the first frame.
    QTimer::singleShot(0, this, [this] {
        recomputeOfficeIn();
        runDetached(getLatestData(), QStringLiteral("reconciling the day markers"));
    });
}

void OfficeFlow::recomputeOfficeIn()
{
    // An office-in still open (a late shift past midnight too) offers the office-out.
    isOfficeIn = _container.officeReposityProvider()->openShiftSince().has_value();
    Q_EMIT changed();
    scheduleDayCheck();
}

void OfficeFlow::scheduleDayCheck()
{
    const DateTime now = Clock::now();
    // A boundary that passed before its check ran is still acted on.
    if (_nextDayCheck && !(now < *_nextDayCheck)) {
        _dayTimer->start(0);
        return;
    }
    const DateTime today = now.toLocal();
    DateTime next = DateTime::local(today.year(), today.month(), today.day() + 1);
    if (const std::optional<DateTime> since = _container.officeReposityProvider()->openShiftSince()) {
        const DateTime ends = since->addMicros(
            std::chrono::duration_cast<std::chrono::microseconds>(kOpenShiftLimit).count());
        if (ends < next)
            next = ends;
    }
    _nextDayCheck = next;
    const qint64 waitMs = (next.microsSinceEpoch() - now.microsSinceEpoch()) / 1000 + 1;
    _dayTimer->start(static_cast<int>(std::clamp<qint64>(waitMs, 1, kDayCheckMaxMs)));
}

void OfficeFlow::dayCheck()
{
    if (PageLife::isRetired(this))
        return;
    const DateTime now = Clock::now();
    if (_nextDayCheck && now < *_nextDayCheck) {
        const qint64 waitMs = (_nextDayCheck->microsSinceEpoch() - now.microsSinceEpoch()) / 1000 + 1;
        _dayTimer->start(static_cast<int>(std::clamp<qint64>(waitMs, 1, kDayCheckMaxMs)));
        return;
    }
    _nextDayCheck.reset();
    qCInfo(lcUi) << "A new day or the end of an open shift: the office button and the list follow";
    recomputeOfficeIn();
    if (_container.userProvider().state())
        _container.userDataProvider(true)->refresh();
}

void OfficeFlow::followRecords(const AttendanceDataModel &list)
{
    // A page the frame took away (a sign-out, another person signing in) writes no markers: its
    // list may be the previous person's.
    if (PageLife::isRetired(this))
        return;
    const std::optional<UserModel> &session = _container.userProvider().state();
    if (!session)
        return;
    StorageService &store = storageService();
    if (!list.attendaceData.empty()) {
        const AttendanceData &first = list.attendaceData.front();
        // A list still held from the person signed in before is not this person's day.
        if (!(first.userId == session->user.id))
            return;
        const DateTime now = Clock::now();
        const qint64 limitUs = std::chrono::duration_cast<std::chrono::microseconds>(kOpenShiftLimit).count();
        if (first.createdAt.isSameDay(now)) {
            if (!first.officeOut) {
                StoreKeys::markToday(store, StoreKeys::officeInData);
            } else {
                store.set(StoreKeys::officeInData, nullptr);
                StoreKeys::markToday(store, StoreKeys::lastOfficeTime);
            }
        } else if (!first.officeOut) {
            // A shift begun before midnight and still open: the marker keeps its start. The
            // record's times are the company's wall clock, read as this computer's.
            const DateTime &in = first.officeIn;
            const DateTime since = DateTime::local(in.year(), in.month(), in.day(), in.hour(), in.minute(),
                                                   in.second());
            const qint64 elapsedUs = now.microsSinceEpoch() - since.microsSinceEpoch();
            if (elapsedUs >= 0 && elapsedUs < limitUs)
                StoreKeys::markAt(store, StoreKeys::officeInData, since);
        } else {
            // The service has no record of today and the newest one is closed: nothing is open,
            // and no office-out of today stops an office-in.
            const std::shared_ptr<OffcieService> repository = _container.officeReposityProvider();
            if (!repository->alreadyOfficeIn())
                store.set(StoreKeys::officeInData, nullptr);
            if (repository->alreadyOfficeOut())
                store.set(StoreKeys::lastOfficeTime, nullptr);
        }
    }
    recomputeOfficeIn();
}

// The keys have to stay the same as those positionFromMap reads, since stored maps outlast the
// running program.
Json OfficeFlow::positionToMap(const Position &p)
{
    Json m = Json::object();
    m["longitude"] = p.longitude;
    m["latitude"] = p.latitude;
    m["timestamp"] = p.timestamp;
    m["accuracy"] = p.accuracy;
    m["altitude"] = p.altitude;
    m["altitude_accuracy"] = p.altitudeAccuracy;
    m["heading"] = p.heading;
    m["heading_accuracy"] = p.headingAccuracy;
    m["speed"] = p.speed;
    m["speed_accuracy"] = p.speedAccuracy;
    // A missing floor is written as null, which positionFromMap skips because it is not an
    // integer.
    m["floor"] = p.floor ? Json(*p.floor) : Json(nullptr);
    m["is_mocked"] = p.isMocked;
    return m;
}

// Only the coordinates are essential: without a numeric latitude and longitude there is no result,
// while a bad value in another field falls back to a default.
std::optional<Position> OfficeFlow::positionFromMap(const Json &map)
{
    if (!map.is_object())
        return std::nullopt;
    // Missing or null gives nothing for a required key and 0.0 for an optional one. A value of
    // another type, such as the text "12", gives nothing either way, and value_or(0) below then
    // makes an optional one 0.
    const auto real = [&](const char *key, bool required) -> std::optional<double> {
        const auto it = map.find(key);
        if (it == map.end() || it->is_null())
            return required ? std::nullopt : std::optional<double>(0.0);
        if (!it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    const auto lat = real("latitude", true), lon = real("longitude", true);
    if (!lat || !lon)
        return std::nullopt;
    Position p;
    p.latitude = *lat;
    p.longitude = *lon;
    const auto ts = map.find("timestamp");
    // The time is in milliseconds, hence the division of the clock's microseconds by 1000.
    p.timestamp = (ts != map.end() && ts->is_number()) ? ts->get<std::int64_t>()
                                                       : Clock::now().microsSinceEpoch() / 1000;
    p.accuracy = real("accuracy", false).value_or(0);
    p.altitude = real("altitude", false).value_or(0);
    p.altitudeAccuracy = real("altitude_accuracy", false).value_or(0);
    p.heading = real("heading", false).value_or(0);
    p.headingAccuracy = real("heading_accuracy", false).value_or(0);
    p.speed = real("speed", false).value_or(0);
    p.speedAccuracy = real("speed_accuracy", false).value_or(0);
    if (const auto f = map.find("floor"); f != map.end() && f->is_number_integer())
        p.floor = f->get<int>();
    if (const auto m = map.find("is_mocked"); m != map.end() && m->is_boolean())
        p.isMocked = m->get<bool>();
    return p;
}

// Gives nothing both when no position is stored and when the stored one cannot be read, so callers
// have a single case to handle.
std::optional<Position> OfficeFlow::storedPosition() const
{
    const Json stored = storageService().get("lastLocation");
    if (stored.is_null())
        return std::nullopt;
    std::optional<Position> p = positionFromMap(stored);
    // An unreadable map would turn every later check into a failure; it counts as absent.
    if (!p)
        qCWarning(lcUi) << "The stored office position cannot be read and is ignored";
    return p;
}

// Chooses which position is judged. With nothing stored, or a fresh position that passes the 2000
// m test, the fresh one must pass the 200 m test: at 1500 m it gives cache false and isInRange
// false. If something is stored and the fresh one fails the 2000 m test, say at 5000 m, the stored
// position is judged instead, against 2000 m.
void OfficeFlow::decide(const std::optional<Position> &stored, const Position &current, bool logCached)
{
    if (!stored || LocationCheck::isWithin2000Meters(current.latitude, current.longitude)) {
        cache = false;
        isInRange = LocationCheck::isWithin200Meters(current.latitude, current.longitude);
    } else {
        // This also keeps officePressed from overwriting the stored position with the distant
        // reading.
        cache = true;
        isInRange = LocationCheck::isWithin2000Meters(stored->latitude, stored->longitude);
        if (logCached)
            // A contract log line: kept word for word, spelling and spacing included.
            qCInfo(lcUi).noquote() << "cached position ==> " + QString::fromLatin1(isInRange ? "true" : "false");
    }
    // Set even when out of range: officePressed takes its presence to mean that a check has
    // succeeded. A later failed check does not clear it.
    currentPosition = current;
    locationStatus = LocationAccessStatus::locationAllowed;
    locationProblem.clear();
    noLocationSource = false;
    Q_EMIT changed();
}

// Makes one attempt and at most one more. The outcome is carried out of the handlers in local
// variables because C++ does not allow co_await inside a catch block, so the second attempt has to
// follow the first try.
QCoro::Task<void> OfficeFlow::getPosition()
{
    const PageLife self(this);
    // This copy lives in the coroutine's frame and keeps the check alive through the waits, even
    // if the page goes away.
    const std::shared_ptr<LocationCheck> location = _location;
    locationStatus = LocationAccessStatus::loading;
    Q_EMIT changed();

    QString problem;
    bool retry = false;
    bool noSource = false;
    try {
        const std::optional<Position> stored = storedPosition();
        const Position current = co_await location->determinePosition();
        // The page may have been destroyed during the wait, so this test must come before decide,
        // which writes members and emits.
        if (!self)
            co_return;
        decide(stored, current, true);
    } catch (const GeolocationError &e) {
        problem = QString::fromUtf8(e.what());
        noSource = e.reason() == GeolocationError::Reason::noSource;
        // A missing source stays missing, and a source that stayed silent for the whole time
        // limit has had its chance: asking again at once only keeps the person waiting.
        retry = e.reason() == GeolocationError::Reason::failed;
        qCInfo(lcUi) << "The position check failed:" << e.what();
    } catch (const std::exception &e) {
        problem = QString::fromUtf8(e.what());
        retry = true;
        qCInfo(lcUi) << "The position check failed:" << e.what();
    }
    // An empty problem means decide has already published the result.
    if (problem.isEmpty() || !self)
        co_return;

    if (retry) {
        qCInfo(lcUi) << "Trying the position once more";
        try {
            const std::optional<Position> stored = storedPosition();
            const Position current = co_await location->determinePosition();
            if (!self)
                co_return;
            // With logCached false, a position found on the second attempt does not write the
            // contract log line.
            decide(stored, current, false);
            co_return;
        } catch (const GeolocationError &e) {
            problem = QString::fromUtf8(e.what());
            noSource = e.reason() == GeolocationError::Reason::noSource;
            qCInfo(lcUi) << "No position:" << e.what();
        } catch (const std::exception &e) {
            problem = QString::fromUtf8(e.what());
            qCInfo(lcUi) << "No position:" << e.what();
        }
    }
    // The status leaves loading only here or in decide, so a failed check has to pass through this
    // block for the page to stop waiting.
    if (self) {
        locationProblem = problem;
        noLocationSource = noSource;
        locationStatus = LocationAccessStatus::locationDisabled;
        Q_EMIT changed();
    }
}

QCoro::Task<void> OfficeFlow::getLatestData()
{
    const PageLife self(this);
    ProviderContainer &container = _container;
    const QString deviceId = co_await DeviceService::getDeviceId();
    qCInfo(lcUi).noquote() << "device id" << deviceId;
    if (!self)
        co_return;
    const std::optional<UserModel> session = container.userProvider().state();
    // Nothing is asked for without a session; the frame shows the settings page then.
    if (!session)
        co_return;
    const AttendanceDataModel list = co_await getUserAttendace2(container.userProvider(),
                                                                QString::fromStdString(session->token));
    // A page that went away meanwhile is left alone, and so are its markers.
    if (!self)
        co_return;
    followRecords(list);
}

void OfficeFlow::refreshData()
{
    runDetached(getPosition(), QStringLiteral("checking the position"));
    runDetached(getLatestData(), QStringLiteral("reconciling the day markers"));
    if (_container.userProvider().state())
        _container.userDataProvider(true)->refresh();
}

QCoro::Task<void> OfficeFlow::officePressed()
{
    const PageLife self(this);
    ProviderContainer &container = _container;
    qCInfo(lcUi).noquote() << (cache ? "true" : "false");

    if (!currentPosition) {
        // No permission to enable where there is no source at all: say what is missing.
        StringConstants::showToast(false, noLocationSource
                                              ? QString::fromLatin1(GeolocationError::kNoSource)
                                              : QStringLiteral("Kindly enable location permission and restart app"));
        co_return;
    }
    const std::shared_ptr<OffcieService> repository = container.officeReposityProvider();
    if (repository->alreadyOfficeOut()) {
        StringConstants::showToast(false, QStringLiteral("You Cannot office in multiple times"));
        co_return;
    }
    if (!isInRange) {
        StringConstants::showToast(
            false, QStringLiteral("Your are not in office kindly be in office to be able to office in"));
        co_return;
    }
    if (!cache)
        storageService().set("lastLocation", positionToMap(*currentPosition));

    bool declined = false;
    // The office event is recorded; only its reason did not reach the service (why, in words).
    std::optional<QString> reasonNotSent;
    std::optional<CustomExcepton> failure;
    try {
        if (isOfficeIn) {
            const int answer = co_await ModalDialog::show(new PermissionDialog);
            if (answer != QDialog::Accepted) {
                declined = true;
            } else {
                StringConstants::onLoading();
                const OfficeOutTimeModel schedule = co_await repository->userSchedule();
                const TodayShortLeave leaves = co_await repository->todayuserLeave();
                const DateTime &to = schedule.to;
                DateTime endOfDay = DateTime::local(to.year(), to.month(), to.day(), to.hour(), to.minute(), 0);
                // A shift begun before midnight ends by the schedule of the day it began, even
                // from a service that answers today's.
                const std::optional<DateTime> since = repository->openShiftSince();
                if (since && !since->isSameDay(Clock::now()) && to.isSameDay(Clock::now()))
                    endOfDay = DateTime::local(since->year(), since->month(), since->day(), to.hour(), to.minute(), 0);
                const bool hasEarlyOut = std::any_of(
                    leaves.data.begin(), leaves.data.end(),
                    [](const LeaveDataModel &l) { return l.type == leaveTypeCode(LeaveType::EARLY_OUT); });
                if (!(Clock::now() < endOfDay)) {
                    co_await repository->officeOut();
                } else if (!hasEarlyOut) {
                    auto *dialog = new ReasonDialog(QStringLiteral("Enter Reason For Early Office Out"));
                    QString reason;
                    connect(dialog, &QDialog::accepted, dialog, [dialog, &reason] { reason = dialog->reason(); });
                    co_await ModalDialog::show(dialog);
                    co_await repository->officeOut();
                    // The office event stands whatever becomes of its reason.
                    try {
                        co_await repository->applyForAdvanceLeave(LeaveType::EARLY_OUT, reason, timeOfDayText());
                    } catch (const CustomExcepton &e) {
                        qCWarning(lcUi).noquote() << "The reason was not sent:" << e.exceptionmessage;
                        reasonNotSent = e.exceptionmessage;
                    }
                } else {
                    co_await repository->officeOut();
                }
                StringConstants::closeLoading();
            }
        } else {
            StringConstants::onLoading();
            const OfficeOutTimeModel schedule = co_await repository->userSchedule();
            const TodayShortLeave leaves = co_await repository->todayuserLeave();
            const DateTime &from = schedule.from;
            // An office-in is judged by today's start, even when the service answered the
            // schedule of a shift still open from yesterday.
            const DateTime day = from.isSameDay(Clock::now()) ? from : Clock::now();
            // Minute + 15 and 60 seconds: the threshold is 16 minutes after the start.
            const DateTime lateAfter = DateTime::local(day.year(), day.month(), day.day(), from.hour(),
                                                       from.minute() + 15, 60);
            const bool hasLate = std::any_of(leaves.data.begin(), leaves.data.end(), [](const LeaveDataModel &l) {
                return l.type == leaveTypeCode(LeaveType::LATE);
            });
            if (Clock::now() > lateAfter && !hasLate) {
                co_await repository->officeIn();
                auto *dialog = new ReasonDialog(QStringLiteral("Reason For Late Office in"));
                QString reason;
                connect(dialog, &QDialog::accepted, dialog, [dialog, &reason] { reason = dialog->reason(); });
                co_await ModalDialog::show(dialog);
                // The office event stands whatever becomes of its reason.
                try {
                    co_await repository->applyForAdvanceLeave(LeaveType::LATE, reason, timeOfDayText());
                } catch (const CustomExcepton &e) {
                    qCWarning(lcUi).noquote() << "The reason was not sent:" << e.exceptionmessage;
                    reasonNotSent = e.exceptionmessage;
                }
            } else {
                co_await repository->officeIn();
            }
            StringConstants::closeLoading();
        }

        const bool nowIn = repository->openShiftSince().has_value();
        if (self)
            recomputeOfficeIn();
        if (reasonNotSent) {
            // Said even when the page is not shown: the person typed a reason that is lost.
            StringConstants::showToast(false,
                                       (nowIn ? QStringLiteral("Office in recorded, but the reason was not sent: ")
                                              : QStringLiteral("Office out recorded, but the reason was not sent: "))
                                           + *reasonNotSent);
        } else if (!declined && self && pageShown()) {
            StringConstants::showToast(true, nowIn ? QStringLiteral("Office In Successfull")
                                                   : QStringLiteral("Office Out Successfully"));
        }
        if (self)
            container.userDataProvider(true)->refresh();
    } catch (const CustomExcepton &e) {
        failure = e;
    } catch (const std::exception &e) {
        // Not a service answer (a fault of ours): still end the wait and say so.
        qCWarning(lcUi) << "The office action failed:" << e.what();
        failure = CustomExcepton(QString::fromUtf8(e.what()));
    }
    if (!failure)
        co_return;

    qCWarning(lcUi).noquote() << failure->exceptionmessage;
    if (failure->exceptionmessage == QLatin1String(kAlreadyOfficeIn)) {
        StoreKeys::markToday(storageService(), StoreKeys::officeInData);
        if (self) {
            isOfficeIn = true;
            Q_EMIT changed();
        }
    }
    // Only an open overlay is closed: closing anything else would take the page away.
    StringConstants::closeLoading();
    StringConstants::showToast(false, failure->exceptionmessage);
}
