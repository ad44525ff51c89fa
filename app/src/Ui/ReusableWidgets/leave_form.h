#pragma once
#include "Ui/ReusableWidgets/leave_request.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class ProviderContainer;
class QLabel;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// Both layouts' request pages keep the same state and send the same way; a page owns the
// widgets, and one of these keeps them in step with what was chosen.

// Fills `slot` from a picker while the page lives. A dismissed picker or a page taken away
// meanwhile leaves it as it was; true when something was stored.
QCoro::Task<bool> pickTimeInto(QObject *page, std::optional<QTime> &slot);
QCoro::Task<bool> pickDateInto(QObject *page, std::optional<QDate> &slot);

// Told the chosen time once the checks pass, before sending (the phone logs it).
using ChosenTimeNote = void (*)(const std::optional<QTime> &);

// Early office out or a span of time, with a reason.
class ShortLeaveForm {
public:
    struct Parts {
        QLabel *caption;
        QLabel *fromLabel;
        QPushButton *first;
        QLabel *toLabel;
        QPushButton *second;
        QPlainTextEdit *reason;
    };

    // `showMode` marks the chosen mode on the page's own kind of tabs.
    ShortLeaveForm(QWidget *page, ProviderContainer &container, std::function<void(ModeType)> showMode)
        : _page(page), _container(container), _showMode(std::move(showMode))
    {
    }
    // Once the page's widgets exist: wires the time boxes and shows the state.
    void attach(const Parts &parts);

    ModeType mode() const { return _input.mode; }
    void setMode(ModeType mode);
    ShortLeaveInput input() const;

    QCoro::Task<void> pickFirstTime();
    QCoro::Task<void> pickSecondTime();
    QCoro::Task<void> submit(ReasonRule rule, ChosenTimeNote noteTime = nullptr);

private:
    void rebuild();

    QWidget *_page;
    ProviderContainer &_container;
    std::function<void(ModeType)> _showMode;
    ShortLeaveInput _input;
    Parts _parts{};
};

// The time the employee expects to reach the office, with a reason.
class LateForm {
public:
    LateForm(QWidget *page, ProviderContainer &container) : _page(page), _container(container) {}
    // Once the page's widgets exist: wires the time box and shows the state.
    void attach(QPushButton *timeBox, QPlainTextEdit *reason);

    LateInput input() const;
    QCoro::Task<void> pickReachTime();
    QCoro::Task<void> submit(ReasonRule rule, ChosenTimeNote noteTime = nullptr);

private:
    void rebuild();

    QWidget *_page;
    ProviderContainer &_container;
    LateInput _input;
    QPushButton *_time = nullptr;
    QPlainTextEdit *_reason = nullptr;
};
