#pragma once
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class OffcieService;
class ProcessRunner;

// The attendance service's published application: asked at start, downloaded into the
// documents directory when it is to be installed, and mounted where there are disk images.
class ServerVersionCheck {
public:
    // The same bound as an update package's; cut off while it arrives.
    static constexpr qint64 kMaxDownloadBytes = qint64(512) << 20;

    ServerVersionCheck(std::function<QString()> documentsDirectory, std::shared_ptr<ProcessRunner> runner, bool macOS);
    // The documents directory, the run's process runner and this system.
    static ServerVersionCheck forThisSystem();

    // Each operation runs on its own copy of the check, so the caller need not outlive it.
    // Asks the service; starts the download when it says so. Failures are swallowed.
    QCoro::Task<void> applicationnVersion(std::shared_ptr<OffcieService> service) const;
    // Downloads `url` into the documents directory's "published" folder and mounts it. Only an https address with
    // a plain file name as its last part is downloaded; anything else is one log line.
    QCoro::Task<void> downloadNewVersion(QString url) const;
    // macOS: "hdiutil attach <path>"; elsewhere the file is only kept (one log line).
    QCoro::Task<void> mountDmgFile(QString path) const;

    // The URL's part after its last "/", when it is a plain file name.
    static std::optional<QString> fileNameOf(const QString &url);

private:
    static QCoro::Task<void> check(ServerVersionCheck self, std::shared_ptr<OffcieService> service);
    static QCoro::Task<void> download(ServerVersionCheck self, QString url);
    static QCoro::Task<void> mount(ServerVersionCheck self, QString path);

    std::function<QString()> _documentsDirectory;
    std::shared_ptr<ProcessRunner> _runner;
    bool _macOS;
};

// Mounts a disk image on this system.
QCoro::Task<void> mountDmgFile(QString path);
