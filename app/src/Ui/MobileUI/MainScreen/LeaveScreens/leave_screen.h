#pragma once
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/leave_request.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class MobileTabSelector;
class ProviderContainer;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The phone's short-leave page: the desktop page's request and checks, with the phone's mode
// options, a longer reason asked for, and the keyboard put away before the checks.
class MobileLeaveScreen : public QWidget {
    Q_OBJECT
public:
    explicit MobileLeaveScreen(ProviderContainer &container, QWidget *parent = nullptr);

    ModeType mode() const { return _input.mode; }
    void setMode(ModeType mode);
    ShortLeaveInput input() const;

    QCoro::Task<void> pickFirstTime();
    QCoro::Task<void> pickSecondTime();
    QCoro::Task<void> submit();

    MobileTabSelector *option(ModeType mode) const;
    QLabel *caption() const { return _caption; }
    QPushButton *firstTimeBox() const { return _times.first; }
    QPushButton *secondTimeBox() const { return _times.second; }
    QPlainTextEdit *reasonField() const { return _reason; }
    QPushButton *submitButton() const { return _submit; }

private:
    void rebuild();

    ProviderContainer &_container;
    ShortLeaveInput _input;
    MobileTabSelector *_early;
    MobileTabSelector *_span;
    QLabel *_caption;
    FormParts::PickerRow _times;
    QPlainTextEdit *_reason;
    QPushButton *_submit;
};
