#include "UpdateThread.h"

#include "FluxLog.h"
#include "Protocol.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "desktop_cast_socket.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

const QString upgradeDescription = QStringLiteral("/tmp/rk1126.ini");

// The package is read in blocks of whole chunks: one system call serves 256
// frames, and only the last block of a file can hold a short chunk, so the
// frames are the same as with one read per chunk. Memory stays at one block
// (244 KiB) whatever the package's size.
constexpr qint64 readBlockChunks = 256;
constexpr qint64 readBlockSize = readBlockChunks * FRAME_PAYLOAD_MAX;

// Fills `block` with the next readBlockSize bytes of `file`, fewer only at its
// end. Returns the bytes read (0 at the end), or -1 on a read error.
qint64 readBlock(QFile &file, unsigned char *block)
{
    qint64 filled = 0;
    while (filled < readBlockSize) {
        const qint64 count = file.read(reinterpret_cast<char *>(block) + filled, readBlockSize - filled);
        if (count < 0 || (count == 0 && file.error() != QFileDevice::NoError))
            return -1;
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

} // namespace

int UpdateThread::transferFirmware(const StagedPackage &package)
{
    return transferCode(sendPackage(package));
}

// Sends the staged package and its description to the dongle's /tmp folder,
// then asks the dongle to upgrade from them.
TransferResult UpdateThread::sendPackage(const StagedPackage &package)
{
    const QStringList files = updateFileList(package);
    // 64-bit throughout: a package may exceed 2 GiB.
    const qint64 total = totalFileSize(files);
    qint64 sent = 0;
    FLOG_DEBUG() << "the file total is:" << total;

    // One block buffer for the whole transfer, reused for every read; frames
    // borrow their 976 bytes straight from it.
    std::vector<unsigned char> block(static_cast<size_t>(readBlockSize));
    // One transport carries every data frame: it holds nothing but the
    // device, and making one per frame cost a QObject each time.
    desktop_cast_socket socket;

    for (const QString &path : files) {
        FLOG_DEBUG() << "path:" << path;
        const QString name = QFileInfo(path).fileName();
        const QString target = QStringLiteral("/tmp/%1").arg(name);
        FLOG_DEBUG() << "dongle_temp_file" << target;

        // Unbuffered: the block reads are large enough on their own, and
        // QFile's buffer would only add a second copy of every byte.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            FLOG_DEBUG() << "open file error ::" << path;
            return TransferResult::OpenFileFailed;
        }
        // What the description's digest was computed over; a file that shrinks
        // or grows while it is sent is not the package that was staged.
        const qint64 expectedSize = file.size();
        qint64 fileSent = 0;
        if (writeCmdStream(COMMAND_WRITE_FILE_BEGIN, target) < 0) {
            FLOG_DEBUG() << "name:" << path << "COMMAND_WRITE_FILE_BEGIN error";
            return TransferResult::WriteBeginFailed;
        }
        FLOG_DEBUG() << "COMMAND_WRITE_FILE_BEGIN finish!";

        for (;;) {
            const qint64 filled = readBlock(file, block.data());
            // A read error is not the end of the file: sending the end command
            // would hand the dongle a truncated package as if it were whole.
            if (filled < 0) {
                FLOG_DEBUG() << "read file error ::" << path;
                return TransferResult::OpenFileFailed;
            }
            for (qint64 offset = 0; offset < filled; offset += FRAME_PAYLOAD_MAX) {
                // Quitting must not wait for the rest of a large package.
                if (stopping()) {
                    FLOG_DEBUG() << "transfer stopped ::" << path;
                    return TransferResult::WriteDataFailed;
                }
                const int count = int(std::min<qint64>(FRAME_PAYLOAD_MAX, filled - offset));
                sent += count;
                fileSent += count;
                const int ret = writeCmdStream(socket, COMMAND_WRITE_FILE_DATA, block.data() + offset, count);
                if (ret < 0) {
                    FLOG_DEBUG() << (QStringLiteral("write file failed... 251") + name + QStringLiteral(" ret")
                        + QString::number(ret));
                    return TransferResult::WriteDataFailed;
                }
                emit updateDongleProcess(total, sent);
            }
            // Only the end of the file leaves a block short.
            if (filled < readBlockSize)
                break;
        }
        if (!file.isSequential() && fileSent != expectedSize) {
            FLOG_DEBUG() << "file size changed ::" << path;
            return TransferResult::OpenFileFailed;
        }
        file.close();

        if (writeCmdStream(COMMAND_WRITE_FILE_END, name) < 0)
            return TransferResult::WriteEndFailed;
    }

    const int result = requestCmdResult(COMMAND_UPGRADE, upgradeDescription);
    if (result != 0) {
        FLOG_DEBUG() << "COMMAND_UPGRADE file error ";
        // The request's results are the transfer's last three.
        return transferResultOf(result).value_or(TransferResult::UpgradeNotAnswered);
    }
    return TransferResult::Done;
}

QStringList UpdateThread::updateFileList(const StagedPackage &package)
{
    return package.files();
}

// Sum of the sizes of the listed files; a missing file counts 0.
qint64 UpdateThread::totalFileSize(const QStringList &files)
{
    qint64 total = 0;
    for (const QString &path : files) {
        const QFileInfo info(path);
        if (info.exists())
            total += info.size();
    }
    return total;
}
