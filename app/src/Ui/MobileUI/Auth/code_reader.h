#pragma once
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// One code found in a picture; its text is missing when the code carries none.
struct Barcode {
    std::optional<QString> rawValue;
};
// Everything one look at a picture found, in the order the reader gave it.
using BarcodeCapture = QList<Barcode>;

// Reads the codes of any format that lie inside `region` (picture pixels) of `frame`;
// a code outside the region, or only partly inside it, is not read.
BarcodeCapture readCodes(const QImage &frame, const QRect &region);
