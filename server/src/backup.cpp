#include "backup.h"

#include "releases.h"
#include "timeutil.h"
#include "tls.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace presentia::server {

namespace fs = std::filesystem;

namespace {

constexpr const char *kFormat = "presentia-server backup 1";
constexpr const char *kDatabaseFile = "presentia.db";
// A screenshot's row is written just before its file is moved into place.
constexpr auto kFileGrace = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close_v2(db); }
    void open(const fs::path &file, int flags)
    {
        if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK)
            fail("cannot open the database " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        sqlite3_busy_timeout(db, 10000);
    }
    void exec(const char *sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : sqlite3_errmsg(db);
            sqlite3_free(message);
            fail("the database copy: " + text);
        }
    }
    std::vector<std::vector<std::string>> rows(const std::string &sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            fail("the database copy: " + std::string(sqlite3_errmsg(db)));
        std::vector<std::vector<std::string>> out;
        int rc = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto *text = sqlite3_column_text(st, i);
                row.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail("the database copy: " + std::string(sqlite3_errmsg(db)));
        return out;
    }
};

std::string hex(const unsigned char *bytes, unsigned n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

struct FileSum {
    std::uint64_t size = 0;
    std::string sha256;
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads `source` once; with a `target`, writes the same bytes there (new, owner-only, synced).
FileSum copyAndSum(const fs::path &source, const fs::path *target)
{
    Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0)
        fail("cannot read " + source.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail(source.string() + " is not a plain file");
    Fd out;
    if (target) {
        fs::create_directories(target->parent_path());
        out.fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd < 0)
            fail("cannot write " + target->string() + ": " + std::strerror(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    FileSum sum;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const auto n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read " + source.string() + ": " + std::strerror(errno));
        if (n == 0)
            break;
        EVP_DigestUpdate(md.get(), buffer.data(), size_t(n));
        sum.size += std::uint64_t(n);
        for (ssize_t done = 0; out.fd >= 0 && done < n;) {
            const auto w = ::write(out.fd, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                fail("cannot write " + target->string() + ": " + std::strerror(errno));
            done += w;
        }
    }
    if (out.fd >= 0 && ::fsync(out.fd) != 0)
        fail("cannot write " + target->string() + ": " + std::strerror(errno));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(md.get(), digest, &length);
    sum.sha256 = hex(digest, length);
    return sum;
}

// A path written into or read from a manifest: relative, plain components, one line.
bool safeRelative(const std::string &text)
{
    if (text.empty() || text.front() == '/' || text.find_first_of("\n\r\t\\") != std::string::npos)
        return false;
    for (const auto &part : fs::path(text))
        if (part == ".." || part == "." || part.empty())
            return false;
    return true;
}

bool emptyOrMissing(const fs::path &dir)
{
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return true;
    return fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
}

void makePrivateFolder(const fs::path &dir)
{
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

// Every plain file below `dir` (relative to `base`); missing folders give nothing.
void filesBelow(const fs::path &base, const fs::path &dir, std::vector<std::string> &out)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            out.push_back(fs::relative(it->path(), base).string());
    }
}

struct Manifest {
    std::string created;
    std::string database; // "sqlite" or "postgresql"
    std::vector<std::pair<std::string, std::int64_t>> tables;
    std::map<std::string, FileSum> files;
};

void writeManifest(const fs::path &to, const Manifest &m)
{
    std::ostringstream text;
    text << kFormat << "\n"
         << "created " << m.created << "\n"
         << "database " << m.database << "\n";
    for (const auto &[table, rows] : m.tables)
        text << "table " << table << " " << rows << "\n";
    for (const auto &[path, sum] : m.files)
        text << "file " << sum.sha256 << " " << sum.size << " " << path << "\n";
    const auto temp = to / (std::string(kManifestName) + ".tmp");
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text.str();
        out.flush();
        if (!out)
            fail("cannot write " + temp.string());
    }
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // The manifest comes last: a folder without one is an unfinished backup.
    fs::rename(temp, to / kManifestName);
}

Manifest readManifest(const fs::path &from)
{
    std::ifstream in(from / kManifestName);
    if (!in)
        fail("there is no " + std::string(kManifestName) + " in " + from.string()
             + " (not a backup, or an unfinished one)");
    std::string line;
    if (!std::getline(in, line) || line != kFormat)
        fail((from / kManifestName).string() + " is not a backup manifest this version reads");
    Manifest m;
    int number = 1;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        const auto bad = [&] {
            fail((from / kManifestName).string() + " line " + std::to_string(number) + " is malformed");
        };
        if (kind == "created") {
            words >> m.created;
        } else if (kind == "database") {
            words >> m.database;
            if (m.database != "sqlite" && m.database != "postgresql")
                bad();
        } else if (kind == "table") {
            std::string table;
            std::int64_t rows = -1;
            if (!(words >> table >> rows) || rows < 0)
                bad();
            m.tables.emplace_back(table, rows);
        } else if (kind == "file") {
            FileSum sum;
            std::string path;
            if (!(words >> sum.sha256 >> sum.size) || sum.sha256.size() != 64)
                bad();
            words >> std::ws;
            std::getline(words, path);
            if (!safeRelative(path) || m.files.count(path))
                bad();
            m.files[path] = sum;
        } else if (!kind.empty()) {
            bad();
        }
    }
    if (m.database.empty())
        fail((from / kManifestName).string() + " names no database");
    return m;
}

std::vector<std::pair<std::string, std::int64_t>> tableCounts(Db &db)
{
    std::vector<std::pair<std::string, std::int64_t>> counts;
    for (const auto &row :
         db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
        std::string quoted = "\"";
        for (char c : row[0])
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        counts.emplace_back(row[0], std::stoll(db.rows("SELECT count(*) FROM " + quoted)[0][0]));
    }
    return counts;
}

} // namespace

