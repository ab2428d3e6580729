/*
 * Writes a file under a temporary name and renames it to its final name on commit. fd is open from
 * a successful construction until commit, and a non-empty temporaryPath means the destructor still
 * has a file to remove. The steps run in the order write, setExecutable, commit; once fd is gone,
 * each returns the creation failure or an "already closed" result.
 */
#include "AtomicNewFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AtomicNewFile::AtomicNewFile(const QString &folder, const QString &name)
{
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    finalPath = base + QLatin1Char('/') + name;
    // A leading dot keeps the half-written file out of casual listings.
    temporaryPath = QFile::encodeName(base + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) {
        creation = failure(FileWrite::CannotCreate, "could not be created");
        // No file was made, so the destructor must not unlink the template name.
        temporaryPath.clear();
    }
}

AtomicNewFile::~AtomicNewFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!temporaryPath.isEmpty())
        ::unlink(temporaryPath.constData());
}

bool FileWrite::diskFull() const
{
    return systemError == ENOSPC || systemError == EDQUOT;
}

// Reads errno, so it has to be called straight after the failed system call.
FileWrite AtomicNewFile::failure(FileWrite::Problem problem, const char *what) const
{
    FileWrite result;
    result.problem = problem;
    result.systemError = errno;
    result.message
        = QStringLiteral("%1 %2: %3").arg(finalPath, QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    return result;
}

FileWrite AtomicNewFile::closed(FileWrite::Problem problem) const
{
    FileWrite result;
    result.problem = problem;
    result.message = QStringLiteral("%1 is already closed.").arg(finalPath);
    return result;
}

// A failure is not remembered: commit would still put a partial file in place, so the caller must
// check each result first.
FileWrite AtomicNewFile::write(const char *data, qint64 size)
{
    if (fd < 0)
        return creation.ok() ? closed(FileWrite::CannotWrite) : creation;
    // A write may take only part: of 10 bytes with 4 taken, the next round offers the other 6.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(FileWrite::CannotWrite, "could not be written");
        }
        data += n;
        size -= n;
    }
    return {};
}

FileWrite AtomicNewFile::setExecutable()
{
    if (fd < 0)
        return creation.ok() ? closed(FileWrite::CannotChangeMode) : creation;
    if (::fchmod(fd, S_IRUSR | S_IWUSR | S_IXUSR) != 0)
        return failure(FileWrite::CannotChangeMode, "could not be made executable");
    return {};
}

FileWrite AtomicNewFile::commit()
{
    if (fd < 0)
        return creation.ok() ? closed(FileWrite::CannotPutInPlace) : creation;
    const int closing = ::close(fd);
    // Reset even when the close failed, so that the destructor does not close the same number
    // again.
    fd = -1;
    if (closing != 0)
        return failure(FileWrite::CannotWrite, "could not be written");
    if (::rename(temporaryPath.constData(), QFile::encodeName(finalPath).constData()) != 0)
        return failure(FileWrite::CannotPutInPlace, "could not be put in place");
    // The temporary name no longer exists; after a failure above it is kept, and the destructor
    // removes the file.
    temporaryPath.clear();
    return {};
}
