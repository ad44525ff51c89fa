/*
 * Drives repeated refreshes of a widget from a chain of single-shot timers that runs only while
 * the widget can be seen. A generator turns the current time into the next tick; TimerStream waits
 * for that instant, emits it and asks again, and TimerBuilder answers each tick by calling its
 * builder function. TimerBuilder starts a stream when ticking is wanted and the host is visible,
 * and stops it through a Completer. A stopped stream is never restarted: a new one is made.
 */
#include "Ui/ReusableWidgets/timer_builder.h"
#include "Support/clock.h"
#include "Ui/ReusableWidgets/visibility_gate.h"

#include <QTimer>
#include <QWidget>

#include <limits>
#include <optional>

using std::chrono::microseconds;

namespace {
constexpr qint64 kDay = 86'400'000'000;
constexpr qint64 kHour = 3'600'000'000;
constexpr qint64 kMinute = 60'000'000;
constexpr qint64 kSecond = 1'000'000;
constexpr qint64 kMilli = 1'000;
// Qt 6.4 keeps a timer's interval in an int of milliseconds.
constexpr qint64 kLongestWaitMs = std::numeric_limits<int>::max();
} // namespace

DateTime alignDateTime(const DateTime &time, microseconds alignment)
{
    const qint64 u = alignment.count();
    if (u == 0)
        return time;
    // Whole counts of each unit in the alignment. Fields smaller than the alignment are dropped
    // entirely and the field at its size is reduced to its remainder. With 15 minutes, 10:37:20
    // has h = 0 and m = 15, so 37 % 15 = 7 minutes and 20 seconds come off, giving 10:30:00.
    const qint64 d = u / kDay, h = u / kHour, m = u / kMinute, s = u / kSecond, l = u / kMilli;
    const qint64 hours = d >= 1 ? time.hour() : h >= 1 ? time.hour() % h : 0;
    const qint64 minutes = h >= 1 ? time.minute() : m >= 1 ? time.minute() % m : 0;
    const qint64 seconds = m >= 1 ? time.second() : s >= 1 ? time.second() % s : 0;
    const qint64 millis = s >= 1 ? time.millisecond() : l >= 1 ? time.millisecond() % l : 0;
    const qint64 micros = l >= 1 ? time.microsecond() : 0;
    const qint64 correction = hours * kHour + minutes * kMinute + seconds * kSecond + millis * kMilli + micros;
    return correction == 0 ? time : time.addMicros(-correction);
}

// Units are tried from largest to smallest and the first that fits wins: 5 minutes gives a minute,
// 90 seconds fails on the minute (remainder 30) and gives a second, and 1.5 seconds gives zero.
microseconds getAlignmentUnit(microseconds period)
{
    // Only a unit that divides the period keeps the ticks one period apart.
    for (const qint64 unit : {kDay, kHour, kMinute, kSecond}) {
        if (period.count() >= unit && period.count() % unit == 0)
            return microseconds(unit);
    }
    return microseconds(0);
}

TickGenerator periodicTimer(microseconds period, microseconds alignment)
{
    // Each call moves last on by a period, so a caller that has fallen behind can call repeatedly
    // until it catches up. For a one-second period aligned to the second, a first call at
    // 10:15:07.830 gives 10:15:08.000.
    return [period, alignment, last = std::optional<DateTime>()](const DateTime &now) mutable {
        last = alignDateTime(last.value_or(now).addMicros(period.count()), alignment);
        if (now < *last)
            last = alignDateTime(now.addMicros(period.count()), alignment);
        return *last;
    };
}

// ---------------------------------------------------------------- stream

void Completer::complete()
{
    if (_completed)
        return;
    _completed = true;
    Q_EMIT completed();
}

