#pragma once
#include "Models/date_time.h"
#include "Service/Location/geolocation_service.h"
#include "Support/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ProviderContainer;
class LocationCheck;
class QTimer;
struct AttendanceDataModel;

enum class LocationAccessStatus { loading, locationAllowed, locationDisabled };

// What the office button stands on, without any of the page's widgets: where the computer is
// and whether that counts as the office (the "lastLocation" store included), whether today's
// office-in is marked, and the office in and out themselves with their confirmation and
// reason dialogs. changed() asks the page to show the new values.
class OfficeFlow : public QObject {
    Q_OBJECT
public:
    static constexpr int kScreenOnDelayMs = 200;
    // The longest wait between two looks at the clock for the day's end: a timer alone would
    // sleep through a suspended computer or a clock set forward.
    static constexpr int kDayCheckMaxMs = 60 * 1000;

    OfficeFlow(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
               QObject *parent = nullptr);
    ~OfficeFlow() override;

    std::optional<Position> currentPosition;
    bool isInRange = false;
    LocationAccessStatus locationStatus = LocationAccessStatus::loading;
    bool isOfficeIn = false;
    bool cache = false;
    // Why the last check ended without a position, in words for the person; empty otherwise.
    QString locationProblem;
    // The last check found no location source at all, so no permission would help.
    bool noLocationSource = false;

    QCoro::Task<void> getPosition();
    QCoro::Task<void> getLatestData();
    // Starts getPosition, then getLatestData, and reloads the attendance list; waits for none.
    void refreshData();
    // The day markers and the button's label follow a freshly loaded attendance list.
    void followRecords(const AttendanceDataModel &list);
    // The office button's action.
    QCoro::Task<void> officePressed();

    // Position to and from the "lastLocation" map.
    static Json positionToMap(const Position &p);
    static std::optional<Position> positionFromMap(const Json &map);

Q_SIGNALS:
    void changed();

protected:
    // The position check, the screen-on report after a moment and, after the first frame,
    // today's office-in marker and the reconciling with the service.
    void start();
    // Whether the person can see the outcome of a press; a success is told only then.
    virtual bool pageShown() const = 0;

    ProviderContainer &_container;

private:
    // The label after a change of day or the end of a shift's day-long limit.
    void scheduleDayCheck();
    void dayCheck();
    void recomputeOfficeIn();

    std::optional<Position> storedPosition() const;
    void decide(const std::optional<Position> &stored, const Position &current, bool logCached);

    std::shared_ptr<LocationCheck> _location;
    QTimer *_dayTimer;
    // The next boundary to act on; none once acted on.
    std::optional<DateTime> _nextDayCheck;
};
