#include "console/thumbnails.h"

#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace presentia::server::console {

namespace {

// A screenshot is a few hundred kilobytes; anything past this is not one.
constexpr std::uintmax_t kMaxSourceBytes = 64u * 1024u * 1024u;
constexpr int kThumbnailQuality = 75;

struct HandleCloser {
    void operator()(void *handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct JpegBuffer {
    unsigned char *data = nullptr;
    ~JpegBuffer() { tjFree(data); }
};

std::optional<std::vector<unsigned char>> readSmallFile(const std::filesystem::path &path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxSourceBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(size);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size)))
        return std::nullopt;
    return bytes;
}

// The smallest of the decoder's own scales that still gives at least the target width: the
// decoder then skips most of the work, and the last step only has to shrink by less than two.
tjscalingfactor nativeScaleFor(int width)
{
    tjscalingfactor best{1, 1};
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    if (!factors || width <= kThumbnailWidth)
        return best;
    int bestWidth = width;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom)
            continue;
        const int scaled = TJSCALED(width, f);
        if (scaled >= kThumbnailWidth && scaled < bestWidth) {
            best = f;
            bestWidth = scaled;
        }
    }
    return best;
}

// Area average of RGB pixels down to (toWidth x toHeight); every source pixel counts once.
std::vector<unsigned char> shrink(const std::vector<unsigned char> &rgb, int width, int height, int toWidth,
                                  int toHeight)
{
    if (width == toWidth && height == toHeight)
        return rgb;
    std::vector<unsigned char> out(std::size_t(toWidth) * std::size_t(toHeight) * 3);
    for (int oy = 0; oy < toHeight; ++oy) {
        const int y0 = int(std::int64_t(oy) * height / toHeight);
        const int y1 = std::max(y0 + 1, int(std::int64_t(oy + 1) * height / toHeight));
        for (int ox = 0; ox < toWidth; ++ox) {
            const int x0 = int(std::int64_t(ox) * width / toWidth);
            const int x1 = std::max(x0 + 1, int(std::int64_t(ox + 1) * width / toWidth));
            std::uint64_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const unsigned char *p = rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x0)) * 3;
                for (int x = x0; x < x1; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const std::uint64_t n = std::uint64_t(y1 - y0) * std::uint64_t(x1 - x0);
            unsigned char *q = out.data() + (std::size_t(oy) * std::size_t(toWidth) + std::size_t(ox)) * 3;
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<unsigned char>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

std::optional<std::vector<unsigned char>> makeThumbnail(std::vector<unsigned char> &jpeg)
{
    Handle decoder(tjInitDecompress());
    if (!decoder)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace)
        != 0)
        return std::nullopt;
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxThumbnailSourcePixels)
        return std::nullopt;

    const tjscalingfactor scale = nativeScaleFor(width);
    const int scaledWidth = TJSCALED(width, scale);
    const int scaledHeight = TJSCALED(height, scale);
    std::vector<unsigned char> rgb(std::size_t(scaledWidth) * std::size_t(scaledHeight) * 3);
    // A damaged end still gives most of the picture (a warning); only a fatal error gives none.
    // Progressive files with endless scans are cut off instead of decoded for minutes.
    if (tjDecompress2(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), rgb.data(), scaledWidth, 0,
                      scaledHeight, TJPF_RGB, TJFLAG_FASTDCT | TJFLAG_LIMITSCANS)
            != 0
        && tjGetErrorCode(decoder.get()) == TJERR_FATAL)
        return std::nullopt;

    const int toWidth = std::min(scaledWidth, kThumbnailWidth);
    const int toHeight = std::max(1, int((std::int64_t(scaledHeight) * toWidth + scaledWidth / 2) / scaledWidth));
    const std::vector<unsigned char> small = shrink(rgb, scaledWidth, scaledHeight, toWidth, toHeight);

    Handle encoder(tjInitCompress());
    if (!encoder)
        return std::nullopt;
    JpegBuffer out;
    unsigned long outSize = 0;
    if (tjCompress2(encoder.get(), small.data(), toWidth, 0, toHeight, TJPF_RGB, &out.data, &outSize, TJSAMP_420,
                    kThumbnailQuality, 0)
        != 0)
        return std::nullopt;
    return std::vector<unsigned char>(out.data, out.data + outSize);
}

bool writeWhole(int fd, const std::vector<unsigned char> &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return ::fsync(fd) == 0;
}

// Two requests for the same slot may both make it; each writes its own temporary file and the
// rename keeps one whole thumbnail either way.
bool writeAtomically(const std::filesystem::path &target, const std::vector<unsigned char> &bytes)
{
    static std::atomic<unsigned> counter{0};
    const std::string temp = target.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        return false;
    const bool written = writeWhole(fd, bytes);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::filesystem::path thumbnailPath(const std::filesystem::path &original)
{
    std::filesystem::path thumb = original;
    thumb.replace_extension(".thumb.jpg");
    return thumb;
}

std::optional<std::filesystem::path> thumbnailFor(const std::filesystem::path &original)
{
    const std::filesystem::path thumb = thumbnailPath(original);
    std::error_code ec;
    if (std::filesystem::is_regular_file(thumb, ec) && std::filesystem::file_size(thumb, ec) > 0 && !ec)
        return thumb;
    std::optional<std::vector<unsigned char>> jpeg = readSmallFile(original);
    if (!jpeg)
        return std::nullopt;
    const std::optional<std::vector<unsigned char>> made = makeThumbnail(*jpeg);
    if (!made || !writeAtomically(thumb, *made))
        return std::nullopt;
    return thumb;
}

} // namespace presentia::server::console
