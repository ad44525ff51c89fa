#include "Support/clock.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "Ui/ReusableWidgets/timer_builder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using std::chrono::microseconds;

// Lets the type be used as a column in the data tables; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(DateTime)
Q_DECLARE_METATYPE(microseconds)

namespace {

// Local times on one fixed day, so the tests differ only in the time of day. The last argument is
// microseconds within the second.
DateTime at(int hour, int minute, int second, int micros = 0)
{
    return DateTime::local(2026, 12, 15, hour, minute, second, micros);
}

// Every tick of a stream, with the clock's reading when it came.
struct Recorder {
    QList<DateTime> ticks;
    // Runs parallel to ticks: the same index belongs to the same tick.
    QList<DateTime> seenAt;
    // The lambda keeps the Recorder's address, and the connection lasts as long as the stream. The
    // tests therefore complete the stop signal before their Recorder goes out of scope.
    void attach(TimerStream *stream)
    {
        QObject::connect(stream, &TimerStream::tick, stream, [this](const DateTime &t) {
            ticks << t;
            seenAt << Clock::now();
        });
    }
};

bool wholeSecond(const DateTime &t) { return t.microsSinceEpoch() % 1'000'000 == 0; }

} // namespace

class TestTimerBuilder : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _window;

private Q_SLOTS:
    void init()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(300, 200);
    }
    void cleanup()
    {
        // The window goes first, with the widgets in it, so none of them is left running when the
        // real clock returns.
        _window.reset();
        Clock::setNowForTesting(std::nullopt);
    }

    // ---- aligning and generating ----

    void alignDateTime_data()
    {
        QTest::addColumn<microseconds>("unit");
        QTest::addColumn<DateTime>("aligned");
        // A zero unit means no aligning: even the microseconds stay.
        QTest::newRow("zero unit") << microseconds(0) << at(10, 15, 7, 830123);
        QTest::newRow("one millisecond") << microseconds(1ms) << at(10, 15, 7, 830000);
        QTest::newRow("one second") << microseconds(1s) << at(10, 15, 7);
        QTest::newRow("ten seconds") << microseconds(10s) << at(10, 15, 0);
        QTest::newRow("one minute") << microseconds(1min) << at(10, 15, 0);
        QTest::newRow("fifteen minutes") << microseconds(15min) << at(10, 15, 0);
        // 10:15 is minute 615 of the day. Steps of 90 minutes counted from midnight would give
        // minute 540, which is 9:00; the result wanted is the start of the current hour.
        QTest::newRow("ninety minutes") << microseconds(90min) << at(10, 0, 0);
        QTest::newRow("one day") << microseconds(24h) << at(0, 0, 0);
    }

    void alignDateTime()
    {
        QFETCH(microseconds, unit);
        QFETCH(DateTime, aligned);
        // The leading colons are needed because this slot has the same name and would hide the
        // function under test.
        QCOMPARE(::alignDateTime(at(10, 15, 7, 830123), unit), aligned);
        QVERIFY(!::alignDateTime(at(10, 15, 7, 830123), unit).isUtc());
    }

    // The unit is the largest of hour, minute and second that divides the period exactly. 90
    // minutes is no whole number of hours, so it gives a minute; 36 hours gives an hour, as a day
    // is not among the units. 1500 ms fits none and gives zero, which turns aligning off.
    void getAlignmentUnit_data()
    {
        QTest::addColumn<microseconds>("period");
        QTest::addColumn<microseconds>("unit");
        QTest::newRow("one second") << microseconds(1s) << microseconds(1s);
        QTest::newRow("five seconds") << microseconds(5s) << microseconds(1s);
        QTest::newRow("one minute") << microseconds(1min) << microseconds(1min);
        QTest::newRow("ninety minutes") << microseconds(90min) << microseconds(1min);
        QTest::newRow("two hours") << microseconds(2h) << microseconds(1h);
        QTest::newRow("a day and a half") << microseconds(36h) << microseconds(1h);
        QTest::newRow("one and a half seconds") << microseconds(1500ms) << microseconds(0);
        QTest::newRow("a quarter second") << microseconds(250ms) << microseconds(0);
    }

    void getAlignmentUnit()
    {
        QFETCH(microseconds, period);
        QFETCH(microseconds, unit);
        QCOMPARE(::getAlignmentUnit(period).count(), unit.count());
    }

    void periodicTimerFollowsTheClock()
    {
        // The generator remembers its last tick, so the calls below build on each other and their
        // order matters.
        TickGenerator next = periodicTimer(1s, 1s);
        // One second on is 10:15:08.83, cut to the whole second.
        QCOMPARE(next(at(10, 15, 7, 830000)), at(10, 15, 8));
        // Just after a tick that came on time: the following whole second.
        QCOMPARE(next(at(10, 15, 8, 2000)), at(10, 15, 9));
        // After a stall the generator walks through the missed ticks one call at a time; the
        // stream does not emit them.
        QCOMPARE(next(at(10, 15, 11, 500000)), at(10, 15, 10));
        QCOMPARE(next(at(10, 15, 11, 500000)), at(10, 15, 11));
        // The last tick was 10:15:11, so this is the first one that lies after the given time.
        QCOMPARE(next(at(10, 15, 11, 500000)), at(10, 15, 12));
        // The clock set back an hour: one second after the new time.
        QCOMPARE(next(at(9, 15, 0, 400000)), at(9, 15, 1));
    }

    // ---- the stream ----

    void theStreamWaitsForTheWholeSecond()
    {
        // Set before listen(), which works out the first wait from it.
        Clock::setNowForTesting(at(10, 15, 7, 830000));
        Recorder r;
        auto *stop = new Completer(this);
        TimerStream *stream = createTimerStream(periodicTimer(1s, 1s), stop, this);
        r.attach(stream);
        // Each tick moves the test clock on, as time would pass by then.
        connect(stream, &TimerStream::tick, this,
                [](const DateTime &t) { Clock::setNowForTesting(t.addMicros(900000)); });
        QElapsedTimer elapsed;
        elapsed.start();
        stream->listen();
        QCOMPARE(stream->pending(), at(10, 15, 8));
        // From 7.830 s to 8.000 s.
        QCOMPARE(stream->waitMs(), 170);
        QTRY_COMPARE(r.ticks.size(), 1);
        // The test clock does not show real waiting, so a separate timer proves that the stream
        // did wait.
        QVERIFY(elapsed.elapsed() >= 170);
        QCOMPARE(r.ticks.first(), at(10, 15, 8));
        QCOMPARE(stream->pending(), at(10, 15, 9));
        // The tick's listener has moved the clock to 10:15:08.9, and the next wait is measured
        // from there: 100 ms to 10:15:09.
        QCOMPARE(stream->waitMs(), 100);
        elapsed.restart();
        QTRY_COMPARE(r.ticks.size(), 2);
        QVERIFY(elapsed.elapsed() >= 100);
        QCOMPARE(r.ticks.at(1), at(10, 15, 9));
        stop->complete();
    }

    void aWaitOfAFractionOfAMillisecondIsRoundedUp()
    {
        Clock::setNowForTesting(at(10, 15, 7, 999500));
        auto *stop = new Completer(this);
        TimerStream *stream = createTimerStream(periodicTimer(1s, 1s), stop, this);
        stream->listen();
        QCOMPARE(stream->pending(), at(10, 15, 8));
        // 500 microseconds are left. Rounded down, the wait would be 0 ms and the tick could come
        // before the whole second.
        QCOMPARE(stream->waitMs(), 1);
        stop->complete();
    }

    // The event loop held past several ticks: the fixed clock is moved on before the awaited
    // tick's timer fires, as the real clock would have run on meanwhile.
    void aStallGivesTheAwaitedTickThenTheNextDueOne_data()
    {
        QTest::addColumn<DateTime>("stallEnd");
        QTest::addColumn<DateTime>("next");
        QTest::addColumn<int>("waitMs");
        // A wait of -1: the next tick is due at once.
        QTest::newRow("within a second") << at(10, 15, 11, 800000) << at(10, 15, 12) << 200;
        QTest::newRow("just past a whole second") << at(10, 15, 11, 500) << at(10, 15, 12) << 1000;
        QTest::newRow("on a whole second") << at(10, 15, 11) << at(10, 15, 11) << -1;
        QTest::newRow("an hour later") << at(11, 15, 7, 800000) << at(11, 15, 8) << 200;
    }

    void aStallGivesTheAwaitedTickThenTheNextDueOne()
    {
        QFETCH(DateTime, stallEnd);
        QFETCH(DateTime, next);
        QFETCH(int, waitMs);
        Clock::setNowForTesting(at(10, 15, 7, 950000));
        Recorder r;
        auto *stop = new Completer(this);
        TimerStream *stream = createTimerStream(periodicTimer(1s, 1s), stop, this);
        r.attach(stream);
        stream->listen();
        QCOMPARE(stream->pending(), at(10, 15, 8));
        Clock::setNowForTesting(stallEnd);
        if (waitMs >= 0) {
            QTRY_COMPARE(r.ticks.size(), 1);
            // The tick that was awaited, then a wait for the first one not yet past.
            QCOMPARE(r.ticks.first(), at(10, 15, 8));
            QCOMPARE(stream->pending(), next);
            QCOMPARE(stream->waitMs(), waitMs);
        }
        // The next tick comes after nothing: the missed ones were never emitted.
        QTRY_COMPARE(r.ticks.size(), 2);
        QCOMPARE(r.ticks, (QList<DateTime>{at(10, 15, 8), next}));
        stop->complete();
    }

    void realTicksAreWholeSecondsAndNeverEarly()
    {
        Recorder r;
        auto *stop = new Completer(this);
        TimerStream *stream = createTimerStream(periodicTimer(1s, 1s), stop, this);
        r.attach(stream);
        stream->listen();
        QTRY_VERIFY_WITH_TIMEOUT(r.ticks.size() >= 3, 5000);
        for (int i = 0; i < r.ticks.size(); ++i) {
            QVERIFY(wholeSecond(r.ticks.at(i)));
            // The clock, read as the tick arrived, must not be behind the tick's own time.
            QVERIFY2(r.seenAt.at(i) >= r.ticks.at(i), r.seenAt.at(i).toString().c_str());
            if (i > 0) {
                const qint64 gap = r.ticks.at(i).microsSinceEpoch() - r.ticks.at(i - 1).microsSinceEpoch();
                // A slow machine may skip seconds, so a gap of two or more is accepted, but not a
                // fraction.
                QVERIFY(gap >= 1'000'000 && gap % 1'000'000 == 0);
            }
        }
        stop->complete();
    }

    void theStopSignalOrTheListenerEndsTheStream_data()
    {
        QTest::addColumn<bool>("byListener");
        QTest::newRow("stop signal") << false;
        QTest::newRow("listener cancels") << true;
    }

    void theStopSignalOrTheListenerEndsTheStream()
    {
        QFETCH(bool, byListener);
        Clock::setNowForTesting(at(10, 15, 7, 950000));
        Recorder r;
        auto *stop = new Completer(this);
        QPointer<TimerStream> stream = createTimerStream(periodicTimer(1s, 1s), stop, this);
        r.attach(stream);
        bool ended = false;
        connect(stream, &TimerStream::ended, this, [&ended] { ended = true; });
        stream->listen();
        // A witness awaiting the same tick, listening after the stream: its tick comes once the
        // stream's would have.
        Recorder witnessed;
        auto *witnessStop = new Completer(this);
        TimerStream *witness = createTimerStream(periodicTimer(1s, 1s), witnessStop, this);
        witnessed.attach(witness);
        witness->listen();
        if (byListener)
            stream->cancel();
        else
            stop->complete();
        QVERIFY(ended);
        QTRY_COMPARE(witnessed.ticks.size(), 1);
        QCOMPARE(witnessed.ticks.first(), at(10, 15, 8));
        QVERIFY(r.ticks.isEmpty());
        QVERIFY(!stream);
        witnessStop->complete();
    }

    // The signal is completed before the stream exists, so the stream is ended from the start.
    // listen() must do no harm then, and the stream still deletes itself.
    void aStreamGivenACompletedSignalNeverTicks()
    {
        auto *stop = new Completer(this);
        stop->complete();
        QPointer<TimerStream> stream = createTimerStream(periodicTimer(1s, 1s), stop, this);
        QVERIFY(stream->isEnded());
        stream->listen();
        QTRY_VERIFY(!stream);
    }

    // ---- the builder ----

    void theBuilderRebuildsOnTicksWhileItCanBeSeen()
    {
        // A fixed clock 100 ms before a whole second ticks every 100 ms: quick to observe.
        Clock::setNowForTesting(at(10, 15, 7, 900000));
        // A witness in a window of its own, always on screen: two of its builds mean a tick
        // of the builder under test would have come too, had it been running.
        QLabel witnessHost;
        witnessHost.show();
        auto witnessed = std::make_shared<int>(0);
        TimerBuilder::periodic(
            1s, [witnessed] { ++*witnessed; }, &witnessHost);
        const auto twoTicksPass = [witnessed] {
            const int from = *witnessed;
            return QTest::qWaitFor([&] { return *witnessed >= from + 2; }, 5000);
        };

        auto *host = new QLabel(_window.get());
        auto builds = std::make_shared<int>(0);
        QPointer<TimerBuilder> timer = TimerBuilder::periodic(
            1s, [builds] { ++*builds; }, host);
        QCOMPARE(*builds, 1);         // the first build
        QVERIFY(!timer->isRunning()); // nothing is shown yet
        QVERIFY(twoTicksPass());
        QCOMPARE(*builds, 1);

        _window->show();
        QTRY_VERIFY(timer->isRunning());
        QTRY_VERIFY(*builds >= 4);

        host->hide();
        QTRY_VERIFY(!timer->isRunning());
        int now = *builds;
        QVERIFY(twoTicksPass());
        QCOMPARE(*builds, now);

        // Shown again: rebuilt at once, then ticking.
        host->show();
        QTRY_VERIFY(timer->isRunning());
        QVERIFY(*builds > now);

        _window->showMinimized();
        QTRY_VERIFY(!timer->isRunning());
        now = *builds;
        QVERIFY(twoTicksPass());
        QCOMPARE(*builds, now);
        _window->showNormal();
        QTRY_VERIFY(timer->isRunning());

        // Cancelled: off even while it can be seen, until started again.
        timer->cancel();
        QVERIFY(!timer->isRunning());
        now = *builds;
        QVERIFY(twoTicksPass());
        QCOMPARE(*builds, now);
        timer->start();
        QVERIFY(timer->isRunning());
        QTRY_VERIFY(*builds > now + 1);

        // Gone with its widget, and its builder with it.
        delete host;
        QVERIFY(!timer);
    }

    void aNewGeneratorReplacesTheRunningStream()
    {
        Clock::setNowForTesting(at(10, 15, 7, 900000));
        auto *host = new QLabel(_window.get());
        _window->show();
        auto builds = std::make_shared<int>(0);
        auto oldCalls = std::make_shared<int>(0);
        auto newCalls = std::make_shared<int>(0);
        TickGenerator periodic = periodicTimer(1s, 1s);
        auto *timer = new TimerBuilder(
            [oldCalls, periodic](const DateTime &now) mutable {
                ++*oldCalls;
                return periodic(now);
            },
            [builds] { ++*builds; }, host);
        QTRY_VERIFY(timer->isRunning());
        // Proves that the first generator was in use before it is replaced.
        QTRY_VERIFY(*oldCalls >= 2);
        timer->setGenerator([newCalls, periodic](const DateTime &now) mutable {
            ++*newCalls;
            return periodic(now);
        });
        // The switch needs no new start(): the builder is running again when the call returns.
        QVERIFY(timer->isRunning());
        // Counted after the switch. Three calls of the new generator must then pass without one of
        // the old.
        const int oldAfterSwitch = *oldCalls;
        QTRY_VERIFY(*newCalls >= 3);
        QCOMPARE(*oldCalls, oldAfterSwitch);
    }

    void theLiveClockShowsItsPattern_data()
    {
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<QString>("text");
        // Only the seconds are padded: 09:05:07 reads 9:5:07.
        QTest::newRow("desktop 09:05:07") << QByteArray("H:m:ss") << at(9, 5, 7) << "9:5:07";
        QTest::newRow("desktop midnight") << QByteArray("H:m:ss") << at(0, 0, 0) << "0:0:00";
        // One microsecond short of midnight: the fraction is dropped, not rounded up.
        QTest::newRow("desktop 23:59:59") << QByteArray("H:m:ss") << at(23, 59, 59, 999999) << "23:59:59";
        QTest::newRow("phone 09:05") << QByteArray("H:m") << at(9, 5, 7) << "9:5";
    }

    void theLiveClockShowsItsPattern()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(DateTime, now);
        QFETCH(QString, text);
        Clock::setNowForTesting(now);
        // The time is fixed beforehand and no event loop runs, so the constructor itself has to
        // fill in the text.
        LiveClock clock(pattern.constData());
        QCOMPARE(clock.text(), text);
    }
};

QTEST_MAIN(TestTimerBuilder)
#include "tst_timer_builder.moc"
