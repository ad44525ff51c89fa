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
    std::vector<std::string> keys() const override;
    void set(const std::string &key, Json value) override;
    void remove(const std::string &key) override;
    QCoro::Task<void> clear() override;

    QString filePath() const;
    QStringList openingNotices() const override { return _notices; }
    std::optional<QByteArray> sealFile(const QByteArray &plain, const QString &label) const override;
    std::optional<QByteArray> openFile(const QByteArray &sealed, const QString &label) const override;

    // Shown when a store file that is not a database, or one emptied while its key exists, was
    // set aside.
    static constexpr const char
        *kDamagedNotice = "Your saved data could not be read and was set aside. Please sign in again.";
    // Shown when the credential store does not give the key to the stored values.
    static constexpr const char *kKeyDeniedNotice =
        "Access to the keyring was denied, so your saved sign-in cannot be read. You are signed out.";
    static constexpr const char *kKeyUnavailableNotice =
        "The keyring did not give the key to your saved sign-in, so you are signed out for now.";

    // True while the store has no key: nothing is read from or written to the file, and the
    // values already sealed there wait for a later start that has the key. A clear (a sign-in)
    // deletes them even without the key, so no later start brings back an earlier session.
    bool keyless() const { return _keyless; }

private:
    // Both answer false when the file turns out not to be a database; other failures throw.
    // A file that exists without the store's table is left as it is (`_hollowAtOpen`) unless
    // `hollowIsNew`.
    bool openDatabase(const QString &path, bool hollowIsNew);
    bool loadView();
    void closeDatabase();
    void startWithoutKey(StoreKey::Outcome outcome);
    void setDamagedFileAside(const char *why);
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
    bool _sealedAtOpen = false;
    bool _hollowAtOpen = false;
    bool _keyless = false;
};
