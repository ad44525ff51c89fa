#pragma once
#include <QWidget>

class QKeyEvent;
class QPaintEvent;

// The modal loading overlay over the root window: a dimming barrier with a spinner that
// takes every click and key until it is closed. Focus stays on it, and keys meant for the
// widgets underneath (Tab, Space, Enter, shortcuts) never reach them. Other windows, such
// as a dialog opened over it, keep their keyboard.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit LoadingOverlay(QWidget *root);
    ~LoadingOverlay() override;

    static void open();
    static void close();
    static bool isOpen();
    static LoadingOverlay *current();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    bool isUnderneath(QObject *watched) const;
};
