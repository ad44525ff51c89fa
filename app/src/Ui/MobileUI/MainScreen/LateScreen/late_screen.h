#pragma once
#include "Ui/ReusableWidgets/leave_request.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class LiveClock;
class ProviderContainer;
class QPlainTextEdit;
class QPushButton;

// The phone's late-arrival page: the same request as the desktop page, with the phone's
// clock ("H:m"), a longer reason asked for, and the keyboard put away before the checks.
class MobileLateScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kClockPattern = "H:m";

    explicit MobileLateScreen(ProviderContainer &container, QWidget *parent = nullptr);

    LateInput input() const;
    QCoro::Task<void> pickReachTime();
    QCoro::Task<void> submit();

    LiveClock *clock() const { return _clock; }
    QPushButton *timeBox() const { return _time; }
    QPlainTextEdit *reasonField() const { return _reason; }
    QPushButton *submitButton() const { return _submit; }

private:
    void rebuild();

    ProviderContainer &_container;
    LateInput _input;
    LiveClock *_clock;
    QPushButton *_time;
    QPlainTextEdit *_reason;
    QPushButton *_submit;
};
