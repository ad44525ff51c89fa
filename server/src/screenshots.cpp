#include "screenshots.h"

#include "store.h"
#include "unavailable.h"
#include "crypto.h"
#include "timeutil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace presentia::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartSuffix = ".part";

[[noreturn]] void failErrno(const std::string &what)
{
    // A full disk, quota or file size limit is the database's full disk for the same request:
    // nothing was kept, and it may well succeed later (503, logged).
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        throw Unavailable(what + ": " + std::strerror(errno));
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Syncing a file does not make its name durable: a new or renamed entry belongs to the folder,
// which needs its own fsync to survive a power loss.
void syncDirectory(const fs::path &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failErrno("open folder " + dir.string());
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        failErrno("sync folder " + dir.string());
}

constexpr const char *kOwnerFile = ".owner";
constexpr std::string_view kMakingPrefix = ".making-";

// An exclusive lock on the whole file, held by this open file description until it is closed
// (or the process ends, however it ends).
bool lockOwner(int fd)
{
    // The zeroed start and length mean "from the first byte to the end, however long", and
    // open-file-description locks require the zeroed l_pid.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // This does not wait: it returns false at once if another open file description holds the
    // lock. A write lock also needs a descriptor opened for writing, hence O_RDWR at both callers.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The host's name as a folder name part: letters, digits, "." and "-" only.
std::string hostLabel()
{
    // One byte is held back from gethostname, so the text stays terminated even if a long name is
    // cut.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return "host";
    std::string out;
    // Works byte by byte and stops at 64, so a two-byte UTF-8 letter becomes two underscores.
    for (const char *c = buffer; *c && out.size() < 64; ++c) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.'
                           || *c == '-';
        out.push_back(plain ? *c : '_');
    }
    return out.empty() ? "host" : out;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

} // namespace

std::optional<ImageKind> sniffImage(std::string_view b)
{
    if (startsWith(b, std::string_view("\x89PNG\r\n\x1a\n", 8)) && b.size() > 8)
        return ImageKind{"png", "image/png"};
    if (startsWith(b, "\xff\xd8\xff") && b.size() > 3)
        return ImageKind{"jpg", "image/jpeg"};
    // A RIFF header has its tag in bytes 0-3, a length in 4-7 and the format in 8-11. The size
    // test comes first because substr(8, 4) throws on input shorter than 8 bytes.
    if (b.size() > 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP")
        return ImageKind{"webp", "image/webp"};
    return std::nullopt;
}

std::string sanitizeFileName(std::string_view name)
{
    // Both separators count on any platform: "C:\shots\my pic.png" is cut to "my pic.png" and then
    // becomes "my_pic.png".
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string out;
    for (char c : name) {
        if (out.size() >= 100)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                           || c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    // A name ending in a separator leaves nothing, and "." or ".." would mean a folder, so these
    // get a fixed label.
    if (out.empty() || out.find_first_not_of('.') == std::string::npos)
        out = "screenshot";
    return out;
}

ScreenshotFiles::ScreenshotFiles(fs::path dataDir)
    : dataDir_(std::move(dataDir)), incoming_(dataDir_ / "screenshots" / ".incoming"),
      legacyIncoming_(dataDir_ / "incoming")
{
    // Inside the screenshots folder, so that moving a file into place is a rename on one file
    // system even when that folder is a mount of its own.
    fs::create_directories(incoming_);
    // Made under a hidden name and renamed once locked, so another process's start-up never
    // sees this folder unlocked.
    const auto name = hostLabel() + "-" + std::to_string(::getpid()) + "-" + randomHex(4);
    const auto making = incoming_ / (std::string(kMakingPrefix) + name);
    fs::create_directory(making);
    const auto owner = making / kOwnerFile;
    ownerFd_ = ::open(owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (ownerFd_ < 0)
        failErrno("create " + owner.string());
    if (!lockOwner(ownerFd_))
        failErrno("lock " + owner.string());
    const auto label = hostLabel() + " " + std::to_string(::getpid()) + "\n";
    if (::write(ownerFd_, label.data(), label.size()) < 0) {
        // Only a note for people looking at the folder; the lock is what counts.
    }
    own_ = incoming_ / name;
    fs::rename(making, own_);
    syncDirectory(incoming_);
}

ScreenshotFiles::~ScreenshotFiles()
{
    // An empty folder goes; one with uploads left keeps its owner file, so the next start-up
    // takes it over once this lock is gone.
    std::error_code ec;
    bool empty = true;
    for (const auto &entry : fs::directory_iterator(own_, ec))
        if (entry.path().filename() != kOwnerFile)
            empty = false;
    // If the listing failed, the folder's contents are unknown and it is left alone. The owner
    // file goes first because fs::remove takes only an empty folder.
    if (!ec && empty) {
        fs::remove(own_ / kOwnerFile, ec);
        fs::remove(own_, ec);
    }
    if (ownerFd_ >= 0)
        ::close(ownerFd_);
}

fs::path ScreenshotFiles::incomingPath(const std::string &token) const
{
    return own_ / (token + std::string(kPartSuffix));
}

fs::path ScreenshotFiles::absolute(const std::string &relativeFile) const { return dataDir_ / relativeFile; }

// Returns only once the bytes and the file's name are synced, so a record written afterwards never
// points at a partial file. O_EXCL makes a repeated token fail without touching the earlier
// upload.
void ScreenshotFiles::writeIncoming(const std::string &token, std::string_view bytes)
{
    const auto path = incomingPath(token);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        failErrno("create " + path.string());
    size_t done = 0;
    while (done < bytes.size()) {
        // write() may accept fewer bytes than asked, so the loop continues from what was taken; a
        // signal before any byte was written just repeats the call.
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // close and unlink can overwrite errno, so the cause of the failure is kept for the
            // message.
            const int saved = errno;
            ::close(fd);
            ::unlink(path.c_str());
            errno = saved;
            failErrno("write " + path.string());
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = saved;
        failErrno("sync " + path.string());
    }
    ::close(fd);
    syncDirectory(own_);
}

// Call this after the record is committed; a file moved earlier would be out of recover()'s reach,
// which looks only under the incoming folder.
void ScreenshotFiles::promote(const std::string &token, const std::string &relativeFile)
{
    promoteFrom(incomingPath(token), relativeFile);
}

void ScreenshotFiles::promoteFrom(const fs::path &source, const std::string &relativeFile)
{
    const auto target = absolute(relativeFile);
    fs::create_directories(target.parent_path());
    if (::rename(source.c_str(), target.c_str()) != 0) {
        if (errno != EXDEV)
            failErrno("move screenshot to " + target.string());
        // Left by an earlier version in the data folder's own "incoming/", and the screenshots
        // folder is a mount of its own: copied, synced, and only then removed.
        const auto temp = fs::path(target.string() + kPartSuffix.data());
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing);
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0)
                ::close(fd);
            failErrno("sync " + temp.string());
        }
        ::close(fd);
        if (::rename(temp.c_str(), target.c_str()) != 0)
            failErrno("move screenshot to " + target.string());
        fs::remove(source);
    }
    syncDirectory(target.parent_path());
}

void ScreenshotFiles::discard(const std::string &token)
{
    std::error_code ec;
    fs::remove(incomingPath(token), ec);
}

// Reverses incomingPath(): "ab12.part" is looked up as token "ab12". A bare ".part" has no token
// and counts as unrecorded.
std::optional<std::string> ScreenshotFiles::recordedFor(Store &store, const fs::path &file)
{
    const auto name = file.filename().string();
    if (name.size() <= kPartSuffix.size()
        || name.compare(name.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) != 0)
        return std::nullopt;
    return store.screenshotFile(name.substr(0, name.size() - kPartSuffix.size()));
}

// Anything other than a regular file is dropped without asking the store. A failed move throws,
// which leaves the file in place for a later start.
void ScreenshotFiles::recoverEntry(Store &store, const fs::directory_entry &entry, Recovery &r)
{
    std::error_code ec;
    const auto recorded = entry.is_regular_file(ec) ? recordedFor(store, entry.path()) : std::nullopt;
    if (recorded) {
        promoteFrom(entry.path(), *recorded);
        ++r.finished;
    } else {
        fs::remove_all(entry.path(), ec);
        ++r.dropped;
    }
}

void ScreenshotFiles::recoverFolder(Store &store, const fs::path &folder, Recovery &r)
{
    std::error_code ec;
    // The entries are collected first because moving and deleting files while iterating the same
    // folder can upset the listing.
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename() != kOwnerFile)
            entries.push_back(entry);
    for (const auto &entry : entries)
        recoverEntry(store, entry, r);
    fs::remove_all(folder, ec);
}

