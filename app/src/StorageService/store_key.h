#pragma once
#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>

// What the store needs its key for, which decides whether a new key may be made.
enum class KeyUse {
    Fresh,     // nothing is sealed yet: any key will do, a key file when no credential store answers
    Sealed,    // values are sealed under the key: only the credential store's own key will do
    Replacing, // the sealed values are about to be removed: a missing key may be replaced, never by a file
    Existing,  // only to learn whether a key exists already: none is made
};

struct StoreKey {
    enum class Outcome {
        Ready,       // `key` holds the key
        Unreachable, // no credential store answered in time
        Missing,     // the credential store has no key for the sealed values (a locked keyring reads the same)
        Denied,      // the credential store refused
    };
    Outcome outcome = Outcome::Ready;
    QByteArray key;
};

// Where the store's 256-bit key lives.
class StoreKeySource {
public:
    virtual ~StoreKeySource() = default;
    // Throws only when a key file cannot be read or written.
    virtual QCoro::Task<StoreKey> obtain(KeyUse use) = 0;
};

// A key file readable by the user alone; only for machines without a credential store.
class KeyFileSource : public StoreKeySource {
public:
    explicit KeyFileSource(QString path) : _path(std::move(path)) {}
    QCoro::Task<StoreKey> obtain(KeyUse use) override;
    QByteArray loadOrCreateNow();
    const QString &path() const { return _path; }

private:
    QString _path;
};

// The OS credential store (Secret Service, Keychain) through QtKeychain, never its
// plain-text fallback. A call that does not answer within `timeLimit` counts as no answer
// (an unlock prompt nobody answers must not hold start-up); one that fails at once while there
// is a session bus is asked again after `retryDelay` (the keyring may still be starting at login). A key file is made
// only when no credential store answers and nothing is sealed yet.
class CredentialStoreKeySource : public StoreKeySource {
public:
    static constexpr std::chrono::milliseconds kTimeLimit{5000};
    static constexpr std::chrono::milliseconds kRetryDelay{3000};

    CredentialStoreKeySource(QString service, QString account, QString fallbackFile)
        : CredentialStoreKeySource(std::move(service), std::move(account), std::move(fallbackFile), kTimeLimit,
                                   kRetryDelay)
    {}
    CredentialStoreKeySource(QString service, QString account, QString fallbackFile,
                             std::chrono::milliseconds timeLimit, std::chrono::milliseconds retryDelay)
        : _service(std::move(service)), _account(std::move(account)), _fallback(std::move(fallbackFile)),
          _timeLimit(timeLimit), _retryDelay(retryDelay)
    {}
    QCoro::Task<StoreKey> obtain(KeyUse use) override;

private:
    QString _service, _account;
    KeyFileSource _fallback;
    std::chrono::milliseconds _timeLimit, _retryDelay;
};
