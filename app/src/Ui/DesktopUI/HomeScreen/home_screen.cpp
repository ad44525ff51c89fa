#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "CustomException/custom_exception.h"
#include "Dialogs/advance_leaves.h"
#include "Dialogs/modal_dialog.h"
#include "Models/Cache/cached_response.h"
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
#include "Ui/ReusableWidgets/date_format.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/permission_dialog.h"
#include "Ui/ReusableWidgets/progress_indicator.h"
#include "Ui/ReusableWidgets/visibility_gate.h"
#include "constants/string_constants.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

HomeStateKey mainStateKey;

HomeScreenState *HomeStateKey::currentState() const { return PageLife(_state) ? _state.data() : nullptr; }

namespace {

Json dayMarkerNow() { return Json(CachedResponse{Clock::now()}.toJson().dump()); }

// Hour and minute without padding, read from the clock one after the other (9:05 is "9:5").
QString timeOfDayText()
{
    const int hour = Clock::now().hour();
    const int minute = Clock::now().minute();
    return QString::number(hour) + QLatin1Char(':') + QString::number(minute);
}

double minutesOf(const std::optional<Number> &n) { return n ? n->toDouble() : 0.0; }

} // namespace

// ---------------------------------------------------------------- state

HomeScreenState::HomeScreenState(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
                                 QObject *parent)
    : QObject(parent), _container(container), _location(std::make_shared<LocationCheck>(std::move(geolocation)))
{
    mainStateKey.attach(this);
}

HomeScreenState::~HomeScreenState()
{
    if (timer)
        timer->stop();
}

void HomeScreenState::start()
{
    runDetached(getPosition(), QStringLiteral("checking the position"));
    _startTimer();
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
        isOfficeIn = _container.officeReposityProvider()->alreadyOfficeIn();
        Q_EMIT changed();
        runDetached(getLatestData(), QStringLiteral("reconciling the day markers"));
    });
}

void HomeScreenState::_startTimer()
{
    timer = new QTimer(this);
    timer->setInterval(kPulseMs);
    connect(timer, &QTimer::timeout, this, &HomeScreenState::pulseStep);
}

void HomeScreenState::setPulseRunning(bool running)
{
    if (!timer)
        return;
    if (running && !timer->isActive())
        timer->start();
    else if (!running)
        timer->stop();
}

void HomeScreenState::pulseStep()
{
    if (pulseOn)
        ringColor = isOfficeIn ? kRingOfficeOut : kRingOfficeIn;
    else
        ringColor = kRingRest;
    pulseOn = !pulseOn;
    Q_EMIT changed();
}

Json HomeScreenState::positionToMap(const Position &p)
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
    m["floor"] = p.floor ? Json(*p.floor) : Json(nullptr);
    m["is_mocked"] = p.isMocked;
    return m;
}

