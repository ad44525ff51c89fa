#include "Ui/ReusableWidgets/live_clock.h"
#include "Support/clock.h"
#include "Ui/ReusableWidgets/date_format.h"
#include "Ui/ReusableWidgets/timer_builder.h"

#include <chrono>

LiveClock::LiveClock(const char *pattern, QWidget *parent) : QLabel(parent), _pattern(pattern), _timer(nullptr)
{
    setObjectName(QStringLiteral("liveClock"));
    setAlignment(Qt::AlignCenter);
    _timer = TimerBuilder::periodic(
        std::chrono::seconds(1), [this] { refresh(); }, this);
}

void LiveClock::refresh()
{
    const QString text = formatDate(Clock::now(), _pattern.constData());
    // Unchanged text is not set again: that would repaint (and relayout) for nothing.
    if (text != QLabel::text())
        setText(text);
}
