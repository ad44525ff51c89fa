#include "Toast/custom_toast.h"
#include "Toast/loading_overlay.h"
#include "Support/logging.h"
#include "Ui/ReusableWidgets/progress_indicator.h"
#include "constants/string_constants.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace {
double g_timeScale = 1.0;

// Never below 1 ms: 350 ms at a scale of 0.001 truncates to 0 and is raised to 1.
int scaled(std::chrono::milliseconds d) { return std::max(1, static_cast<int>(d.count() * g_timeScale)); }

} // namespace

QString toString(ToastGravity gravity)
{
    // Indexed by the enum's value, so the names must stay in the order of ToastGravity.
    static const char *names[] = {"TOP",          "BOTTOM",      "CENTER",       "TOP_LEFT", "TOP_RIGHT", "BOTTOM_LEFT",
                                  "BOTTOM_RIGHT", "CENTER_LEFT", "CENTER_RIGHT", "SNACKBAR", "NONE"};
    return QStringLiteral("ToastGravity.") + QLatin1String(names[static_cast<int>(gravity)]);
}

QColor ToastWidget::color() const { return QColor::fromRgba(isSuccess ? kSuccessColor : kErrorColor); }

// ---- one toast ----

_ToastStateFul::_ToastStateFul(ToastWidget child, std::chrono::milliseconds duration,
                               std::chrono::milliseconds fadeDuration, QWidget *parent)
    : QWidget(parent), _child(std::move(child)), _duration(duration), _fadeDuration(fadeDuration),
      _box(new QLabel(_child.message, this)), _effect(new QGraphicsOpacityEffect(this)),
      _animationController(new QPropertyAnimation(_effect, "opacity", this)), _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _box->setObjectName(QStringLiteral("toastBox"));
    _box->setAlignment(Qt::AlignCenter);
    _box->setStyleSheet(
        QStringLiteral(
            "QLabel { background: %1; color: white; border-radius: 10px; padding: 10px 18px; font-size: 14px; }")
            .arg(_child.color().name(QColor::HexRgb)));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_box, 0, Qt::AlignCenter);

    _effect->setOpacity(0);
    setGraphicsEffect(_effect);
    _animationController->setDuration(scaled(_fadeDuration));
    _animationController->setStartValue(0.0);
    _animationController->setEndValue(1.0);
    _animationController->setEasingCurve(QEasingCurve::InCubic);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &_ToastStateFul::hideIt);
    showIt();
    _timer->start(scaled(_duration));
}

_ToastStateFul::~_ToastStateFul()
{
    _timer->stop();
    _animationController->stop();
}

double _ToastStateFul::opacity() const { return _effect->opacity(); }

void _ToastStateFul::showIt()
{
    _animationController->setDirection(QAbstractAnimation::Forward);
    _animationController->start();
}

void _ToastStateFul::hideIt()
{
    // The same animation is played in reverse, from 1 to 0. If the fade-in is still running, it
    // turns round from the opacity reached.
    _animationController->setDirection(QAbstractAnimation::Backward);
    _animationController->start();
    _timer->stop();
}

// ---- the manager ----

CustomToast &CustomToast::instance()
{
    // Never deleted, so no destructor runs at exit after the application object has gone.
    static CustomToast *_instance = new CustomToast; // lives for the whole run
    return *_instance;
}

void CustomToast::setTimeScaleForTesting(double scale) { g_timeScale = scale; }
double CustomToast::timeScale() { return g_timeScale; }

// Distances in pixels from the left, top, right and bottom edges; -1 leaves an edge free. BOTTOM
// has no case of its own and takes the default, which equals having no gravity.
CustomToast::Edges CustomToast::edgesFor(std::optional<ToastGravity> gravity, int bottomInset)
{
    if (!gravity)
        return {24, -1, 24, 50};
    switch (*gravity) {
    case ToastGravity::TOP:
        return {24, 40, 24, -1};
    case ToastGravity::TOP_LEFT:
        return {24, 100, -1, -1};
    case ToastGravity::TOP_RIGHT:
        return {-1, 100, 24, -1};
    case ToastGravity::CENTER:
        return {24, 50, 24, 50};
    case ToastGravity::CENTER_LEFT:
        return {24, 50, -1, 50};
    case ToastGravity::CENTER_RIGHT:
        return {-1, 50, 24, 50};
    case ToastGravity::BOTTOM_LEFT:
        return {24, -1, -1, 50};
    case ToastGravity::BOTTOM_RIGHT:
        return {-1, -1, 24, 50};
    case ToastGravity::SNACKBAR:
        return {0, -1, 0, bottomInset};
    case ToastGravity::NONE:
        return {0, 0, 0, 0};
    default:
        return {24, -1, 24, 50};
    }
}

