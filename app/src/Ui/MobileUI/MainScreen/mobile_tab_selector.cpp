/*
 * Paints one choice of a radio-style group and passes taps and key presses to a callback along
 * with its own value. The chosen state is not stored: it follows from comparing the option's value
 * with the group value, and icon colour, label colour and font weight all derive from that. A tap
 * leaves the group value alone, so the look changes only once the owner calls setGroupValue on the
 * options.
 */
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "gui/accessibility.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kIcon = 18;
constexpr int kGap = 6;
constexpr int kPadding = 10;
} // namespace

MobileTabSelector::MobileTabSelector(ModeType value, ModeType groupValue, std::function<void(ModeType)> onTap,
                                     QString label, QWidget *parent)
    : QWidget(parent), _value(value), _groupValue(groupValue), _onTap(std::move(onTap)), _label(std::move(label))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached with Tab and chosen with Space or Enter, like a radio button.
    Accessibility::makeKeyboardButton(
        this,
        [this] {
            if (_onTap)
                _onTap(_value);
        },
        false);
}

void MobileTabSelector::setGroupValue(ModeType groupValue)
{
    if (groupValue == _groupValue)
        return;
    _groupValue = groupValue;
    // The chosen label is DemiBold and so may need a different width; the layout has to ask for
    // sizeHint again.
    updateGeometry();
    update();
}

QColor MobileTabSelector::iconColor() const
{
    return isChosen() ? QColor::fromRgba(kChosenIcon) : QColor::fromRgba(kGrey);
}

QColor MobileTabSelector::labelColor() const { return isChosen() ? QColor(Qt::black) : QColor::fromRgba(kGrey); }

QFont MobileTabSelector::labelFont() const
{
    QFont f = font();
    f.setWeight(isChosen() ? QFont::DemiBold : QFont::Normal);
    return f;
}

QSize MobileTabSelector::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    return {kPadding * 2 + kIcon + kGap + fm.horizontalAdvance(_label), std::max(kIcon, fm.height()) + kPadding * 2};
}

void MobileTabSelector::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);

    const QFont f = labelFont();
    const QFontMetrics fm(f);
    // At width 200 the label may use 200 - 20 - 18 - 6 = 156 pixels. A 100-pixel label gives total
    // 124 and left 38; a 180-pixel one is cut to 156 and elided, with left at 10.
    const int textWidth = std::min(fm.horizontalAdvance(_label), width() - kPadding * 2 - kIcon - kGap);
    const int total = kIcon + kGap + textWidth;
    const int left = (width() - total) / 2;
    // The 2-pixel pen straddles the outline, so the inset of 1.5 keeps the stroke inside the
    // 18-pixel icon square.
    const QRectF circle(left + 1.5, (height() - kIcon) / 2.0 + 1.5, kIcon - 3, kIcon - 3);
    p.setPen(QPen(iconColor(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);

    p.setFont(f);
    p.setPen(labelColor());
    p.drawText(QRect(left + kIcon + kGap, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
               fm.elidedText(_label, Qt::ElideRight, textWidth));
}

void MobileTabSelector::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the box cancels the tap, as on a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap(_value);
}
