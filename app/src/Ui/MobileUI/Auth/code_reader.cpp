/*
 * Cuts the wanted region out of a picture, turns it grey and lets ZXing look for codes in it.
 */
#include "Ui/MobileUI/Auth/code_reader.h"

#include <ZXing/ReadBarcode.h>

BarcodeCapture readCodes(const QImage &frame, const QRect &region)
{
    const QRect inside = region & frame.rect();
    if (inside.isEmpty())
        return {};
    // Only the region is handed over, so nothing outside it can be read.
    const QImage gray = frame.copy(inside).convertToFormat(QImage::Format_Grayscale8);
    // The view points into gray without copying, so gray must outlive it. Rows are padded to four
    // bytes, so a width of 101 has a stride of 104.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    BarcodeCapture capture;
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const std::string text = result.text();
        capture.append(Barcode{text.empty() ? std::nullopt : std::optional(QString::fromStdString(text))});
    }
    return capture;
}
