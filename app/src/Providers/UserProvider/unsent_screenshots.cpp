#include "Providers/UserProvider/unsent_screenshots.h"
#include "StorageService/private_files.h"
#include "StorageService/storage_service.h"
#include "Support/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

namespace {
constexpr int kTimeDigits = 15; // milliseconds since 1970, zero-padded so names sort by time

struct Entry {
    QString path;
    qint64 takenMs = 0;
    QString user;
    QString name; // the picture's own file name
    qint64 bytes = 0;
};

// "<ms>-<user>-<name>.sealed"; anything else in the folder is not ours to read.
std::optional<Entry> parse(const QFileInfo &info)
{
    const QString file = info.fileName();
    const QLatin1String suffix(UnsentScreenshots::kSuffix);
    if (!file.endsWith(suffix))
        return std::nullopt;
    const qsizetype first = file.indexOf(QLatin1Char('-'));
    const qsizetype second = first < 0 ? -1 : file.indexOf(QLatin1Char('-'), first + 1);
    if (second < 0)
        return std::nullopt;
    bool ok = false;
    Entry e;
    e.takenMs = file.left(first).toLongLong(&ok);
    e.user = file.mid(first + 1, second - first - 1);
    e.name = file.mid(second + 1, file.size() - second - 1 - suffix.size());
    if (!ok || e.user.isEmpty() || e.name.isEmpty())
        return std::nullopt;
    e.path = info.absoluteFilePath();
    e.bytes = info.size();
    return e;
}

std::vector<Entry> entriesIn(const QString &folder)
{
    std::vector<Entry> out;
    const QFileInfoList infos = QDir(folder).entryInfoList(
        {QStringLiteral("*") + QLatin1String(UnsentScreenshots::kSuffix)},
        QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &info : infos)
        if (auto e = parse(info))
            out.push_back(std::move(*e));
    std::sort(out.begin(), out.end(),
              [](const Entry &a, const Entry &b) { return std::tie(a.takenMs, a.path) < std::tie(b.takenMs, b.path); });
    return out;
}

bool plainUserId(const QString &user)
{
    return !user.isEmpty() && std::all_of(user.begin(), user.end(), [](QChar c) { return c.isDigit(); });
}

QString utcText(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs); }

bool writePrivate(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    // Closed to others before the first byte is written.
    return out.open(QIODevice::WriteOnly) && out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
           && out.write(bytes) == bytes.size() && out.commit();
}
} // namespace

UnsentScreenshots::UnsentScreenshots(QString documentsDirectory, Limits limits)
    : _documents(std::move(documentsDirectory)), _limits(limits)
{}

int UnsentScreenshots::keep(const QStringList &files, const QDateTime &takenAt, const QString &userId) const
{
    const QString into = folder();
    const bool folderReady = PrivateFiles::makeFolder(_documents, into);
    int kept = 0;
    for (const QString &file : files) {
        const QFileInfo info(file);
        if (!info.isFile() || info.isSymLink())
            continue;
        const QString name = QString::number(takenAt.toMSecsSinceEpoch()).rightJustified(kTimeDigits, QLatin1Char('0'))
                             + QLatin1Char('-') + userId + QLatin1Char('-') + info.fileName() + QLatin1String(kSuffix);
        std::optional<QByteArray> sealed;
        QFile plain(file);
        if (folderReady && plainUserId(userId) && hasStorageService() && plain.open(QIODevice::ReadOnly))
            sealed = storageService().sealFile(plain.readAll(), name);
        plain.close();
        if (sealed && writePrivate(into + QLatin1Char('/') + name, *sealed)) {
            ++kept;
        } else {
            qCWarning(lcSession).noquote()
                << "A screenshot that was not sent cannot be kept sealed; it is deleted:" << info.fileName();
        }
        if (!plain.remove() && plain.exists())
            qCWarning(lcSession).noquote() << "Could not delete the screenshot" << file << ":" << plain.errorString();
    }
    if (kept > 0)
        enforceLimits();
    return kept;
}

void UnsentScreenshots::enforceLimits() const
{
    std::vector<Entry> all = entriesIn(folder());
    qint64 bytes = 0;
    for (const Entry &e : all)
        bytes += e.bytes;
    size_t dropped = 0;
    qint64 firstMs = 0, lastMs = 0;
    while (dropped < all.size() && (qint64(all.size() - dropped) > _limits.maxFiles || bytes > _limits.maxBytes)) {
        const Entry &oldest = all[dropped];
        if (!QFile::remove(oldest.path) && QFileInfo::exists(oldest.path))
            break;
        if (dropped == 0)
            firstMs = oldest.takenMs;
        lastMs = oldest.takenMs;
        bytes -= oldest.bytes;
        ++dropped;
    }
    if (dropped > 0)
        qCWarning(lcSession).noquote() << QStringLiteral(
                                              "Unsent screenshots are over their limit of %1 files or %2 MB: the %3 "
                                              "oldest, taken from %4 to %5, were deleted")
                                              .arg(_limits.maxFiles)
                                              .arg(_limits.maxBytes / (1024 * 1024))
                                              .arg(dropped)
                                              .arg(utcText(firstMs), utcText(lastMs));
}

std::vector<UnsentScreenshots::Capture> UnsentScreenshots::waiting(const QString &userId) const
{
    std::map<qint64, Capture> byTime;
    for (const Entry &e : entriesIn(folder())) {
        if (e.user != userId)
            continue;
        Capture &c = byTime[e.takenMs];
        c.takenAt = QDateTime::fromMSecsSinceEpoch(e.takenMs, Qt::UTC);
        c.sealed << e.path;
    }
    std::vector<Capture> out;
    out.reserve(byTime.size());
    for (auto &[ms, c] : byTime)
        out.push_back(std::move(c));
    return out;
}

QStringList UnsentScreenshots::restore(const Capture &capture, const QString &into) const
{
    QStringList out;
    if (!PrivateFiles::makeFolder(_documents, into))
        return out;
    for (const QString &path : capture.sealed) {
        const QFileInfo info(path);
        const std::optional<Entry> e = parse(info);
        QFile in(path);
        std::optional<QByteArray> plain;
        if (e && hasStorageService() && in.open(QIODevice::ReadOnly))
            plain = storageService().openFile(in.readAll(), info.fileName());
        in.close();
        if (!plain) {
            qCWarning(lcSession).noquote() << "A kept screenshot cannot be opened (another key, or changed); it is "
                                              "deleted:"
                                           << info.fileName();
            QFile::remove(path);
            continue;
        }
        const QString target = into + QLatin1Char('/') + e->name;
        QFile file(target);
        // Dated when taken, so that one left behind by a stopped program is kept again as it was.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(*plain) == plain->size() && file.flush()
            && file.setFileTime(capture.takenAt, QFileDevice::FileModificationTime)) {
            file.close();
            out << target;
        } else {
            qCWarning(lcSession).noquote()
                << "A kept screenshot cannot be written out for sending:" << target << file.errorString();
            file.close();
            QFile::remove(target);
        }
    }
    return out;
}

void UnsentScreenshots::forget(const Capture &capture) const
{
    for (const QString &path : capture.sealed)
        QFile::remove(path);
}