QRect CustomToast::placement(const QRect &area, std::optional<ToastGravity> gravity, QSize wanted)
{
    const Edges e = edgesFor(gravity);
    // A free edge lets the box sit at its wanted size against the other edge.
    const int left = e.left >= 0 ? area.left() + e.left : -1;
    // -1 can stand for a free edge because place() passes a widget's rect(), whose corner is 0,0,
    // so real positions are not negative. Two fixed edges stretch the box between them and the
    // wanted size is ignored in that direction.
    const int right = e.right >= 0 ? area.right() - e.right : -1;
    const int top = e.top >= 0 ? area.top() + e.top : -1;
    const int bottom = e.bottom >= 0 ? area.bottom() - e.bottom : -1;

    int x0, x1, y0, y1;
    if (left >= 0 && right >= 0) {
        x0 = left, x1 = right;
    } else if (left >= 0) {
        x0 = left, x1 = std::min(area.right(), left + wanted.width() - 1);
    } else {
        // QRect corners are inclusive, hence the 1. In an 800x600 area with TOP_RIGHT and a wanted
        // width of 200, the right edge is 799 - 24 = 775 and the left one 775 - 200 + 1 = 576.
        x1 = right, x0 = std::max(area.left(), right - wanted.width() + 1);
    }
    if (top >= 0 && bottom >= 0) {
        y0 = top, y1 = bottom;
    } else if (top >= 0) {
        y0 = top, y1 = top + wanted.height() - 1;
    } else {
        y1 = bottom, y0 = bottom - wanted.height() + 1;
    }
    return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

void CustomToast::showToast(const ToastWidget &child, std::optional<ToastGravity> gravity)
{
    if (!StringConstants::mainNav()) {
        qCInfo(lcUi).noquote() << "A message came before the window exists and is not shown:" << child.message;
        return;
    }
    // No on-screen keyboard on the desktop: BOTTOM keeps its place.
    _overlayQueue.push_back(_ToastEntry{child, gravity, kDuration, kFadeDuration});
    // _timer stays set from the moment a toast appears until it is removed, fade included. While
    // it is set, removeCustomToast() will get to the new message in its turn.
    if (!_timer)
        _showOverlay();
}

void CustomToast::_showOverlay()
{
    QWidget *root = StringConstants::mainNav();
    // This ends the chain. With the window gone, waiting messages are dropped; _timer is null by
    // now, so a later showToast() starts afresh.
    if (_overlayQueue.empty() || !root) {
        _entry = nullptr;
        _overlayQueue.clear();
        return;
    }
    const _ToastEntry next = _overlayQueue.front();
    _overlayQueue.pop_front();

    _entry = new _ToastStateFul(next.child, next.duration, next.fadeDuration, root);
    _entryGravity = next.gravity;
    // The filter, which keeps the toast placed when the window is resized, is installed once per
    // window and moves along if the window changes.
    if (_watchedRoot != root) {
        if (_watchedRoot)
            _watchedRoot->removeEventFilter(this);
        _watchedRoot = root;
        root->installEventFilter(this);
    }
    place();
    // Set before the alert below, so the message is there when a screen reader asks for the name.
    _entry->setAccessibleName(next.child.message);
    _entry->show();
    _entry->raise();
    // Screen readers read a message that shows up without the focus moving to it.
    QAccessibleEvent alert(_entry, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    Q_EMIT toastShown(next.child.message);

    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    const int fade = scaled(next.fadeDuration);
    connect(_timer, &QTimer::timeout, this, [this, fade] {
        // Runs while the toast fades out, so a toast stays for its duration plus its fade time.
        // The fade length is captured by value because next is gone by then.
        _fadeTimer = new QTimer(this);
        _fadeTimer->setSingleShot(true);
        connect(_fadeTimer, &QTimer::timeout, this, &CustomToast::removeCustomToast);
        _fadeTimer->start(fade);
        if (_entry)
            Q_EMIT toastFading(_entry->child().message);
    });
    _timer->start(scaled(next.duration));
}

void CustomToast::removeCustomToast()
{
    // deleteLater() is needed because this method may be running inside the timeout signal of one
    // of these timers.
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
    if (_fadeTimer) {
        _fadeTimer->stop();
        _fadeTimer->deleteLater();
        _fadeTimer = nullptr;
    }
    if (_entry) {
        // Copied out first, since the signal is sent after the entry has been let go.
        const QString message = _entry->child().message;
        _entry->hide();
        _entry->deleteLater();
        _entry = nullptr;
        Q_EMIT toastRemoved(message);
    }
    _showOverlay();
}

void CustomToast::resetForTesting()
{
    // Emptied first, or removeCustomToast() would put up the next waiting message.
    _overlayQueue.clear();
    removeCustomToast();
}

void CustomToast::place()
{
    if (!_entry || !_entry->parentWidget())
        return;
    const QRect area = _entry->parentWidget()->rect();
    const CustomToast::Edges e = edgesFor(_entryGravity);
    const int room = area.width() - std::max(0, e.left) - std::max(0, e.right);
    // As wide as the text on one line; a text wider than the band wraps within it. A
    // word-wrapped label in a centred layout would take a guessed narrow width instead.
    const int band = std::max(40, room);
    QLabel *box = _entry->box();
    box->setMinimumSize(0, 0);
    box->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    box->setWordWrap(false);
    QSize size = box->sizeHint();
    if (size.width() > band) {
        box->setWordWrap(true);
        size = QSize(band, box->heightForWidth(band));
    }
    box->setFixedSize(size);
    const QSize wanted(band, size.height());
    _entry->setGeometry(placement(area, _entryGravity, wanted));
}

bool CustomToast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedRoot && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

void installToastHooks()
{
    StringConstants::installHooks(StringConstants::Hooks{
        .showToast =
            [](bool isSuccess, const QString &message) {
                CustomToast::instance().showToast(ToastWidget{message, isSuccess});
            },
        .onLoading = [] { LoadingOverlay::open(); },
        .closeLoading = [] { LoadingOverlay::close(); },
        .isLoading = [] { return LoadingOverlay::isOpen(); },
    });
}
