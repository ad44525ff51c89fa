#pragma once
#include <QtGlobal>

#include <optional>

#include "Models/date_time.h"

// The one source of "now" for the whole program, so that tests can put the clock at a
// chosen date and time (midnight, late thresholds, day markers) and move it on.
class Clock {
public:
    // Local time (isUtc() false), microsecond precision.
    static DateTime now();

    // A fixed instant that now() returns until cleared with nullopt (the real clock).
    static void setNowForTesting(std::optional<DateTime> fixed);
    // Moves a fixed clock on; on the real clock, first fixes it at the real now.
    static void advanceForTesting(qint64 micros);
};
