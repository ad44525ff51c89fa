#pragma once
#include <QWidget>

class QStackedWidget;

// The one desktop window: the root navigator's page area. Its close control minimises it,
// so the program keeps reporting while the window is out of the way.
class RootWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 1200;
    static constexpr int kHeight = 700;

    explicit RootWindow(QWidget *parent = nullptr);
    QStackedWidget *navigator() const { return _navigator; }

    // The ready-to-show options, in their order: normal title bar, not full screen /
    // maximised / minimised, 1200 x 700, centred, never smaller, always on top, in the
    // taskbar, titled "Presentia".
    void applyWindowOptions();

Q_SIGNALS:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QStackedWidget *_navigator;
};
