#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "gui/accessibility.h"

#include <QMouseEvent>
#include <QFontMetricsF>
#include <QStringList>

#include <cmath>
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
    // Narrower than its caption on one line (the narrowest phone window), the caption takes a
    // second line rather than losing its end.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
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

QStringList MobileTabSelector::labelLines(int width) const
{
    // Measured unrounded: a caption exactly as wide as its room still fits.
    const QFontMetricsF fm(labelFont());
    const qreal room = width - kPadding * 2 - kIcon - kGap;
    if (fm.horizontalAdvance(_label) <= room)
        return {_label};
    QStringList lines;
    QString line;
    for (const QString &word : _label.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (line.isEmpty() || fm.horizontalAdvance(longer) <= room) {
            line = longer;
        } else {
            lines << line;
            line = word;
        }
    }
    if (!line.isEmpty())
        lines << line;
    // Only a single word wider than the whole option loses its end.
    for (QString &l : lines) {
        if (fm.horizontalAdvance(l) > room)
            l = fm.elidedText(l, Qt::ElideRight, room);
    }
    return lines;
}

QSize MobileTabSelector::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    return {kPadding * 2 + kIcon + kGap + int(std::ceil(fm.horizontalAdvance(_label))), heightForWidth(0x7FFF)};
}

QSize MobileTabSelector::minimumSizeHint() const
{
    const QFontMetricsF fm(labelFont());
    qreal widest = 0;
    for (const QString &word : _label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fm.horizontalAdvance(word));
    return {kPadding * 2 + kIcon + kGap + int(std::ceil(widest)), heightForWidth(0x7FFF)};
}

bool MobileTabSelector::hasHeightForWidth() const { return true; }

int MobileTabSelector::heightForWidth(int width) const
{
    const QFontMetrics fm(labelFont());
    return std::max<int>(kIcon, int(labelLines(width).size()) * fm.height()) + kPadding * 2;
}

void MobileTabSelector::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);

    const QFont f = labelFont();
    const QFontMetricsF fm(f);
    const QStringList lines = labelLines(width());
    qreal textWidth = 0;
    for (const QString &line : lines)
        textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    const qreal total = kIcon + kGap + textWidth;
    const qreal left = std::max<qreal>(kPadding, (width() - total) / 2);
    const QRectF circle(left + 1.5, (height() - kIcon) / 2.0 + 1.5, kIcon - 3, kIcon - 3);
    p.setPen(QPen(iconColor(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);

    p.setFont(f);
    p.setPen(labelColor());
    const qreal lineHeight = QFontMetrics(f).height();
    qreal top = (height() - lineHeight * lines.size()) / 2;
    for (const QString &line : lines) {
        p.drawText(QRectF(left + kIcon + kGap, top, width() - left - kIcon - kGap, lineHeight),
                   Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, line);
        top += lineHeight;
    }
}

void MobileTabSelector::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the box cancels the tap, as on a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap(_value);
}
