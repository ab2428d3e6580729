#include "FileDestination.h"

#include "Utf8.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace FluxLog {

namespace {

// A line of its own on standard error: whatever comes next there (another
// program's output, the next report) starts on the next line.
void report(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Rotated lines stay small; a line far longer than usual does not keep its
// room for good.
constexpr int KeptLineBytes = 64 * 1024;

} // namespace

FileDestination::FileDestination(const QString &filePath, const QSharedPointer<RotationStrategy> &rotationPolicy)
    : fileName(filePath)
    , encodedName(QFile::encodeName(filePath))
    , rotation(rotationPolicy)
{
    if (!open())
        report(QStringLiteral("FluxLog: could not open log file ") + filePath);
}

FileDestination::~FileDestination()
{
    close();
}

bool FileDestination::open()
{
    const bool truncate = rotation->openModeFlag() & QIODevice::Truncate;
#ifdef Q_OS_WIN
    // Text mode: a line feed reaches the file as carriage return and line feed.
    int flags = _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT | (truncate ? _O_TRUNC : _O_APPEND);
    fd = ::_wopen(reinterpret_cast<const wchar_t *>(fileName.utf16()), flags, _S_IREAD | _S_IWRITE);
    struct _stat64 info
    {
    };
    const qint64 size = fd >= 0 && ::_fstat64(fd, &info) == 0 ? qint64(info.st_size) : 0;
#else
    // Not inherited by adb and the other programs the tool starts; a symlink
    // planted in the log's place is not followed.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncate ? O_TRUNC : O_APPEND);
    do
        fd = ::open(encodedName.constData(), flags, 0644);
    while (fd < 0 && errno == EINTR);
    struct stat info
    {
    };
    const qint64 size = fd >= 0 && ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
#endif
    rotation->attachFile(fileName, size);
    return fd >= 0;
}

void FileDestination::close()
{
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    ::_close(fd);
#else
    ::close(fd);
#endif
    fd = -1;
}

void FileDestination::reopen(const std::function<void()> &whileClosed)
{
    close();
    whileClosed();
    if (!open())
        report(QStringLiteral("FluxLog: could not reopen log file ") + fileName);
}

qint64 FileDestination::writeAll(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
#ifdef Q_OS_WIN
        const int n = ::_write(fd, data + done, unsigned(qMin<qint64>(size - done, 1 << 30)));
#else
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void FileDestination::write(const QString &line, Level)
{
    rotation->countMessage(line);
    if (rotation->needsRotation()) {
        reopen([this] { rotation->rotate(); });
        lineCut = false;
    }
    if (fd < 0)
        return; // reported when the open failed; the line is lost here only

    bytes.resize(0);
    const int prefix = lineCut ? 1 : 0;
    if (lineCut)
        bytes += '\n'; // the cut line ends here, not inside this one
    appendUtf8(bytes, line);
    bytes += '\n';
    const qint64 written = writeAll(bytes.constData(), bytes.size());
    const bool complete = written == bytes.size();
    if (bytes.capacity() > KeptLineBytes)
        bytes = QByteArray();
    if (complete) {
        lineCut = false;
        writeFailed = false;
        return;
    }
    // A full disk: the line is lost, or cut where the room ended. The next
    // line tries again, so logging resumes once there is room.
    if (written >= prefix)
        lineCut = written > prefix;
    if (!writeFailed)
        report(QStringLiteral("FluxLog: could not write log file ") + fileName);
    writeFailed = true;
}

bool FileDestination::isValid()
{
    return fd >= 0;
}

} // namespace FluxLog
