#include "RunFolder.h"

#include "FluxLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
    // A folder without a lock file was never held by a run of this kind: the
    // lock file made here is removed with it. A lock file that cannot be
    // opened (a link planted at its name) leaves the folder alone.
    FileLock runLock(folder + QLatin1Char('/') + RunFolder::lockName());
    if (runLock.tryLock().ok()) {
        FLOG_INFO() << FLOG_LABEL << " removing " << folder << ", which no run holds";
        QDir(folder).removeRecursively();
    }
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

std::unique_ptr<RunFolder> RunFolder::create(const QString &parent, const QString &prefix)
{
    removeAbandoned(parent, prefix);
    const QDir parentDir(parent);

    std::unique_ptr<RunFolder> run(new RunFolder);
    const auto failed = [&](const QString &what) {
        run->outcome.problem = FolderCheck::CannotCreate;
        run->outcome.folder = parent;
        run->outcome.message = QStringLiteral("No folder for this run could be made in %1: %2.").arg(parent, what);
        return std::move(run);
    };
    // Made under a name the removal above never looks at, locked, then renamed.
    const QString suffix = QStringLiteral("XXXXXX");
    QByteArray fresh = QFile::encodeName(parentDir.filePath(QStringLiteral(".new-") + prefix + suffix));
    if (!::mkdtemp(fresh.data()))
        return failed(systemError());
    const QString made = QFile::decodeName(fresh);
    auto lock = std::make_unique<FileLock>(made + QLatin1Char('/') + lockName());
    const LockAttempt locked = lock->tryLock();
    if (!locked.ok()) {
        QDir(made).removeRecursively();
        return failed(locked.message);
    }
    const QString folder = parentDir.filePath(prefix + made.right(suffix.size()));
    // RENAME_NOREPLACE: an entry already at the name (even an empty folder) stays.
    if (::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, QFile::encodeName(folder).constData(), RENAME_NOREPLACE)
        != 0) {
        const QString why = systemError();
        lock.reset();
        QDir(made).removeRecursively();
        return failed(why);
    }
    run->folder = folder;
    run->lock = std::move(lock);
    run->outcome.folder = folder;
    return run;
}

RunFolder::~RunFolder()
{
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}
