#include "StorageService/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ftw.h>
#include <sys/stat.h>

namespace {
int g_failures = 0;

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
    // Every folder from the root down, so one made by mkpath on the way is closed as well.
    const QString base = QDir::cleanPath(root);
    QString at = QDir::cleanPath(path);
    bool ok = true;
    while (at == base || at.startsWith(base + QLatin1Char('/'))) {
        ok = setMode(at, kFolderMode) && ok;
        if (at.size() == base.size())
            break;
        at = QFileInfo(at).path();
    }
    return ok;
}

int PrivateFiles::tighten(const QString &root)
{
    g_failures = 0;
    // FTW_PHYS: a link is looked at, never followed out of the folder.
    if (::nftw(QFile::encodeName(root).constData(), tightenEntry, 16, FTW_PHYS) != 0)
        ++g_failures;
    return g_failures;
}
