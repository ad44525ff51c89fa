#include "releases.h"
#include "crypto.h"
#include "records.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace presentia::server {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxVersionLength = 32;
constexpr size_t kMaxNotesLength = 20000;
const char *const kPackageType = "application/vnd.debian.binary-package";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

fs::path releasesDir(const fs::path &dataDir) { return dataDir / "releases"; }
fs::path filesDir(const fs::path &dataDir) { return releasesDir(dataDir) / "files"; }
fs::path indexPath(const fs::path &dataDir) { return releasesDir(dataDir) / "releases.json"; }

std::string base64(const unsigned char *data, size_t size)
{
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, int(size));
    out.resize(size_t(n));
    return out;
}

std::string readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Written beside the target and renamed over it, so a reader never sees half a file. The
// temporary file is new by a name nobody can guess: never an existing file or a link planted
// to make this write elsewhere.
void writeAtomically(const fs::path &target, const std::string &bytes, mode_t mode)
{
    const fs::path tmp = target.string() + ".tmp-" + randomHex(8);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + tmp.string());
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp.string());
        }
        done += size_t(n);
    }
    ::fchmod(fd, mode);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write " + target.string());
    }
}

Key readKey(const fs::path &keyFile)
{
    std::unique_ptr<FILE, decltype(&fclose)> f(fopen(keyFile.c_str(), "rb"), &fclose);
    if (!f)
        throw std::invalid_argument("cannot read the key file " + keyFile.string());
    Key key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument(keyFile.string() + " is not an Ed25519 private key in PEM form");
    return key;
}

std::string publicKeyOf(EVP_PKEY *key)
{
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != 32)
        throw std::runtime_error("cannot read the public key");
    return base64(raw, size);
}

std::string sign(EVP_PKEY *key, const std::string &bytes)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t size = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char *>(bytes.data()),
                          bytes.size())
               != 1)
        throw std::runtime_error("signing failed");
    return base64(signature, size);
}

bool plainName(const std::string &name)
{
    if (name.empty() || name.size() > 200 || name[0] == '.')
        return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
                        || c == '_' || c == '-' || c == '+' || c == '~';
        if (!ok)
            return false;
    }
    return true;
}

std::string xmlEscape(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string rfc822(std::int64_t seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

nlohmann::json toJson(const Release &r)
{
    return {{"version", r.version},     {"file", r.file},   {"length", r.length},
            {"signature", r.signature}, {"notes", r.notes}, {"published_at", r.publishedAt}};
}

void saveIndex(const fs::path &dataDir, const std::vector<Release> &all)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Release &r : all)
        list.push_back(toJson(r));
    writeAtomically(indexPath(dataDir), list.dump(2) + "\n", 0640);
}

} // namespace

fs::path releaseKeyPath(const fs::path &dataDir) { return releasesDir(dataDir) / "signing-key.pem"; }

std::string ensureReleaseKey(const fs::path &dataDir)
{
    const fs::path path = releaseKeyPath(dataDir);
    if (fs::exists(path))
        return releasePublicKey(path);
    fs::create_directories(releasesDir(dataDir));
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("cannot make an Ed25519 key");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the key");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The private key is for the service's owner alone.
    writeAtomically(path, std::string(data, size_t(size)), 0600);
    return publicKeyOf(key.get());
}

std::string releasePublicKey(const fs::path &keyFile)
{
    const Key key = readKey(keyFile);
    return publicKeyOf(key.get());
}

Release publishRelease(const fs::path &dataDir, const fs::path &file, const std::string &version,
                       const std::string &notes, const fs::path &keyFile, TimePoint now)
{
    if (version.empty() || version.size() > kMaxVersionLength || !plainName(version)
        || version.find_first_of("0123456789") != 0)
        throw std::invalid_argument("--version must be a version such as 1.2.3 (digits first, 32 characters at most)");
    if (notes.size() > kMaxNotesLength)
        throw std::invalid_argument("--notes must be at most 20000 characters");
    if (!fs::is_regular_file(file))
        throw std::invalid_argument("--file: no file at " + file.string());
    for (const Release &r : releases(dataDir)) {
        if (r.version == version)
            throw std::invalid_argument("version " + version + " is already published");
    }
    const Key key = readKey(keyFile);
    const std::string bytes = readAll(file);
    if (bytes.empty())
        throw std::invalid_argument("--file: the file is empty");

    Release r;
    r.version = version;
    std::string base = file.filename().string();
    if (!plainName(base))
        base = "presentia.deb";
    r.file = version + "-" + base;
    r.length = std::int64_t(bytes.size());
    r.signature = sign(key.get(), bytes);
    r.notes = notes;
    r.publishedAt = toMillis(now) / 1000;

    fs::create_directories(filesDir(dataDir));
    writeAtomically(filesDir(dataDir) / r.file, bytes, 0644);
    std::vector<Release> all = releases(dataDir);
    all.push_back(r);
    saveIndex(dataDir, all);
    return r;
}

