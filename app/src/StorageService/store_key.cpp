#include "StorageService/store_key.h"
#include "StorageService/value_cipher.h"
#include "Support/logging.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

QCoro::Task<QByteArray> KeyFileSource::loadOrCreate()
{
    co_return loadOrCreateNow();
}

namespace {
// Runs a keychain job to its end; the job deletes itself afterwards.
QCoro::Task<std::pair<QKeychain::Error, QByteArray>> runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    QByteArray data;
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        data = read->binaryData();
    const auto result = std::make_pair(job->error(), data);
    job->deleteLater();
    co_return result;
}
} // namespace

QCoro::Task<QByteArray> CredentialStoreKeySource::loadOrCreate()
{
    // A key file present means this machine had no credential store before: keep using it,
    // or the values already stored could not be read.
    if (QFileInfo::exists(_fallback.path()))
        co_return _fallback.loadOrCreateNow();

    auto *read = new QKeychain::ReadPasswordJob(_service);
    read->setKey(_account);
    auto [err, key] = co_await runJob(read);
    if (err == QKeychain::NoError && key.size() == ValueCipher::kKeyBytes)
        co_return key;
    if (err == QKeychain::EntryNotFound) {
        key = ValueCipher::randomBytes(ValueCipher::kKeyBytes);
        auto *write = new QKeychain::WritePasswordJob(_service);
        write->setKey(_account);
        write->setBinaryData(key);
        auto [werr, unused] = co_await runJob(write);
        Q_UNUSED(unused);
        if (werr == QKeychain::NoError)
            co_return key;
        err = werr;
    } else if (err == QKeychain::NoError) {
        throw std::runtime_error("the store key in the credential store is damaged");
    }
    if (err == QKeychain::AccessDeniedByUser)
        throw std::runtime_error("access to the credential store was denied");
    qCWarning(lcStore) << "No credential store answers; keeping the store key in a file readable by this user only:"
                       << _fallback.path();
    co_return _fallback.loadOrCreateNow();
}
