#pragma once
#include <QWidget>

class ProviderContainer;
class QLabel;

// The recording state in the window, for desktops without a tray: whether activity is being
// recorded, paused while the screen is locked, or off, and the last screenshot with whether
// it reached the service. Hidden while a tray icon of the program shows the same.
class RecordingStateView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingStateView(ProviderContainer &container, QWidget *parent = nullptr);
    ~RecordingStateView() override;

    QString stateText() const;
    QString lastText() const;

private:
    void refresh();

    ProviderContainer &_container;
    QLabel *_dot;
    QLabel *_state;
    QLabel *_last;
    int _userListener = 0;
    int _activityListener = 0;
    int _trayListener = 0;
};
