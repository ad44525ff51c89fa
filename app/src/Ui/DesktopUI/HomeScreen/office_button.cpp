#include "Ui/DesktopUI/HomeScreen/office_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

OfficeButton::OfficeButton(QWidget *parent) : QWidget(parent), _frames(new QTimer(this))
{
    setObjectName(QStringLiteral("officeButton"));
    setCursor(Qt::PointingHandCursor);
    // Opaque: a frame of the pulse then repaints the button alone, not every widget behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _frames->setSingleShot(true);
    // A coarse timer wakes a little early and then again for the rest: two wake-ups a step.
    _frames->setTimerType(Qt::PreciseTimer);
    connect(_frames, &QTimer::timeout, this, &OfficeButton::step);
}

void OfficeButton::setDiameter(int d) { setFixedSize(d, d); }

void OfficeButton::setRing(const QColor &c)
{
    if (c == _ring)
        return;
    _ring = c;
    update(changedRegion(true, _margin, _margin));
}

void OfficeButton::setMargin(qreal m)
{
    if (qFuzzyCompare(m, _margin))
        return;
    update(changedRegion(false, _margin, m));
    _margin = m;
}

bool OfficeButton::isAnimating() const { return _frames->isActive(); }

QString OfficeButton::label() const { return _isOfficeIn ? QStringLiteral("Office Out") : QStringLiteral("Office in"); }

void OfficeButton::follow(QRgb ringColor, bool pulseOn, bool isOfficeIn)
{
    if (isOfficeIn != _isOfficeIn) {
        _isOfficeIn = isOfficeIn;
        _labelArea = QRect();
        update();
    }
    const QColor targetRing = QColor::fromRgba(ringColor);
    const qreal targetMargin = pulseOn ? kMarginPulse : kMarginRest;
    if (_frames->isActive() && _ringTo == targetRing && qFuzzyCompare(_marginTo, targetMargin))
        return;
    _frames->stop();
    _ringFrom = _ring;
    _marginFrom = _margin;
    _ringTo = targetRing;
    _marginTo = targetMargin;
    if (_ringFrom == _ringTo && qFuzzyCompare(_marginFrom, _marginTo))
        return;
    // While the page cannot be seen there is nothing to animate: jump.
    if (!isVisible() || (window() && window()->isMinimized())) {
        finish();
        return;
    }
    _since.start();
    _stepShown = 0;
    step();
}

namespace {
// When step k of n of an eased change (slow at both ends) is due, as a share of the change's time.
qreal easedStepTime(int k, int n) { return std::acos(1.0 - 2.0 * k / n) / std::numbers::pi; }
} // namespace

void OfficeButton::step()
{
    const qreal t = static_cast<qreal>(_since.elapsed()) / kChangeMs;
    int k = _stepShown;
    while (k < kSteps && easedStepTime(k + 1, kSteps) <= t)
        ++k;
    if (k >= kSteps) {
        finish();
        return;
    }
    if (k != _stepShown) {
        _stepShown = k;
        const qreal v = static_cast<qreal>(k) / kSteps;
        const auto mix = [v](qreal from, qreal to) { return from + (to - from) * v; };
        QColor ring;
        ring.setRgbF(static_cast<float>(mix(_ringFrom.redF(), _ringTo.redF())),
                     static_cast<float>(mix(_ringFrom.greenF(), _ringTo.greenF())),
                     static_cast<float>(mix(_ringFrom.blueF(), _ringTo.blueF())),
                     static_cast<float>(mix(_ringFrom.alphaF(), _ringTo.alphaF())));
        setRing(ring);
        setMargin(mix(_marginFrom, _marginTo));
    }
    const auto due = static_cast<qint64>(std::ceil(easedStepTime(k + 1, kSteps) * kChangeMs));
    _frames->start(static_cast<int>(std::max<qint64>(1, due - _since.elapsed())));
}

void OfficeButton::finish()
{
    _frames->stop();
    setRing(_ringTo);
    setMargin(_marginTo);
}

