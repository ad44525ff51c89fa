#pragma once
#include <QObject>
#include <QTime>

#include <optional>

class QPlainTextEdit;

// What the phone's request pages do alike and the desktop pages do not.
namespace PhoneForm {
// The reason field of a phone page: light grey, and its action key (Enter) only ends
// editing, as the send key of a phone keyboard does on a field that is not submitted by it.
void makePhoneReasonField(QPlainTextEdit *field);
// Takes the keyboard focus away before anything is checked, so the keyboard is gone when a
// message appears.
void dropKeyboardFocus();
// The diagnostic line of a chosen time: the user's short time format without "AM".
void logChosenTime(const std::optional<QTime> &time);
} // namespace PhoneForm
