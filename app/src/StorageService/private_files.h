#pragma once
#include <QString>

// Everything the program keeps below its data folder is for its user alone: folders 0700,
// files 0600, whatever the umask the program was started with.
namespace PrivateFiles {
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

// Makes `path` and any missing folders on the way; each one below `root` (and `root`
// itself) is set to 0700. False when a folder cannot be made.
bool makeFolder(const QString &root, const QString &path);
// Closes the folder and everything the program keeps in it (the store's files, the screenshot
// and update folders, downloaded disk images) to other users: what an earlier version left
// readable. Links are not followed. Answers how many entries could not be changed.
int tighten(const QString &root);
// Sets the mode of one existing file or folder; false when it cannot be set.
bool setMode(const QString &path, unsigned mode);
} // namespace PrivateFiles