TimerStream::TimerStream(TickGenerator generator, Completer *stopSignal, QObject *parent)
    : QObject(parent), _generator(std::move(generator)), _timer(new QTimer(this))
{
    _timer->setSingleShot(true);
    // A coarse timer may fire tens of milliseconds off; the clock must turn on the second.
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, [this] {
        if (_clamped) {
            waitForNext();
            return;
        }
        Q_EMIT tick(_next);
        // A tick handler may have ended the stream, and waiting again would restart the stopped
        // timer.
        if (!_ended)
            waitForNext();
    });
    // Without a live stop signal the stream is born ended: ended() is not emitted and a later
    // listen() does nothing.
    if (!stopSignal || stopSignal->isCompleted()) {
        _ended = true;
        deleteLater();
        return;
    }
    connect(stopSignal, &Completer::completed, this, &TimerStream::end);
    connect(stopSignal, &QObject::destroyed, this, &TimerStream::end);
}

void TimerStream::listen()
{
    if (_listening || _ended)
        return;
    _listening = true;
    waitForNext();
}

void TimerStream::cancel() { end(); }

int TimerStream::waitMs() const { return _timer->interval(); }

void TimerStream::waitForNext()
{
    DateTime now = Clock::now();
    // A wait cut short by the interval limit goes on towards the same tick.
    if (!_clamped) {
        _next = _generator(now);
        // Asking again skips missed ticks; a tick exactly equal to now is kept and gets a zero
        // wait.
        while (now > _next) {
            now = Clock::now();
            _next = _generator(now);
        }
    }
    const qint64 us = std::max<qint64>(0, _next.microsSinceEpoch() - now.microsSinceEpoch());
    // Rounded up: waking a little early would show the second that is ending.
    const qint64 ms = (us + 999) / 1000;
    _clamped = ms > kLongestWaitMs;
    _timer->start(static_cast<int>(std::min(ms, kLongestWaitMs)));
}

void TimerStream::end()
{
    if (_ended)
        return;
    _ended = true;
    _timer->stop();
    Q_EMIT ended();
    deleteLater();
}

TimerStream *createTimerStream(TickGenerator generator, Completer *stopSignal, QObject *parent)
{
    return new TimerStream(std::move(generator), stopSignal, parent);
}

// ---------------------------------------------------------------- builder

TimerBuilder::TimerBuilder(TickGenerator generator, Builder builder, QWidget *host)
    : QObject(host), _generator(std::move(generator)), _builder(std::move(builder)), _gate(new VisibilityGate(host))
{
    connect(_gate, &VisibilityGate::changed, this, &TimerBuilder::visibilityChanged);
    connect(this, &QObject::destroyed, _gate, &QObject::deleteLater);
    _builder();
    if (_gate->canBeSeen())
        _init();
}

TimerBuilder *TimerBuilder::periodic(microseconds period, Builder builder, QWidget *host)
{
    return new TimerBuilder(periodicTimer(period, getAlignmentUnit(period)), std::move(builder), host);
}

void TimerBuilder::setGenerator(TickGenerator generator)
{
    _generator = std::move(generator);
    _cancel();
    if (_wanted && _gate->canBeSeen())
        _init();
}

void TimerBuilder::start()
{
    _wanted = true;
    if (!isRunning() && _gate->canBeSeen()) {
        _builder();
        _init();
    }
}

void TimerBuilder::cancel()
{
    // Clearing the flag keeps visibilityChanged() from restarting the ticks when the host
    // reappears; hiding the host leaves the flag set.
    _wanted = false;
    _cancel();
}

void TimerBuilder::visibilityChanged(bool canBeSeen)
{
    if (!canBeSeen) {
        _cancel();
        return;
    }
    if (_wanted && !isRunning()) {
        // What was shown before it went out of sight is stale by now.
        _builder();
        _init();
    }
}

void TimerBuilder::_init()
{
    _completer = new Completer(this);
    // The stream gets its own copy of the generator, including any state inside it. The copy kept
    // here is never called, so a new periodicTimer stream counts from the present, not from the
    // last tick shown.
    _stream = createTimerStream(_generator, _completer, this);
    connect(_stream, &TimerStream::tick, this, [this] { _builder(); });
    _stream->listen();
}

void TimerBuilder::_cancel()
{
    if (!_completer)
        return;
    _completer->complete();
    _completer->deleteLater();
    _completer = nullptr;
}
