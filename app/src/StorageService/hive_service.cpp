#include "StorageService/hive_service.h"
#include "StorageService/private_files.h"
#include "StorageService/value_cipher.h"
#include "Support/clock.h"
#include "Support/logging.h"
#include "Support/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sqlite3.h>
#include <stdexcept>

namespace {
std::unique_ptr<StorageService> g_storage;
constexpr int kBusyTimeoutMs = 5000; // another process holding the write lock
constexpr char kNotADatabase[] = "is not a database";
constexpr char kEmptied[] = "holds no stored values table although their key exists";

QByteArray aad(const std::string &key) { return QByteArray::fromStdString(key); }
// Apart from every value's: a store key never holds a NUL.
QByteArray fileAad(const QString &label) { return QByteArray("file\0", 5) + label.toUtf8(); }

// Carries the SQLite result code next to the text, so that openDatabase can tell damage from other
// failures.
struct SqlError : std::runtime_error {
    SqlError(int c, const std::string &message) : std::runtime_error(message), code(c) {}
    int code;
};

// A file that is not a database, or one whose pages no longer hold together.
bool isDamage(int rc)
{
    // Extended codes keep the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267, and 267
    // & 0xff is 11, SQLITE_CORRUPT.
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}
} // namespace

StorageService &storageService()
{
    if (!g_storage)
        throw std::logic_error("storageService used before start-up assigned it");
    return *g_storage;
}

bool hasStorageService() { return g_storage != nullptr; }

void assignStorageService(std::unique_ptr<StorageService> service)
{
    if (g_storage)
        throw std::logic_error("storageService is assigned once only");
    g_storage = std::move(service);
}

// Unlike assignStorageService this replaces an existing service. The old one is destroyed, so
// references taken from storageService() before the call dangle; passing null makes
// hasStorageService() false again.
void resetStorageServiceForTesting(std::unique_ptr<StorageService> service) { g_storage = std::move(service); }

HiveService::HiveService(QString folder, std::unique_ptr<StoreKeySource> keys)
    : _folder(std::move(folder)), _keys(std::move(keys))
{}

HiveService::~HiveService() { closeDatabase(); }

QString HiveService::filePath() const
{
    return _folder + QLatin1Char('/') + QLatin1String(kStoreName) + QStringLiteral(".db");
}

QCoro::Task<void> HiveService::init()
{
    if (_db)
        throw std::logic_error("the store is already open");
    if (_folder.isEmpty())
        _folder = !appSettings().dataDir.isEmpty() ? appSettings().dataDir
                                                   : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (_folder.isEmpty() || !PrivateFiles::makeFolder(_folder, _folder))
        throw std::runtime_error("cannot create the application data folder " + _folder.toStdString());
    if (const int refused = PrivateFiles::tighten(_folder))
        qCWarning(lcStore).noquote() << refused << "entries below" << _folder << "could not be closed to other users";
    if (!_keys)
        _keys = std::make_unique<CredentialStoreKeySource>(QStringLiteral("Presentia"), QLatin1String(kStoreName),
                                                           _folder + QLatin1Char('/') + QLatin1String(kStoreName)
                                                               + QStringLiteral(".key"));
    const QString path = filePath();
    if (!openDatabase(path, false)) {
        setDamagedFileAside(kNotADatabase);
        if (!openDatabase(path, true))
            throw std::runtime_error("cannot start a new store at " + path.toStdString());
    }
    if (_hollowAtOpen) {
        // An empty file (truncated, say) is a valid empty database: beside a key that sealed
        // values once, it is the store that was lost, not a first start.
        const StoreKey existing = co_await _keys->obtain(KeyUse::Existing);
        if (existing.outcome == StoreKey::Outcome::Ready)
            setDamagedFileAside(kEmptied);
        else
            closeDatabase();
        if (!openDatabase(path, true))
            throw std::runtime_error("cannot start a new store at " + path.toStdString());
        if (existing.outcome != StoreKey::Outcome::Ready && existing.outcome != StoreKey::Outcome::Missing) {
            startWithoutKey(existing.outcome);
            co_return;
        }
    }
    const StoreKey key = co_await _keys->obtain(_sealedAtOpen ? KeyUse::Sealed : KeyUse::Fresh);
    if (key.outcome != StoreKey::Outcome::Ready) {
        startWithoutKey(key.outcome);
        co_return;
    }
    _key = key.key;
    if (!loadView()) {
        setDamagedFileAside(kNotADatabase);
        if (!openDatabase(path, true))
            throw std::runtime_error("cannot start a new store at " + path.toStdString());
    }
}

void HiveService::exec(const char *sql)
{
    // SQLite allocates this text, so it is copied into a std::string and freed before the throw.
    // Of several statements in sql, those before the failing one have already run.
    char *err = nullptr;
    const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw SqlError(rc, "store: " + msg);
    }
}

