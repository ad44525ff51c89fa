#include "gui/tray_indicator.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Support/logging.h"
#include "adaptive_scaffold.h"

#include <QAction>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

constexpr QRgb kAccent = 0xFFFF7A6C;
const QColor kGrey(0x75, 0x75, 0x75);

QPixmap drawIcon(TrayIndicator::Recording recording, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;
    const QRectF disc(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
    switch (recording) {
    case TrayIndicator::Recording::recording:
        // The usual sign of a recorder at work: a filled dot in a ring.
        p.setPen(QPen(QColor::fromRgba(kAccent), s * 0.1));
        p.setBrush(Qt::white);
        p.drawEllipse(disc);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kAccent));
        p.drawEllipse(disc.center(), s * 0.24, s * 0.24);
        break;
    case TrayIndicator::Recording::paused:
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawEllipse(disc);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.34, s * 0.3, s * 0.11, s * 0.4));
        p.drawRect(QRectF(s * 0.55, s * 0.3, s * 0.11, s * 0.4));
        break;
    case TrayIndicator::Recording::off:
        p.setPen(QPen(kGrey, s * 0.09));
        p.setBrush(Qt::white);
        p.drawEllipse(disc);
        p.drawLine(QPointF(s * 0.27, s * 0.73), QPointF(s * 0.73, s * 0.27));
        break;
    }
    return pixmap;
}

QString timeText(const QDateTime &t) { return QLocale().toString(t.time(), QLocale::ShortFormat); }

} // namespace

QIcon TrayIndicator::iconFor(Recording recording)
{
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(drawIcon(recording, side));
    return icon;
}

TrayIndicator::TrayIndicator(ProviderContainer &container, QWidget *window, QObject *parent)
    : QObject(parent), _container(container), _window(window), _menu(new QMenu)
{
    _menu->setObjectName(QStringLiteral("trayMenu"));
    _open = _menu->addAction(QStringLiteral("Open Presentia"), this, &TrayIndicator::openWindow);
    _menu->addSeparator();
    // Lines that only inform: shown, not chosen.
    const auto line = [this] {
        QAction *a = _menu->addAction(QString());
        a->setEnabled(false);
        return a;
    };
    _state = line();
    _who = line();
    _last = line();
    _next = line();

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        _icon = new QSystemTrayIcon(this);
        _icon->setContextMenu(_menu);
        connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                openWindow();
        });
    } else {
        qCInfo(lcApp) << "No system tray on this desktop: the recording state is shown in the window only";
    }

    UserNotifier &user = _container.userProvider();
    _userListener = user.addListener([this](const auto &) { refresh(); });
    _activityListener = user.activity().addListener([this](const auto &) { refresh(); });
    refresh();
    if (_icon)
        _icon->show();
}

TrayIndicator::~TrayIndicator()
{
    UserNotifier &user = _container.userProvider();
    user.removeListener(_userListener);
    user.activity().removeListener(_activityListener);
    delete _icon;
    delete _menu;
}

void TrayIndicator::openWindow()
{
    if (!_window)
        return;
    if (_window->isMinimized())
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->activateWindow();
}

void TrayIndicator::refresh()
{
    UserNotifier &user = _container.userProvider();
    const std::optional<UserModel> &session = user.state();
    const MonitorActivity &activity = user.activity().state();
    const Recording now = !session ? Recording::off : activity.screenOff ? Recording::paused : Recording::recording;

    QString stateLine;
    switch (now) {
    case Recording::recording:
        stateLine = QStringLiteral("Recording your activity");
        break;
    case Recording::paused:
        stateLine = QStringLiteral("Recording paused: the screen is locked or asleep");
        break;
    case Recording::off:
        stateLine = QStringLiteral("Not recording: nobody is signed in");
        break;
    }
    _state->setText(stateLine);
    _who->setText(session ? QStringLiteral("Signed in as ")
                                + AdaptiveScaffoldPage::profileText(session->user.name, session->user.email)
                          : QStringLiteral("Signed out"));

    QString lastLine;
    if (activity.lastScreenshot.isValid()) {
        lastLine = QStringLiteral("Last screenshot at ") + timeText(activity.lastScreenshot);
        if (!activity.lastReached)
            lastLine += QStringLiteral(", sending");
        else if (*activity.lastReached)
            lastLine += QStringLiteral(", sent to the service");
        else
            lastLine += QStringLiteral(", not sent: the service could not be reached");
    } else {
        lastLine = QStringLiteral("No screenshot taken yet");
    }
    _last->setText(lastLine);
    _last->setVisible(now != Recording::off || activity.lastScreenshot.isValid());

    QString nextLine;
    if (now == Recording::recording && activity.nextScreenshot.isValid())
        nextLine = QStringLiteral("Next screenshot at ") + timeText(activity.nextScreenshot);
    else if (now == Recording::paused)
        nextLine = QStringLiteral("No screenshots until the screen is unlocked");
    _next->setText(nextLine);
    _next->setVisible(!nextLine.isEmpty());

    QStringList tip{QStringLiteral("Presentia: ") + stateLine.left(1).toLower() + stateLine.mid(1)};
    if (_last->isVisible())
        tip << lastLine;
    _toolTip = tip.join(QLatin1Char('\n'));

    if (!_icon) {
        _recording = now;
        return;
    }
    if (_firstRefresh || now != _recording)
        _icon->setIcon(iconFor(now));
    _firstRefresh = false;
    _recording = now;
    if (_icon->toolTip() != _toolTip)
        _icon->setToolTip(_toolTip);
}
