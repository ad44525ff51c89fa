#pragma once
#include <QWidget>
#include "gui/side_menu.h"
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class ProviderContainer;
class GeolocationService;
class QStackedWidget;
class QVBoxLayout;
class HomeScreen;
class Updater;
class RecordingStateView;

// The desktop frame: the side menu on the left and the page of indexP filling the rest.
// Only the page at indexP exists; a new index builds its page afresh.
class AdaptiveScaffoldPage : public QWidget {
    Q_OBJECT
public:
    explicit AdaptiveScaffoldPage(ProviderContainer &container, QWidget *parent = nullptr);
    // With the geolocation service the attendance page asks (tests give their own).
    AdaptiveScaffoldPage(ProviderContainer &container, std::shared_ptr<GeolocationService> geolocation,
                         QWidget *parent = nullptr);
    ~AdaptiveScaffoldPage() override;

    bool isLeavesOpen() const { return _menu->isLeavesOpen(); }
    QWidget *currentPage() const { return _page; }
    SideMenu *menu() const { return _menu; }
    // The recording state below the menu, shown while no tray icon shows it.
    RecordingStateView *recordingState() const { return _menu->recordingState(); }
    // The menu entries' labels, top to bottom (the profile entry by its first line).
    QStringList menuTexts() const { return _menu->texts(); }
    // Clicks the entry with this label, as a person would.
    bool clickMenuEntry(const QString &text) { return _menu->clickEntry(text); }

    // Window listener: closing only minimises; restoring shows the window again.
    void onWindowClose();
    void onWindowRestore();

    // The profile text: the name, else the e-mail's part before the first "@".
    static QString profileText(const std::optional<std::string> &name, const std::string &email);

    // Self-update work, started once after the first frame (see startWork).
    QCoro::Task<void> _handleClickSetFeedURL();
    QCoro::Task<void> _handleClickCheckForUpdates();
    QCoro::Task<void> applicationnVersion();
    QCoro::Task<void> downloadNewVersion(QString url);
    // The update feed address (the updateFeedUrl setting) and the update component on it.
    QString feedURL;
    std::shared_ptr<Updater> updater() const { return _updater; }

    // The update feed, the server version check and the login item reach outside the
    // window: start-up turns them on for the program; frames built alone (widget tests) skip them.
    static void setStartWorkServicesEnabled(bool enabled);
    static bool startWorkServicesEnabled();

private:
    void showPage(int index);
    void orderTabs();
    static QList<QWidget *> inLayoutOrder(QWidget *root);
    void focusSignIn();
    void startWork();
    // The container is going (the end of the run): let go of everything that listens to it.
    void detach();

    ProviderContainer &_container;
    std::shared_ptr<GeolocationService> _geolocation;
    SideMenu *_menu;
    QStackedWidget *_pageArea;
    QWidget *_page = nullptr;
    int _pageIndex = -1;
    int _userListener = 0;
    int _versionListener = 0;
    int _indexListener = 0;
    bool _detached = false;
    std::shared_ptr<Updater> _updater;
};
