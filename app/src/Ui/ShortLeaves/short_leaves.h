#pragma once
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/leave_request.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class ProviderContainer;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;
class TabSelector;

// The short-leave page: an early office out at one time, or a span of time, with a reason.
class ShortLeaves : public QWidget {
    Q_OBJECT
public:
    explicit ShortLeaves(ProviderContainer &container, QWidget *parent = nullptr);

    ModeType mode() const { return _input.mode; }
    void setMode(ModeType mode);
    // What the page holds now, the reason as typed.
    ShortLeaveInput input() const;

    // The pickers of the two time boxes; a dismissed picker changes nothing.
    QCoro::Task<void> pickFirstTime();
    QCoro::Task<void> pickSecondTime();
    QCoro::Task<void> submit();

    TabSelector *tab(ModeType mode) const;
    QLabel *caption() const { return _caption; }
    QPushButton *firstTimeBox() const { return _times.first; }
    QPushButton *secondTimeBox() const { return _times.second; }
    QPlainTextEdit *reasonField() const { return _reason; }
    QPushButton *submitButton() const { return _submit; }

private:
    void rebuild();

    ProviderContainer &_container;
    ShortLeaveInput _input;
    TabSelector *_earlyTab;
    TabSelector *_spanTab;
    QLabel *_caption;
    FormParts::PickerRow _times;
    QPlainTextEdit *_reason;
    QPushButton *_submit;
};
