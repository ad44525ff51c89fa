#pragma once
#include <QDialog>

class QPushButton;

// Confirms an office-out, whose time cannot be changed once sent. Accepted means
// "Office Out", rejected "Cancel"; nothing else closes it.
class PermissionDialog : public QDialog {
    Q_OBJECT
public:
    explicit PermissionDialog(QWidget *parent = nullptr);

    QPushButton *officeOutButton() const { return _officeOut; }
    QPushButton *cancelButton() const { return _cancel; }

protected:
    void keyPressEvent(QKeyEvent *event) override; // Escape does not answer for the user

private:
    QPushButton *_officeOut;
    QPushButton *_cancel;
};
