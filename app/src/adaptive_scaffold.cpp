#include "adaptive_scaffold.h"
#include "Providers/HomeProvider/home_provider.h"
#include "Providers/page_index.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "Service/Location/qt_geolocation_service.h"
#include "Service/Update/server_version.h"
#include "Service/Update/updater.h"
#include "Support/detached.h"
#include "gui/side_menu.h"
#include "Support/launch_at_login.h"
#include "Support/png_image.h"
#include "Support/process_runner.h"
#include "Support/settings.h"
#include "Providers/UserProvider/screencapture.h"
#include "Ui/ReusableWidgets/update_dialog.h"
#include "Support/logging.h"
#include "Ui/Advanceleaves/advance_leaves.h"
#include "Ui/DesktopUI/AllLeaves/all_leaves.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Ui/LateScreen/late_screen.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ShortLeaves/short_leaves.h"
#include "Ui/Selectionbutton/selection_button.h"
#include "gui/accessibility.h"
#include "gui/first_frame.h"
#include "gui/root_window.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

AdaptiveScaffoldPage::AdaptiveScaffoldPage(ProviderContainer &container, QWidget *parent)
    : AdaptiveScaffoldPage(container, createGeolocationService(), parent)
{}

AdaptiveScaffoldPage::AdaptiveScaffoldPage(ProviderContainer &container,
                                           std::shared_ptr<GeolocationService> geolocation, QWidget *parent)
    : QWidget(parent), _container(container), _geolocation(std::move(geolocation)),
      _menu(new SideMenu(container, this)), _pageArea(new QStackedWidget(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_menu);
    connect(_menu, &SideMenu::rebuilt, this, &AdaptiveScaffoldPage::orderTabs);
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
    layout->addWidget(separator);
    layout->addWidget(_pageArea, 1);

    Accessibility::install();
    _userListener = _container.userProvider().addListener([this](const auto &) {
        _menu->rebuild();
        focusSignIn();
    });
    _versionListener = _container.versionNotifier().addListener([this](const auto &) { _menu->rebuild(); });
    _indexListener = _container.indexP().addListener([this](int index) { showPage(index); });

    _menu->rebuild();
    // Signed out, the start work turns to the settings page on the next turn of the loop; the
    // attendance page (its tables, its position check) would be built only to be thrown away.
    showPage(_container.userProvider().state() ? _container.indexP().state() : DesktopPage::settings);
    QTimer::singleShot(0, this, &AdaptiveScaffoldPage::startWork);
    // The container may go before the window does; its router goes first of what we use.
    if (QObject *router = _container.routerProvider())
        connect(router, &QObject::destroyed, this, &AdaptiveScaffoldPage::detach);
}

// Does nothing more when the router's destruction has already run detach.
AdaptiveScaffoldPage::~AdaptiveScaffoldPage() { detach(); }

void AdaptiveScaffoldPage::detach()
{
    if (_detached)
        return;
    _detached = true;
    _container.userProvider().removeListener(_userListener);
    _container.versionNotifier().removeListener(_versionListener);
    _container.indexP().removeListener(_indexListener);
    delete _page;
    _page = nullptr;
    _menu->detach();
}

namespace {
bool g_startWorkServices = false;
// The scheduled update check, in seconds.
constexpr int kUpdateCheckInterval = 3600;
} // namespace

// One flag for the whole process. A frame reads it once, in startWork, so it must be set before
// the event loop turns for that frame; a later change does not reach it.
void AdaptiveScaffoldPage::setStartWorkServicesEnabled(bool enabled) { g_startWorkServices = enabled; }
bool AdaptiveScaffoldPage::startWorkServicesEnabled() { return g_startWorkServices; }

void AdaptiveScaffoldPage::startWork()
{
    const bool services = g_startWorkServices;
    // The update feed and the version check go out once the window is on screen: TLS and the
    // first connections would otherwise come before the person sees anything.
    if (services)
        AfterFirstFrame::run(window(), this, [this] {
            runDetached(_handleClickSetFeedURL(), QStringLiteral("setting up the update feed"));
            runDetached(applicationnVersion(), QStringLiteral("asking for the published application"));
        });
    // The constructor already shows the settings page in this case, so this brings indexP into
    // line with the screen. If the listener answers with showPage, the equal index makes that call
    // return early.
    if (!_container.userProvider().state()) {
        _container.indexP().setState(DesktopPage::settings);
        // The page came with the frame, before it had a window to keep the focus in.
        focusSignIn();
    }
    if (services)
        runDetached(enableAutoLaunch(), QStringLiteral("registering the program to start at login"));
    // Under any other kind of window the cast gives null and closing is left alone. The unique
    // connection keeps a repeated call from minimising twice for one request.
    if (auto *root = qobject_cast<RootWindow *>(window()))
        connect(root, &RootWindow::closeRequested, this, &AdaptiveScaffoldPage::onWindowClose, Qt::UniqueConnection);
}

QCoro::Task<void> AdaptiveScaffoldPage::_handleClickSetFeedURL()
{
    feedURL = appSettings().updateFeedUrl;
    // Made on the first call and kept; a later call sets the address on the same updater instead
    // of starting a second one.
    if (!_updater) {
        const QString running = QCoreApplication::applicationVersion();
        _updater = std::make_shared<Updater>(UpdaterOptions{.publicKey = appSettings().updatePublicKey,
                                                            .runningVersion = running,
                                                            .downloadDirectory = &applicationDocumentsDirectory,
                                                            .runner = processRunner(),
                                                            .ui = std::make_shared<UpdateDialogUi>(running),
                                                            .installer = {}});
    }
    // The updater outlives the frame's part in this: it is kept alive by its own tasks.
    const std::shared_ptr<Updater> updater = _updater;
    co_await updater->setFeedURL(feedURL);
    // Starts after the address has been set, since the check works on that same updater. It runs
    // detached so that a long check does not hold back the hourly schedule set next.
    runDetached(_handleClickCheckForUpdates(), QStringLiteral("checking for updates"));
    co_await updater->setScheduledCheckInterval(kUpdateCheckInterval);
}

