#include "DongleLock.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder as it is, no link followed: a real directory of this user's
// that nobody else can write to. Empty when it is one, else what is wrong.
QString folderProblemOf(const QString &folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("The lock folder %1 cannot be made.").arg(folder);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("The lock folder %1 is not a real folder.").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The lock folder %1 belongs to another user.").arg(folder);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("Other users can write to the lock folder %1.").arg(folder);
    return {};
}

} // namespace

DongleLock::DongleLock(const QByteArray &devicePath)
    : file(lockFilePath(devicePath))
{
    lockFolder(&folderProblem);
}

QString DongleLock::lockFolder(QString *problem)
{
    // Not QStandardPaths: without XDG_RUNTIME_DIR it warns on standard error,
    // which the command line keeps for its own sentences.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/fluxmender-runtime-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const QString found = folderProblemOf(folder);
    if (problem)
        *problem = found;
    return found.isEmpty() ? folder : QString();
}

QString DongleLock::lockFilePath(const QByteArray &devicePath)
{
    // The device path as a file name: anything but letters, digits, '.', '-' becomes '_'.
    QByteArray name = devicePath;
    for (char &c : name) {
        const bool plain
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain)
            c = '_';
    }
    const QString folder = lockFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/fluxmender-dongle-") + QString::fromLatin1(name) + QStringLiteral(".lock");
}

bool DongleLock::tryLock()
{
    return folderProblem.isEmpty() && file.tryLock();
}

bool DongleLock::lock(int timeoutMs)
{
    return folderProblem.isEmpty() && file.lock(timeoutMs);
}

QString DongleLock::holder() const
{
    if (!folderProblem.isEmpty())
        return folderProblem;
    if (!file.errorString().isEmpty())
        return file.errorString();
    return file.holder();
}
