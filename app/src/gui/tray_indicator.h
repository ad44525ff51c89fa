#pragma once
#include "Providers/UserProvider/monitor_activity.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

class ProviderContainer;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The icon in the desktop's tray (StatusNotifierItem where the desktop speaks it, the older
// tray otherwise): it tells the person whether their activity is being recorded, even while
// the window is hidden, and brings the window back. It offers no way to stop the monitor.
class TrayIndicator : public QObject {
    Q_OBJECT
public:
    enum class Recording { recording, paused, off };

    TrayIndicator(ProviderContainer &container, QWidget *window, QObject *parent = nullptr);
    ~TrayIndicator() override;

    Recording recording() const { return _recording; }
    QString toolTip() const { return _toolTip; }
    // Null when the desktop has no tray.
    QSystemTrayIcon *icon() const { return _icon; }
    QMenu *menu() const { return _menu; }
    QAction *openAction() const { return _open; }
    static QIcon iconFor(Recording recording);

    // Shows the window in front, with the keyboard focus.
    void openWindow();

private:
    void refresh();

    ProviderContainer &_container;
    QPointer<QWidget> _window;
    QSystemTrayIcon *_icon = nullptr;
    QMenu *_menu;
    QAction *_open;
    QAction *_state;
    QAction *_who;
    QAction *_last;
    QAction *_next;
    Recording _recording = Recording::off;
    bool _firstRefresh = true;
    QString _toolTip;
    int _userListener = 0;
    int _activityListener = 0;
};
