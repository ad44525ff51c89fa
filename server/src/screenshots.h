#pragma once

#include <cstdint>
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

// Screenshot files below the data folder, which every service process of an installation
// mounts (one host: the data folder itself; several: a shared mount). A file is written and
// synced in this object's own folder "screenshots/.incoming/<host>-<pid>-<random>/" first,
// recorded in the database, and only then moved to "screenshots/<user>/<day>/" (a rename within
// one folder tree, so one file system), so a crash at any point leaves either nothing or a
// recorded file that a later start finishes moving. Earlier versions kept these folders in the
// data folder's "incoming/"; start-up finishes what they left there too.
//
// Each incoming folder holds an ".owner" file with a lock (an open-file-description lock, which
// the kernel, or the NFS lock service, drops when the process dies). Start-up takes over only
// the folders whose lock it can take: another process's upload in flight is never touched.
class ScreenshotFiles {
public:
    explicit ScreenshotFiles(std::filesystem::path dataDir);
    ~ScreenshotFiles();
    ScreenshotFiles(const ScreenshotFiles &) = delete;
    ScreenshotFiles &operator=(const ScreenshotFiles &) = delete;

    void writeIncoming(const std::string &token, std::string_view bytes);
    void promote(const std::string &token, const std::string &relativeFile);
    void discard(const std::string &token);
    std::filesystem::path absolute(const std::string &relativeFile) const;
    // This object's own incoming folder.
    const std::filesystem::path &incomingFolder() const { return own_; }

    struct Recovery {
        int finished = 0;
        int dropped = 0;
    };
    // Finishes the recorded uploads and drops the unrecorded ones of every incoming folder whose
    // process is gone, and of files left directly in "incoming/" by earlier versions.
    Recovery recover(Store &store);

private:
    std::filesystem::path incomingPath(const std::string &token) const;
    void promoteFrom(const std::filesystem::path &source, const std::string &relativeFile);
    void recoverFolder(Store &store, const std::filesystem::path &folder, Recovery &r);
    void recoverEntry(Store &store, const std::filesystem::directory_entry &entry, Recovery &r);
    static std::optional<std::string> recordedFor(Store &store, const std::filesystem::path &file);

    std::filesystem::path dataDir_;
    std::filesystem::path incoming_;
    std::filesystem::path legacyIncoming_;
    std::filesystem::path own_;
    int ownerFd_ = -1;
};

struct PruneResult {
    std::int64_t records = 0;
    std::int64_t files = 0;
};

// Removes the screenshots of company days before `beforeDay` ("YYYY-MM-DD"): first their
// records (one transaction), then the day folders. A crash in between leaves files without a
// record, which nothing shows and the next prune removes; never a record without its file.
PruneResult pruneScreenshots(Store &store, const std::filesystem::path &dataDir, const std::string &beforeDay);

} // namespace presentia::server
