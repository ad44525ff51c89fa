#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

// A QR code of a text: error-correction level L, the smallest version that holds it, square
// black modules on a transparent background inside a quiet margin. Every module covers the
// same whole number of device pixels and nothing is smoothed, so a camera or a screen grab
// reads it as sharply as the screen allows. The symbol is encoded when the text changes,
// never on a repaint.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 10;

    explicit QrCodeView(QWidget *parent = nullptr);

    // An empty text, or one too long for any QR version, shows nothing.
    void setText(const QString &text);
    QString text() const { return _text; }
    bool hasCode() const { return _modules > 0; }
    // Modules per side of the symbol; 0 without a code.
    int moduleCount() const { return _modules; }
    // The widget is a square of this many logical pixels.
    void setSide(int side);
    // Device pixels per module at the current size and pixel ratio; 0 without a code.
    int modulePixels() const;

    // The symbol of `text` (one entry per module, row by row, true for black); empty when
    // it cannot be encoded.
    static std::vector<bool> encode(const QString &text, int *modules);
    // The code drawn into a square of `sidePixels` device pixels: whole pixels per module,
    // centred inside at least `marginPixels` of transparent margin. Null without a code.
    static QImage render(const std::vector<bool> &symbol, int modules, int sidePixels, int marginPixels);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    std::vector<bool> _symbol;
    int _modules = 0;
    int _side = 200;
    // The last drawing, kept while neither the size nor the pixel ratio changes.
    QImage _cache;
};
