#pragma once
#include "Service/Update/appcast.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ProcessRunner;
struct ProcessResult;
class QTimer;
namespace http {
class HttpClient;
}

// What the person sees of an update: the offer, the download and its end. The widgets
// implement it; the updater itself has none.
class UpdateUi {
public:
    virtual ~UpdateUi() = default;
    // Offers the release; completes with true when the person chose to install it.
    virtual QCoro::Task<bool> offer(AppcastItem item) = 0;
    // Bytes of the package received so far; total is -1 while unknown.
    virtual void progress(qint64 received, qint64 total) = 0;
    // The offer is over; `message` says how, in words for the person.
    virtual void finished(bool handedOver, QString message) = 0;
};

struct UpdaterOptions {
    QString publicKey;      // base64 of the 32-byte Ed25519 key that signs packages; empty: no checks
    QString runningVersion; // compared with the feed's versions
    std::function<QString()> downloadDirectory;
    std::shared_ptr<ProcessRunner> runner;
    std::shared_ptr<UpdateUi> ui;
    // The command that installs a verified package file; nullopt when this system has none.
    std::function<std::optional<QStringList>(const QString &packagePath)> installer;
};

// The update component: reads an appcast, offers the newest release newer than the running
// version, downloads it, checks its length and Ed25519 signature, and hands only a verified
// package to the system's installer. Kept by shared_ptr: running checks keep it alive.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    enum class Outcome { handedOver, kept, refused, failed };

    // An appcast is a few kilobytes; a package is taken up to its declared length and never
    // beyond this. Both are cut off while they arrive.
    static constexpr qint64 kMaxFeedBytes = qint64(1) << 20;
    static constexpr qint64 kMaxPackageBytes = qint64(512) << 20;

    explicit Updater(UpdaterOptions options);
    ~Updater();

    QCoro::Task<void> setFeedURL(QString url);
    // Starts a check now and completes once it is under way.
    QCoro::Task<void> checkForUpdates();
    QCoro::Task<void> setScheduledCheckInterval(int seconds);

    // One whole check: feed, choice, offer and, when accepted, install().
    QCoro::Task<void> check();
    // Download, verification and hand-off of one release.
    QCoro::Task<Outcome> install(AppcastItem item);

    QString feedURL() const { return _feedURL; }
    int scheduledCheckInterval() const;
    bool isChecking() const { return _checking; }

    // pkexec apt-get install -y <file> on Debian-family systems; nullopt elsewhere.
    static std::optional<QStringList> systemInstaller(const QString &packagePath);
    // The file name a release is saved under: the program, its version and ".deb".
    static QString packageFileName(const AppcastItem &item);

    // Why the folder (and the package in it) could be changed by someone other than this
    // user between the check and the installer's reading; nullopt when it cannot.
    static std::optional<QString> exposure(const QString &folder, const QString &package);

    // Writes `bytes` as `fileName` into a new folder of its own (mode 0700, made by mkdtemp)
    // under `parent`; the file's path, or nullopt with `why` set. `folder` gets the folder.
    static std::optional<QString> writePrivateCopy(const QString &parent, const QString &fileName,
                                                   const QByteArray &bytes, QString *folder, QString *why);
    // What the person reads when the installer ran and did not install: why, in their words.
    static QString installerFailureText(const ProcessResult &result);

private:
    Outcome refuse(const QString &path, const QString &why);

    UpdaterOptions _options;
    QString _feedURL;
    std::unique_ptr<http::HttpClient> _client;
    std::unique_ptr<QTimer> _timer;
    bool _checking = false;
};
