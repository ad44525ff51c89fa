#pragma once
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Runs `work` once `window` has shown its first frame, on a later turn of the event loop so the
// frame reaches the screen first; at once (on the next turn) when the window is already on
// screen. A window that never shows (started minimised, or without a screen) gets the work after
// kLongestWaitMs all the same. Nothing runs once `context` is gone.
class AfterFirstFrame : public QObject {
    Q_OBJECT
public:
    static constexpr int kLongestWaitMs = 3000;

    static void run(QWidget *window, QObject *context, std::function<void()> work);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AfterFirstFrame(QWidget *window, QObject *context, std::function<void()> work);
    void fire();

    QPointer<QWidget> _window;
    std::function<void()> _work;
    bool _fired = false;
};
