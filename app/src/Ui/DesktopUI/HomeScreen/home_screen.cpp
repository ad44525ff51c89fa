#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Providers/AttendaceDataProvider/attendace_data_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/date_format.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/progress_indicator.h"
#include "Ui/ReusableWidgets/records_table.h"
#include "Ui/ReusableWidgets/visibility_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

HomeStateKey mainStateKey;

// Gives null once PageLife no longer accepts the state, so callers have to check the result.
HomeScreenState *HomeStateKey::currentState() const { return PageLife(_state) ? _state.data() : nullptr; }

namespace {

// A missing figure counts as 0 and so adds nothing to the sums in showAttendance().
double minutesOf(const std::optional<Number> &n) { return n ? n->toDouble() : 0.0; }

} // namespace

// ---------------------------------------------------------------- state

HomeScreenState::HomeScreenState(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
                                 QObject *parent)
    : OfficeFlow(container, std::move(geolocation), parent)
{
    // Makes this state reachable from outside the page through mainStateKey.currentState().
    mainStateKey.attach(this);
}

HomeScreenState::~HomeScreenState()
{
    // The timer is created in start(), so it can be null if that never ran.
    if (timer)
        timer->stop();
}

void HomeScreenState::start()
{
    OfficeFlow::start();
    _startTimer();
}

// Creates the timer without starting it; the ticking begins with setPulseRunning(true).
void HomeScreenState::_startTimer()
{
    timer = new QTimer(this);
    timer->setInterval(kPulseMs);
    connect(timer, &QTimer::timeout, this, &HomeScreenState::pulseStep);
}

// A call made before start() has no effect and is not remembered. A repeated true leaves a running
// timer alone, because QTimer::start() would begin its interval again and delay the next step.
void HomeScreenState::setPulseRunning(bool running)
{
    if (!timer)
        return;
    if (running && !timer->isActive())
        timer->start();
    else if (!running)
        timer->stop();
}

// Alternates between a coloured and a resting ring. With isOfficeIn and pulseOn both true, one
// step sets kRingOfficeOut and the next kRingRest. The colour is chosen before the flag flips, so
// listeners of changed() see the coloured ring together with pulseOn false.
void HomeScreenState::pulseStep()
{
    if (pulseOn)
        ringColor = isOfficeIn ? kRingOfficeOut : kRingOfficeIn;
    else
        ringColor = kRingRest;
    pulseOn = !pulseOn;
    Q_EMIT changed();
}

QString HomeScreenState::getTimeString(double minutes)
{
    // Whole minutes; a fraction from the service is dropped.
    const qint64 whole = static_cast<qint64>(minutes);
    // Pads to two digits but does not cut longer numbers: 125.9 minutes give "02 hour 05 minutes",
    // and 6000 give "100 hour 00 minutes".
    const auto pad = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return pad(whole / 60) + QStringLiteral(" hour ") + pad(whole % 60) + QStringLiteral(" minutes");
}

// Relies on the page being the parent of this object; with another kind of parent, or none, the
// answer is false. A page inside a hidden ancestor also counts as not shown.
bool HomeScreenState::pageShown() const
{
    const auto *page = qobject_cast<const QWidget *>(parent());
    return page && page->isVisible();
}

// ---------------------------------------------------------------- page