QRegion OfficeButton::annulus(qreal outer, qreal inner) const
{
    const QRect all = rect();
    const QPointF c = QRectF(all).center();
    // Rows are taken a few at a time: the region stays a few hundred rectangles, and each
    // strip is only a pixel or two wider than the band it covers.
    constexpr int kStrip = 6;
    const auto halfWidth = [](qreal radius, qreal dy) {
        return radius > dy ? std::sqrt(radius * radius - dy * dy) : -1.0;
    };
    // Built in one go (the strips are already in the order a region keeps): adding
    // rectangles one at a time would rebuild the region for each.
    QVector<QRect> strips;
    const int top = std::max(all.top(), static_cast<int>(std::floor(c.y() - outer)));
    const int bottom = std::min(all.bottom() + 1, static_cast<int>(std::ceil(c.y() + outer)));
    for (int y0 = top; y0 < bottom; y0 += kStrip) {
        const int y1 = std::min(y0 + kStrip, bottom);
        // Pixel edges of the strip, nearest to and farthest from the middle.
        const qreal nearest = (y0 <= c.y() && c.y() <= y1) ? 0.0 : std::min(std::abs(y0 - c.y()), std::abs(y1 - c.y()));
        const qreal farthest = std::max(std::abs(y0 - c.y()), std::abs(y1 - c.y()));
        const qreal out = halfWidth(outer, nearest);
        if (out < 0)
            continue;
        const int left = std::max(all.left(), static_cast<int>(std::floor(c.x() - out)));
        const int right = std::min(all.right() + 1, static_cast<int>(std::ceil(c.x() + out)));
        const qreal in = halfWidth(inner, farthest);
        const int holeLeft = in > 0 ? static_cast<int>(std::ceil(c.x() - in)) : right;
        const int holeRight = in > 0 ? static_cast<int>(std::floor(c.x() + in)) : right;
        if (holeRight <= holeLeft) {
            strips.append(QRect(left, y0, right - left, y1 - y0));
            continue;
        }
        if (holeLeft > left)
            strips.append(QRect(left, y0, holeLeft - left, y1 - y0));
        if (right > holeRight)
            strips.append(QRect(holeRight, y0, right - holeRight, y1 - y0));
    }
    QRegion band;
    band.setRects(strips.constData(), static_cast<int>(strips.size()));
    return band;
}

QRegion OfficeButton::changedRegion(bool ringChanged, qreal marginFrom, qreal marginTo) const
{
    if (width() != height())
        return QRegion(rect());
    for (const Changed &c : _changedCache)
        if (c.ring == ringChanged && c.from == marginFrom && c.to == marginTo)
            return c.region;
    // One pixel and a half beyond each edge for the antialiasing.
    constexpr qreal kEdge = 1.5;
    const qreal radius = width() / 2.0;
    const qreal wide = std::max(marginFrom, marginTo), narrow = std::min(marginFrom, marginTo);
    QRegion changed;
    if (ringChanged)
        changed += annulus(radius + kEdge, radius - wide - kEdge);
    if (!qFuzzyCompare(marginFrom, marginTo)) {
        // The inner edges of the ring and of the white band move; the middle stays.
        changed += annulus(radius - narrow + kEdge, radius - wide - kEdge);
        changed += annulus(radius - 2 * narrow + kEdge, radius - 2 * wide - kEdge);
    }
    if (_changedCache.size() >= 64)
        _changedCache.clear();
    _changedCache.push_back({ringChanged, marginFrom, marginTo, changed});
    return changed;
}

void OfficeButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _changedCache.clear();
}

void OfficeButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_frames->isActive())
        finish();
}

void OfficeButton::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The corners show the page behind the discs.
    p.fillRect(event->rect(), palette().color(backgroundRole()));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QRectF r = QRectF(rect());
    p.setBrush(_ring);
    p.drawEllipse(r);
    r.adjust(_margin, _margin, -_margin, -_margin);
    p.setBrush(Qt::white);
    p.drawEllipse(r);
    r.adjust(_margin, _margin, -_margin, -_margin);
    p.setBrush(QColor::fromRgba(_isOfficeIn ? kOfficeOutColor : kOfficeInColor));
    p.drawEllipse(r);
    QFont f = font();
    f.setPointSizeF(16);
    f.setBold(true);
    // A frame of the pulse leaves the label alone: laying the text out again would cost
    // more than the rest of the frame.
    if (_labelArea.isNull() || _labelAreaFor != size())
        _labelArea = QFontMetrics(f).boundingRect(rect(), Qt::AlignCenter, label()).adjusted(-2, -2, 2, 2);
    _labelAreaFor = size();
    if (!event->region().intersects(_labelArea))
        return;
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, label());
}

void OfficeButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT pressed();
}
