#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace presentia::server {

class Store;

struct ImageKind {
    const char *extension;
    const char *contentType;
};

// Decides by the file's first bytes, never by the name or the declared type.
std::optional<ImageKind> sniffImage(std::string_view bytes);

// The client's file name is kept only as a label: its last component, with anything but
// letters, digits, ".", "-" and "_" replaced, at most 100 characters.
std::string sanitizeFileName(std::string_view name);

// Screenshot files below the data folder. A file is written and synced under "incoming/"
// first, recorded in the database, and only then moved to "screenshots/<user>/<day>/", so a
// crash at any point leaves either nothing or a recorded file that start-up finishes moving.
class ScreenshotFiles {
public:
    explicit ScreenshotFiles(std::filesystem::path dataDir);

    void writeIncoming(const std::string &token, std::string_view bytes);
    void promote(const std::string &token, const std::string &relativeFile);
    void discard(const std::string &token);
    std::filesystem::path absolute(const std::string &relativeFile) const;

    struct Recovery {
        int finished = 0;
        int dropped = 0;
    };
    Recovery recover(Store &store);

private:
    std::filesystem::path incomingPath(const std::string &token) const;

    std::filesystem::path dataDir_;
    std::filesystem::path incoming_;
};

} // namespace presentia::server
