/*
 * Reports when a widget starts or stops being visible to the user. It filters the events of the
 * widget and of its top-level window, recomputes visibility on the relevant ones, and emits
 * changed() only when the answer differs from the last. When the widget is reparented, the window
 * filter moves to its new window.
 */
#include "Ui/ReusableWidgets/visibility_gate.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

VisibilityGate::VisibilityGate(QWidget *widget) : QObject(widget), _widget(widget)
{
    _widget->installEventFilter(this);
    watchWindow();
    _last = canBeSeen();
}

bool VisibilityGate::canBeSeen() const
{
    if (!_widget->isVisible())
        return false;
    const QWidget *w = _widget->window();
    return w && w->isVisible() && !w->isMinimized();
}

void VisibilityGate::watchWindow()
{
    QWidget *w = _widget->window();
    if (w == _window)
        return;
    // When the widget is its own window, both roles share one filter, so removing it here would
    // stop watching the widget itself.
    if (_window && _window != _widget)
        _window->removeEventFilter(this);
    _window = w;
    if (_window && _window != _widget)
        _window->installEventFilter(this);
}

bool VisibilityGate::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        if (watched == _widget)
            watchWindow();
        reevaluate();
        break;
    case QEvent::Show:
        // The widget may have been placed into another window since it was made.
        if (watched == _widget)
            watchWindow();
        [[fallthrough]];
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // The window's state flags settle after the event itself.
        QTimer::singleShot(0, this, &VisibilityGate::reevaluate);
        reevaluate();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void VisibilityGate::reevaluate()
{
    const bool now = canBeSeen();
    if (now == _last)
        return;
    _last = now;
    Q_EMIT changed(now);
}
