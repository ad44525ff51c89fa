#pragma once
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QLabel;

// Asks for the reason of a late office-in or an early office-out. It has no cancel
// control: it closes only through "Submit" with a reason of at least three characters.
class ReasonDialog : public QDialog {
    Q_OBJECT
public:
    explicit ReasonDialog(const QString &title, QWidget *parent = nullptr);

    // The entered reason, trimmed; meaningful once the dialog was accepted.
    QString reason() const { return _reason; }

    QPlainTextEdit *field() const { return _field; }
    QPushButton *submitButton() const { return _submit; }

protected:
    void reject() override; // Escape and the window's close control do not close it

private:
    void submit();

    QPlainTextEdit *_field;
    QPushButton *_submit;
    QString _reason;
};
