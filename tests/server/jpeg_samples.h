#pragma once
// JPEG files for the screenshot and thumbnail tests, made by the same library the service
// decodes with.
#include <QByteArray>

#include <turbojpeg.h>

#include <cstddef>
#include <vector>

// rgb holds width x height pixels of three bytes; an empty answer when the library refused.
inline QByteArray encodeJpeg(const std::vector<unsigned char> &rgb, int width, int height, int subsampling, int quality,
                             int flags)
{
    tjhandle encoder = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, quality,
                               flags);
    tjDestroy(encoder);
    QByteArray bytes = rc == 0 ? QByteArray(reinterpret_cast<const char *>(out), qsizetype(size)) : QByteArray();
    tjFree(out);
    return bytes;
}

// The width and height fields of the first frame header, rewritten: what a decompression bomb
// looks like to a reader of the header. Empty when there is no baseline or progressive frame.
inline QByteArray withFrameSize(QByteArray jpeg, int width, int height)
{
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return jpeg;
        }
    }
    return {};
}
