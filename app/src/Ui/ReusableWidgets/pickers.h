#pragma once
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDialog>
#include <QTime>

#include <functional>
#include <optional>

class QCalendarWidget;
class QPushButton;
class QTimeEdit;

// Hour and minute, typed or stepped with the arrow keys (Tab moves between the two);
// Enter confirms, Escape dismisses.
class TimePickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit TimePickerDialog(QTime initial, QWidget *parent = nullptr);

    QTime time() const;
    void setTime(QTime time);
    QTimeEdit *editor() const { return _editor; }
    QPushButton *okButton() const { return _ok; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    QTimeEdit *_editor;
    QPushButton *_ok;
    QPushButton *_cancel;
};

// A month calendar limited to [first, last]: arrow keys move the day, Page Up/Down the
// month; Enter (or a double click) confirms, Escape dismisses.
class DatePickerDialog : public QDialog {
    Q_OBJECT
public:
    DatePickerDialog(QDate initial, QDate first, QDate last, QWidget *parent = nullptr);

    QDate date() const;
    void setDate(QDate date);
    QCalendarWidget *calendar() const { return _calendar; }
    QPushButton *okButton() const { return _ok; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    QCalendarWidget *_calendar;
    QPushButton *_ok;
    QPushButton *_cancel;
};

// Open through ModalDialog; none when dismissed.
QCoro::Task<std::optional<QTime>> pickTime(QTime initial);
QCoro::Task<std::optional<QDate>> pickDate(QDate initial, QDate first, QDate last);

// A form box's picker, from the time now (or among the pickable days): a choice made while
// `page` still lives goes into `slot`, then `changed` runs; a dismissed picker changes nothing.
QCoro::Task<void> pickTimeInto(QObject *page, std::optional<QTime> &slot, std::function<void()> changed);
QCoro::Task<void> pickDateInto(QObject *page, std::optional<QDate> &slot, std::function<void()> changed);