std::optional<Position> HomeScreenState::positionFromMap(const Json &map)
{
    if (!map.is_object())
        return std::nullopt;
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

std::optional<Position> HomeScreenState::storedPosition() const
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

void HomeScreenState::decide(const std::optional<Position> &stored, const Position &current, bool logCached)
{
    if (!stored || LocationCheck::isWithin2000Meters(current.latitude, current.longitude)) {
        cache = false;
        isInRange = LocationCheck::isWithin200Meters(current.latitude, current.longitude);
    } else {
        cache = true;
        isInRange = LocationCheck::isWithin2000Meters(stored->latitude, stored->longitude);
        if (logCached)
            // A contract log line: kept word for word, spelling and spacing included.
            qCInfo(lcUi).noquote() << "cached position ==> " + QString::fromLatin1(isInRange ? "true" : "false");
    }
    currentPosition = current;
    locationStatus = LocationAccessStatus::locationAllowed;
    locationProblem.clear();
    noLocationSource = false;
    Q_EMIT changed();
}

QCoro::Task<void> HomeScreenState::getPosition()
{
    const PageLife self(this);
    const std::shared_ptr<LocationCheck> location = _location;
    locationStatus = LocationAccessStatus::loading;
    Q_EMIT changed();

    QString problem;
    bool retry = false;
    bool noSource = false;
    try {
        const std::optional<Position> stored = storedPosition();
        const Position current = co_await location->determinePosition();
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
    if (problem.isEmpty() || !self)
        co_return;

    if (retry) {
        qCInfo(lcUi) << "Trying the position once more";
        try {
            const std::optional<Position> stored = storedPosition();
            const Position current = co_await location->determinePosition();
            if (!self)
                co_return;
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
    if (self) {
        locationProblem = problem;
        noLocationSource = noSource;
        locationStatus = LocationAccessStatus::locationDisabled;
        Q_EMIT changed();
    }
}

QCoro::Task<void> HomeScreenState::getLatestData()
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
    if (!self || list.attendaceData.empty())
        co_return;
    const AttendanceData &first = list.attendaceData.front();
    if (!first.createdAt.isSameDay(Clock::now()))
        co_return;
    if (!first.officeOut) {
        storageService().set("officeInData", dayMarkerNow());
        isOfficeIn = container.officeReposityProvider()->alreadyOfficeIn();
        Q_EMIT changed();
    } else {
        storageService().set("officeInData", nullptr);
        storageService().set("lastOfficeTime", dayMarkerNow());
    }
}

void HomeScreenState::refreshData()
{
    runDetached(getPosition(), QStringLiteral("checking the position"));
    runDetached(getLatestData(), QStringLiteral("reconciling the day markers"));
}

QString HomeScreenState::getTimeString(double minutes)
{
    // Whole minutes; a fraction from the service is dropped.
    const qint64 whole = static_cast<qint64>(minutes);
    const auto pad = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return pad(whole / 60) + QStringLiteral(" hour ") + pad(whole % 60) + QStringLiteral(" minutes");
}

bool HomeScreenState::pageShown() const
{
    const auto *page = qobject_cast<const QWidget *>(parent());
    return page && page->isVisible();
}

QCoro::Task<void> HomeScreenState::officePressed()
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
                const DateTime endOfDay = DateTime::local(to.year(), to.month(), to.day(), to.hour(), to.minute(), 0);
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
                    co_await repository->applyForAdvanceLeave(LeaveType::EARLY_OUT, reason, timeOfDayText());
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
            // Minute + 15 and 60 seconds: the threshold is 16 minutes after the start.
            const DateTime lateAfter = DateTime::local(from.year(), from.month(), from.day(), from.hour(),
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
                co_await repository->applyForAdvanceLeave(LeaveType::LATE, reason, timeOfDayText());
            } else {
                co_await repository->officeIn();
            }
            StringConstants::closeLoading();
        }

        const bool nowIn = repository->alreadyOfficeIn();
        if (self) {
            isOfficeIn = nowIn;
            Q_EMIT changed();
        }
        if (!declined && self && pageShown())
            StringConstants::showToast(true, nowIn ? QStringLiteral("Office In Successfull")
                                                   : QStringLiteral("Office Out Successfully"));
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
    if (failure->exceptionmessage == QLatin1String("Already Office In")) {
        storageService().set("officeInData", dayMarkerNow());
        if (self) {
            isOfficeIn = true;
            Q_EMIT changed();
        }
    }
    // Only an open overlay is closed: closing anything else would take the page away.
    StringConstants::closeLoading();
    StringConstants::showToast(false, failure->exceptionmessage);
}

// ---------------------------------------------------------------- office button

OfficeButton::OfficeButton(QWidget *parent) : QWidget(parent), _frames(new QTimer(this))
{
    setObjectName(QStringLiteral("officeButton"));
    setCursor(Qt::PointingHandCursor);
    // Opaque: a frame of the pulse then repaints the button alone, not every widget behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _frames->setSingleShot(true);
    // A coarse timer wakes a little early and then again for the rest: two wake-ups a step.
    _frames->setTimerType(Qt::PreciseTimer);
    connect(_frames, &QTimer::timeout, this, &OfficeButton::step);
}

void OfficeButton::setDiameter(int d) { setFixedSize(d, d); }

void OfficeButton::setRing(const QColor &c)
{
    if (c == _ring)
        return;
    _ring = c;
    update(changedRegion(true, _margin, _margin));
}

void OfficeButton::setMargin(qreal m)
{
    if (qFuzzyCompare(m, _margin))
        return;
    update(changedRegion(false, _margin, m));
    _margin = m;
}

bool OfficeButton::isAnimating() const { return _frames->isActive(); }

QString OfficeButton::label() const { return _isOfficeIn ? QStringLiteral("Office Out") : QStringLiteral("Office in"); }

void OfficeButton::follow(QRgb ringColor, bool pulseOn, bool isOfficeIn)
{
    if (isOfficeIn != _isOfficeIn) {
        _isOfficeIn = isOfficeIn;
        _labelArea = QRect();
        update();
    }
    const QColor targetRing = QColor::fromRgba(ringColor);
    const qreal targetMargin = pulseOn ? kMarginPulse : kMarginRest;
    if (_frames->isActive() && _ringTo == targetRing && qFuzzyCompare(_marginTo, targetMargin))
        return;
    _frames->stop();
    _ringFrom = _ring;
    _marginFrom = _margin;
    _ringTo = targetRing;
    _marginTo = targetMargin;
    if (_ringFrom == _ringTo && qFuzzyCompare(_marginFrom, _marginTo))
        return;
    // While the page cannot be seen there is nothing to animate: jump.
    if (!isVisible() || (window() && window()->isMinimized())) {
        finish();
        return;
    }
    _since.start();
    _stepShown = 0;
    step();
}

namespace {
// When step k of n of an eased change (slow at both ends) is due, as a share of the change's time.
qreal easedStepTime(int k, int n) { return std::acos(1.0 - 2.0 * k / n) / std::numbers::pi; }
} // namespace

void OfficeButton::step()
{
    const qreal t = static_cast<qreal>(_since.elapsed()) / HomeScreenState::kPulseMs;
    int k = _stepShown;
    while (k < kSteps && easedStepTime(k + 1, kSteps) <= t)
        ++k;
    if (k >= kSteps) {
        finish();
        return;
    }
    if (k != _stepShown) {
        _stepShown = k;
        const qreal v = static_cast<qreal>(k) / kSteps;
        const auto mix = [v](qreal from, qreal to) { return from + (to - from) * v; };
        QColor ring;
        ring.setRgbF(static_cast<float>(mix(_ringFrom.redF(), _ringTo.redF())),
                     static_cast<float>(mix(_ringFrom.greenF(), _ringTo.greenF())),
                     static_cast<float>(mix(_ringFrom.blueF(), _ringTo.blueF())),
                     static_cast<float>(mix(_ringFrom.alphaF(), _ringTo.alphaF())));
        setRing(ring);
        setMargin(mix(_marginFrom, _marginTo));
    }
    const auto due = static_cast<qint64>(std::ceil(easedStepTime(k + 1, kSteps) * HomeScreenState::kPulseMs));
    _frames->start(static_cast<int>(std::max<qint64>(1, due - _since.elapsed())));
}

void OfficeButton::finish()
{
    _frames->stop();
    setRing(_ringTo);
    setMargin(_marginTo);
}

QRegion OfficeButton::annulus(qreal outer, qreal inner) const
{
    const QRect all = rect();
    const QPointF c = QRectF(all).center();
    // Rows are taken a few at a time: the region stays a few hundred rectangles, and each
    // strip is only a pixel or two wider than the band it covers.
    constexpr int kStrip = 6;
    const auto halfWidth = [](qreal radius, qreal dy) {
        return radius > dy ? std::sqrt(radius * radius - dy * dy) : -1.0;
    };
    // Built in one go (the strips are already in the order a region keeps): adding
    // rectangles one at a time would rebuild the region for each.
    QVector<QRect> strips;
    const int top = std::max(all.top(), static_cast<int>(std::floor(c.y() - outer)));
    const int bottom = std::min(all.bottom() + 1, static_cast<int>(std::ceil(c.y() + outer)));
    for (int y0 = top; y0 < bottom; y0 += kStrip) {
        const int y1 = std::min(y0 + kStrip, bottom);
        // Pixel edges of the strip, nearest to and farthest from the middle.
        const qreal nearest = (y0 <= c.y() && c.y() <= y1) ? 0.0 : std::min(std::abs(y0 - c.y()), std::abs(y1 - c.y()));
        const qreal farthest = std::max(std::abs(y0 - c.y()), std::abs(y1 - c.y()));
        const qreal out = halfWidth(outer, nearest);
        if (out < 0)
            continue;
        const int left = std::max(all.left(), static_cast<int>(std::floor(c.x() - out)));
        const int right = std::min(all.right() + 1, static_cast<int>(std::ceil(c.x() + out)));
        const qreal in = halfWidth(inner, farthest);
        const int holeLeft = in > 0 ? static_cast<int>(std::ceil(c.x() - in)) : right;
        const int holeRight = in > 0 ? static_cast<int>(std::floor(c.x() + in)) : right;
        if (holeRight <= holeLeft) {
            strips.append(QRect(left, y0, right - left, y1 - y0));
            continue;
        }
        if (holeLeft > left)
            strips.append(QRect(left, y0, holeLeft - left, y1 - y0));
        if (right > holeRight)
            strips.append(QRect(holeRight, y0, right - holeRight, y1 - y0));
    }
    QRegion band;
    band.setRects(strips.constData(), static_cast<int>(strips.size()));
    return band;
}

QRegion OfficeButton::changedRegion(bool ringChanged, qreal marginFrom, qreal marginTo) const
{
    if (width() != height())
        return QRegion(rect());
    for (const Changed &c : _changedCache)
        if (c.ring == ringChanged && c.from == marginFrom && c.to == marginTo)
            return c.region;
    // One pixel and a half beyond each edge for the antialiasing.
    constexpr qreal kEdge = 1.5;
    const qreal radius = width() / 2.0;
    const qreal wide = std::max(marginFrom, marginTo), narrow = std::min(marginFrom, marginTo);
    QRegion changed;
    if (ringChanged)
        changed += annulus(radius + kEdge, radius - wide - kEdge);
    if (!qFuzzyCompare(marginFrom, marginTo)) {
        // The inner edges of the ring and of the white band move; the middle stays.
        changed += annulus(radius - narrow + kEdge, radius - wide - kEdge);
        changed += annulus(radius - 2 * narrow + kEdge, radius - 2 * wide - kEdge);
    }
    if (_changedCache.size() >= 64)
        _changedCache.clear();
    _changedCache.push_back({ringChanged, marginFrom, marginTo, changed});
    return changed;
}

void OfficeButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _changedCache.clear();
}

void OfficeButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_frames->isActive())
        finish();
}

void OfficeButton::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The corners show the page behind the discs.
    p.fillRect(event->rect(), palette().color(backgroundRole()));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QRectF r = QRectF(rect());
    p.setBrush(_ring);
    p.drawEllipse(r);
    r.adjust(_margin, _margin, -_margin, -_margin);
    p.setBrush(Qt::white);
    p.drawEllipse(r);
    r.adjust(_margin, _margin, -_margin, -_margin);
    p.setBrush(QColor::fromRgba(_isOfficeIn ? kOfficeOutColor : kOfficeInColor));
    p.drawEllipse(r);
    QFont f = font();
    f.setPointSizeF(16);
    f.setBold(true);
    // A frame of the pulse leaves the label alone: laying the text out again would cost
    // more than the rest of the frame.
    if (_labelArea.isNull() || _labelAreaFor != size())
        _labelArea = QFontMetrics(f).boundingRect(rect(), Qt::AlignCenter, label()).adjusted(-2, -2, 2, 2);
    _labelAreaFor = size();
    if (!event->region().intersects(_labelArea))
        return;
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, label());
}

void OfficeButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT pressed();
}

// ---------------------------------------------------------------- page

HomeScreen::HomeScreen(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation, QWidget *parent)
    : QWidget(parent), _container(container), _state(new HomeScreenState(container, std::move(geolocation), this)),
      _top(new QStackedWidget(this)), _button(new OfficeButton(this)), _locationRow(new QWidget(this)),
      _locationNote(new QLabel(_locationRow)),
      _retryLocation(new QPushButton(QStringLiteral("Try again"), _locationRow)), _spinner(new ProgressIndicator(this)),
      _totalHours(new QLabel(this)), _totalWorked(new QLabel(this)), _area(new QStackedWidget(this)),
      _areaLabel(new QLabel(this)), _areaSpinner(new ProgressIndicator(this)), _table(new QTableWidget(this)),
      _gate(new VisibilityGate(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 8);

    auto *spinnerHolder = new QWidget(this);
    auto *sl = new QVBoxLayout(spinnerHolder);
    sl->addWidget(_spinner, 0, Qt::AlignCenter);
    auto *buttonHolder = new QWidget(this);
    auto *bl = new QVBoxLayout(buttonHolder);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(_button, 0, Qt::AlignCenter);
    _top->addWidget(spinnerHolder);
    _top->addWidget(buttonHolder);
    layout->addWidget(_top);

    auto *locationLayout = new QHBoxLayout(_locationRow);
    locationLayout->setContentsMargins(0, 0, 0, 0);
    _locationNote->setObjectName(QStringLiteral("locationNote"));
    _locationNote->setTextFormat(Qt::PlainText);
    _locationNote->setWordWrap(true);
    _retryLocation->setObjectName(QStringLiteral("retryLocation"));
    _retryLocation->setCursor(Qt::PointingHandCursor);
    locationLayout->addStretch(1);
    locationLayout->addWidget(_locationNote);
    locationLayout->addWidget(_retryLocation);
    locationLayout->addStretch(1);
    _locationRow->hide();
    layout->addWidget(_locationRow);
    connect(_retryLocation, &QPushButton::clicked, this,
            [this] { runDetached(_state->getPosition(), QStringLiteral("checking the position")); });

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Attendance"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    auto *subtitle = new QLabel(QStringLiteral("This Month Records"), this);
    subtitle->setStyleSheet(QStringLiteral("color: grey;"));
    titleRow->addWidget(title);
    titleRow->addStretch();
    titleRow->addWidget(subtitle);
    layout->addLayout(titleRow);

    auto *totalsRow = new QHBoxLayout;
    _totalHours->setObjectName(QStringLiteral("totalHours"));
    _totalWorked->setObjectName(QStringLiteral("totalWorkedHours"));
    totalsRow->addWidget(_totalHours);
    totalsRow->addStretch();
    totalsRow->addWidget(_totalWorked);
    layout->addLayout(totalsRow);

    auto *spinnerArea = new QWidget(this);
    auto *sal = new QVBoxLayout(spinnerArea);
    sal->addWidget(_areaSpinner, 0, Qt::AlignCenter);
    _areaLabel->setAlignment(Qt::AlignCenter);
    _areaLabel->setObjectName(QStringLiteral("areaText"));
    _table->setColumnCount(6);
    _table->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Day"), QStringLiteral("Office In"),
                                       QStringLiteral("Office Out"), QStringLiteral("Worked Hours"),
                                       QStringLiteral("Status")});
    _table->verticalHeader()->hide();
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    _table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setFocusPolicy(Qt::NoFocus);
    _table->setShowGrid(false);
    _table->setFrameShape(QFrame::NoFrame);
    _table->setStyleSheet(
        QStringLiteral("QTableWidget { color: grey; } QTableWidget::item { border-bottom: 1px solid #E0E0E0; }"
                       "QHeaderView::section { background: white; color: black; font-weight: bold; border: none; "
                       "border-bottom: 1px solid #E0E0E0; padding: 6px; }"));
    _area->addWidget(spinnerArea);
    _area->addWidget(_areaLabel);
    _area->addWidget(_table);
    layout->addWidget(_area, 1);

    connect(_button, &OfficeButton::pressed, this,
            [this] { runDetached(_state->officePressed(), QStringLiteral("marking the office")); });
    connect(_state, &HomeScreenState::changed, this, &HomeScreen::rebuild);
    connect(_gate, &VisibilityGate::changed, _state, &HomeScreenState::setPulseRunning);

    const auto showTotals = [this](double) {
        _totalHours->setText(QStringLiteral("<b>Total Hours :</b> ")
                             + HomeScreenState::getTimeString(_container.totalHoursProvider().state()));
        _totalWorked->setText(QStringLiteral("<b>Total Worked Hours :</b> ")
                              + HomeScreenState::getTimeString(_container.totalWorkedHoursProvider().state()));
    };
    showTotals(0);
    _totalListener = _container.totalHoursProvider().addListener(showTotals);
    _workedListener = _container.totalWorkedHoursProvider().addListener(showTotals);

    // The list needs a session; without one the frame moves to the settings page anyway.
    if (_container.userProvider().state()) {
        _userData = _container.userDataProvider(true);
        _userDataListener = _userData->addListener(
            [this](const AsyncValue<AttendanceDataModel> &v) { showAttendance(v); });
        showAttendance(_userData->state());
    } else {
        _areaLabel->clear();
        _area->setCurrentWidget(_areaLabel);
    }

    _state->start();
    _state->setPulseRunning(_gate->canBeSeen());
    rebuild();
}

