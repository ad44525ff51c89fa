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
#include "gui/recording_state_view.h"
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

namespace {

// The desktop theme's settings icon; Qt's own styles have none, so without a theme a gear
// is drawn in the menu's grey.
QIcon settingsIcon()
{
    QIcon themed = QIcon::fromTheme(QStringLiteral("preferences-system"));
    if (!themed.isNull())
        return themed;
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(32, 32);
    QPainterPath gear;
    constexpr int kTeeth = 8;
    for (int i = 0; i < kTeeth; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-6, -30, 12, 16), 2, 2);
        gear.addPath(QTransform().rotate(i * 360.0 / kTeeth).map(tooth));
    }
    gear.addEllipse(QPointF(0, 0), 21, 21);
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), 9, 9);
    p.fillPath(gear.simplified().subtracted(hole), QColor(0x75, 0x75, 0x75));
    return QIcon(pixmap);
}

// The desktop theme's reload icon, else the style's own pictures, read without the image
// plugins the style's own reading would load.
QIcon refreshIcon(const QStyle *style)
{
    QIcon themed = QIcon::fromTheme(QStringLiteral("view-refresh"));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    for (const int size : {24, 32}) {
        const QImage image = readPng(
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/refresh-%1.png").arg(size));
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon.isNull() ? style->standardIcon(QStyle::SP_BrowserReload) : icon;
}

} // namespace

AdaptiveScaffoldPage::AdaptiveScaffoldPage(ProviderContainer &container, QWidget *parent)
    : AdaptiveScaffoldPage(container, createGeolocationService(), parent)
{}

AdaptiveScaffoldPage::AdaptiveScaffoldPage(ProviderContainer &container,
                                           std::shared_ptr<GeolocationService> geolocation, QWidget *parent)
    : QWidget(parent), _container(container), _geolocation(std::move(geolocation)), _menu(new QWidget(this)),
      _menuLayout(new QVBoxLayout(_menu)), _pageArea(new QStackedWidget(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _menu->setObjectName(QStringLiteral("sideMenu"));
    _menu->setAutoFillBackground(true);
    QPalette pal = _menu->palette();
    pal.setColor(QPalette::Window, Qt::white);
    _menu->setPalette(pal);
    _menu->setFixedWidth(SelectionButton::kWidth + 16);
    _menuLayout->setContentsMargins(8, 16, 8, 12);
    layout->addWidget(_menu);
    // Below the menu entries, which are rebuilt above it.
    _recordingState = new RecordingStateView(_container, _menu);
    _menuLayout->addWidget(_recordingState);
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
    layout->addWidget(separator);
    layout->addWidget(_pageArea, 1);

    Accessibility::install();
    _userListener = _container.userProvider().addListener([this](const auto &) {
        buildMenu();
        focusSignIn();
    });
    _versionListener = _container.versionNotifier().addListener([this](const auto &) { buildMenu(); });
    _indexListener = _container.indexP().addListener([this](int index) { showPage(index); });

    buildMenu();
    // Signed out, the start work turns to the settings page on the next turn of the loop; the
    // attendance page (its tables, its position check) would be built only to be thrown away.
    showPage(_container.userProvider().state() ? _container.indexP().state() : DesktopPage::settings);
    QTimer::singleShot(0, this, &AdaptiveScaffoldPage::startWork);
    // The container may go before the window does; its router goes first of what we use.
    if (QObject *router = _container.routerProvider())
        connect(router, &QObject::destroyed, this, &AdaptiveScaffoldPage::detach);
}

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
    delete _menuBody;
    _menuBody = nullptr;
    delete _recordingState;
    _recordingState = nullptr;
}

namespace {
bool g_startWorkServices = false;
// The scheduled update check, in seconds.
constexpr int kUpdateCheckInterval = 3600;
} // namespace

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
    if (!_container.userProvider().state()) {
        _container.indexP().setState(DesktopPage::settings);
        // The page came with the frame, before it had a window to keep the focus in.
        focusSignIn();
    }
    if (services)
        runDetached(enableAutoLaunch(), QStringLiteral("registering the program to start at login"));
    if (auto *root = qobject_cast<RootWindow *>(window()))
        connect(root, &RootWindow::closeRequested, this, &AdaptiveScaffoldPage::onWindowClose, Qt::UniqueConnection);
}