BackupSummary backupData(const fs::path &dataDir, const sql::Target &database, const fs::path &to, std::ostream &out)
{
    if (!fs::is_directory(dataDir))
        fail("there is no data folder " + dataDir.string());
    if (!emptyOrMissing(to))
        fail(to.string() + " is not empty: a backup goes into a new folder");
    if (fs::weakly_canonical(to).string().rfind(fs::weakly_canonical(dataDir).string() + "/", 0) == 0)
        fail("the backup folder must not lie inside the data folder");
    makePrivateFolder(to);

    Manifest m;
    m.created = isoUtc(systemNow());
    std::vector<std::string> files;
    if (database.engine == sql::Engine::SQLite) {
        m.database = "sqlite";
        const fs::path copy = to / kDatabaseFile;
        {
            Db source;
            source.open(database.location, SQLITE_OPEN_READONLY);
            Db target;
            target.open(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            // One step: the whole database as of one moment, while the service goes on writing.
            sqlite3_backup *b = sqlite3_backup_init(target.db, "main", source.db, "main");
            if (!b)
                fail("cannot start the database copy: " + std::string(sqlite3_errmsg(target.db)));
            int rc = SQLITE_OK;
            while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE)
                fail("the database copy failed: " + std::string(sqlite3_errmsg(target.db)));
            // One self-contained file, whatever the source's journal.
            target.exec("PRAGMA journal_mode=DELETE");
            m.tables = tableCounts(target);
            for (const auto &row : target.rows("SELECT file FROM screenshots ORDER BY id"))
                files.push_back(row[0]);
        }
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        m.files[kDatabaseFile] = copyAndSum(copy, nullptr);
    } else {
        m.database = "postgresql";
        out << "The database is PostgreSQL (" << sql::describe(database)
            << "): back it up with pg_dump, for example\n  pg_dump --format=custom --file="
            << (to / "presentia.pgdump").string()
            << " '<the same address>'\nThe screenshots, TLS files and signing key are copied here.\n";
        filesBelow(dataDir, dataDir / "screenshots", files);
    }

    for (const auto &dir : {fs::path("tls"), fs::path("releases")})
        filesBelow(dataDir, dataDir / dir, files);
    for (const auto &relative : files) {
        if (!safeRelative(relative))
            fail("the data folder names a file outside it: " + relative);
        if (m.files.count(relative))
            continue;
        // Temporary files of a write in progress are not part of anything.
        if (fs::path(relative).extension() == ".tmp")
            continue;
        const auto source = dataDir / relative;
        const auto deadline = std::chrono::steady_clock::now() + kFileGrace;
        while (!fs::exists(source) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto target = to / relative;
        m.files[relative] = copyAndSum(source, &target);
    }
    writeManifest(to, m);

    BackupSummary s;
    s.tables = m.tables;
    s.databaseIncluded = m.database == "sqlite";
    for (const auto &[path, sum] : m.files) {
        ++s.files;
        s.bytes += sum.size;
    }
    return s;
}

BackupSummary restoreData(const fs::path &from, const fs::path &dataDir, const sql::Target &database, std::ostream &out)
{
    const auto m = readManifest(from);
    if (!emptyOrMissing(dataDir))
        fail("the data folder " + dataDir.string()
             + " is not empty: restore goes into a new or empty folder, never over one that is or was in use");
    if (database.engine == sql::Engine::SQLite && m.database != "sqlite")
        fail("the backup holds no database (it was taken from PostgreSQL): restore it with pg_restore and give "
             "--database");

    // Everything is checked before anything is written.
    std::set<std::string> listed;
    for (const auto &[path, expected] : m.files) {
        const auto actual = copyAndSum(from / path, nullptr);
        if (actual.size != expected.size || actual.sha256 != expected.sha256)
            fail(path + " in the backup does not match its checksum in the manifest: the backup is damaged");
        listed.insert(path);
    }
    std::vector<std::string> present;
    filesBelow(from, from, present);
    for (const auto &p : present)
        if (p != kManifestName && !listed.count(p))
            fail(p + " in the backup is not in the manifest: the backup was changed after it was made");

    makePrivateFolder(dataDir);
    BackupSummary s;
    for (const auto &[path, expected] : m.files) {
        if (path == kDatabaseFile && database.engine != sql::Engine::SQLite)
            continue;
        const auto target = path == kDatabaseFile ? fs::path(database.location) : dataDir / path;
        fs::create_directories(target.parent_path());
        const auto copied = copyAndSum(from / path, &target);
        if (copied.sha256 != expected.sha256)
            fail(path + " changed while it was restored");
        ++s.files;
        s.bytes += copied.size;
    }
    // Folders as the service makes them: owner only.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dataDir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::permissions(dataDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace, ec);
    s.tables = m.tables;
    s.databaseIncluded = m.database == "sqlite" && database.engine == sql::Engine::SQLite;
    if (database.engine != sql::Engine::SQLite)
        out << "The database is PostgreSQL: restore its pg_dump with pg_restore before starting the service.\n";
    return s;
}

} // namespace presentia::server
