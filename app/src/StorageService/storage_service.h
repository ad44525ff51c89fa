#pragma once
#include "Support/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one local key-value store. A value is a JSON text (a string), a structured map, or
// null; a key may be present with the value null.
class StorageService {
public:
    virtual ~StorageService() = default;

    virtual QCoro::Task<void> init() = 0;
    // Answers from memory; null when the key is absent.
    virtual Json get(const std::string &key) const = 0;
    virtual bool has(const std::string &key) const = 0;
    // Every key present, in no particular order.
    virtual std::vector<std::string> keys() const = 0;
    // Visible to get/has at once; the disk write is not waited for.
    virtual void set(const std::string &key, Json value) = 0;
    virtual void remove(const std::string &key) = 0;
    // Completes when the store is empty.
    virtual QCoro::Task<void> clear() = 0;
    // What the user should be told about how the store opened; shown once a window exists.
    virtual QStringList openingNotices() const { return {}; }

    // Bytes the program keeps in a file of its own, sealed as the store's values are, under
    // their key and bound to `label` (the file's name): none while the store has no key.
    virtual std::optional<QByteArray> sealFile(const QByteArray &plain, const QString &label) const
    {
        Q_UNUSED(plain);
        Q_UNUSED(label);
        return std::nullopt;
    }
    // The bytes again, or none when they were not sealed under this key and label (or changed).
    virtual std::optional<QByteArray> openFile(const QByteArray &sealed, const QString &label) const
    {
        Q_UNUSED(sealed);
        Q_UNUSED(label);
        return std::nullopt;
    }
};

// The process-wide store, assigned exactly once by start-up.
StorageService &storageService();
bool hasStorageService();
void assignStorageService(std::unique_ptr<StorageService> service); // throws std::logic_error on a second call
void resetStorageServiceForTesting(std::unique_ptr<StorageService> service = {});
