/*
 * Turns a text into a grid of black and white modules, draws that grid into an image of device
 * pixels, and paints the image. setText encodes and drops the cached image; the next paint renders
 * it again from the stored symbol. A change of side or pixel ratio needs only a new rendering, not
 * a new encoding.
 */
#include "Ui/ReusableWidgets/qr_code_view.h"
#include "Support/logging.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include <qrencode.h>

#include <memory>

QrCodeView::QrCodeView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    // Told by what it is for; the code's content is a secret and never read out.
    setAccessibleName(QStringLiteral("Phone pairing QR code"));
    setAccessibleDescription(QStringLiteral("Scan this code with the Presentia phone application to sign in there"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(_side, _side);
}

std::vector<bool> QrCodeView::encode(const QString &text, int *modules)
{
    *modules = 0;
    if (text.isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    // Version 0: the smallest symbol that holds the text; case-sensitive 8-bit data.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        qCWarning(lcUi) << "A QR code cannot be made of a text of" << bytes.size() << "bytes";
        return {};
    }
    const int width = code->width;
    std::vector<bool> symbol(std::size_t(width) * std::size_t(width));
    // The library keeps several flags in each module's byte; the lowest bit alone tells black from
    // white.
    for (std::size_t i = 0; i < symbol.size(); ++i)
        symbol[i] = (code->data[i] & 1) != 0;
    *modules = width;
    return symbol;
}

QImage QrCodeView::render(const std::vector<bool> &symbol, int modules, int sidePixels, int marginPixels)
{
    if (modules <= 0 || symbol.size() != std::size_t(modules) * std::size_t(modules))
        return {};
    // The division rounds down to whole pixels: a side of 200 with margins of 10 and 25 modules
    // gives 180 / 25 = 7. The code is then 175 wide and starts at offset 12.
    const int perModule = (sidePixels - 2 * marginPixels) / modules;
    if (perModule < 1)
        return {};
    QImage image(sidePixels, sidePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // What the whole modules leave over widens the margin, so the code stays centred.
    const int offset = (sidePixels - perModule * modules) / 2;
    const QRgb black = qRgba(0, 0, 0, 255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!symbol[std::size_t(y) * std::size_t(modules) + std::size_t(x)])
                continue;
            for (int py = 0; py < perModule; ++py) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(offset + y * perModule + py));
                std::fill_n(line + offset + x * perModule, perModule, black);
            }
        }
    }
    return image;
}

void QrCodeView::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    // encode sets the module count along with the symbol, so the two always match. If it fails,
    // the count is 0 and paintEvent draws nothing.
    _symbol = encode(text, &_modules);
    _cache = QImage();
    update();
}

void QrCodeView::setSide(int side)
{
    side = std::max(side, 1);
    if (side == _side)
        return;
    _side = side;
    _cache = QImage();
    setFixedSize(side, side);
    update();
}

// Repeats the rounding of paintEvent and render, so the answer matches what is drawn. At side 200
// and ratio 1.5, 25 modules get (300 - 30) / 25 = 10 pixels each.
int QrCodeView::modulePixels() const
{
    if (_modules <= 0)
        return 0;
    const qreal ratio = devicePixelRatioF();
    const int sidePixels = int(_side * ratio);
    const int marginPixels = int(std::ceil(kMargin * ratio));
    return std::max(0, (sidePixels - 2 * marginPixels) / _modules);
}

QSize QrCodeView::sizeHint() const { return {_side, _side}; }

void QrCodeView::paintEvent(QPaintEvent *)
{
    if (_modules <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    const int sidePixels = int(_side * ratio);
    // A new pixel ratio shows up as a new width. setSide clears the cache itself, so side 200 at
    // ratio 1 is not mistaken for side 100 at ratio 2.
    if (_cache.isNull() || _cache.width() != sidePixels) {
        _cache = render(_symbol, _modules, sidePixels, int(std::ceil(kMargin * ratio)));
        // Tells the painter that the image is already in device pixels, so it is drawn one to one
        // and not scaled up.
        _cache.setDevicePixelRatio(ratio);
    }
    if (_cache.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawImage(QPointF(0, 0), _cache);
}