std::vector<Release> releases(const fs::path &dataDir)
{
    std::vector<Release> out;
    const fs::path index = indexPath(dataDir);
    if (!fs::exists(index))
        return out;
    const auto list = nlohmann::json::parse(readAll(index));
    for (const auto &j : list) {
        Release r;
        r.version = j.at("version").get<std::string>();
        r.file = j.at("file").get<std::string>();
        r.length = j.at("length").get<std::int64_t>();
        r.signature = j.at("signature").get<std::string>();
        r.notes = j.at("notes").get<std::string>();
        r.publishedAt = j.at("published_at").get<std::int64_t>();
        out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Release &a, const Release &b) { return isNewerVersion(a.version, b.version); });
    return out;
}

std::optional<std::string> releaseFile(const fs::path &dataDir, const std::string &name)
{
    if (!plainName(name))
        return std::nullopt;
    for (const Release &r : releases(dataDir)) {
        std::error_code ec;
        if (r.file == name && fs::is_regular_file(fs::symlink_status(filesDir(dataDir) / name, ec)))
            return readAll(filesDir(dataDir) / name);
    }
    return std::nullopt;
}

std::optional<fs::path> releaseFilePath(const fs::path &dataDir, const std::string &name)
{
    if (!plainName(name))
        return std::nullopt;
    for (const Release &r : releases(dataDir)) {
        if (r.file != name)
            continue;
        // Only the regular file published there; a link put in its place leads nowhere (the
        // front opens it without following links as well).
        std::error_code ec;
        const auto path = filesDir(dataDir) / name;
        if (!fs::is_regular_file(fs::symlink_status(path, ec)))
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

std::string appcastXml(const fs::path &dataDir, const std::string &baseUrl)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                      "<channel>\n<title>Presentia</title>\n";
    for (const Release &r : releases(dataDir)) {
        xml += "<item>\n<title>Presentia " + xmlEscape(r.version) + "</title>\n";
        xml += "<sparkle:version>" + xmlEscape(r.version) + "</sparkle:version>\n";
        xml += "<sparkle:shortVersionString>" + xmlEscape(r.version) + "</sparkle:shortVersionString>\n";
        xml += "<pubDate>" + rfc822(r.publishedAt) + "</pubDate>\n";
        xml += "<description>" + xmlEscape(r.notes) + "</description>\n";
        xml += "<enclosure url=\"" + xmlEscape(baseUrl + "/releases/" + r.file) + "\" length=\""
               + std::to_string(r.length) + "\" type=\"" + kPackageType + "\" sparkle:edSignature=\"" + r.signature
               + "\"/>\n</item>\n";
    }
    xml += "</channel>\n</rss>\n";
    return xml;
}

std::optional<nlohmann::json> releaseApplicationAnswer(const fs::path &dataDir, const std::string &running,
                                                       const std::string &baseUrl)
{
    const auto all = releases(dataDir);
    if (all.empty())
        return std::nullopt;
    const Release &newest = all.front();
    return nlohmann::json{{"url", baseUrl + "/releases/" + newest.file},
                          {"active", isNewerVersion(newest.version, running)}};
}

std::string requestBaseUrl(const std::string &hostHeader, int port)
{
    bool plain = !hostHeader.empty() && hostHeader.size() <= 255;
    for (const char c : hostHeader) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
              || c == ':' || c == '[' || c == ']'))
            plain = false;
    }
    return "https://" + (plain ? hostHeader : "127.0.0.1:" + std::to_string(port));
}

} // namespace presentia::server
