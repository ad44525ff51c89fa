#pragma once
#include <QDateTime>

#include <optional>

// What the activity monitor is doing, for whoever tells the person (the tray indicator):
// whether the screen is off, when the last screenshot was taken and whether it reached the
// tracking service, and when the next one is due.
struct MonitorActivity {
    bool screenOff = false;
    QDateTime lastScreenshot;        // invalid: none taken in this run
    std::optional<bool> lastReached; // none while its upload is under way
    QDateTime nextScreenshot;        // invalid: no step scheduled

    friend bool operator==(const MonitorActivity &, const MonitorActivity &) = default;
};
