/*
 * Supplies the title bar, scalable picture and action button that phone pages are put together
 * from. The bar is fully built in its constructor, with the callback deciding whether a back arrow
 * exists. The picture keeps only a path, a preferred size and a tint: each query or paint loads
 * the SVG again, and painting goes through the same off-screen image that rendered() returns.
 */
#include "Ui/MobileUI/mobile_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>

MobileAppBar::MobileAppBar(const QString &title, std::function<void()> onBack, QWidget *parent)
    : QWidget(parent), _title(new QLabel(title, this))
{
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    QFont f = _title->font();
    f.setPixelSize(30);
    _title->setFont(f);
    _title->setTextFormat(Qt::PlainText);
    _title->setAlignment(Qt::AlignCenter);
    _title->setStyleSheet(QStringLiteral("color: black;"));

    // The title stays centred on the bar whether or not there is a back arrow: equal
    // space on both sides.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    auto *left = new QWidget(this);
    auto *right = new QWidget(this);
    left->setFixedWidth(kHeight);
    right->setFixedWidth(kHeight);
    auto *leftLayout = new QHBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    // With no callback _back stays null, so users of backButton() have to test it.
    if (onBack) {
        _back = new QToolButton(left);
        _back->setObjectName(QStringLiteral("back"));
        _back->setAutoRaise(true);
        _back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
        _back->setIconSize(QSize(24, 24));
        _back->setToolTip(QStringLiteral("Back"));
        // An icon alone says nothing to a screen reader.
        _back->setAccessibleName(QStringLiteral("Back"));
        _back->setCursor(Qt::PointingHandCursor);
        // The callback moves into the connection and lives as long as the bar and the button do.
        connect(_back, &QToolButton::clicked, this, [onBack = std::move(onBack)] { onBack(); });
        leftLayout->addWidget(_back);
    }
    layout->addWidget(left);
    layout->addWidget(_title, 1);
    layout->addWidget(right);
}

SvgPicture::SvgPicture(const QString &path, QSize preferred, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent), _path(path), _preferred(preferred), _tint(tint)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

bool SvgPicture::isValid() const { return QSvgRenderer(_path).isValid(); }

int SvgPicture::heightForWidth(int width) const
{
    const QSize natural = QSvgRenderer(_path).defaultSize();
    // An SVG that fails to load has an empty size; returning here also avoids dividing by zero
    // below.
    if (natural.isEmpty())
        return _preferred.height();
    // For a natural size of 200x100 and a preferred height of 60, width 100 gives 50, while width
    // 300 would give 150 and is capped at 60.
    return std::min(_preferred.height(), width * natural.height() / natural.width());
}

QImage SvgPicture::rendered() const
{
    // Allocated in device pixels for sharpness: a 160x160 widget at ratio 2 gets a 320x320 image.
    // Setting the ratio on the image lets the drawing below keep using widget coordinates.
    QImage image(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatioF());
    // A new QImage holds undefined pixels, and the tint step relies on the background having zero
    // alpha.
    image.fill(Qt::transparent);
    QSvgRenderer svg(_path);
    // The image is null when the widget has no area, and a painter cannot open on it.
    if (!svg.isValid() || image.isNull())
        return image;
    QSizeF target = svg.defaultSize();
    // A 200x100 picture in a 160x160 widget becomes 160x80 and is centred at (0, 40).
    target.scale(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target);
    QPainter p(&image);
    svg.render(&p, box);
    if (_tint) {
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill colours the
        // shape and its soft edges but not the empty area.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(), QSizeF(size())), *_tint);
    }
    return image;
}

void SvgPicture::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(QPoint(), rendered());
}

QPushButton *makeMobileButton(const QString &label, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(48);
    button->setStyleSheet(QStringLiteral("QPushButton { background: black; color: white; border: none; "
                                         "border-radius: 8px; font-size: 16px; padding: 8px 24px; }"
                                         "QPushButton:pressed { background: #333333; }"));
    return button;
}
