#include "UpdateThread.h"

#include "FluxLog.h"
#include "Protocol.h"
#include "Staging.h"
#include "StatusCodes.h"

#include <QFile>
#include <QFileInfo>

#include <array>

namespace {
const QString upgradeDescription = QStringLiteral("/tmp/rk1126.ini");
}

// Sends the staged package and its description to the dongle's /tmp folder,
// then asks the dongle to upgrade from them. Returns the transfer error code:
// 0 on success, 1 to 4 for a local or write failure, or the result of the
// upgrade request (5, 6, 523).
int UpdateThread::transferFirmware()
{
    const QStringList files = updateFileList();
    // 64-bit throughout: a package may exceed 2 GiB.
    const qint64 total = totalFileSize(files);
    qint64 sent = 0;
    FLOG_DEBUG() << "the file total is:" << total;

    // The one chunk buffer of the transfer, reused for every frame.
    std::array<unsigned char, FRAME_PAYLOAD_MAX> chunk {};

    for (const QString &path : files) {
        FLOG_DEBUG() << "path:" << path;
        const QString name = QFileInfo(path).fileName();
        const QString target = QStringLiteral("/tmp/%1").arg(name);
        FLOG_DEBUG() << "dongle_temp_file" << target;

        // Buffered on purpose: QFile's small fixed buffer saves a system call
        // per chunk, which would otherwise cost about a third of the speed.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            FLOG_DEBUG() << "open file error ::" << path;
            return RESULT_OPEN_FILE_FAILED;
        }
        if (writeCmdStream(COMMAND_WRITE_FILE_BEGIN, target) < 0) {
            FLOG_DEBUG() << "name:" << path << "COMMAND_WRITE_FILE_BEGIN error";
            return RESULT_WRITE_BEGIN_FAILED;
        }
        FLOG_DEBUG() << "COMMAND_WRITE_FILE_BEGIN finish!";

        for (;;) {
            // Quitting must not wait for the rest of a large package.
            if (stopping()) {
                FLOG_DEBUG() << "transfer stopped ::" << path;
                return RESULT_WRITE_DATA_FAILED;
            }
            const qint64 count = file.read(reinterpret_cast<char *>(chunk.data()), qint64(chunk.size()));
            // A read error is not the end of the file: sending the end command
            // would hand the dongle a truncated package as if it were whole.
            if (count < 0 || (count == 0 && file.error() != QFileDevice::NoError)) {
                FLOG_DEBUG() << "read file error ::" << path;
                return RESULT_OPEN_FILE_FAILED;
            }
            if (count == 0)
                break;
            sent += count;
            const int ret = writeCmdStream(COMMAND_WRITE_FILE_DATA, chunk.data(), int(count));
            if (ret < 0) {
                FLOG_DEBUG() << (QStringLiteral("write file failed... 251") + name + QStringLiteral(" ret")
                    + QString::number(ret));
                return RESULT_WRITE_DATA_FAILED;
            }
            emit updateDongleProcess(total, sent);
        }
        file.close();

        if (writeCmdStream(COMMAND_WRITE_FILE_END, name) < 0)
            return RESULT_WRITE_END_FAILED;
    }

    const int result = requestCmdResult(COMMAND_UPGRADE, upgradeDescription);
    if (result != 0) {
        FLOG_DEBUG() << "COMMAND_UPGRADE file error ";
        return result;
    }
    return 0;
}

// The staged package first, then its description.
QStringList UpdateThread::updateFileList()
{
    const QString folder = updateFolder();
    return { folder + QStringLiteral("rk1126_update.7z"), folder + QStringLiteral("rk1126.ini") };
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
