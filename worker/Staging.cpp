#include "Staging.h"

#include "AtomicNewFile.h"
#include "FluxLog.h"
#include "Md5.h"
#include "OutsideText.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

const char Staging::packageName[] = "rk1126_update.7z";
const char Staging::descriptionName[] = "rk1126.ini";

namespace {

// Large blocks keep the system calls and the digest's per-call cost small
// against the copy; one block of memory whatever the package's size.
constexpr qint64 blockSize = 1024 * 1024;

// Every 7z archive starts with these six bytes.
constexpr char signature[] = { '7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C };
constexpr int signatureSize = int(sizeof signature);

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the package on every way out.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to `size` bytes, as many as the file holds; -1 on a read error.
qint64 readBlock(int fd, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The digest is the slowest step of a staging (MD5 runs at about 700 MB/s,
// reading and writing the page cache several times faster), so it runs on a
// thread of its own while the staging thread reads and writes: the staging
// then takes about as long as the digest alone. Blocks go round a small ring;
// a block is read into again only once it has been both written and digested,
// so the digest is of exactly the bytes written.
class DigestPipeline
{
public:
    static constexpr int slotCount = 4;

    DigestPipeline()
    {
        for (QByteArray &slot : blocks)
            slot = QByteArray(int(blockSize), Qt::Uninitialized);
    }
    ~DigestPipeline() { stop(Ending::Abandon); }
    DigestPipeline(const DigestPipeline &) = delete;
    DigestPipeline &operator=(const DigestPipeline &) = delete;

    // The buffer for block `index`, waiting until its slot's earlier block is digested.
    char *bufferFor(qint64 index)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return digested > index - slotCount; });
        return blocks[int(index % slotCount)].data();
    }

    // Block `index` holds `size` bytes: digested from now on (the first call starts the thread).
    void submit(qint64 index, qint64 size)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sizes[int(index % slotCount)] = size;
            filled = index + 1;
        }
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        changed.notify_all();
    }

    // Waits for every submitted block; the digest in hex. Once only.
    QString result()
    {
        stop(Ending::AfterSubmitted);
        return QString::fromLatin1(digest.result().toHex());
    }

private:
    void run()
    {
        for (qint64 index = 0;; ++index) {
            qint64 size = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return abandoned || filled > index || ending; });
                if (abandoned || filled <= index)
                    return;
                size = sizes[int(index % slotCount)];
            }
            // The slot is this thread's until `digested` moves past it.
            digest.addData(blocks[int(index % slotCount)].constData(), size);
            {
                std::lock_guard<std::mutex> lock(mutex);
                digested = index + 1;
            }
            changed.notify_all();
        }
    }

    // Ends the thread: after the blocks submitted, or at once when abandoning.
    enum class Ending { AfterSubmitted, Abandon };
    void stop(Ending how)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
            abandoned = abandoned || how == Ending::Abandon;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }

    Md5 digest;
    QByteArray blocks[slotCount];
    qint64 sizes[slotCount] = {};
    std::mutex mutex;
    std::condition_variable changed;
    qint64 filled = 0; // blocks submitted
    qint64 digested = 0; // blocks digested
    bool ending = false;
    bool abandoned = false;
    std::thread thread;
};

} // namespace

StagedPackage StagedPackage::inFolder(const QString &folder)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    StagedPackage package;
    package.packagePath = base + QLatin1String(Staging::packageName);
    package.descriptionPath = base + QLatin1String(Staging::descriptionName);
    return package;
}

namespace {

QByteArray descriptionText(const QString &digest)
{
    // The bytes QSettings' INI writer makes of the two keys, written directly
    // so that the file is made new rather than rewritten in place.
    return "[General]\nProcessor=rk1126\nrk1126_update.7z=" + digest.toLatin1() + '\n';
}

} // namespace

FileWrite writeUpdateIni(const QString &digest, const QString &folder)
{
    const FolderCheck trusted = PrivateFolder::ensure(folder);
    if (!trusted.ok()) {
        FileWrite refused;
        refused.problem = FileWrite::CannotCreate;
        refused.message = trusted.message;
        return refused;
    }
    AtomicNewFile ini(folder, QLatin1String(Staging::descriptionName));
    if (!ini.created().ok())
        return ini.created();
    if (const FileWrite written = ini.write(descriptionText(digest)); !written.ok())
        return written;
    return ini.commit();
}

