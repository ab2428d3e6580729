/*
 * Decides whether a folder may be written into, by its type, owner and mode bits. ensure() builds
 * the chain of folders from the data folder down to the requested one, makes what is missing and
 * passes each level to check(), top first. The first level refused ends the walk, and its result
 * goes back to the caller.
 */
#include "PrivateFolder.h"

#include "Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FolderCheck problem(FolderCheck::Problem kind, const QString &folder, const char *what)
{
    FolderCheck check;
    check.problem = kind;
    check.folder = folder;
    check.message = QStringLiteral("The folder %1 cannot be used: %2").arg(folder, QLatin1String(what));
    return check;
}

QString withoutTrailingSlash(QString path)
{
    // lstat follows a link when its path ends in a slash, and updateFolder() ends in one, so the
    // slash would hide a link from check(). The size test keeps "/" whole.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

FolderCheck PrivateFolder::check(const QString &path)
{
    const QString folder = withoutTrailingSlash(path);
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return problem(FolderCheck::CannotCreate, folder, "it does not exist.");
    if (S_ISLNK(info.st_mode))
        return problem(FolderCheck::SymbolicLink, folder, "it is a symbolic link.");
    if (!S_ISDIR(info.st_mode))
        return problem(FolderCheck::NotAFolder, folder, "it is not a folder.");
    if (info.st_uid != ::geteuid())
        return problem(FolderCheck::NotOwned, folder, "it belongs to another user.");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return problem(FolderCheck::WritableByOthers, folder, "other users can write to it.");
    FolderCheck trusted;
    trusted.folder = folder;
    return trusted;
}

FolderCheck PrivateFolder::ensure(const QString &path)
{
    const QString folder = withoutTrailingSlash(path);
    const QString data = withoutTrailingSlash(dataFolder());

    // The chain to check: the data folder, then each level down to `folder`.
    QStringList chain;
    // The added slash keeps out a sibling such as "/d2" when the data folder is "/d". There,
    // "/d/a/b" gives the chain /d, /d/a, /d/a/b; a folder outside the data folder is checked
    // alone.
    if (folder != data && folder.startsWith(data + QLatin1Char('/'))) {
        chain << data;
        const QStringList levels = folder.mid(data.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString level = data;
        for (const QString &name : levels)
            chain << (level += QLatin1Char('/') + name);
    } else {
        chain << folder;
    }

    for (int i = 0; i < chain.size(); ++i) {
        const QByteArray encoded = QFile::encodeName(chain.at(i));
        struct stat info = {};
        if (::lstat(encoded.constData(), &info) != 0 && errno == ENOENT) {
            // The first level's parents are made as usual (a fresh account may
            // lack ~/.local/share); the tool's own folders are private.
            if (i == 0)
                QDir().mkpath(QFileInfo(chain.at(i)).absolutePath());
            // EEXIST is no failure here: another process may have made the entry since the lstat,
            // and check() below judges whatever stands there.
            if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
                return problem(FolderCheck::CannotCreate, chain.at(i), "it could not be created.");
        }
        const FolderCheck result = check(chain.at(i));
        if (!result.ok())
            return result;
    }
    FolderCheck trusted;
    trusted.folder = folder;
    return trusted;
}
