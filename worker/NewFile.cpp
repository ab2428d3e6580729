#include "NewFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NewFile::NewFile(const QString &folder, const QString &name)
{
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    finalPath = base + QLatin1Char('/') + name;
    // A leading dot keeps the half-written file out of casual listings.
    temporaryPath = QFile::encodeName(base + QStringLiteral("/.") + name + QStringLiteral(".XXXXXX"));
    fd = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("could not be created");
        temporaryPath.clear();
    }
}

NewFile::~NewFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!temporaryPath.isEmpty())
        ::unlink(temporaryPath.constData());
}

void NewFile::fail(const char *what)
{
    errorCode = errno;
    error
        = QStringLiteral("%1 %2: %3").arg(finalPath, QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool NewFile::write(const char *data, qint64 size)
{
    if (fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("could not be written");
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool NewFile::setExecutable()
{
    if (fd < 0)
        return false;
    if (::fchmod(fd, S_IRUSR | S_IWUSR | S_IXUSR) != 0) {
        fail("could not be made executable");
        return false;
    }
    return true;
}

bool NewFile::commit()
{
    if (fd < 0)
        return false;
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        fail("could not be written");
        return false;
    }
    if (::rename(temporaryPath.constData(), QFile::encodeName(finalPath).constData()) != 0) {
        fail("could not be put in place");
        return false;
    }
    temporaryPath.clear();
    return true;
}
