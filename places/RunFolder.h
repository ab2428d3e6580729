#pragma once

#include "FileLock.h"
#include "PrivateFolder.h"

#include <QString>

#include <memory>

// A private folder of one run of a program (the command line's staging): made
// new (mkdtemp, 0700) in a private parent, held by a FileLock on a file inside
// it for the run's life, and removed at its end. A run that died without
// reaching its end (killed, crashed) leaves its folder unheld; the next run
// with the same prefix removes it, so no copy of a package is left behind for
// good. A folder gets its final name only once its lock is held, so a run
// never removes the folder of another that is still alive.
class RunFolder
{
public:
    // First removes the unheld folders of this kind (removeAbandoned), then
    // makes "<parent>/<prefix>XXXXXX". Never null: folderCheck() says whether
    // the folder was made and, when not, why.
    [[nodiscard]] static std::unique_ptr<RunFolder> create(const QString &parent, const QString &prefix);
    // Removes the folders "<parent>/<prefix>XXXXXX" (six letters or digits,
    // as this class names them) that are private folders of this user and
    // that no live run holds. Links and other users' folders stay, and so do
    // names this class never makes.
    static void removeAbandoned(const QString &parent, const QString &prefix);
    ~RunFolder(); // removes the folder, then lets go of it
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    const FolderCheck &folderCheck() const { return outcome; }
    QString path() const { return folder; }
    // The lock file's name inside the folder.
    static QString lockName();

private:
    RunFolder() = default;

    QString folder;
    // Taken under the folder's first name; the lock stays with the file
    // when the folder is renamed.
    std::unique_ptr<FileLock> lock;
    FolderCheck outcome;
};