HomeScreen::~HomeScreen()
{
    if (_userData)
        _userData->removeListener(_userDataListener);
    _container.totalHoursProvider().removeListener(_totalListener);
    _container.totalWorkedHoursProvider().removeListener(_workedListener);
}

void HomeScreen::rebuild()
{
    const bool loading = _state->locationStatus == LocationAccessStatus::loading;
    _top->setCurrentIndex(loading ? 0 : 1);
    const bool noPosition = _state->locationStatus == LocationAccessStatus::locationDisabled;
    _locationNote->setText(noPosition ? _state->locationProblem : QString());
    _locationRow->setVisible(noPosition);
    _button->follow(_state->ringColor, _state->pulseOn, _state->isOfficeIn);
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int d = std::max(120, static_cast<int>(window()->height() * 0.3));
    _button->setDiameter(d);
    _top->setFixedHeight(d + 8);
}

QStringList HomeScreen::rowTexts(const AttendanceData &r)
{
    return {formatDate(r.createdAt, "d,MMMM,y"),
            formatDate(r.createdAt, "EEEE"),
            formatDate(r.officeIn, "hh:mma"),
            r.officeOut ? formatDate(*r.officeOut, "hh:mma") : QString(),
            r.totalAttendingMins ? HomeScreenState::getTimeString(r.totalAttendingMins->toDouble()) : QString(),
            r.officeOut ? QStringLiteral("Worked") : QStringLiteral("Working")};
}

