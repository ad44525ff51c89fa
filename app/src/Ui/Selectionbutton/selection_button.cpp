/*
 * Draws a menu entry and turns clicks and keys into selections kept in the shared HomeProvider.
 * Hovering does not repaint directly: enter and leave report to the provider, and the listener
 * registered in the constructor repaints the entry if its own colour has changed. Clicks and keys
 * meet in activate(), which runs the entry's action before changing the selection. The provider is
 * held by reference and must outlive the entry.
 */
#include "Ui/Selectionbutton/selection_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace {
const QColor kGrey(0x9E, 0x9E, 0x9E);
constexpr int kHeight = 44;
constexpr int kProfileHeight = 56;
} // namespace

SelectionButton::SelectionButton(HomeProvider &home, Options options, QWidget *parent)
    : QWidget(parent), _home(home), _o(std::move(options))
{
    setObjectName(_o.text);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(kWidth);
    setFixedHeight(_o.fatherName ? kProfileHeight : kHeight);
    // The profile entry only shows who is signed in; every other entry is reached with Tab
    // (a click does not leave a focus mark behind).
    setFocusPolicy(_o.type == WindowType::profile ? Qt::NoFocus : Qt::TabFocus);
    // The starting colour is stored before listening, so the first notification has something to
    // compare with.
    _highlighted = highlight() == Qt::black;
    // Only an entry whose own colour changes repaints.
    _listener = _home.addListener([this](const HomeSelection &) {
        const bool now = highlight() == Qt::black;
        if (now != _highlighted) {
            _highlighted = now;
            update();
        }
    });
}

// The listener captures this, so it must not stay registered after the entry is gone.
SelectionButton::~SelectionButton() { _home.removeListener(_listener); }

QColor SelectionButton::highlight() const
{
    const HomeSelection &s = _home.state();
    return (_o.type == s.hovered || _o.type == s.selected) ? QColor(Qt::black) : kGrey;
}

QString SelectionButton::secondLine() const
{
    return _o.fatherName ? QStringLiteral("S/O ") + *_o.fatherName : QString();
}

QSize SelectionButton::sizeHint() const { return {kWidth, _o.fatherName ? kProfileHeight : kHeight}; }

// An SVG takes precedence over an icon, and keepSvgColors applies to the SVG alone; an icon is
// always tinted. With neither, the image stays transparent.
QImage SelectionButton::picture() const
{
    QImage image(kPicture, kPicture, QImage::Format_ARGB32_Premultiplied);
    // The tint below keeps the alpha already in the image, so the background has to start fully
    // transparent or the whole square would be coloured.
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (_o.svgPath) {
        QSvgRenderer svg(*_o.svgPath);
        svg.render(&p, QRectF(0, 0, kPicture, kPicture));
        if (!_o.keepSvgColors) {
            // The colour replaces the picture's own where it is opaque.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), highlight());
        }
    } else if (!_o.icon.isNull()) {
        p.drawPixmap(0, 0, _o.icon.pixmap(kPicture, kPicture));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), highlight());
    }
    return image;
}

void SelectionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = highlight();
    int x = 16;
    const bool hasPicture = _o.svgPath || !_o.icon.isNull();
    if (hasPicture)
        p.drawImage(QPoint(x, (height() - kPicture) / 2), picture());
    // Entries without a picture keep their labels in line with the others; the profile
    // entry starts at the edge.
    if (hasPicture || !_o.fatherName)
        x += kPicture + 12;
    // Room kept at the right edge. With a picture x is 16 + 22 + 12 = 50, so at width 220 a label
    // gets 162 pixels, or 142 beside an arrow; longer text is elided.
    const int arrowRoom = _o.isDropDown ? 28 : 8;
    const QRect textArea(x, 0, width() - x - arrowRoom, height());
    QFont f = font();
    f.setPointSizeF(11);
    p.setFont(f);
    p.setPen(c);
    const QFontMetrics fm(f);
    if (_o.fatherName) {
        const int lineH = fm.height();
        const int top = (height() - 2 * lineH) / 2;
        p.drawText(QRect(textArea.left(), top, textArea.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(_o.text, Qt::ElideRight, textArea.width()));
        p.drawText(QRect(textArea.left(), top + lineH, textArea.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(secondLine(), Qt::ElideRight, textArea.width()));
    } else {
        p.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(_o.text, Qt::ElideRight, textArea.width()));
    }
    if (_o.isDropDown) {
        // A small chevron: up when the group is open.
        p.setPen(QPen(kGrey, 2));
        const QPointF centre(width() - 16, height() / 2.0);
        // y grows downwards, so a negative d lifts the middle point above the ends and the chevron
        // points up.
        const qreal d = _o.isExpanded ? -3 : 3;
        p.drawPolyline(QPolygonF{centre + QPointF(-5, -d), centre + QPointF(0, d), centre + QPointF(5, -d)});
    }
}

void SelectionButton::enterEvent(QEnterEvent *) { _home.changeHover(_o.type); }

void SelectionButton::leaveEvent(QEvent *) { _home.changeHover(WindowType::none); }

void SelectionButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off the entry before letting go cancels the click.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    activate();
}

void SelectionButton::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The keypad modifier is let through because the numeric pad's Enter carries it; other
    // combinations go to the base class.
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!event->isAutoRepeat())
            activate();
        return;
    }
    // Right acts only on a closed group and Left only on an open one; otherwise the key goes on to
    // the base class.
    if (_o.isDropDown && ((key == Qt::Key_Right && !_o.isExpanded) || (key == Qt::Key_Left && _o.isExpanded))) {
        activate();
        return;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        // Along the entries of this menu, in the order they are shown.
        QList<SelectionButton *> entries;
        if (parentWidget()) {
            for (QObject *child : parentWidget()->children()) {
                auto *b = qobject_cast<SelectionButton *>(child);
                if (b && !b->isHidden() && b->focusPolicy() != Qt::NoFocus)
                    entries << b;
            }
        }
        const qsizetype at = entries.indexOf(this);
        const qsizetype to = at + (key == Qt::Key_Down ? 1 : -1);
        // indexOf() gives -1 for an entry outside the list, and Down would then lead to index 0,
        // hence the check on at. At either end focus stays put, without wrapping.
        if (at >= 0 && to >= 0 && to < entries.size())
            entries[to]->setFocus(Qt::TabFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SelectionButton::activate()
{
    // The tap may rebuild the menu and delete this entry; the provider outlives it.
    HomeProvider &home = _home;
    const WindowType type = _o.type;
    if (_o.onTap)
        _o.onTap();
    home.changeSelection(type);
}
