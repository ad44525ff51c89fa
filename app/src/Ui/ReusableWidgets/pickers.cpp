/*
 * Two small dialogs, one around a time editor and one around a calendar, and the coroutines that
 * run them. pickTime and pickDate create a dialog, wait until it closes and return the value read
 * at the moment it was accepted. pickTimeInto and pickDateInto add the page's side: they check
 * that the page is still alive after the wait, store the choice, and only then call back.
 */
#include "Ui/ReusableWidgets/pickers.h"
#include "Dialogs/modal_dialog.h"
#include "Ui/ReusableWidgets/leave_request.h"
#include "Ui/ReusableWidgets/page_life.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Gives both dialogs the same OK and Cancel row and fills the caller's two button pointers, which
// hold nothing usable until this has run. OK is the default button, so Enter confirms.
QDialogButtonBox *buttons(QDialog *dialog, QPushButton *&ok, QPushButton *&cancel)
{
    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    ok = box->button(QDialogButtonBox::Ok);
    cancel = box->button(QDialogButtonBox::Cancel);
    ok->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

} // namespace

TimePickerDialog::TimePickerDialog(QTime initial, QWidget *parent) : QDialog(parent), _editor(new QTimeEdit(this))
{
    setObjectName(QStringLiteral("timePicker"));
    setWindowTitle(QStringLiteral("Select Time"));
    auto *layout = new QVBoxLayout(this);
    _editor->setObjectName(QStringLiteral("timeEditor"));
    // The user's own short time format, without seconds: the picker chooses minutes.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // The longer pattern has to go first: "h:mm:ss" becomes "h:mm", while removing ":s" first
    // would leave "h:mms".
    format.remove(QLatin1String(":ss")).remove(QLatin1String(":s"));
    _editor->setDisplayFormat(format);
    _editor->setTime(QTime(initial.hour(), initial.minute()));
    _editor->setCurrentSection(QDateTimeEdit::HourSection);
    QFont f = _editor->font();
    f.setPointSizeF(f.pointSizeF() * 1.6);
    _editor->setFont(f);
    layout->addWidget(_editor);
    layout->addWidget(buttons(this, _ok, _cancel));
    _editor->setFocus();
}

QTime TimePickerDialog::time() const
{
    const QTime t = _editor->time();
    // setTime passes seconds on to the editor, which does not show them, so they are cut here:
    // 09:05:42 is returned as 09:05.
    return QTime(t.hour(), t.minute());
}

void TimePickerDialog::setTime(QTime time) { _editor->setTime(time); }

DatePickerDialog::DatePickerDialog(QDate initial, QDate first, QDate last, QWidget *parent)
    : QDialog(parent), _calendar(new QCalendarWidget(this))
{
    setObjectName(QStringLiteral("datePicker"));
    setWindowTitle(QStringLiteral("Select Date"));
    auto *layout = new QVBoxLayout(this);
    _calendar->setObjectName(QStringLiteral("calendar"));
    _calendar->setDateRange(first, last);
    _calendar->setSelectedDate(initial);
    _calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(_calendar);
    layout->addWidget(buttons(this, _ok, _cancel));
    // Enter on a day, or a double click.
    connect(_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
    _calendar->setFocus();
}

QDate DatePickerDialog::date() const { return _calendar->selectedDate(); }

void DatePickerDialog::setDate(QDate date) { _calendar->setSelectedDate(date); }

QCoro::Task<std::optional<QTime>> pickTime(QTime initial)
{
    auto *dialog = new TimePickerDialog(initial);
    // Lives in the coroutine's frame, so the reference held by the lambda stays valid across the
    // wait. It remains empty unless the dialog is accepted.
    std::optional<QTime> chosen;
    // Read before the dialog goes: ModalDialog deletes it once closed.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &chosen] { chosen = dialog->time(); });
    co_await ModalDialog::show(dialog);
    co_return chosen;
}

QCoro::Task<std::optional<QDate>> pickDate(QDate initial, QDate first, QDate last)
{
    auto *dialog = new DatePickerDialog(initial, first, last);
    std::optional<QDate> chosen;
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &chosen] { chosen = dialog->date(); });
    co_await ModalDialog::show(dialog);
    co_return chosen;
}

// The slot is held by reference across the wait, so its storage must last as long as the page. It
// is written only after the page has been found alive.
QCoro::Task<void> pickTimeInto(QObject *page, std::optional<QTime> &slot, std::function<void()> changed)
{
    const PageLife life(page);
    const std::optional<QTime> chosen = co_await pickTime(timeOfDayNow());
    if (!life || !chosen)
        co_return;
    slot = chosen;
    changed();
}

QCoro::Task<void> pickDateInto(QObject *page, std::optional<QDate> &slot, std::function<void()> changed)
{
    const PageLife life(page);
    const QDate first = firstPickableDay();
    const QDate last = lastPickableDay();
    // The first pickable day is also the initial selection, so the calendar opens at the start of
    // its range.
    const std::optional<QDate> chosen = co_await pickDate(first, first, last);
    if (!life || !chosen)
        co_return;
    // The slot is filled before the callback runs, so the callback can already read the new day.
    slot = chosen;
    changed();
}
