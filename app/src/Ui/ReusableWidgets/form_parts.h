#pragma once
#include <QString>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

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
} // namespace FormParts
