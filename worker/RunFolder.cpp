#include "RunFolder.h"

#include "FluxLog.h"
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Removes `folder` when it is a private folder of ours that no live run holds.
void removeIfAbandoned(const QString &folder)
{
    if (!PrivateFolder::check(folder).ok())
        return; // not ours to remove (a link, someone else's)
    const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + RunFolder::lockName());
    const int fd = ::open(lock.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno != ENOENT)
        return;
    // No lock file: never held by a run of this kind, so nobody's.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        FLOG_INFO() << "RunFolder: removing" << folder << ", which no run holds";
        QDir(folder).removeRecursively();
    }
    if (fd >= 0)
        ::close(fd); // the lock goes with it
}

} // namespace

QString RunFolder::lockName()
{
    return QStringLiteral(".run.lock");
}

void RunFolder::removeAbandoned(const QString &parent, const QString &prefix)
{
    const QDir parentDir(parent);
    // mkdtemp's six letters and digits: a name this class never makes is not its to remove.
    const QRegularExpression made(QStringLiteral("^%1[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(prefix)));
    for (const QString &name :
        parentDir.entryList({ prefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::System)) {
        if (made.match(name).hasMatch())
            removeIfAbandoned(parentDir.filePath(name));
    }
}

std::unique_ptr<RunFolder> RunFolder::create(const QString &parent, const QString &prefix, QString *problem)
{
    removeAbandoned(parent, prefix);
    const QDir parentDir(parent);

    const auto failed = [&](const QString &what) {
        if (problem)
            *problem = QStringLiteral("No folder for this run could be made in %1: %2.").arg(parent, what);
        return nullptr;
    };
    // Made under a name the removal above never looks at, locked, then renamed.
    const QString suffix = QStringLiteral("XXXXXX");
    QByteArray fresh = QFile::encodeName(parentDir.filePath(QStringLiteral(".new-") + prefix + suffix));
    if (!::mkdtemp(fresh.data()))
        return failed(systemError());
    const QByteArray lock = fresh + '/' + QFile::encodeName(lockName());
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QString why = systemError();
        if (fd >= 0)
            ::close(fd);
        QDir(QFile::decodeName(fresh)).removeRecursively();
        return failed(why);
    }
    const QString made = QFile::decodeName(fresh);
    const QString folder = parentDir.filePath(prefix + made.right(suffix.size()));
    // RENAME_NOREPLACE: an entry already at the name (even an empty folder) stays.
    if (::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, QFile::encodeName(folder).constData(), RENAME_NOREPLACE)
        != 0) {
        const QString why = systemError();
        ::close(fd);
        QDir(made).removeRecursively();
        return failed(why);
    }
    return std::unique_ptr<RunFolder>(new RunFolder(folder, fd));
}

RunFolder::RunFolder(const QString &path, int fd)
    : folder(path)
    , lockFd(fd)
{
}

RunFolder::~RunFolder()
{
    QDir(folder).removeRecursively();
    if (lockFd >= 0)
        ::close(lockFd);
}
