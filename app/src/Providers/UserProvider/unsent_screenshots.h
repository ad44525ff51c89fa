#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// How much the unsent screenshots may take at most.
struct UnsentLimits {
    int maxFiles = 500;
    qint64 maxBytes = qint64(200) * 1024 * 1024;
};

// Screenshots whose upload failed, kept until the tracking service takes them: sealed under the
// store's key in a folder for this user alone, at most `maxFiles` files and `maxBytes` bytes
// (the oldest go first, with a log line). A kept file's name says when the picture was taken
// and for whom, and its seal is bound to that name.
class UnsentScreenshots {
public:
    static constexpr char kFolder[] = "/screencapture/Unsent";
    static constexpr char kSuffix[] = ".sealed";

    using Limits = UnsentLimits;
    // The files of one capture, as they wait.
    struct Capture {
        QDateTime takenAt;
        QStringList sealed; // paths of the kept files
    };

    explicit UnsentScreenshots(QString documentsDirectory, Limits limits = Limits());

    // Seals the plain files of one capture, taken at `takenAt` for `userId`, and removes them.
    // A file that cannot be sealed (the store has no key) is removed all the same: nothing is
    // kept in the clear. Answers how many were kept.
    int keep(const QStringList &files, const QDateTime &takenAt, const QString &userId) const;
    // The captures waiting for `userId`, oldest first.
    std::vector<Capture> waiting(const QString &userId) const;
    bool anyWaiting(const QString &userId) const { return !waiting(userId).empty(); }
    // Writes a capture's pictures back into `folder` under their own names, closed to other
    // users and dated when taken, and answers their paths. A kept file that no longer opens
    // (another key, changed bytes) is dropped with a log line.
    QStringList restore(const Capture &capture, const QString &folder) const;
    // Removes a capture's kept files.
    void forget(const Capture &capture) const;

    QString folder() const { return _documents + QLatin1String(kFolder); }

private:
    void enforceLimits() const;

    QString _documents;
    Limits _limits;
};