QCoro::Task<void> AdaptiveScaffoldPage::_handleClickCheckForUpdates()
{
    // A contract log line: kept word for word, spelling and spacing included.
    qCInfo(lcApp) << "checking";
    // The local copy keeps the updater alive across the co_await even if the frame goes meanwhile.
    // It is null until _handleClickSetFeedURL has made one, and then nothing is checked.
    const std::shared_ptr<Updater> updater = _updater;
    if (updater)
        co_await updater->checkForUpdates();
}

// Not a coroutine itself: there is no co_await in the body, so the task of the version check is
// handed straight to the caller, who awaits or detaches it.
QCoro::Task<void> AdaptiveScaffoldPage::applicationnVersion()
{
    return ServerVersionCheck::forThisSystem().applicationnVersion(_container.officeReposityProvider());
}

QCoro::Task<void> AdaptiveScaffoldPage::downloadNewVersion(QString url)
{
    return ServerVersionCheck::forThisSystem().downloadNewVersion(std::move(url));
}

// Connected to the root window's closeRequested in startWork. A window that is already minimised
// is left as it is.
void AdaptiveScaffoldPage::onWindowClose()
{
    if (!window()->isMinimized())
        window()->showMinimized();
}

void AdaptiveScaffoldPage::onWindowRestore() { window()->show(); }

QString AdaptiveScaffoldPage::profileText(const std::optional<std::string> &name, const std::string &email)
{
    return SideMenu::profileText(name, email);
}

void AdaptiveScaffoldPage::orderTabs()
{
    // Tab goes down the menu, then through the page in its own order; entries and pages
    // made later would otherwise come last.
    QList<QWidget *> chain = _menu->tabChain();
    if (_page)
        chain << inLayoutOrder(_page);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

QList<QWidget *> AdaptiveScaffoldPage::inLayoutOrder(QWidget *root)
{
    // The pages lay their controls out top to bottom and left to right, so their layouts
    // give the reading order; a control's own insides keep theirs.
    QList<QWidget *> out;
    // Declared ahead of its body because the two functions call each other. Both capture by
    // reference and are used only during this call.
    std::function<void(QWidget *)> visitWidget;
    std::function<void(QLayout *)> visitLayout = [&](QLayout *layout) {
        for (int i = 0; i < layout->count(); ++i) {
            // A spacer has neither a widget nor a layout and is passed over.
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *w = item->widget())
                visitWidget(w);
            else if (QLayout *inner = item->layout())
                visitLayout(inner);
        }
    };
    visitWidget = [&](QWidget *w) {
        // A control that takes Tab is listed and not entered. One that hands its focus to a proxy
        // is entered instead, so the widget that really takes the focus can be found inside. The
        // root is never listed itself.
        if (w != root && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            out << w;
            return;
        }
        // The content of a scroll area hangs on widget(), not on a layout of the area, so it needs
        // its own step. An area that takes Tab itself has usually been listed above and does not
        // get here.
        if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget())
            visitWidget(scroll->widget());
        else if (w->layout())
            visitLayout(w->layout());
    };
    visitWidget(root);
    return out;
}

// Choosing the current page again keeps it, together with whatever has been typed into it. The
// test of _page lets the first call through, when there is no page yet.
void AdaptiveScaffoldPage::showPage(int index)
{
    if (index == _pageIndex && _page)
        return;
    _pageIndex = index;
    QWidget *next = nullptr;
    switch (index) {
    case DesktopPage::attendance:
        next = new HomeScreen(_container, _geolocation);
        break;
    case DesktopPage::shortLeave:
        next = new ShortLeaves(_container);
        break;
    case DesktopPage::advanceLeave:
        next = new AdvanceLeaves(_container);
        break;
    case DesktopPage::late:
        next = new LateScreen(_container);
        break;
    case DesktopPage::allLeaves:
        next = new AllLeaves(_container);
        break;
    // Every number without a case of its own ends at the settings page, so there is always a page
    // to show.
    default:
        next = new SettingScreen(_container);
        break;
    }
    next->setObjectName(QStringLiteral("page%1").arg(index));
    // The page that goes is retired now and deleted on the event loop: this runs inside
    // indexP's listener, possibly under a coroutine of that very page.
    if (_page) {
        _pageArea->removeWidget(_page);
        PageLife::retire(_page);
    }
    // Set before orderTabs and focusSignIn below, which both read it.
    _page = next;
    // The office button is given a key press that emits the same pressed signal its listeners
    // already wait for, and true asks for a round focus ring. This is done anew for each
    // attendance page, as the button goes with its page.
    if (auto *home = qobject_cast<HomeScreen *>(_page)) {
        OfficeButton *button = home->officeButton();
        Accessibility::makeKeyboardButton(
            button, [button] { Q_EMIT button->pressed(); }, true);
    }
    // The page was built without a parent; the stack becomes its parent here. Tab order comes
    // afterwards because Qt links only widgets of the same window.
    _pageArea->addWidget(_page);
    _pageArea->setCurrentWidget(_page);
    orderTabs();
    focusSignIn();
}

// Has no effect on another page or with a session, so callers need not test for either first.
void AdaptiveScaffoldPage::focusSignIn()
{
    // Signed out, the settings page is there to sign in: what a newcomer types goes into the field.
    if (auto *settings = qobject_cast<SettingScreen *>(_page); settings && !_container.userProvider().state())
        settings->uniqueIdField()->setFocus(Qt::OtherFocusReason);
}