QCoro::Task<void> AdaptiveScaffoldPage::_handleClickSetFeedURL()
{
    feedURL = appSettings().updateFeedUrl;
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
    runDetached(_handleClickCheckForUpdates(), QStringLiteral("checking for updates"));
    co_await updater->setScheduledCheckInterval(kUpdateCheckInterval);
}

QCoro::Task<void> AdaptiveScaffoldPage::_handleClickCheckForUpdates()
{
    // A contract log line: kept word for word, spelling and spacing included.
    qCInfo(lcApp) << "checking";
    const std::shared_ptr<Updater> updater = _updater;
    if (updater)
        co_await updater->checkForUpdates();
}

QCoro::Task<void> AdaptiveScaffoldPage::applicationnVersion()
{
    return ServerVersionCheck::forThisSystem().applicationnVersion(_container.officeReposityProvider());
}

QCoro::Task<void> AdaptiveScaffoldPage::downloadNewVersion(QString url)
{
    return ServerVersionCheck::forThisSystem().downloadNewVersion(std::move(url));
}

void AdaptiveScaffoldPage::onWindowClose()
{
    if (!window()->isMinimized())
        window()->showMinimized();
}

void AdaptiveScaffoldPage::onWindowRestore() { window()->show(); }

QString AdaptiveScaffoldPage::profileText(const std::optional<std::string> &name, const std::string &email)
{
    if (name)
        return QString::fromStdString(*name);
    static const QRegularExpression beforeAt(QStringLiteral("([^@]+)"));
    const QRegularExpressionMatch m = beforeAt.match(QString::fromStdString(email));
    // Neither a name nor anything but "@" in the e-mail: a neutral word.
    return m.hasMatch() ? m.captured(1) : QStringLiteral("User");
}

void AdaptiveScaffoldPage::buildMenu()
{
    // A rebuild from the keyboard (opening Leaves) keeps the focus on the same entry.
    std::optional<WindowType> focused;
    if (_menuBody) {
        if (auto *b = qobject_cast<SelectionButton *>(QApplication::focusWidget()); b && _menuBody->isAncestorOf(b))
            focused = b->type();
    }
    // A click may rebuild the menu from inside the clicked entry: old entries go later.
    if (_menuBody) {
        _menuBody->hide();
        _menuLayout->removeWidget(_menuBody);
        _menuBody->deleteLater();
    }
    _menuBody = new QWidget(_menu);
    auto *col = new QVBoxLayout(_menuBody);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    HomeProvider &home = _container.homeProvider();
    const auto add = [&](SelectionButton::Options o) {
        col->addWidget(new SelectionButton(home, std::move(o), _menuBody));
    };
    const auto entry = [](QString text, WindowType type, std::optional<QString> svg, QIcon icon,
                          std::function<void()> onTap) {
        SelectionButton::Options o;
        o.text = std::move(text);
        o.type = type;
        o.svgPath = std::move(svg);
        o.icon = std::move(icon);
        o.onTap = std::move(onTap);
        return o;
    };
    const auto setIndex = [this](int i) { return [this, i] { _container.indexP().setState(i); }; };

    const std::optional<UserModel> &session = _container.userProvider().state();
    if (session) {
        SelectionButton::Options profile;
        profile.text = profileText(session->user.name, session->user.email);
        profile.type = WindowType::profile;
        if (session->user.father)
            profile.fatherName = QString::fromStdString(*session->user.father);
        add(profile);
        auto *divider = new QFrame(_menuBody);
        divider->setFixedSize(200, 1);
        divider->setStyleSheet(QStringLiteral("background: #BDBDBD;"));
        col->addWidget(divider, 0, Qt::AlignHCenter);

        add(entry(QStringLiteral("Attendance"), WindowType::home, QStringLiteral(":/assets/presentia.svg"), {},
                  setIndex(DesktopPage::attendance)));
        SelectionButton::Options leaves = entry(QStringLiteral("Leaves"), WindowType::leaves,
                                                QStringLiteral(":/assets/leaves.svg"), {}, [this] {
                                                    _isLeavesOpen = !_isLeavesOpen;
                                                    buildMenu();
                                                });
        leaves.isDropDown = true;
        leaves.isExpanded = _isLeavesOpen;
        add(leaves);
        if (_isLeavesOpen) {
            add(entry(QStringLiteral("Short Leave"), WindowType::shortLeave, std::nullopt, {},
                      setIndex(DesktopPage::shortLeave)));
            add(entry(QStringLiteral("Advance Leaves"), WindowType::advanceLeave, std::nullopt, {},
                      setIndex(DesktopPage::advanceLeave)));
        }
        add(entry(QStringLiteral("Late"), WindowType::late, QStringLiteral(":/assets/late.svg"), {},
                  setIndex(DesktopPage::late)));
        add(entry(QStringLiteral("All Leaves"), WindowType::allLeaves, QStringLiteral(":/assets/late.svg"), {},
                  setIndex(DesktopPage::allLeaves)));
    }
    add(entry(QStringLiteral("Refresh"), WindowType::refresh, std::nullopt, refreshIcon(style()), [] {
        if (HomeScreenState *s = mainStateKey.currentState())
            s->refreshData();
    }));
    col->addStretch(1);
    add(entry(QStringLiteral("Settings"), WindowType::setting, std::nullopt, settingsIcon(),
              setIndex(DesktopPage::settings)));
    if (const auto &version = _container.versionNotifier().state()) {
        auto *label = new QLabel(QStringLiteral("App Version: ") + QString::fromStdString(*version), _menuBody);
        label->setObjectName(QStringLiteral("version"));
        label->setStyleSheet(QStringLiteral("color: grey;"));
        col->addWidget(label, 0, Qt::AlignHCenter);
    }
    _menuLayout->insertWidget(0, _menuBody);
    // Shown now rather than on the next turn of the loop, so the focus can move onto it.
    _menuBody->show();
    orderTabs();
    if (focused) {
        for (QObject *child : _menuBody->children()) {
            if (auto *b = qobject_cast<SelectionButton *>(child); b && b->type() == *focused)
                b->setFocus(Qt::TabFocusReason);
        }
    }
}

