/*
 * Draws one tab of a row and reports when it is chosen by mouse or keyboard. Choosing a tab only
 * calls the callback with the tab's own mode; the look changes when setCurrentMode is called with
 * the new mode. The painted label, its underline and the size hint all derive from the same font
 * measurements.
 */
#include "Ui/ReusableWidgets/tab_selector.h"

#include <QKeyEvent>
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
    setFocusPolicy(Qt::TabFocus);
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

// Measured in bold even when the tab is not selected, so selecting it does not change the hint and
// shift its neighbours. The extra 4 pixels make room for the underline, which starts 2 below the
// text.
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
    // A press that is dragged off the tab before release does not count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
}

void TabSelector::activate()
{
    if (_onTap)
        _onTap(_mode);
}

void TabSelector::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Enter on the number pad arrives with the keypad modifier, so that one is let through;
    // combinations with Ctrl, Alt or Shift go to the base class.
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Holding the key down activates once; the repeats are swallowed.
        if (!event->isAutoRepeat())
            activate();
        return;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // The tabs of one row, left to right.
        QList<TabSelector *> row;
        if (parentWidget()) {
            for (QObject *child : parentWidget()->children()) {
                auto *t = qobject_cast<TabSelector *>(child);
                if (t && !t->isHidden())
                    row << t;
            }
        }
        // The parent's child list does not follow screen positions, so the tabs are ordered by
        // their x.
        std::sort(row.begin(), row.end(), [](const TabSelector *a, const TabSelector *b) { return a->x() < b->x(); });
        const qsizetype at = row.indexOf(this);
        const qsizetype to = at + (key == Qt::Key_Right ? 1 : -1);
        // Focus stops at the ends instead of wrapping: Left on the first tab gives -1 and moves
        // nothing. The arrow moves focus only and does not activate the tab.
        if (at >= 0 && to >= 0 && to < row.size())
            row[to]->setFocus(Qt::TabFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}
