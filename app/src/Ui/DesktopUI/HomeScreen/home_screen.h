#pragma once
#include "Models/AttendanceData/attendance_data_model.h"
#include "Providers/AttendaceDataProvider/future_provider.h"
#include "Ui/DesktopUI/HomeScreen/office_button.h"
#include "Ui/DesktopUI/HomeScreen/office_flow.h"
#include "Ui/ReusableWidgets/records_table.h"

#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QWidget>

#include <memory>

class ProviderContainer;
class ProgressIndicator;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class VisibilityGate;

// The attendance page's state: the office flow (position, range, today's office-in, the
// press itself) and the office button's pulse. changed() is the page's rebuild.
class HomeScreenState : public OfficeFlow {
    Q_OBJECT
public:
    static constexpr int kPulseMs = OfficeButton::kChangeMs;
    static constexpr QRgb kRingInitial = OfficeButton::kRingInitial;
    static constexpr QRgb kRingOfficeOut = 0xFFFCC0B9;
    static constexpr QRgb kRingOfficeIn = 0xFF9DF1C5;
    static constexpr QRgb kRingRest = 0xFFFDF6F5;

    HomeScreenState(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
                    QObject *parent = nullptr);
    ~HomeScreenState() override;

    QTimer *timer = nullptr;
    bool pulseOn = false;
    QRgb ringColor = kRingInitial;

    // The start of the page: the office flow's checks and reports, and the pulse timer.
    void start();
    void pulseStep();
    // Runs the pulse only while the page can be seen.
    void setPulseRunning(bool running);

    static QString getTimeString(double minutes);

protected:
    bool pageShown() const override;

private:
    void _startTimer();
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

// The desktop attendance page: the office button, the two totals and the month's records.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
               QWidget *parent = nullptr);
    ~HomeScreen() override;

    HomeScreenState &state() const { return *_state; }
    OfficeButton *officeButton() const { return _button; }
    RecordsTable *table() const { return _table; }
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
    RecordsTable *_table;
    VisibilityGate *_gate;
};
