#pragma once
#include <QDialog>
#include <QPointer>

class QPushButton;

// Confirms an office-out, whose time cannot be changed once sent. Accepted means
// "Office Out", rejected "Cancel"; nothing else closes it.
class PermissionDialog : public QDialog {
    Q_OBJECT
public:
    // The barrier's dimming, the same as the loading overlay's.
    static constexpr int kBarrierAlpha = 0x8A;

    explicit PermissionDialog(QWidget *parent = nullptr);
    ~PermissionDialog() override;
    // The dimming barrier over the window while the dialog is shown, or null.
    QWidget *barrier() const;

    QPushButton *officeOutButton() const { return _officeOut; }
    QPushButton *cancelButton() const { return _cancel; }

protected:
    void keyPressEvent(QKeyEvent *event) override; // Escape does not answer for the user
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *_officeOut;
    QPushButton *_cancel;
    QPointer<QWidget> _barrier;
};
