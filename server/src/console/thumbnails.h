#pragma once
// Small JPEG copies of the screenshots for the console's hour rows, made on first use and kept
// beside the original so that a page of sixty slots reads sixty small files, not sixty screens.
#include <filesystem>
#include <optional>

namespace presentia::server::console {

// The width the console lays its ten-minute slots out for; narrower pictures keep their width.
inline constexpr int kThumbnailWidth = 320;
// Larger pictures are not decoded at all: the frame header could promise any size (a few
// hundred bytes can claim a gigabyte of pixels), and no office screen is this big.
inline constexpr int kMaxThumbnailSourceSide = 8192;
inline constexpr long long kMaxThumbnailSourcePixels = 40'000'000LL;
// What the decoder may hold for one picture; a progressive file keeps all its coefficients,
// about six bytes per pixel, so a 4K screen fits and a claimed 40 megapixels does not.
inline constexpr long kThumbnailDecodeMemory = 96L * 1024 * 1024;
// Decodes at once in the process (the API shares it), whatever number of pages are open.
inline constexpr int kThumbnailDecodesAtOnce = 2;

// "<stem>.thumb.jpg" in the original's folder.
std::filesystem::path thumbnailPath(const std::filesystem::path &original);

// The thumbnail of a JPEG screenshot: the kept one when it exists, otherwise made now (written
// to a temporary file and renamed, so a reader never sees half of it). Nothing for a file that
// is missing, not a baseline or progressive JPEG by its frame header, damaged, too large, or
// whose folder cannot be written.
std::optional<std::filesystem::path> thumbnailFor(const std::filesystem::path &original);

} // namespace presentia::server::console
