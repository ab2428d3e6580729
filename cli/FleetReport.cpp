#include "FleetReport.h"

#include "CliText.h"
#include "Md5.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 DigestBlockBytes = 1 << 20;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The MD5 of the file at `path`, read as staging reads it: opened without
// blocking (a FIFO cannot hang the run), a regular file only.
QString fileMd5(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    Md5 md5;
    QByteArray block(int(DigestBlockBytes), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), size_t(block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0)
            break;
        md5.addData(block.constData(), n);
    }
    ::close(fd);
    return QString::fromLatin1(md5.result().toHex());
}

FleetReport::Opening refused(FleetReport::Problem problem, const QString &message)
{
    FleetReport::Opening opening;
    opening.problem = problem;
    opening.message = message;
    return opening;
}

} // namespace

FleetReport::Opening FleetReport::open(const QString &path, const QString &packagePath)
{
    const QByteArray local = QFile::encodeName(path);
    // Made new when missing (O_EXCL: whatever appears at the name meanwhile is
    // not taken for ours), else the file there, never through a symlink; the
    // open does not block, so a FIFO planted at the name cannot hang the run.
    constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(local.constData(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(local.constData(), flags);
    if (fd < 0)
        return refused(
            Problem::CannotOpen, cliText("The report '%1' cannot be written: %2.").arg(path, systemReason(errno)));
    struct stat st = {};
    Problem problem = Problem::None;
    QString message;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = Problem::NotRegularFile;
        message = cliText("The report '%1' is not a regular file.").arg(path);
    } else if (st.st_uid != ::geteuid()) {
        problem = Problem::OtherUsersFile;
        message = cliText("The report '%1' belongs to another user; it is not written into.").arg(path);
    } else if (st.st_nlink != 1) {
        problem = Problem::SeveralNames;
        message = cliText("The report '%1' has other names too (a hard link); it is not written into.").arg(path);
    } else if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
        problem = Problem::CannotOpen;
        message = cliText("The report '%1' cannot be written: %2.").arg(path, systemReason(errno));
    }
    if (problem != Problem::None) {
        ::close(fd);
        return refused(problem, message);
    }
    Opening opening;
    opening.report.reset(new FleetReport(fd, path, packagePath));
    return opening;
}

FleetReport::FleetReport(int file, const QString &path, const QString &packagePath)
    : fd(file)
    , filePath(path)
    , digestReading(std::async(std::launch::async, fileMd5, packagePath))
{
}

FleetReport::~FleetReport()
{
    if (digestReading.valid())
        digestReading.wait();
    ::close(fd);
}

bool FleetReport::append(const QJsonObject &line)
{
    QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // A line cut short earlier got no line end: this one starts on a line of its own.
    if (fragmentOpen)
        bytes.prepend('\n');
    qint64 written = 0;
    int error = 0;
    // One write for the whole line; a second only when the first was cut
    // short (the disk is full), to learn why: the line is broken either way.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (written == bytes.size()) {
        fragmentOpen = false;
        return true;
    }
    if (written > 0) {
        const char end = '\n';
        fragmentOpen = ::write(fd, &end, 1) != 1;
    }
    if (firstFailure.isEmpty())
        firstFailure
            = cliText("A line of the report '%1' could not be written: %2.").arg(filePath, systemReason(error));
    return false;
}

QString FleetReport::packageMd5()
{
    if (!digestTaken) {
        digest = digestReading.get();
        digestTaken = true;
    }
    return digest;
}
