#pragma once
#include "Models/date_time.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QTimer;
class QWidget;
class VisibilityGate;

// Gives the instant of the next tick for the current local time.
using TickGenerator = std::function<DateTime(const DateTime &now)>;

// Moves a time back to the start of its alignment unit (a unit of one minute turns
// 10:15:07.830 into 10:15:00.000). A zero unit leaves the time as it is.
DateTime alignDateTime(const DateTime &time, std::chrono::microseconds alignment);

// The unit ticks of a period are aligned to: the whole second for periods of a second or
// more; shorter periods are not aligned.
std::chrono::microseconds getAlignmentUnit(std::chrono::microseconds period);

// Ticks one period apart on aligned instants. After a backward clock jump it starts again
// one period after the new time.
TickGenerator periodicTimer(std::chrono::microseconds period, std::chrono::microseconds alignment);

// A one-shot completion. Completing it is the stop signal of the tick streams given it.
class Completer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void complete();
    bool isCompleted() const { return _completed; }

Q_SIGNALS:
    void completed();

private:
    bool _completed = false;
};

// Tick times from a generator, each emitted once the clock has reached it: the scheduled
// tick, not the moment of waking. Ticks already past when the stream looks (after a stall)
// are skipped rather than emitted in a burst. It starts with listen() and ends for good
// when its stop signal completes or the listener cancels; it then deletes itself.
class TimerStream : public QObject {
    Q_OBJECT
public:
    TimerStream(TickGenerator generator, Completer *stopSignal, QObject *parent);

    void listen();
    void cancel();
    bool isEnded() const { return _ended; }
    // The tick being waited for and how long the wait for it was set to; meaningful while
    // listening.
    DateTime pending() const { return _next; }
    int waitMs() const;

Q_SIGNALS:
    void tick(const DateTime &time);
    void ended();

private:
    void waitForNext();
    void end();

    TickGenerator _generator;
    QTimer *_timer;
    DateTime _next;
    bool _listening = false;
    bool _ended = false;
    bool _clamped = false;
};

// The stream is a child of parent; it ends by itself with the stop signal.
TimerStream *createTimerStream(TickGenerator generator, Completer *stopSignal, QObject *parent);

// Rebuilds a piece of a page at the ticks of a generator, while that piece can be seen:
// hidden, minimised or gone, it has no timer at all, and when it shows again it rebuilds
// at once before waiting for the next tick.
class TimerBuilder : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<void()>;

    // Watches host (and lives as its child); builder refreshes what host shows.
    TimerBuilder(TickGenerator generator, Builder builder, QWidget *host);
    // Ticks every period on instants aligned by getAlignmentUnit(period).
    static TimerBuilder *periodic(std::chrono::microseconds period, Builder builder, QWidget *host);

    // A new configuration: the running stream ends and a new one starts, changed or not.
    void setGenerator(TickGenerator generator);
    // Ticking is on from construction; cancel() turns it off until start().
    void start();
    void cancel();
    bool isRunning() const { return _stream && !_stream->isEnded(); }

private:
    void _init();
    void _cancel();
    void visibilityChanged(bool canBeSeen);

    TickGenerator _generator;
    Builder _builder;
    VisibilityGate *_gate;
    QPointer<Completer> _completer;
    QPointer<TimerStream> _stream;
    bool _wanted = true;
};
