/*
 * Declares the advance-leave form page, whose mode and dates live in one input value that the
 * widgets are redrawn from. Changes come in through setMode() and the two pick methods, and
 * submit() works on what input() collects at that moment.
 */
#pragma once
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/leave_request.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class ProviderContainer;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TabSelector;

// The advance-leave page: one whole day, or the days from one date to another.
class AdvanceLeaves : public QWidget {
    Q_OBJECT
public:
    explicit AdvanceLeaves(ProviderContainer &container, QWidget *parent = nullptr);

    ModeType mode() const { return _input.mode; }
    void setMode(ModeType mode);
    AdvanceLeaveInput input() const;

    // Today through today + 60000 days; a dismissed picker changes nothing.
    QCoro::Task<void> pickFirstDate();
    QCoro::Task<void> pickSecondDate();
    QCoro::Task<void> submit();

    TabSelector *tab(ModeType mode) const;
    QLabel *caption() const { return _caption; }
    QLabel *firstLabel() const { return _dates.firstLabel; }
    QPushButton *firstDateBox() const { return _dates.first; }
    QPushButton *secondDateBox() const { return _dates.second; }
    QPlainTextEdit *reasonField() const { return _reason; }
    QPushButton *submitButton() const { return _submit; }

private:
    void rebuild();

    // Held by reference and used on each submit, so the container must outlive the page.
    ProviderContainer &_container;
    // The reason in here is not kept current; input() fills it from the text field.
    AdvanceLeaveInput _input;
    TabSelector *_singleTab;
    TabSelector *_daysTab;
    QLabel *_caption;
    FormParts::PickerRow _dates;
    QPlainTextEdit *_reason;
    QPushButton *_submit;
};
