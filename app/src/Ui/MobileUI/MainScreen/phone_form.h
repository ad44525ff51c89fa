#pragma once
#include <QObject>
#include <QTime>

#include <optional>

class QPlainTextEdit;
class QString;
class QVBoxLayout;
class QWidget;

// What the phone's request pages do alike and the desktop pages do not.
namespace PhoneForm {
// A phone request page's frame: its title bar, then a body that scrolls vertically. Returns
// the body's column, for the page to fill (its widgets parented to the column's widget).
QVBoxLayout *pageBody(QWidget *page, const QString &title);
// The reason field of a phone page: light grey, and its action key (Enter) only ends
// editing, as the send key of a phone keyboard does on a field that is not submitted by it.
void makePhoneReasonField(QPlainTextEdit *field);
// Takes the keyboard focus away before anything is checked, so the keyboard is gone when a
// message appears.
void dropKeyboardFocus();
// The diagnostic line of a chosen time: the user's short time format without "AM".
void logChosenTime(const std::optional<QTime> &time);
} // namespace PhoneForm