StagingResult Staging::stage(
    const QString &package, const QString &folder, const Progress &progress, const std::atomic_bool *cancel)
{
    FLOG_DEBUG() << FLOG_LABEL << package << "into" << folder;

    const auto failure = [](StagingResult::Error error, const QString &message) {
        StagingResult result;
        result.error = error;
        result.message = message;
        FLOG_ERROR() << FLOG_LABEL << message;
        return result;
    };

    const auto unreadable = [&](int error) {
        return failure(StagingResult::ReadFailed,
            QStringLiteral("The package '%1' cannot be read: %2.").arg(package, systemError(error)));
    };

    // O_NONBLOCK: opening a FIFO must not wait for a writer. The type is then
    // taken from the open file itself, so nothing can be swapped in between.
    Descriptor source;
    // By its bytes: a name that is not UTF-8 is the file it names (OutsideText.h).
    source.fd = ::open(localPathBytes(package).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source.fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return failure(
                StagingResult::PackageMissing, QStringLiteral("The package '%1' does not exist.").arg(package));
        return unreadable(error);
    }
    struct stat info = {};
    if (::fstat(source.fd, &info) != 0)
        return unreadable(errno);
    if (S_ISDIR(info.st_mode))
        return failure(
            StagingResult::NotRegularFile, QStringLiteral("'%1' is a folder, not a package file.").arg(package));
    if (!S_ISREG(info.st_mode))
        return failure(StagingResult::NotRegularFile,
            QStringLiteral("'%1' is not a regular file (a pipe or a device cannot be a package).").arg(package));
    // A regular file: ordinary blocking reads from here on.
    ::fcntl(source.fd, F_SETFL, ::fcntl(source.fd, F_GETFL) & ~O_NONBLOCK);

    DigestPipeline pipeline;
    qint64 block = 0;
    char *buffer = pipeline.bufferFor(block);
    qint64 count = readBlock(source.fd, buffer, blockSize);
    if (count < 0)
        return unreadable(errno);
    if (count < signatureSize || std::memcmp(buffer, signature, signatureSize) != 0)
        return failure(StagingResult::NotFirmwarePackage, QStringLiteral("The file is not a firmware package (.7z)."));

    const FolderCheck trusted = PrivateFolder::ensure(folder);
    if (!trusted.ok()) {
        StagingResult refused = failure(StagingResult::FolderUntrusted, trusted.message);
        refused.folderCheck = trusted;
        return refused;
    }

    AtomicNewFile copy(folder, QLatin1String(packageName));
    const auto copyFailed = [&](const FileWrite &written) {
        return failure(
            StagingResult::WriteFailed, QStringLiteral("The package could not be staged: %1.").arg(written.message));
    };
    if (!copy.created().ok())
        return copyFailed(copy.created());

    const qint64 total = qint64(info.st_size);
    qint64 staged = 0;
    while (count > 0) {
        if (cancel && cancel->load())
            return failure(StagingResult::Cancelled, QStringLiteral("Staging of '%1' was cancelled.").arg(package));
        pipeline.submit(block, count);
        if (const FileWrite written = copy.write(buffer, count); !written.ok())
            return copyFailed(written);
        staged += count;
        if (progress)
            progress(staged, qMax(total, staged));
        buffer = pipeline.bufferFor(++block);
        count = readBlock(source.fd, buffer, blockSize);
        if (count < 0)
            return failure(StagingResult::ReadFailed,
                QStringLiteral("The package '%1' could not be read to its end: %2.").arg(package, systemError(errno)));
    }

    // The copy is whole before the description is put in place, and the
    // description before the copy: a full disk leaves the earlier staging as
    // it was, and a copy never stands beside an older description.
    StagingResult result;
    result.package = StagedPackage::inFolder(folder);
    result.package.md5 = pipeline.result();
    result.package.size = staged;
    if (const FileWrite written = writeUpdateIni(result.package.md5, folder); !written.ok())
        return failure(StagingResult::WriteFailed,
            QStringLiteral("The package's description could not be staged: %1.").arg(written.message));
    if (const FileWrite written = copy.commit(); !written.ok()) {
        // The new description must not describe the earlier package.
        QFile::remove(result.package.descriptionPath);
        return copyFailed(written);
    }
    FLOG_DEBUG() << FLOG_LABEL << staged << "bytes, md5" << result.package.md5;
    return result;
}
