#include "Toast/loading_overlay.h"
#include "Support/logging.h"
#include "Toast/custom_toast.h"
#include "Ui/ReusableWidgets/progress_indicator.h"
#include "constants/string_constants.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
QPointer<LoadingOverlay> g_overlay;
} // namespace

LoadingOverlay::LoadingOverlay(QWidget *root) : QWidget(root)
{
    setObjectName(QStringLiteral("loadingOverlay"));
    setAccessibleName(QStringLiteral("Loading"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new ProgressIndicator(this, 48), 0, Qt::AlignCenter);
    setGeometry(root->rect());
    root->installEventFilter(this);
    // Qt handles Tab and shortcuts before any keyPressEvent, and a widget underneath may
    // still hold the focus: keys are stopped on their way to the whole window.
    qApp->installEventFilter(this);
}

LoadingOverlay::~LoadingOverlay()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void LoadingOverlay::open()
{
    QWidget *root = StringConstants::mainNav();
    if (!root) {
        qCWarning(lcUi) << "The loading overlay was asked for before the window exists";
        return;
    }
    if (g_overlay) {
        // A second request while one is open: one overlay, closed once.
        g_overlay->raise();
        return;
    }
    g_overlay = new LoadingOverlay(root);
    g_overlay->show();
    g_overlay->raise();
    g_overlay->setFocus();
    if (CustomToast::instance().current())
        CustomToast::instance().current()->raise();
}

void LoadingOverlay::close()
{
    if (!g_overlay)
        return;
    g_overlay->hide();
    g_overlay->deleteLater();
    g_overlay = nullptr;
}

bool LoadingOverlay::isOpen() { return !g_overlay.isNull(); }
LoadingOverlay *LoadingOverlay::current() { return g_overlay; }

void LoadingOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 0x8A)); // the dialog barrier's dimming
}

bool LoadingOverlay::isUnderneath(QObject *watched) const
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    return isVisible() && widget != this && !isAncestorOf(widget) && widget->window() == window();
}

bool LoadingOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (isUnderneath(watched)) {
            event->accept(); // no shortcut of the window fires either
            return true;
        }
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
        if (isUnderneath(watched)) {
            if (event->type() == QEvent::KeyPress)
                setFocus(Qt::OtherFocusReason);
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool LoadingOverlay::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void LoadingOverlay::keyPressEvent(QKeyEvent *event) { event->accept(); }

bool LoadingOverlay::focusNextPrevChild(bool) { return true; }
