#pragma once
#include "Ui/ReusableWidgets/leave_request.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class LiveClock;
class ProviderContainer;
class QPlainTextEdit;
class QPushButton;

// The late-arrival page: the live clock, the time the employee expects to reach the office
// and the reason.
class LateScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *kClockPattern = "H:m:ss";

    explicit LateScreen(ProviderContainer &container, QWidget *parent = nullptr);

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
