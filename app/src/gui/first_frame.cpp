#include "gui/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

AfterFirstFrame::AfterFirstFrame(QWidget *window, QObject *context, std::function<void()> work)
    : QObject(context), _window(window), _work(std::move(work))
{}

void AfterFirstFrame::run(QWidget *window, QObject *context, std::function<void()> work)
{
    auto *waiter = new AfterFirstFrame(window, context, std::move(work));
    const QWindow *handle = window ? window->windowHandle() : nullptr;
    if (!window || (handle && handle->isExposed())) {
        QTimer::singleShot(0, waiter, &AfterFirstFrame::fire);
        return;
    }
    window->installEventFilter(waiter);
    QTimer::singleShot(kLongestWaitMs, waiter, &AfterFirstFrame::fire);
}

bool AfterFirstFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The frame is flushed to the screen right after its paint events.
    if (watched == _window && event->type() == QEvent::Paint)
        QTimer::singleShot(0, this, &AfterFirstFrame::fire);
    return QObject::eventFilter(watched, event);
}

void AfterFirstFrame::fire()
{
    if (_fired)
        return;
    _fired = true;
    if (_window)
        _window->removeEventFilter(this);
    const std::function<void()> work = std::move(_work);
    deleteLater();
    work();
}
