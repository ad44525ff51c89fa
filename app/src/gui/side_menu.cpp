#include "gui/side_menu.h"
#include "Providers/HomeProvider/home_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/page_index.h"
#include "Providers/provider_container.h"
#include "Providers/version_privder/version_provider.h"
#include "Support/png_image.h"
#include "Ui/DesktopUI/HomeScreen/home_screen.h"
#include "Ui/Selectionbutton/selection_button.h"
#include "gui/recording_state_view.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <functional>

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

SideMenu::SideMenu(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container), _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("sideMenu"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFixedWidth(SelectionButton::kWidth + 16);
    _layout->setContentsMargins(8, 16, 8, 12);
    // Below the entries, which are rebuilt above it.
    _recordingState = new RecordingStateView(_container, this);
    _layout->addWidget(_recordingState);
}

void SideMenu::detach()
{
    delete _body;
    _body = nullptr;
    delete _recordingState;
    _recordingState = nullptr;
}

QString SideMenu::profileText(const std::optional<std::string> &name, const std::string &email)
{
    if (name)
        return QString::fromStdString(*name);
    static const QRegularExpression beforeAt(QStringLiteral("([^@]+)"));
    const QRegularExpressionMatch m = beforeAt.match(QString::fromStdString(email));
    // Neither a name nor anything but "@" in the e-mail: a neutral word.
    return m.hasMatch() ? m.captured(1) : QStringLiteral("User");
}

void SideMenu::rebuild()
{
    // A rebuild from the keyboard (opening Leaves) keeps the focus on the same entry.
    std::optional<WindowType> focused;
    if (_body) {
        if (auto *b = qobject_cast<SelectionButton *>(QApplication::focusWidget()); b && _body->isAncestorOf(b))
            focused = b->type();
    }
    // A click may rebuild the menu from inside the clicked entry: old entries go later.
    if (_body) {
        _body->hide();
        _layout->removeWidget(_body);
        _body->deleteLater();
    }
    _body = new QWidget(this);
    auto *col = new QVBoxLayout(_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    HomeProvider &home = _container.homeProvider();
    const auto add = [&](SelectionButton::Options o) {
        col->addWidget(new SelectionButton(home, std::move(o), _body));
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
        auto *divider = new QFrame(_body);
        divider->setFixedSize(200, 1);
        divider->setStyleSheet(QStringLiteral("background: #BDBDBD;"));
        col->addWidget(divider, 0, Qt::AlignHCenter);

        add(entry(QStringLiteral("Attendance"), WindowType::home, QStringLiteral(":/assets/presentia.svg"), {},
                  setIndex(DesktopPage::attendance)));
        SelectionButton::Options leaves = entry(QStringLiteral("Leaves"), WindowType::leaves,
                                                QStringLiteral(":/assets/leaves.svg"), {}, [this] {
                                                    _isLeavesOpen = !_isLeavesOpen;
                                                    rebuild();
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
        auto *label = new QLabel(QStringLiteral("App Version: ") + QString::fromStdString(*version), _body);
        label->setObjectName(QStringLiteral("version"));
        label->setStyleSheet(QStringLiteral("color: grey;"));
        col->addWidget(label, 0, Qt::AlignHCenter);
    }
    _layout->insertWidget(0, _body);
    // Shown now rather than on the next turn of the loop, so the focus can move onto it.
    _body->show();
    Q_EMIT rebuilt();
    if (focused) {
        for (QObject *child : _body->children()) {
            if (auto *b = qobject_cast<SelectionButton *>(child); b && b->type() == *focused)
                b->setFocus(Qt::TabFocusReason);
        }
    }
}

QList<QWidget *> SideMenu::tabChain() const
{
    QList<QWidget *> chain;
    if (!_body)
        return chain;
    for (QObject *child : _body->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    }
    return chain;
}

QStringList SideMenu::texts() const
{
    QStringList out;
    if (!_body)
        return out;
    for (const QObject *child : _body->children()) {
        if (const auto *b = qobject_cast<const SelectionButton *>(child))
            out << b->text();
        else if (const auto *l = qobject_cast<const QLabel *>(child))
            out << l->text();
    }
    return out;
}

bool SideMenu::clickEntry(const QString &text)
{
    if (!_body)
        return false;
    for (QObject *child : _body->children()) {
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
