#include "gui/tray_indicator.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Support/logging.h"
#include "adaptive_scaffold.h"
#include "native/desktop_tray.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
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

// A notification server answers at once or not at all; the sign-in does not wait for it.
constexpr int kNoticeTimeoutMs = 5000;

} // namespace

StateNotifier<bool> &TrayIndicator::iconShown()
{
    static StateNotifier<bool> shown{false};
    return shown;
}

QString TrayIndicator::noticeBody(qint64 minutes)
{
    const QString every = minutes == 1 ? QStringLiteral("every minute")
                                       : QStringLiteral("every %1 minutes").arg(minutes);
    return QStringLiteral("While you are signed in, Presentia takes a screenshot of your screen ") + every
           + QStringLiteral(" and sends it to your company's tracking service, with whether you are active. "
                            "Nothing is taken while the screen is locked.");
}

TrayIndicator::Report TrayIndicator::describe(const std::optional<UserModel> &session, const MonitorActivity &activity)
{
    Report r;
    r.recording = !session ? Recording::off : activity.screenOff ? Recording::paused : Recording::recording;
    switch (r.recording) {
    case Recording::recording:
        r.state = QStringLiteral("Recording your activity");
        break;
    case Recording::paused:
        r.state = QStringLiteral("Recording paused: the screen is locked or asleep");
        break;
    case Recording::off:
        r.state = QStringLiteral("Not recording: nobody is signed in");
        break;
    }
    if (activity.lastScreenshot.isValid()) {
        r.last = QStringLiteral("Last screenshot at ") + timeText(activity.lastScreenshot);
        if (!activity.lastReached)
            r.last += QStringLiteral(", sending");
        else if (*activity.lastReached)
            r.last += QStringLiteral(", sent to the service");
        else
            r.last += QStringLiteral(", not sent: the service could not be reached");
    } else {
        r.last = QStringLiteral("No screenshot taken yet");
    }
    r.lastShown = r.recording != Recording::off || activity.lastScreenshot.isValid();
    if (r.recording == Recording::recording && activity.nextScreenshot.isValid())
        r.next = QStringLiteral("Next screenshot at ") + timeText(activity.nextScreenshot);
    else if (r.recording == Recording::paused)
        r.next = QStringLiteral("No screenshots until the screen is unlocked");
    return r;
}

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

    UserNotifier &user = _container.userProvider();
    _userListener = user.addListener([this](const auto &) { refresh(); });
    _activityListener = user.activity().addListener([this](const auto &) { refresh(); });

    if (trayAtStart()) {
        createIcon();
    } else {
        qCInfo(lcApp) << "No system tray on this desktop: the recording state is shown in the window only";
        // A tray that starts later (a panel, a shell extension) registers this name.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            _trayWatcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), bus,
                                                   QDBusServiceWatcher::WatchForRegistration, this);
            connect(_trayWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { trayTurnedUp(); });
        }
        // Or, on X11, a tray of the older kind that takes the display's tray selection.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            _legacyTrayWatch = watchForLegacyTray([this] { trayTurnedUp(); });
    }
    refresh();
}

void TrayIndicator::trayTurnedUp()
{
    if (_icon)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCInfo(lcApp) << "A tray turned up that this platform cannot use";
        return;
    }
    qCInfo(lcApp) << "A system tray turned up: the recording state is shown there too";
    createIcon();
}

bool TrayIndicator::trayAtStart()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const bool watcher = bus.isConnected() && bus.interface()
                         && bus.interface()->isServiceRegistered(QLatin1String(kWatcherService)).value();
    // On X11, Qt settles between the D-Bus tray and the X one at its first tray question, for
    // the whole run: with neither there yet it is not asked, so a D-Bus tray that starts later
    // can still be used.
    if (!watcher && QGuiApplication::platformName() == QLatin1String("xcb") && !legacyTrayPresent())
        return false;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIndicator::createIcon()
{
    _icon = new QSystemTrayIcon(this);
    _icon->setContextMenu(_menu);
    connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            openWindow();
    });
    _firstRefresh = true;
    refresh();
    _icon->show();
    iconShown().setState(true);
}

TrayIndicator::~TrayIndicator()
{
    UserNotifier &user = _container.userProvider();
    user.removeListener(_userListener);
    user.activity().removeListener(_activityListener);
    if (_icon)
        iconShown().setState(false);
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
    const Report report = describe(session, user.activity().state());
    const Recording now = report.recording;

    _state->setText(report.state);
    _who->setText(session ? QStringLiteral("Signed in as ")
                                + AdaptiveScaffoldPage::profileText(session->user.name, session->user.email)
                          : QStringLiteral("Signed out"));
    _last->setText(report.last);
    _last->setVisible(report.lastShown);
    _next->setText(report.next);
    _next->setVisible(!report.next.isEmpty());

    QStringList tip{QStringLiteral("Presentia: ") + report.state.left(1).toLower() + report.state.mid(1)};
    if (report.lastShown)
        tip << report.last;
    _toolTip = tip.join(QLatin1Char('\n'));
    noticeOnce();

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

void TrayIndicator::noticeOnce()
{
    UserNotifier &user = _container.userProvider();
    // Said once the first screenshot is planned, when the frequency the service gives is known.
    if (!user.state() || !user.activity().state().nextScreenshot.isValid() || _noticeFor == user.generation())
        return;
    _noticeFor = user.generation();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(lcApp) << "No session bus: the screenshot notice is shown in the window only";
        return;
    }
    const qint64 minutes = std::max<qint64>(roundedFrequencyMinutes(user.frequency.toDouble()), 1);
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath), QLatin1String(kNotificationsInterface),
        QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("presentia")},
                            {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))}};
    notify << QStringLiteral("Presentia") << uint(0) << QStringLiteral("presentia") << QLatin1String(kNoticeSummary)
           << noticeBody(minutes) << QStringList() << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, kNoticeTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            qCInfo(lcApp).noquote() << "No desktop notification about the screenshots:" << w->error().message();
    });
}
