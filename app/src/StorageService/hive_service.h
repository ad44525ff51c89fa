#pragma once
#include "StorageService/storage_service.h"
#include "StorageService/store_key.h"

#include <QString>
#include <memory>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

// The store "presentiaApp": one SQLite file (WAL) in the application data folder, every
// value sealed with AES-256-GCM. Reads come from an in-memory view loaded at init; each
// write is its own transaction, handed to the OS without waiting for a flush, so it
// survives the process being killed. Several processes may open the same file: SQLite's
// locking keeps it whole, and each process keeps its own view (the last write of a key wins).
class HiveService : public StorageService {
public:
    static constexpr const char *kStoreName = "presentiaApp";

    // folder empty: the application data folder (settings dataDir, else the platform's).
    // keys null: the OS credential store with a key-file fallback.
    explicit HiveService(QString folder = {}, std::unique_ptr<StoreKeySource> keys = {});
    ~HiveService() override;
    HiveService(const HiveService &) = delete;
    HiveService &operator=(const HiveService &) = delete;

    QCoro::Task<void> init() override;
    Json get(const std::string &key) const override;
    bool has(const std::string &key) const override;
    void set(const std::string &key, Json value) override;
    void remove(const std::string &key) override;
    QCoro::Task<void> clear() override;

    QString filePath() const;
    QStringList openingNotices() const override { return _notices; }

    // Shown when a store file that is not a database was set aside.
    static constexpr const char *kDamagedNotice = "Your saved data could not be read and was set aside. Please sign in again.";

private:
    // Both answer false when the file turns out not to be a database; other failures throw.
    bool openDatabase(const QString &path);
    bool loadView();
    void closeDatabase();
    void setDamagedFileAside();
    void requireOpen() const;
    void exec(const char *sql);

    QString _folder;
    std::unique_ptr<StoreKeySource> _keys;
    QByteArray _key;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_put = nullptr;
    sqlite3_stmt *_del = nullptr;
    std::unordered_map<std::string, Json> _view;
    QStringList _notices;
};
