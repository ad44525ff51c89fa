#pragma once
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;
struct ShortLeaveInput;

// The pieces the request pages are made of, so they all look alike.
namespace FormParts {
QLabel *title(const QString &text, QWidget *parent);
QLabel *heading(const QString &text, QWidget *parent);
QLabel *grey(const QString &text, QWidget *parent);
QFrame *divider(QWidget *parent);
// A box showing a chosen time or date; pressing it (click, Space) opens its picker.
QPushButton *pickerBox(const QString &objectName, QWidget *parent);
// Multi-line, unlimited, text from the top; Tab leaves it instead of typing a tab.
QPlainTextEdit *reasonField(QWidget *parent);
QPushButton *submitButton(bool withArrow, QWidget *parent);

// A first box with its label, then "To" and a second box, in one row; the page hides the
// second pair when its mode asks for one value only.
struct PickerRow {
    QLabel *firstLabel;
    QPushButton *first;
    QLabel *toLabel;
    QPushButton *second;
    QHBoxLayout *layout;
};
PickerRow pickerRow(const QString &firstLabel, const QString &firstName, const QString &secondName, int spacing,
                    QWidget *parent);
// A short-leave form's caption and time boxes for what `input` holds.
void showShortLeaveChoice(const ShortLeaveInput &input, QLabel *caption, const PickerRow &row);
} // namespace FormParts