ScreenshotFiles::Recovery ScreenshotFiles::recover(Store &store)
{
    Recovery r;
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const auto &folder : {incoming_, legacyIncoming_})
        for (const auto &entry : fs::directory_iterator(folder, ec))
            if (entry.path() != own_)
                entries.push_back(entry);
    const auto now = fs::file_time_type::clock::now();
    for (const auto &entry : entries) {
        const auto name = entry.path().filename().string();
        if (!entry.is_directory(ec)) {
            // Left directly in "incoming/" by a version with one folder for the whole service.
            if (entry.path().filename() == kOwnerFile)
                continue;
            recoverEntry(store, entry, r);
            continue;
        }
        const int fd = ::open((entry.path() / kOwnerFile).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            // Its process is gone exactly when its lock can be taken; held while taking over, so
            // two processes starting together never both do.
            if (lockOwner(fd))
                recoverFolder(store, entry.path(), r);
            ::close(fd);
            continue;
        }
        // No owner file: a folder being made right now (given ten minutes), or the remains of
        // one whose owner file went.
        const auto changed = entry.last_write_time(ec);
        if (!ec && now - changed > std::chrono::minutes(10))
            recoverFolder(store, entry.path(), r);
    }
    return r;
}

PruneResult pruneScreenshots(Store &store, const fs::path &dataDir, const std::string &day)
{
    const auto parsed = parseDayText(day);
    // A malformed day is refused before anything has been deleted.
    if (!parsed)
        throw std::invalid_argument("the day must be written YYYY-MM-DD");
    // Written as the records and folders are, so text order is date order.
    const auto beforeDay = dayText(*parsed);
    PruneResult r;
    r.records = store.transact([&](sql::Connection &db) {
        // Counted ahead of the delete, while the rows still exist. The comparison is strict, so
        // the given day itself is kept.
        auto count = db.prepare("SELECT COUNT(*) FROM screenshots WHERE day < ?");
        count.bind(1, beforeDay);
        const std::int64_t n = count.step() ? count.integer(0) : 0;
        db.prepare("DELETE FROM screenshots WHERE day < ?").bind(1, beforeDay).run();
        return n;
    });
    // Day folders are named by the company day; only those plainly older go.
    std::error_code ec;
    for (const auto &user : fs::directory_iterator(dataDir / "screenshots", ec)) {
        if (!user.is_directory(ec))
            continue;
        std::vector<fs::path> old;
        for (const auto &day : fs::directory_iterator(user.path(), ec)) {
            const auto name = day.path().filename().string();
            const auto named = parseDayText(name);
            // The name must equal its own parsed day written back, which makes the text comparison
            // a date comparison: "2024-03-09" sorts before "2024-03-10". Other folders are left
            // alone. Inside these loops "day" is the folder, not the parameter.
            if (day.is_directory(ec) && named && dayText(*named) == name && name < beforeDay)
                old.push_back(day.path());
        }
        for (const auto &day : old) {
            for (const auto &file : fs::directory_iterator(day, ec))
                r.files += file.is_regular_file(ec) ? 1 : 0;
            fs::remove_all(day, ec);
            // The records are already committed as deleted here. A repeated call finds the
            // remaining folders by name, so it can carry on without them.
            if (ec)
                throw std::runtime_error("remove " + day.string() + ": " + ec.message());
        }
    }
    return r;
}

} // namespace presentia::server
