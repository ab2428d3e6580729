#include "FileLock.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How often a waiting lock() tries again; flock itself has no time limit.
constexpr int RetryMs = 20;
// A program name longer than this is not worth showing whole.
constexpr int ProgramNameLimit = 64;
// The lock table of a busy machine is a few hundred lines; a line is short.
constexpr qint64 LockTableLimit = 4 * 1024 * 1024;

// The whole of a small /proc file (they report no size), at most `limit` bytes.
QByteArray readProcFile(const QByteArray &path, qint64 limit)
{
    QByteArray content;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return content;
    char buffer[4096];
    while (content.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buffer, int(n));
    }
    ::close(fd);
    return content.left(int(limit));
}

// The program of a running process: its command line's first word without
// its folder, else the kernel's short name. Outside text: only printable
// characters are kept.
QString programOf(qint64 pid)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    QByteArray name = readProcFile(base + "/cmdline", 4096);
    name = name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
    name = name.mid(name.lastIndexOf('/') + 1);
    if (name.isEmpty())
        name = readProcFile(base + "/comm", 256).trimmed();
    QString program = QString::fromUtf8(name.left(ProgramNameLimit));
    for (QChar &c : program)
        if (!c.isPrint())
            c = QLatin1Char('?');
    return program;
}

// The process holding a lock on the file (device, inode), from the kernel's
// table. Lines read "1: FLOCK  ADVISORY  WRITE 8379 fe:00:10952980 0 EOF"
// (device numbers in hex); a waiter's line has "->" after the number.
LockHolder holderOf(dev_t device, ino_t inode)
{
    LockHolder holder;
    const QList<QByteArray> lines = readProcFile("/proc/locks", LockTableLimit).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->")
            continue;
        const QList<QByteArray> id = fields.at(5).split(':');
        if (id.size() != 3)
            continue;
        bool majorOk = false;
        bool minorOk = false;
        bool inodeOk = false;
        const uint majorNumber = id.at(0).toUInt(&majorOk, 16);
        const uint minorNumber = id.at(1).toUInt(&minorOk, 16);
        const qulonglong inodeNumber = id.at(2).toULongLong(&inodeOk, 10);
        if (!majorOk || !minorOk || !inodeOk || majorNumber != major(device) || minorNumber != minor(device)
            || inodeNumber != qulonglong(inode))
            continue;
        bool pidOk = false;
        const qint64 pid = fields.at(4).toLongLong(&pidOk);
        if (!pidOk || pid <= 0)
            continue; // a holder this process cannot see
        holder.pid = pid;
        holder.program = programOf(pid);
        break;
    }
    return holder;
}

} // namespace

QString LockHolder::text() const
{
    if (pid <= 0)
        return QStringLiteral("another process");
    if (program.isEmpty())
        return QStringLiteral("process %1").arg(pid);
    return QStringLiteral("process %1 (%2)").arg(pid).arg(program);
}

bool LockHolder::isRunning() const
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

FileLock::FileLock(const QString &path, Target kind)
    : file(path)
    , target(kind)
{
}

FileLock::~FileLock()
{
    unlock();
}

LockAttempt FileLock::tryLock()
{
    LockAttempt attempt;
    if (fd >= 0)
        return attempt;
    const QByteArray encoded = QFile::encodeName(file);
    // A lock file is never opened through a link planted at its name; a node
    // is opened without waiting, whatever it turns out to be.
    const int flags = target == Target::LockFile ? O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY
                                                 : O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int opened = ::open(encoded.constData(), flags, 0600);
    if (opened < 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        attempt.outcome = LockAttempt::Unusable;
        attempt.message = target == Target::LockFile
            ? QStringLiteral("The lock file %1 cannot be opened: %2.").arg(file, why)
            : QStringLiteral("The device node %1 cannot be opened: %2.").arg(file, why);
        return attempt;
    }
    if (::flock(opened, LOCK_EX | LOCK_NB) == 0) {
        fd = opened;
        return attempt;
    }
    struct stat info = {};
    if (::fstat(opened, &info) == 0)
        attempt.holder = holderOf(info.st_dev, info.st_ino);
    ::close(opened);
    attempt.outcome = LockAttempt::HeldElsewhere;
    attempt.message = QStringLiteral("%1 is in use by %2.").arg(file, attempt.holder.text());
    return attempt;
}

LockAttempt FileLock::lock(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        const LockAttempt attempt = tryLock();
        if (attempt.outcome != LockAttempt::HeldElsewhere || deadline.hasExpired())
            return attempt;
        QThread::msleep(ulong(qMin<qint64>(RetryMs, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

void FileLock::unlock()
{
    if (fd < 0)
        return;
    ::close(fd); // the lock goes with the last descriptor of its open file
    fd = -1;
}

LockHolder FileLock::holder() const
{
    struct stat info = {};
    const int found = fd >= 0 ? ::fstat(fd, &info) : ::stat(QFile::encodeName(file).constData(), &info);
    return found == 0 ? holderOf(info.st_dev, info.st_ino) : LockHolder();
}

bool FileLock::coversPath() const
{
    struct stat locked = {};
    struct stat named = {};
    return fd >= 0 && ::fstat(fd, &locked) == 0 && ::stat(QFile::encodeName(file).constData(), &named) == 0
        && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}
