#pragma once
#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

// Where the store's 256-bit key lives.
class StoreKeySource {
public:
    virtual ~StoreKeySource() = default;
    // The key, made from the secure random source on first use. Throws when none can be had.
    virtual QCoro::Task<QByteArray> loadOrCreate() = 0;
};

// A key file readable by the user alone; only for machines without a credential store.
class KeyFileSource : public StoreKeySource {
public:
    explicit KeyFileSource(QString path) : _path(std::move(path)) {}
    QCoro::Task<QByteArray> loadOrCreate() override;
    QByteArray loadOrCreateNow();
    const QString &path() const { return _path; }

private:
    QString _path;
};

// The OS credential store (Secret Service, Keychain) through QtKeychain, never its
// plain-text fallback. When no credential store answers, falls back to a key file with one
// warning in the log.
class CredentialStoreKeySource : public StoreKeySource {
public:
    CredentialStoreKeySource(QString service, QString account, QString fallbackFile)
        : _service(std::move(service)), _account(std::move(account)), _fallback(std::move(fallbackFile)) {}
    QCoro::Task<QByteArray> loadOrCreate() override;

private:
    QString _service, _account;
    KeyFileSource _fallback;
};