HomeScreen::HomeScreen(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation, QWidget *parent)
    : QWidget(parent), _container(container), _state(new HomeScreenState(container, std::move(geolocation), this)),
      _top(new QStackedWidget(this)), _button(new OfficeButton(this)), _locationRow(new QWidget(this)),
      _locationNote(new QLabel(_locationRow)),
      _retryLocation(new QPushButton(QStringLiteral("Try again"), _locationRow)), _spinner(new ProgressIndicator(this)),
      _totalHours(new QLabel(this)), _totalWorked(new QLabel(this)), _area(new QStackedWidget(this)),
      _areaLabel(new QLabel(this)), _areaSpinner(new ProgressIndicator(this)),
      _table(new RecordsTable({QStringLiteral("Date"), QStringLiteral("Day"), QStringLiteral("Office In"),
                               QStringLiteral("Office Out"), QStringLiteral("Worked Hours"), QStringLiteral("Status")},
                              QFont::Bold, QStringLiteral("Attendance records"), this)),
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
    // rebuild() selects by index, so the spinner must stay page 0 and the button page 1.
    _top->addWidget(spinnerHolder);
    _top->addWidget(buttonHolder);
    layout->addWidget(_top);

    auto *locationLayout = new QHBoxLayout(_locationRow);
    locationLayout->setContentsMargins(0, 0, 0, 0);
    _locationNote->setObjectName(QStringLiteral("locationNote"));
    // The note carries a problem text from the state; plain text keeps characters such as "<" from
    // being read as markup.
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
    _table->setObjectName(QStringLiteral("attendanceTable"));
    // The spinner has to be page 0, since showAttendance() selects it by index.
    _area->addWidget(spinnerArea);
    _area->addWidget(_areaLabel);
    _area->addWidget(_table);
    layout->addWidget(_area, 1);

    connect(_button, &OfficeButton::pressed, this,
            [this] { runDetached(_state->officePressed(), QStringLiteral("marking the office")); });
    connect(_state, &HomeScreenState::changed, this, &HomeScreen::rebuild);
    // Ties the pulse to visibility, so the ring does not tick and trigger redraws while the page
    // cannot be seen.
    connect(_gate, &VisibilityGate::changed, _state, &HomeScreenState::setPulseRunning);

    // Ignores the value it is given and reads both providers, so the same function can listen to
    // either of them.
    const auto showTotals = [this](double) {
        _totalHours->setText(QStringLiteral("<b>Total Hours :</b> ")
                             + HomeScreenState::getTimeString(_container.totalHoursProvider().state()));
        _totalWorked->setText(QStringLiteral("<b>Total Worked Hours :</b> ")
                              + HomeScreenState::getTimeString(_container.totalWorkedHoursProvider().state()));
    };
    // Gives the labels their text before either provider reports a change.
    showTotals(0);
    _totalListener = _container.totalHoursProvider().addListener(showTotals);
    _workedListener = _container.totalWorkedHoursProvider().addListener(showTotals);

    // The list needs a session; without one the frame moves to the settings page anyway.
    if (_container.userProvider().state()) {
        _userData = _container.userDataProvider(true);
        _userDataListener = _userData->addListener(
            [this](const AsyncValue<AttendanceDataModel> &v) { showAttendance(v); });
        // Draws what the provider holds now; the listener above handles the later changes.
        showAttendance(_userData->state());
    } else {
        // _userData stays null here, and the destructor checks for that.
        _areaLabel->clear();
        _area->setCurrentWidget(_areaLabel);
    }

    // start() has to come before setPulseRunning(), which does nothing without the timer. The
    // gate's present answer is applied by hand because its signal was connected just for later
    // changes.
    _state->start();
    _state->setPulseRunning(_gate->canBeSeen());
    rebuild();
}

// The listeners capture this page while the totals providers belong to the container, so they have
// to be taken off before the page is gone.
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
    // The button is also shown when the position is unavailable; in that case the note and the
    // retry button appear below it.
    _top->setCurrentIndex(loading ? 0 : 1);
    const bool noPosition = _state->locationStatus == LocationAccessStatus::locationDisabled;
    _locationNote->setText(noPosition ? _state->locationProblem : QString());
    _locationRow->setVisible(noPosition);
    _button->follow(_state->ringColor, _state->pulseOn, _state->isOfficeIn);
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The button takes 30 percent of the height of the whole window, not of this page, but at
    // least 120 pixels: a height of 1000 gives 300, while 300 would give 90 and is raised to 120.
    const int d = std::max(120, static_cast<int>(window()->height() * 0.3));
    _button->setDiameter(d);
    // Fixing the height slightly above the diameter keeps the area the same size whether the
    // spinner or the button is in front.
    _top->setFixedHeight(d + 8);
}

// A missing office-out time marks a day still in progress: its cell stays empty and the status is
// "Working". The cells must keep the order of the table headings set in the constructor.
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
    // The office button follows the records at every load, not only at the page's start.
    _state->followRecords(*value.value);
    double working = 0, attending = 0;
    for (const AttendanceData &r : records) {
        working += minutesOf(r.totalWorkingMins);
        attending += minutesOf(r.totalAttendingMins);
    }
    QList<QStringList> rows;
    rows.reserve(static_cast<qsizetype>(records.size()));
    for (const AttendanceData &r : records)
        rows << rowTexts(r);
    _table->setRows(rows);
    if (records.empty()) {
        _areaLabel->setText(QStringLiteral("No Record Found"));
        _area->setCurrentWidget(_areaLabel);
    } else {
        _area->setCurrentWidget(_table);
    }
    // After the frame that shows the data: the totals follow the list.
    QTimer::singleShot(0, this, [this, working, attending] {
        _container.totalHoursProvider().setState(working);
        _container.totalWorkedHoursProvider().setState(attending);
    });
}

// Empty unless the label is in front, even though the label may still hold an earlier message.
QString HomeScreen::areaText() const { return _area->currentWidget() == _areaLabel ? _areaLabel->text() : QString(); }

// This and the next method return the label's source text, including the bold tags.
QString HomeScreen::totalHoursText() const { return _totalHours->text(); }
QString HomeScreen::totalWorkedHoursText() const { return _totalWorked->text(); }
