#pragma once
#include "Models/User/user_model.h"
#include "Providers/UserProvider/monitor_activity.h"
#include "Support/state_notifier.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class ProviderContainer;
class QAction;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The icon in the desktop's tray (StatusNotifierItem where the desktop speaks it, the older
// tray otherwise): it tells the person whether their activity is being recorded, even while
// the window is hidden, and brings the window back. It offers no way to stop the monitor.
// A desktop without a tray at start may get one later (a panel or shell extension that
// starts after the program, over D-Bus or as an X11 tray): the icon then appears. Once per sign-in a desktop
// notification says that screenshots are taken and how often.
class TrayIndicator : public QObject {
    Q_OBJECT
public:
    enum class Recording { recording, paused, off };

    // What the person is told, in the tray and in the window alike.
    struct Report {
        Recording recording = Recording::off;
        QString state; // recording, paused or off, in words
        QString last;  // the last screenshot and whether it reached the service
        bool lastShown = false;
        QString next; // empty: nothing to say
    };
    static Report describe(const std::optional<UserModel> &session, const MonitorActivity &activity);

    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
    static constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
    static constexpr char kNotificationsInterface[] = "org.freedesktop.Notifications";
    static constexpr char kNoticeSummary[] = "Presentia takes screenshots";
    // The notice's text for a screenshot every `minutes` minutes.
    static QString noticeBody(qint64 minutes);

    TrayIndicator(ProviderContainer &container, QWidget *window, QObject *parent = nullptr);
    ~TrayIndicator() override;

    Recording recording() const { return _recording; }
    QString toolTip() const { return _toolTip; }
    // Null while the desktop has no tray.
    QSystemTrayIcon *icon() const { return _icon; }
    QMenu *menu() const { return _menu; }
    QAction *openAction() const { return _open; }
    static QIcon iconFor(Recording recording);

    // Whether an icon of this process is in a tray now; the window shows the state itself
    // while it is not.
    static StateNotifier<bool> &iconShown();

    // Shows the window in front, with the keyboard focus.
    void openWindow();

private:
    static bool trayAtStart();
    void trayTurnedUp();
    void createIcon();
    void refresh();
    void noticeOnce();

    ProviderContainer &_container;
    QPointer<QWidget> _window;
    QSystemTrayIcon *_icon = nullptr;
    QDBusServiceWatcher *_trayWatcher = nullptr;
    std::unique_ptr<QObject> _legacyTrayWatch;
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
    // The session generation the screenshot notice was given for.
    std::optional<quint64> _noticeFor;
};
