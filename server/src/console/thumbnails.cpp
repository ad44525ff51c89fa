#include "console/thumbnails.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <semaphore>
#include <string>
#include <system_error>
#include <vector>

namespace presentia::server::console {

namespace {

// A screenshot is a few hundred kilobytes; anything past this is not one.
constexpr std::uintmax_t kMaxSourceBytes = 64u * 1024u * 1024u;
constexpr int kThumbnailQuality = 75;
// Progressive files with endless scans are cut off instead of decoded for minutes.
constexpr int kMaxScans = 500;

std::counting_semaphore<kThumbnailDecodesAtOnce> decodeSlots{kThumbnailDecodesAtOnce};

class DecodeSlot {
public:
    DecodeSlot() { decodeSlots.acquire(); }
    ~DecodeSlot()
    {
        // The decoder's buffers were freed into this worker's malloc arena, which would keep
        // them resident: each worker would hold the largest decode it ever ran.
        ::malloc_trim(0);
        decodeSlots.release();
    }
    DecodeSlot(const DecodeSlot &) = delete;
    DecodeSlot &operator=(const DecodeSlot &) = delete;
};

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

struct Frame {
    int width = 0;
    int height = 0;
};

// The first frame header, read from the markers alone: only baseline, extended and progressive
// Huffman frames of 8-bit grey or colour pictures within the size limits are decoded at all.
std::optional<Frame> saneFrame(const std::vector<unsigned char> &b)
{
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF)
            return std::nullopt;
        const unsigned char marker = b[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // a scan or the end before any frame header
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (length < 2 || i + 2 + length > b.size())
            return std::nullopt;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (length < 8)
                return std::nullopt;
            const int precision = b[i + 4];
            const Frame f{int(b[i + 7]) << 8 | b[i + 8], int(b[i + 5]) << 8 | b[i + 6]};
            const int components = b[i + 9];
            if (precision != 8 || (components != 1 && components != 3) || f.width <= 0 || f.height <= 0
                || f.width > kMaxThumbnailSourceSide || f.height > kMaxThumbnailSourceSide
                || std::int64_t(f.width) * f.height > kMaxThumbnailSourcePixels)
                return std::nullopt;
            return f;
        }
        // Lossless, hierarchical and arithmetic-coded frames: not from a screen capture.
        if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

struct DecodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void onFatal(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeErrors *>(info->err)->jump, 1); }
void onMessage(j_common_ptr) {}
void onProgress(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
        onFatal(info);
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// Decoded at the decoder's own scale for the target width, within kThumbnailDecodeMemory. A
// damaged end still gives most of the picture (a warning); only a fatal error gives none. No
// object with a destructor lives in this frame, since an error leaves it by longjmp.
bool decodeScaled(const std::vector<unsigned char> &jpeg, tjscalingfactor scale, Decoded &out)
{
    jpeg_decompress_struct info;
    DecodeErrors errors;
    jpeg_progress_mgr progress;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onFatal;
    errors.manager.output_message = onMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // Beyond this the decoder would need a backing store, which this build has not: it stops.
    info.mem->max_memory_to_use = kThumbnailDecodeMemory;
    progress.progress_monitor = onProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width > unsigned(kMaxThumbnailSourceSide)
        || info.image_height > unsigned(kMaxThumbnailSourceSide)
        || std::int64_t(info.image_width) * info.image_height > kMaxThumbnailSourcePixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_IFAST;
    info.scale_num = unsigned(scale.num);
    info.scale_denom = unsigned(scale.denom);
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.rgb.assign(size_t(out.width) * size_t(out.height) * 3, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(info.output_scanline) * size_t(out.width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out.width > 0 && out.height > 0;
}

std::optional<std::vector<unsigned char>> makeThumbnail(const std::vector<unsigned char> &jpeg)
{
    const auto frame = saneFrame(jpeg);
    if (!frame)
        return std::nullopt;
    Decoded decoded;
    {
        const DecodeSlot slot;
        if (!decodeScaled(jpeg, nativeScaleFor(frame->width), decoded))
            return std::nullopt;
    }
    const int scaledWidth = decoded.width;
    const int scaledHeight = decoded.height;
    const std::vector<unsigned char> &rgb = decoded.rgb;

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