bool HiveService::openDatabase(const QString &path, bool hollowIsNew)
{
    const bool existed = QFileInfo::exists(path);
    _hollowAtOpen = false;
    if (sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        const std::string msg = _db ? sqlite3_errmsg(_db) : "out of memory";
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw std::runtime_error("cannot open the store " + path.toStdString() + ": " + msg);
    }
    // Before the first statement: SQLite gives the -wal and -shm files the database's mode.
    if (!PrivateFiles::setMode(path, PrivateFiles::kFileMode))
        qCWarning(lcStore).noquote() << "The store file cannot be closed to other users:" << path;
    sqlite3_busy_timeout(_db, kBusyTimeoutMs);
    if (existed && !hollowIsNew) {
        // Read before anything is written, so a file set aside stays as it was found.
        sqlite3_stmt *table = nullptr;
        int rc = sqlite3_prepare_v2(_db,
                                    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'kv')",
                                    -1, &table, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(table);
        const bool hasTable = rc == SQLITE_ROW && sqlite3_column_int(table, 0) != 0;
        sqlite3_finalize(table);
        if (rc != SQLITE_ROW) {
            if (isDamage(rc))
                return false;
            throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(_db));
        }
        if (!hasTable) {
            _hollowAtOpen = true;
            return true;
        }
    }
    try {
        // WAL with synchronous=NORMAL: a committed write is in the OS's hands (it survives a
        // killed process) without waiting for the disk.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID;");
    } catch (const SqlError &e) {
        if (!isDamage(e.code))
            throw;
        return false;
    }
    sqlite3_stmt *any = nullptr;
    if (sqlite3_prepare_v2(_db, "SELECT EXISTS(SELECT 1 FROM kv)", -1, &any, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(_db));
    const int rc = sqlite3_step(any);
    _sealedAtOpen = rc == SQLITE_ROW && sqlite3_column_int(any, 0) != 0;
    sqlite3_finalize(any);
    if (rc != SQLITE_ROW) {
        if (isDamage(rc))
            return false;
        throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(_db));
    }
    if (sqlite3_prepare_v3(
            _db, "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", -1,
            SQLITE_PREPARE_PERSISTENT, &_put, nullptr)
            != SQLITE_OK
        || sqlite3_prepare_v3(_db, "DELETE FROM kv WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &_del, nullptr)
               != SQLITE_OK)
        throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(_db));
    return true;
}

void HiveService::closeDatabase()
{
    // Statements go before their connection. Finalizing null does nothing and the pointers are
    // reset, so this may run on a store never opened, or twice.
    sqlite3_finalize(_put);
    sqlite3_finalize(_del);
    _put = _del = nullptr;
    if (_db)
        sqlite3_close_v2(_db);
    _db = nullptr;
}

void HiveService::setDamagedFileAside(const char *why)
{
    // Moved while still open: closing would make SQLite delete the -wal file by its name.
    _view.clear();
    const QString path = filePath();
    const QString stamp = Clock::now().toQDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo::exists(aside + QStringLiteral("-wal")); ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, aside)) {
        closeDatabase();
        throw std::runtime_error("the store " + path.toStdString() + " is damaged and cannot be moved aside");
    }
    // The log goes with its file, so both can still be looked at together; the shared-memory
    // index is rebuilt from them and would only confuse the new store.
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo::exists(wal) && !QFile::rename(wal, aside + QStringLiteral("-wal")))
        QFile::remove(wal);
    QFile::remove(path + QStringLiteral("-shm"));
    closeDatabase();
    qCWarning(lcStore).noquote() << "The store file" << QLatin1String(why) + QStringLiteral("; it was moved aside to")
                                 << aside << "and an empty store was started";
    _notices << QString::fromLatin1(kDamagedNotice);
}

// Switches to memory-only operation: set and remove then touch the view alone, so the sealed rows
// stay unchanged in the file. The view starts empty, because init returns without calling
// loadView.
void HiveService::startWithoutKey(StoreKey::Outcome outcome)
{
    _keyless = true;
    const char *why = outcome == StoreKey::Outcome::Denied ? "access to the credential store was denied"
                      : outcome == StoreKey::Outcome::Missing
                          ? "the credential store is locked or holds no key for them"
                          : "no credential store answered";
    qCWarning(lcStore).noquote() << "The stored values cannot be read now (" + QLatin1String(why)
                                        + "): starting signed out; they stay as they are and are read again once the "
                                          "credential store gives their key";
    _notices << QString::fromLatin1(outcome == StoreKey::Outcome::Denied ? kKeyDeniedNotice : kKeyUnavailableNotice);
}

