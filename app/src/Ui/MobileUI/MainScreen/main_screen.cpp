/*
 * Hosts one page at a time above a bottom bar with two items, and watches the user session. Bar
 * taps go to changeIndex(), which retires the old page, builds the new one from _pages and puts it
 * in the layout's first slot. A session that becomes empty leads to returnToSignIn(), which
 * forgets the stored user data and routes to the login page.
 */
#include "Ui/MobileUI/MainScreen/main_screen.h"
#include "Ui/MobileUI/MainScreen/LateScreen/late_screen.h"
#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "StorageService/store_keys.h"
#include "Ui/ReusableWidgets/page_life.h"

#include <QHBoxLayout>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QPainter>

namespace {
// Fits the drawing into 48 x 48 pixels without distorting it and centres what is left over: a 100
// x 50 picture becomes 48 x 24 and is drawn 12 pixels down.
QIcon svgIcon(const QString &path)
{
    QSvgRenderer svg(path);
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QSizeF size = svg.defaultSize();
    size.scale(QSizeF(48, 48), Qt::KeepAspectRatio);
    svg.render(&p, QRectF(QPointF((48 - size.width()) / 2, (48 - size.height()) / 2), size));
    return QIcon(pixmap);
}
} // namespace

MainScreen::MainScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // The position in this list is the page index, so it must keep the same order as the bar
    // entries below. Pages are stored as factories, since each is built anew when it is shown.
    _pages = {
        [this] { return static_cast<QWidget *>(new MobileLateScreen(_container, this)); },
        [this] { return static_cast<QWidget *>(new MobileLeaveScreen(_container, this)); },
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setStyleSheet(QStringLiteral(
        "#bottomBar { background: white; border-top: 1px solid #E0E0E0; }"
        "QToolButton { border: none; background: transparent; color: #757575; font-size: 12px; padding: 4px; }"
        "QToolButton:checked { color: #2196F3; font-weight: 600; }"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 2, 0, 2);
    const struct {
        const char *label;
        const char *icon;
    } entries[] = {{"Late", ":/assets/late.svg"}, {"Leaves", ":/assets/leaves.svg"}};
    for (int i = 0; i < 2; ++i) {
        auto *item = new QToolButton(bar);
        item->setObjectName(QString::fromLatin1(entries[i].label));
        item->setText(QString::fromLatin1(entries[i].label));
        item->setIcon(svgIcon(QString::fromLatin1(entries[i].icon)));
        item->setIconSize(QSize(24, 24));
        item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        item->setCheckable(true);
        item->setCursor(Qt::PointingHandCursor);
        item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Checked state follows the selected index only, never the click itself.
        connect(item, &QToolButton::clicked, this, [this, i, item] {
            // A checkable button has already flipped its state when clicked arrives, so tapping
            // the current item would leave it unchecked without this.
            item->setChecked(_selectedIndex == i);
            changeIndex(i);
        });
        barLayout->addWidget(item);
        _items.push_back(item);
    }
    // The stretch must be the first layout item, because the first changeIndex() call deletes
    // whatever is at position 0 to make room for the page.
    layout->addStretch(1);
    layout->addWidget(bar);
    changeIndex(0);

    _userAlive = _container.userProvider().lifetime();
    _userListener = _container.userProvider().addListener([this](const std::optional<UserModel> &session) {
        if (!session && PageLife(this))
            returnToSignIn();
    });
}

MainScreen::~MainScreen()
{
    // An expired token means the provider is gone, and then _container must not be touched.
    if (!_userAlive.expired())
        _container.userProvider().removeListener(_userListener);
}

void MainScreen::returnToSignIn()
{
    // The phone has no page to sign in again from but the scanner, and a session the service
    // refused must not come back at the next start either.
    if (hasStorageService())
        storageService().remove(StoreKeys::userData);
    // Without a router the stored session is still removed, but the screen stays where it is.
    if (AppRouter *router = routerOf(_container))
        router->go(QStringLiteral("/login"));
}

void MainScreen::changeIndex(int value)
{
    if (value < 0 || value >= int(_pages.size()))
        return;
    // The items are brought up to date before the early return below, so the bar is right even
    // when the page stays. An index out of range changes nothing.
    for (size_t i = 0; i < _items.size(); ++i)
        _items[i]->setChecked(int(i) == value);
    if (value == _selectedIndex && _page)
        return;
    _selectedIndex = value;
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    if (_page) {
        layout->removeWidget(_page);
        // A request still awaited in the page left behind finds it retired and leaves it be.
        PageLife::retire(_page);
    } else {
        // The stretch that held the place before the first page.
        delete layout->takeAt(0);
    }
    _page = _pages[size_t(value)]();
    _page->setObjectName(value == 0 ? QStringLiteral("latePage") : QStringLiteral("leavePage"));
    // Slot 0 keeps the page above the bar, and the stretch of 1 gives it all the spare height.
    layout->insertWidget(0, _page, 1);
    _page->show();
}
