#include "StorageService/store_key.h"
#include "StorageService/value_cipher.h"
#include "Support/logging.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <qt6keychain/keychain.h>
#include <stdexcept>

QByteArray KeyFileSource::loadOrCreateNow()
{
    QFile f(_path);
    if (f.exists()) {
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the store key file " + _path.toStdString());
        const QByteArray key = f.readAll();
        if (key.size() != ValueCipher::kKeyBytes)
            throw std::runtime_error("the store key file " + _path.toStdString() + " is damaged");
        return key;
    }
    const QByteArray key = ValueCipher::randomBytes(ValueCipher::kKeyBytes);
    QSaveFile out(_path);
    // Permissions are set before any key byte is written.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || out.write(key) != key.size() || !out.commit())
        throw std::runtime_error("cannot write the store key file " + _path.toStdString());
    return key;
}

QCoro::Task<StoreKey> KeyFileSource::obtain(KeyUse use)
{
    if (use == KeyUse::Existing && !QFileInfo::exists(_path))
        co_return StoreKey{StoreKey::Outcome::Missing, {}};
    co_return StoreKey{StoreKey::Outcome::Ready, loadOrCreateNow()};
}

namespace {
enum class Answer { Found, NotFound, Denied, NoAnswer };

struct Reply {
    Answer answer = Answer::NoAnswer;
    QByteArray data;
    QString problem;
    bool timedOut = false;
};

Answer classify(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Answer::Found;
    case QKeychain::EntryNotFound:
        return Answer::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Answer::Denied;
    default: // no backend, D-Bus errors, anything else: the store did not really answer
        return Answer::NoAnswer;
    }
}

// Runs a keychain job for at most `limit`.
QCoro::Task<Reply> runJob(QKeychain::Job *job, std::chrono::milliseconds limit)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Started from the event loop, so a job that fails at once cannot finish before the
    // wait below listens.
    QTimer::singleShot(0, job, &QKeychain::Job::start);
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, limit);
    Reply reply;
    if (!finished) {
        // Still waiting, perhaps on an unlock prompt: it goes away by itself once it ends.
        job->setAutoDelete(true);
        reply.timedOut = true;
        reply.problem = QStringLiteral("no answer within %1 ms").arg(limit.count());
        co_return reply;
    }
    reply.answer = classify(job->error());
    reply.problem = job->errorString();
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        reply.data = read->binaryData();
    job->deleteLater();
    co_return reply;
}
} // namespace

QCoro::Task<StoreKey> CredentialStoreKeySource::obtain(KeyUse use)
{
    using Outcome = StoreKey::Outcome;
    // A key file present means this machine had no credential store before: keep using it,
    // or the values already stored could not be read.
    if (QFileInfo::exists(_fallback.path()))
        co_return StoreKey{Outcome::Ready, _fallback.loadOrCreateNow()};

    auto *read = new QKeychain::ReadPasswordJob(_service);
    read->setKey(_account);
    Reply got = co_await runJob(read, _timeLimit);
    if (got.answer == Answer::NoAnswer && !got.timedOut && QDBusConnection::sessionBus().isConnected()) {
        // At login the keyring may not be up yet. A call that timed out is not sent again:
        // it would only queue behind the one still waiting; without a session bus no keyring
        // can come up.
        qCWarning(lcStore).noquote() << "The credential store does not answer (" + got.problem + "); asking again in"
                                     << _retryDelay.count() << "ms";
        co_await QCoro::sleepFor(_retryDelay);
        read = new QKeychain::ReadPasswordJob(_service);
        read->setKey(_account);
        got = co_await runJob(read, _timeLimit);
    }
    if (got.answer == Answer::Found && got.data.size() == ValueCipher::kKeyBytes)
        co_return StoreKey{Outcome::Ready, got.data};
    if (got.answer == Answer::Found) {
        // Nothing can be opened with it; it is treated as no key at all.
        qCWarning(lcStore) << "The store key in the credential store is damaged";
        got.answer = Answer::NotFound;
    }
    if (got.answer == Answer::Denied)
        co_return StoreKey{Outcome::Denied, {}};
    if (got.answer == Answer::NoAnswer && use != KeyUse::Fresh)
        co_return StoreKey{Outcome::Unreachable, {}};
    if (got.answer == Answer::NotFound) {
        // A locked keyring reads as "not found" too: sealed values keep their chance.
        if (use == KeyUse::Sealed || use == KeyUse::Existing)
            co_return StoreKey{Outcome::Missing, {}};
        const QByteArray key = ValueCipher::randomBytes(ValueCipher::kKeyBytes);
        auto *write = new QKeychain::WritePasswordJob(_service);
        write->setKey(_account);
        write->setBinaryData(key);
        const Reply wrote = co_await runJob(write, _timeLimit);
        if (wrote.answer == Answer::Found)
            co_return StoreKey{Outcome::Ready, key};
        if (wrote.answer == Answer::Denied)
            co_return StoreKey{Outcome::Denied, {}};
        if (use != KeyUse::Fresh)
            co_return StoreKey{Outcome::Unreachable, {}};
    }
    qCWarning(lcStore) << "No credential store answers; keeping the store key in a file readable by this user only:"
                       << _fallback.path();
    co_return StoreKey{Outcome::Ready, _fallback.loadOrCreateNow()};
}
