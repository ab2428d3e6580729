#include "FileLock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// How often a waiting lock() tries again; flock itself has no time limit.
constexpr int retryMs = 20;
// The holder's record is short; anything longer is not ours.
constexpr int recordLimit = 256;

} // namespace

FileLock::FileLock(const QString &path)
    : file(path)
{
}

FileLock::~FileLock()
{
    unlock();
    if (fd >= 0)
        ::close(fd);
}

bool FileLock::open()
{
    if (fd >= 0)
        return true;
    // O_NOFOLLOW: a link planted at the name is refused, never written through.
    fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = QStringLiteral("The lock file %1 cannot be opened: %2.")
                    .arg(file, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool FileLock::tryLock()
{
    if (locked)
        return true;
    if (!open())
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    locked = true;
    // The record is written after the lock is taken: a reader that comes in
    // between sees no record and says "another process".
    const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    const QByteArray record = QByteArray::number(qint64(::getpid())) + ' ' + program.left(recordLimit / 2) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, record.constData(), size_t(record.size()), 0);
        Q_UNUSED(written)
    }
    return true;
}

bool FileLock::lock(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        if (tryLock())
            return true;
        if (fd < 0 || deadline.hasExpired())
            return false;
        QThread::msleep(ulong(qMin<qint64>(retryMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

void FileLock::unlock()
{
    if (!locked)
        return;
    // The record goes first, so that nobody reads it as the next holder's.
    if (::ftruncate(fd, 0) != 0) {
        // Nothing to do: the lock itself is still released below.
    }
    ::flock(fd, LOCK_UN);
    locked = false;
}

QString FileLock::holder() const
{
    const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    QByteArray record(recordLimit, '\0');
    ssize_t count = -1;
    if (in >= 0) {
        count = ::pread(in, record.data(), size_t(record.size()), 0);
        ::close(in);
    }
    const QByteArray line = count > 0 ? record.left(int(count)).split('\n').value(0) : QByteArray();
    const int space = line.indexOf(' ');
    bool isNumber = false;
    const qint64 pid = line.left(space).toLongLong(&isNumber);
    if (space <= 0 || !isNumber || pid <= 0)
        return QStringLiteral("another process");
    // The program name is outside text: only printable characters are kept.
    QString program = QString::fromUtf8(line.mid(space + 1));
    for (QChar &c : program)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return QStringLiteral("process %1 (%2)").arg(pid).arg(program);
}
