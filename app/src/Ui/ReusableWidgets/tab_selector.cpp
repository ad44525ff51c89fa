#include "Ui/ReusableWidgets/tab_selector.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPadX = 18;
constexpr int kPadY = 8;
} // namespace

TabSelector::TabSelector(ModeType mode, ModeType currentMode, std::function<void(ModeType)> onTap, QString label,
                         QWidget *parent)
    : QWidget(parent), _mode(mode), _currentMode(currentMode), _onTap(std::move(onTap)), _label(std::move(label))
{
    setObjectName(_label);
    setCursor(Qt::PointingHandCursor);
}

void TabSelector::setCurrentMode(ModeType mode)
{
    if (mode == _currentMode)
        return;
    _currentMode = mode;
    update();
}

QFont TabSelector::labelFont() const
{
    QFont f = font();
    f.setBold(isSelected());
    return f;
}

QRectF TabSelector::labelRect() const
{
    const QFontMetricsF fm(labelFont());
    const qreal w = fm.horizontalAdvance(_label);
    return QRectF((width() - w) / 2, kPadY, w, fm.height());
}

QRectF TabSelector::underline() const
{
    if (!isSelected())
        return {};
    const QRectF r = labelRect();
    return QRectF(r.left(), r.bottom() + 2, r.width(), kLineThickness);
}

QSize TabSelector::sizeHint() const
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    return {fm.horizontalAdvance(_label) + 2 * kPadX, fm.height() + 2 * kPadY + 4};
}

void TabSelector::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(box, Qt::white);
    p.setFont(labelFont());
    p.setPen(isSelected() ? QColor::fromRgba(kAccent) : QColor(0x9E, 0x9E, 0x9E));
    p.drawText(labelRect(), Qt::AlignCenter, _label);
    if (isSelected())
        p.fillRect(underline(), QColor::fromRgba(kAccent));
}

void TabSelector::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap(_mode);
}
