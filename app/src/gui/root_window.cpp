#include "gui/root_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

RootWindow::RootWindow(QWidget *parent) : QWidget(parent), _navigator(new QStackedWidget(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
}

void RootWindow::applyWindowOptions()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    resize(kWidth, kHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    setMinimumSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("Presentia"));
}

void RootWindow::applyPhoneWindowOptions()
{
    const bool shown = isVisible();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    setMinimumSize(kPhoneMinimumWidth, kPhoneMinimumHeight);
    resize(kPhoneWidth, kPhoneHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    setWindowTitle(QStringLiteral("Presentia"));
    if (shown)
        show();
}

void RootWindow::bringForward()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

bool RootWindow::isPhoneRoute(const QString &route)
{
    return route == QLatin1String("/splash") || route == QLatin1String("/login") || route == QLatin1String("/qrscan")
           || route == QLatin1String("/main");
}

void RootWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    showMinimized();
    Q_EMIT closeRequested();
}
