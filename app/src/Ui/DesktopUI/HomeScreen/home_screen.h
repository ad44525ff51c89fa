#pragma once
#include "Models/AttendanceData/attendance_data_model.h"
#include "Providers/AttendaceDataProvider/future_provider.h"
#include "Service/Location/geolocation_service.h"
#include "Support/json.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QRgb>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class ProviderContainer;
class LocationCheck;
class OfficeButton;
class ProgressIndicator;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class VisibilityGate;
class HomeScreen;

enum class LocationAccessStatus { loading, locationAllowed, locationDisabled };

// The attendance page's state: where the computer is and whether that counts as the office,
// whether today's office-in is marked, and the office button's pulse. changed() is the
// page's rebuild.
class HomeScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr int kPulseMs = 700;
    static constexpr int kScreenOnDelayMs = 200;
    static constexpr QRgb kRingInitial = 0xFFFFD3CE;
    static constexpr QRgb kRingOfficeOut = 0xFFFCC0B9;
    static constexpr QRgb kRingOfficeIn = 0xFF9DF1C5;
    static constexpr QRgb kRingRest = 0xFFFDF6F5;

    HomeScreenState(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
                    QObject *parent = nullptr);
    ~HomeScreenState() override;

    QTimer *timer = nullptr;
    bool pulseOn = false;
    std::optional<Position> currentPosition;
    bool isInRange = false;
    LocationAccessStatus locationStatus = LocationAccessStatus::loading;
    QRgb ringColor = kRingInitial;
    bool isOfficeIn = false;
    bool cache = false;
    // Why the last check ended without a position, in words for the person; empty otherwise.
    QString locationProblem;
    // The last check found no location source at all, so no permission would help.
    bool noLocationSource = false;

    // The start of the page: position check, pulse, screen-on report, first-frame step.
    void start();
    QCoro::Task<void> getPosition();
    QCoro::Task<void> getLatestData();
    // Starts getPosition, then getLatestData; waits for neither.
    void refreshData();
    // The office button's action.
    QCoro::Task<void> officePressed();
    void pulseStep();
    // Runs the pulse only while the page can be seen.
    void setPulseRunning(bool running);

    static QString getTimeString(double minutes);

    // Position to and from the "lastLocation" map.
    static Json positionToMap(const Position &p);
    static std::optional<Position> positionFromMap(const Json &map);

Q_SIGNALS:
    void changed();

private:
    void _startTimer();
    std::optional<Position> storedPosition() const;
    void decide(const std::optional<Position> &stored, const Position &current, bool logCached);
    bool pageShown() const;

    ProviderContainer &_container;
    std::shared_ptr<LocationCheck> _location;
};

// Reaches the attendance page's state from outside (the frame's Refresh), while it exists.
class HomeStateKey {
public:
    // None once the page is gone or retired by the frame.
    HomeScreenState *currentState() const;
    void attach(HomeScreenState *state) { _state = state; }

private:
    QPointer<HomeScreenState> _state;
};
extern HomeStateKey mainStateKey;

// The three discs of the office button; every change animates over 700 ms.
class OfficeButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor ring READ ring WRITE setRing)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin)
public:
    static constexpr QRgb kOfficeOutColor = 0xFFFF7A6C;
    static constexpr QRgb kOfficeInColor = 0xFF6FE8A9;
    static constexpr qreal kMarginRest = 10;
    static constexpr qreal kMarginPulse = 6;
    // The pulse is a slow fade of a few pixels between two light colours: each change is
    // shown in this many equal steps, eased so the steps come closer in the middle of the
    // change and sparser at its ends, where the eye follows it least. The attendance page
    // stays on screen all day.
    static constexpr int kSteps = 5;

    explicit OfficeButton(QWidget *parent = nullptr);
    // Moves the looks towards the state's values.
    void follow(QRgb ringColor, bool pulseOn, bool isOfficeIn);
    QString label() const;
    QColor ring() const { return _ring; }
    void setRing(const QColor &c);
    qreal margin() const { return _margin; }
    void setMargin(qreal m);
    void setDiameter(int d);
    bool isAnimating() const;

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void step();
    void finish();
    // The pixels between two circles around the middle, as strips a few rows high.
    QRegion annulus(qreal outer, qreal inner) const;
    // What a change of the ring colour and of the margin repaints.
    QRegion changedRegion(bool ringChanged, qreal marginFrom, qreal marginTo) const;

    QColor _ring = QColor::fromRgba(HomeScreenState::kRingInitial);
    qreal _margin = kMarginRest;
    bool _isOfficeIn = false;
    // One tween for both looks, stepped by a plain timer rather than Qt's 60 Hz animation
    // clock.
    QColor _ringFrom, _ringTo;
    qreal _marginFrom = kMarginRest, _marginTo = kMarginRest;
    int _stepShown = 0;
    // The looks of a pulse are the same few steps over and over, and so are the regions
    // between them.
    struct Changed {
        bool ring;
        qreal from, to;
        QRegion region;
    };
    mutable std::vector<Changed> _changedCache;
    QElapsedTimer _since;
    QTimer *_frames;
    QRect _labelArea;
    QSize _labelAreaFor;
};

// The desktop attendance page: the office button, the two totals and the month's records.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
               QWidget *parent = nullptr);
    ~HomeScreen() override;

    HomeScreenState &state() const { return *_state; }
    OfficeButton *officeButton() const { return _button; }
    QTableWidget *table() const { return _table; }
    QLabel *locationNote() const { return _locationNote; }
    QPushButton *retryLocationButton() const { return _retryLocation; }
    // The text shown in the attendance area when it is not the table.
    QString areaText() const;
    QString totalHoursText() const;
    QString totalWorkedHoursText() const;

    // The six cells of one record's row.
    static QStringList rowTexts(const AttendanceData &record);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void showAttendance(const AsyncValue<AttendanceDataModel> &value);

    ProviderContainer &_container;
    HomeScreenState *_state;
    std::shared_ptr<FutureProvider<AttendanceDataModel>> _userData;
    int _userDataListener = 0;
    int _totalListener = 0;
    int _workedListener = 0;
    QStackedWidget *_top;
    OfficeButton *_button;
    // Shown when no position could be had: why, and a way to ask again.
    QWidget *_locationRow;
    QLabel *_locationNote;
    QPushButton *_retryLocation;
    ProgressIndicator *_spinner;
    QLabel *_totalHours;
    QLabel *_totalWorked;
    QStackedWidget *_area;
    QLabel *_areaLabel;
    ProgressIndicator *_areaSpinner;
    QTableWidget *_table;
    VisibilityGate *_gate;
};
