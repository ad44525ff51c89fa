#pragma once
#include <QWidget>

class ProviderContainer;
class QLabel;

// The recording state in the window, for desktops without a tray: whether activity is being
// recorded, paused while the screen is locked, or off, and the last screenshot with whether
// it reached the service. Hidden while a tray icon of the program shows the same. While the
// desktop asks the person whether screenshots may be taken, it says what is asked and why,
// tray or not.
class RecordingStateView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingStateView(ProviderContainer &container, QWidget *parent = nullptr);
    ~RecordingStateView() override;

    QString stateText() const;
    QString lastText() const;
    // Empty while nothing is asked.
    QString permissionText() const;
    static QString permissionRequestText();

private:
    void refresh();

    ProviderContainer &_container;
    QLabel *_dot;
    QLabel *_state;
    QLabel *_last;
    QLabel *_permission;
    int _userListener = 0;
    int _activityListener = 0;
    int _trayListener = 0;
    int _permissionListener = 0;
};
