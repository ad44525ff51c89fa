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
    // The phone layout's window: phone proportions, freely resizable, an ordinary window.
    static constexpr int kPhoneWidth = 400;
    static constexpr int kPhoneHeight = 800;
    static constexpr int kPhoneMinimumWidth = 320;
    static constexpr int kPhoneMinimumHeight = 560;

    explicit RootWindow(QWidget *parent = nullptr);
    QStackedWidget *navigator() const { return _navigator; }

    // The ready-to-show options, in their order: normal title bar, not full screen /
    // maximised / minimised, 1200 x 700, centred, never smaller, always on top, in the
    // taskbar, titled "Presentia".
    void applyWindowOptions();
    // The same for the phone layout: 400 x 800, centred, resizable down to 320 x 560, not on
    // top. A window already shown is shown again, since new window flags hide it.
    void applyPhoneWindowOptions();
    // Shows the window in front, also when it was minimised or hidden, with the keyboard.
    void bringForward();
    // The routes that belong to the phone layout ("/splash", "/login", "/qrscan", "/main").
    static bool isPhoneRoute(const QString &route);

Q_SIGNALS:
    void closeRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QStackedWidget *_navigator;
};
