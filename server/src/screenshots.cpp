#include "screenshots.h"

#include "store.h"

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
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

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
    if (b.size() > 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP")
        return ImageKind{"webp", "image/webp"};
    return std::nullopt;
}

std::string sanitizeFileName(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string out;
    for (char c : name) {
        if (out.size() >= 100)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || c == '.' || c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    if (out.empty() || out.find_first_not_of('.') == std::string::npos)
        out = "screenshot";
    return out;
}

ScreenshotFiles::ScreenshotFiles(fs::path dataDir)
    : dataDir_(std::move(dataDir)), incoming_(dataDir_ / "incoming")
{
    fs::create_directories(incoming_);
    fs::create_directories(dataDir_ / "screenshots");
}

fs::path ScreenshotFiles::incomingPath(const std::string &token) const
{
    return incoming_ / (token + std::string(kPartSuffix));
}

fs::path ScreenshotFiles::absolute(const std::string &relativeFile) const
{
    return dataDir_ / relativeFile;
}

void ScreenshotFiles::writeIncoming(const std::string &token, std::string_view bytes)
{
    const auto path = incomingPath(token);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0)
        failErrno("create " + path.string());
    size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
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
    syncDirectory(incoming_);
}

void ScreenshotFiles::promote(const std::string &token, const std::string &relativeFile)
{
    const auto target = absolute(relativeFile);
    fs::create_directories(target.parent_path());
    if (::rename(incomingPath(token).c_str(), target.c_str()) != 0)
        failErrno("move screenshot to " + target.string());
    syncDirectory(target.parent_path());
}

void ScreenshotFiles::discard(const std::string &token)
{
    std::error_code ec;
    fs::remove(incomingPath(token), ec);
}

ScreenshotFiles::Recovery ScreenshotFiles::recover(Store &store)
{
    Recovery r;
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(incoming_))
        entries.push_back(entry);
    for (const auto &entry : entries) {
        const auto name = entry.path().filename().string();
        std::optional<std::string> recorded;
        if (name.size() > kPartSuffix.size()
            && name.compare(name.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) == 0)
            recorded = store.screenshotFile(name.substr(0, name.size() - kPartSuffix.size()));
        if (recorded && entry.is_regular_file()) {
            promote(name.substr(0, name.size() - kPartSuffix.size()), *recorded);
            ++r.finished;
        } else {
            std::error_code ec;
            fs::remove_all(entry.path(), ec);
            ++r.dropped;
        }
    }
    return r;
}

} // namespace presentia::server
