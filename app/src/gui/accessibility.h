#pragma once
#include <functional>

class QWidget;

// What a screen reader and the keyboard need from the program's own painted controls.
namespace Accessibility {

// Once per process: names and roles for the painted controls (menu entries, mode tabs, the
// office button, the pairing code, toasts, progress), and the focus mark that follows the
// keyboard focus in every window of the program.
void install();

// Makes a painted widget a push button for the keyboard: Tab reaches it, Space and Enter
// press it, and it keeps the focus mark's shape (round when `round`).
void makeKeyboardButton(QWidget *widget, std::function<void()> press, bool round);

} // namespace Accessibility
