#pragma once
#include <QByteArray>
#include <QLabel>

class TimerBuilder;

// The current local time in an ICU pattern ("H:m:ss", "H:m"), turning on each whole
// second while it can be seen.
class LiveClock : public QLabel {
    Q_OBJECT
public:
    explicit LiveClock(const char *pattern, QWidget *parent = nullptr);
    TimerBuilder *timer() const { return _timer; }

private:
    void refresh();

    QByteArray _pattern;
    TimerBuilder *_timer;
};
