/*
 * Classifies what stands at a path from a single lstat, so a link is reported as a link and not as
 * what it points to. A kind that may not be replaced also gets a sentence for the user.
 */
#include "FileTarget.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

FileTargetCheck checkFileTarget(const QString &path)
{
    FileTargetCheck check;
    check.path = path;
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // ENOENT keeps the default kind Absent, which ok() accepts; a missing parent folder gives
        // it too. Other errors become Unknown, which ok() refuses.
        if (errno != ENOENT) {
            check.kind = FileTargetCheck::Unknown;
            check.message
                = QStringLiteral("%1 cannot be looked at: %2.").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return check;
    }
    if (S_ISREG(info.st_mode)) {
        check.kind = FileTargetCheck::RegularFile;
    } else if (S_ISLNK(info.st_mode)) {
        check.kind = FileTargetCheck::SymbolicLink;
        check.message = QStringLiteral("%1 is a symbolic link.").arg(path);
    } else if (S_ISDIR(info.st_mode)) {
        check.kind = FileTargetCheck::Folder;
        check.message = QStringLiteral("%1 is a folder.").arg(path);
    } else {
        check.kind = FileTargetCheck::OtherFile;
        check.message = QStringLiteral("%1 is not a regular file.").arg(path);
    }
    return check;
}
