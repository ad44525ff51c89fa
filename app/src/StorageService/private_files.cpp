#include "StorageService/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ftw.h>
#include <sys/stat.h>

namespace {
int g_failures = 0;
constexpr char kStoreFilePrefix[] = "presentiaApp";
// Screenshots, the older screenshot folder, update packages, the service's published file.
const QStringList kProgramFolders{QStringLiteral("screencapture"), QStringLiteral("screen_capturer_example"),
                                  QStringLiteral("updates"), QStringLiteral("published")};

int tightenEntry(const char *path, const struct stat *st, int type, struct FTW *)
{
    mode_t wanted;
    if (type == FTW_D || type == FTW_DP || type == FTW_DNR)
        wanted = PrivateFiles::kFolderMode;
    else if (type == FTW_F && S_ISREG(st->st_mode))
        wanted = PrivateFiles::kFileMode;
    else
        return 0; // links, sockets, pipes: nothing to read through them that is ours
    if ((st->st_mode & 07777) != wanted && ::chmod(path, wanted) != 0)
        ++g_failures;
    return 0;
}
} // namespace

bool PrivateFiles::setMode(const QString &path, unsigned mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool PrivateFiles::makeFolder(const QString &root, const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // Every folder from the root down, so one made by mkpath on the way is closed as well. A
    // folder that keeps its mode (not the user's own) is no reason to stop; the next start
    // tries again and says so.
    const QString base = QDir::cleanPath(root);
    QString at = QDir::cleanPath(path);
    while (at == base || at.startsWith(base + QLatin1Char('/'))) {
        setMode(at, kFolderMode);
        if (at.size() == base.size())
            break;
        at = QFileInfo(at).path();
    }
    return true;
}

int PrivateFiles::tighten(const QString &root)
{
    g_failures = 0;
    if (!setMode(root, kFolderMode))
        ++g_failures;
    // Only what the program itself makes there: the data folder may be set to one that holds
    // other files too, and those keep their modes.
    const QDir dir(root);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                    | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const bool ours = entry.isDir() ? kProgramFolders.contains(name)
                                        : name.startsWith(QLatin1String(kStoreFilePrefix))
                                              || name.endsWith(QLatin1String(".dmg"));
        if (!ours || entry.isSymLink())
            continue;
        // FTW_PHYS: a link is looked at, never followed out of the folder.
        if (::nftw(QFile::encodeName(entry.filePath()).constData(), tightenEntry, 16, FTW_PHYS) != 0)
            ++g_failures;
    }
    return g_failures;
}
