#include "Support/clock.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace {

// Microseconds since the epoch of the fixed instant, or the sentinel for the real clock.
// One atomic word keeps now() lock-free and safe from library threads.
constexpr qint64 kRealClock = std::numeric_limits<qint64>::min();
std::atomic<qint64> g_fixedMicros{kRealClock};

qint64 realMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

DateTime Clock::now()
{
    const qint64 fixed = g_fixedMicros.load(std::memory_order_relaxed);
    return DateTime::fromMicrosSinceEpoch(fixed == kRealClock ? realMicros() : fixed, false);
}

void Clock::setNowForTesting(std::optional<DateTime> fixed)
{
    g_fixedMicros.store(fixed ? fixed->microsSinceEpoch() : kRealClock, std::memory_order_relaxed);
}

void Clock::advanceForTesting(qint64 micros)
{
    qint64 current = g_fixedMicros.load(std::memory_order_relaxed);
    qint64 next;
    do {
        next = (current == kRealClock ? realMicros() : current) + micros;
    } while (!g_fixedMicros.compare_exchange_weak(current, next, std::memory_order_relaxed));
}