// Decrypts the rows into the view. One unreadable value is logged and skipped, and its row stays
// in the table; damage to the file itself returns false, perhaps with the view partly filled,
// which setDamagedFileAside clears.
bool HiveService::loadView()
{
    sqlite3_stmt *all = nullptr;
    int rc = sqlite3_prepare_v2(_db, "SELECT key, value FROM kv", -1, &all, nullptr);
    if (rc != SQLITE_OK) {
        if (isDamage(rc))
            return false;
        throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(_db));
    }
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
        const std::string key(reinterpret_cast<const char *>(sqlite3_column_text(all, 0)),
                              sqlite3_column_bytes(all, 0));
        const QByteArray sealed(static_cast<const char *>(sqlite3_column_blob(all, 1)), sqlite3_column_bytes(all, 1));
        const auto plain = ValueCipher::open(_key, sealed, aad(key));
        if (!plain) {
            qCWarning(lcStore).noquote() << "A stored value cannot be decrypted; it reads as absent:"
                                         << QString::fromStdString(key);
            continue;
        }
        // With exceptions turned off, a parse failure yields a discarded value, so one bad row
        // cannot stop the loading of the others.
        Json value = Json::parse(plain->constBegin(), plain->constEnd(), nullptr, false);
        if (value.is_discarded()) {
            qCWarning(lcStore).noquote() << "A stored value cannot be decoded; it reads as absent:"
                                         << QString::fromStdString(key);
            continue;
        }
        _view.insert_or_assign(key, std::move(value));
    }
    sqlite3_finalize(all);
    // The loop ends on anything but a row; SQLITE_DONE alone means that the whole table was read.
    if (rc == SQLITE_DONE)
        return true;
    if (isDamage(rc))
        return false;
    throw std::runtime_error(std::string("store: ") + sqlite3_errmsg(_db));
}

void HiveService::requireOpen() const
{
    if (!_db)
        throw std::logic_error("the store is used before init completed");
}

Json HiveService::get(const std::string &key) const
{
    requireOpen();
    const auto it = _view.find(key);
    // An absent key reads as JSON null, just like a stored null; has() tells the two apart.
    return it == _view.end() ? Json() : it->second;
}

bool HiveService::has(const std::string &key) const
{
    requireOpen();
    return _view.contains(key);
}

std::vector<std::string> HiveService::keys() const
{
    requireOpen();
    // The keys are copied, so a caller may set or remove entries while going through the result.
    std::vector<std::string> out;
    out.reserve(_view.size());
    for (const auto &[key, value] : _view)
        out.push_back(key);
    return out;
}

void HiveService::set(const std::string &key, Json value)
{
    requireOpen();
    // Without the key nothing is written, not even over an older sealed row of the same name.
    if (_keyless) {
        _view.insert_or_assign(key, std::move(value));
        return;
    }
    const std::string text = value.dump();
    // fromRawData does not copy, so text has to outlive this call.
    const QByteArray sealed = ValueCipher::seal(_key, QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                aad(key));
    // SQLITE_STATIC makes SQLite use these buffers in place; key and sealed must stay unchanged
    // until the bindings are cleared below.
    sqlite3_bind_text(_put, 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(_put, 2, sealed.constData(), int(sealed.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(_put);
    // Needed after success and failure alike: the statement must be reset before it can be bound
    // again, and the reset ends its implicit transaction.
    sqlite3_reset(_put);
    sqlite3_clear_bindings(_put);
    // The in-memory view stays the truth for this run even when the disk refuses the write.
    _view.insert_or_assign(key, std::move(value));
    if (rc != SQLITE_DONE)
        qCWarning(lcStore).noquote() << "Writing to the store failed:" << sqlite3_errmsg(_db);
}

std::optional<QByteArray> HiveService::sealFile(const QByteArray &plain, const QString &label) const
{
    requireOpen();
    if (_keyless || _key.isEmpty())
        return std::nullopt;
    return ValueCipher::seal(_key, plain, fileAad(label));
}

std::optional<QByteArray> HiveService::openFile(const QByteArray &sealed, const QString &label) const
{
    requireOpen();
    if (_keyless || _key.isEmpty())
        return std::nullopt;
    return ValueCipher::open(_key, sealed, fileAad(label));
}

void HiveService::remove(const std::string &key)
{
    requireOpen();
    _view.erase(key);
    // The sealed row stays in the file, so the value can be read again at a later start that
    // obtains the key.
    if (_keyless)
        return;
    sqlite3_bind_text(_del, 1, key.data(), int(key.size()), SQLITE_STATIC);
    // Deleting a key that has no row also ends in SQLITE_DONE, so removing an absent key logs
    // nothing.
    const int rc = sqlite3_step(_del);
    sqlite3_reset(_del);
    sqlite3_clear_bindings(_del);
    if (rc != SQLITE_DONE)
        qCWarning(lcStore).noquote() << "Removing from the store failed:" << sqlite3_errmsg(_db);
}

QCoro::Task<void> HiveService::clear()
{
    requireOpen();
    if (_keyless) {
        // The values sealed under the missing key are about to go, so the credential store is
        // asked once more and may now make a key; without one the store stays in memory.
        const StoreKey key = co_await _keys->obtain(KeyUse::Replacing);
        if (key.outcome != StoreKey::Outcome::Ready) {
            // The sealed rows go all the same (deleting needs no key): left behind, they would
            // bring the earlier person's session back at the next start that has the key.
            exec("DELETE FROM kv");
            _view.clear();
            qCWarning(lcStore) << "Still no store key: the earlier values were deleted, and what is stored from now on "
                                  "lasts until the program closes";
            co_return;
        }
        // With the key in place, later calls of set write to the file again; no restart is needed.
        _key = key.key;
        _keyless = false;
    }
    // The rows go before the view: if the delete throws, the view still holds its values.
    exec("DELETE FROM kv");
    _view.clear();
    co_return;
}
