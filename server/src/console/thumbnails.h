#pragma once
// Small JPEG copies of the screenshots for the console's hour rows, made on first use and kept
// beside the original so that a page of sixty slots reads sixty small files, not sixty screens.
#include <filesystem>
#include <optional>

namespace presentia::server::console {

// The width the console lays its ten-minute slots out for; narrower pictures keep their width.
inline constexpr int kThumbnailWidth = 320;
// Larger pictures are not decoded at all: the header could promise any size, and a screen
// this big does not exist on an office desk.
inline constexpr long long kMaxThumbnailSourcePixels = 16384LL * 8192LL;

// "<stem>.thumb.jpg" in the original's folder.
std::filesystem::path thumbnailPath(const std::filesystem::path &original);

// The thumbnail of a JPEG screenshot: the kept one when it exists, otherwise made now (written
// to a temporary file and renamed, so a reader never sees half of it). Nothing for a file that
// is missing, not a JPEG, damaged, too large, or whose folder cannot be written.
std::optional<std::filesystem::path> thumbnailFor(const std::filesystem::path &original);

} // namespace presentia::server::console