void AdaptiveScaffoldPage::orderTabs()
{
    // Tab goes down the menu, then through the page in its own order; entries and pages
    // made later would otherwise come last.
    QList<QWidget *> chain;
    if (_menuBody) {
        for (QObject *child : _menuBody->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && (w->focusPolicy() & Qt::TabFocus))
                chain << w;
        }
    }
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
    std::function<void(QWidget *)> visitWidget;
    std::function<void(QLayout *)> visitLayout = [&](QLayout *layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem *item = layout->itemAt(i);
            if (QWidget *w = item->widget())
                visitWidget(w);
            else if (QLayout *inner = item->layout())
                visitLayout(inner);
        }
    };
    visitWidget = [&](QWidget *w) {
        if (w != root && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            out << w;
            return;
        }
        if (auto *scroll = qobject_cast<QScrollArea *>(w); scroll && scroll->widget())
            visitWidget(scroll->widget());
        else if (w->layout())
            visitLayout(w->layout());
    };
    visitWidget(root);
    return out;
}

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
    _page = next;
    if (auto *home = qobject_cast<HomeScreen *>(_page)) {
        OfficeButton *button = home->officeButton();
        Accessibility::makeKeyboardButton(
            button, [button] { Q_EMIT button->pressed(); }, true);
    }
    _pageArea->addWidget(_page);
    _pageArea->setCurrentWidget(_page);
    orderTabs();
    focusSignIn();
}

void AdaptiveScaffoldPage::focusSignIn()
{
    // Signed out, the settings page is there to sign in: what a newcomer types goes into the field.
    if (auto *settings = qobject_cast<SettingScreen *>(_page); settings && !_container.userProvider().state())
        settings->uniqueIdField()->setFocus(Qt::OtherFocusReason);
}

QStringList AdaptiveScaffoldPage::menuTexts() const
{
    QStringList out;
    if (!_menuBody)
        return out;
    for (const QObject *child : _menuBody->children()) {
        if (const auto *b = qobject_cast<const SelectionButton *>(child))
            out << b->text();
        else if (const auto *l = qobject_cast<const QLabel *>(child))
            out << l->text();
    }
    return out;
}

bool AdaptiveScaffoldPage::clickMenuEntry(const QString &text)
{
    if (!_menuBody)
        return false;
    for (QObject *child : _menuBody->children()) {
        auto *b = qobject_cast<SelectionButton *>(child);
        if (b && b->text() == text) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(b, &press);
            QApplication::sendEvent(b, &release);
            return true;
        }
    }
    return false;
}