void HomeScreen::showAttendance(const AsyncValue<AttendanceDataModel> &value)
{
    if (value.isLoading()) {
        _area->setCurrentIndex(0);
        return;
    }
    if (value.hasError()) {
        _areaLabel->setText(value.errorText());
        _area->setCurrentWidget(_areaLabel);
        return;
    }
    const auto &records = value.value->attendaceData;
    double working = 0, attending = 0;
    for (const AttendanceData &r : records) {
        working += minutesOf(r.totalWorkingMins);
        attending += minutesOf(r.totalAttendingMins);
    }
    if (records.empty()) {
        _areaLabel->setText(QStringLiteral("No Record Found"));
        _area->setCurrentWidget(_areaLabel);
    } else {
        _table->setRowCount(static_cast<int>(records.size()));
        int row = 0;
        for (const AttendanceData &r : records) {
            const QStringList cells = rowTexts(r);
            for (int c = 0; c < cells.size(); ++c)
                _table->setItem(row, c, new QTableWidgetItem(cells[c]));
            ++row;
        }
        _area->setCurrentWidget(_table);
    }
    // After the frame that shows the data: the totals follow the list.
    QTimer::singleShot(0, this, [this, working, attending] {
        _container.totalHoursProvider().setState(working);
        _container.totalWorkedHoursProvider().setState(attending);
    });
}

QString HomeScreen::areaText() const { return _area->currentWidget() == _areaLabel ? _areaLabel->text() : QString(); }

QString HomeScreen::totalHoursText() const { return _totalHours->text(); }
QString HomeScreen::totalWorkedHoursText() const { return _totalWorked->text(); }
