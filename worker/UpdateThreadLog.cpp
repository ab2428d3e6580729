#include "UpdateThread.h"

#include "FileTarget.h"
#include "FluxLog.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "StatusCodes.h"
#include "desktop_cast_socket.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <atomic>
#include <mutex>

void UpdateThread::sendGetLog()
{
    FLOG_DEBUG() << "UpdateThread::sendGetLog";
    logRequested = true;
}

namespace {
// A std::mutex, which the thread sanitizer sees (Qt's locks it does not).
std::mutex &logFolderMutex()
{
    static std::mutex mutex;
    return mutex;
}
QString &logFolderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

void UpdateThread::setLogFolder(const QString &folder)
{
    const std::lock_guard<std::mutex> lock(logFolderMutex());
    logFolderOverride() = folder;
}

QString UpdateThread::logFolder()
{
    {
        const std::lock_guard<std::mutex> lock(logFolderMutex());
        if (!logFolderOverride().isEmpty())
            return logFolderOverride();
    }
    return dongleLogFolder();
}

SavedLog UpdateThread::getSavedLog()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return savedLog;
}

bool UpdateThread::getLog()
{
    const QString folderPath = logFolder();
    // Whoever else may write to the folder could put a link at the name
    // between the check of the file and its rename into place.
    const FolderCheck folder = PrivateFolder::ensure(folderPath);
    if (!folder.ok()) {
        FLOG_ERROR() << FLOG_LABEL << folder.message;
        emitStatus(DongleStatus::LogFailed, EmitWhen::Changed);
        emit signalLogSaveStatus(false);
        return false;
    }
    const QString filePath = folderPath + QStringLiteral("log.zip");

    // A log that could not be stored is no log: the stream is still read to
    // its end frame (so no stale frames are left for the next exchange), but
    // the retrieval counts as failed.
    bool fileSaved = false;
    const int result = requestCmdFile(COMMAND_GET_LOG, filePath, QString(), &fileSaved);

    bool saved = false;
    if (result == REPLY_FILE_END && fileSaved) {
        // False when no program could be started to show the folder (none
        // installed, or a platform without one): the window then says where
        // the file is instead.
        const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::cleanPath(folderPath)));
        FLOG_INFO() << FLOG_LABEL << "saved " << filePath
                    << (opened ? " and asked the desktop to open its folder" : " but its folder could not be opened");
        {
            std::lock_guard<std::mutex> lock(textMutex);
            savedLog.path = QDir::cleanPath(filePath);
            savedLog.folderOpened = opened;
        }
        saved = true;
    } else {
        emitStatus(DongleStatus::LogFailed, EmitWhen::Changed);
    }
    emit signalLogSaveStatus(saved);
    return saved;
}

namespace {

std::atomic<qint64> logSizeCap { UpdateThread::defaultLogSizeCap };

// Frames that are neither log data nor its end (answers to other commands, or
// empty data frames) tolerated in one stream; a dongle that sends nothing else
// must not hold the worker.
constexpr int strayFrameLimit = 1024;

} // namespace

void UpdateThread::setLogSizeCap(qint64 bytes)
{
    logSizeCap = bytes > 0 ? bytes : defaultLogSizeCap;
}

qint64 UpdateThread::logSizeCapBytes()
{
    return logSizeCap;
}

int UpdateThread::requestCmdFile(int command, const QString &localPath, const QString &text, bool *fileSaved)
{
    if (fileSaved)
        *fileSaved = false;

    const QByteArray utf8 = text.toUtf8();
    CommandPacket packet = requestPacket(command, utf8, 0);
    desktop_cast_socket socket;
    if (socket.sendPacket(packet) < 0) {
        FLOG_ERROR() << command << " writeCmdStream send failed";
        return RESULT_SEND_FAILED;
    }
    FLOG_DEBUG() << "send get log success";

    // Written beside the target and put in its place only once the end frame
    // has arrived: a stream that breaks leaves the previous file as it was.
    // A target that cannot be written only loses the chunks; the exchange
    // still runs to its end, so no stale frames are left for the next one.
    QSaveFile file(localPath);
    bool saved = checkFileTarget(localPath).ok();
    if (!saved) {
        FLOG_ERROR() << FLOG_LABEL << " not a regular file: " << localPath;
    }
    saved = saved && file.open(QIODevice::WriteOnly);
    const qint64 cap = logSizeCapBytes();
    qint64 received = 0;
    int strays = 0;
    for (;;) {
        FLOG_DEBUG() << "start read packet";
        if (socket.receivePacket(packet, STREAM_READ_MS) <= 0) {
            FLOG_ERROR() << "ReadCmdStream read error";
            return RESULT_FILE_READ_FAILED;
        }
        FLOG_INFO() << "the return packet cmd is ::" << QString::number(packet.reply);
        if (packet.reply == REPLY_FILE_END)
            break;
        if (packet.reply == REPLY_FILE_DATA && packet.length >= 1) {
            if (saved && file.write(reinterpret_cast<const char *>(packet.payload), packet.length) != packet.length)
                saved = false;
            received += packet.length;
            if (received > cap) {
                FLOG_ERROR() << FLOG_LABEL << " the log passed its size cap of " << cap << " bytes";
                return RESULT_FILE_READ_FAILED;
            }
        } else if (++strays > strayFrameLimit) {
            FLOG_ERROR() << FLOG_LABEL << " too many frames that are not the log";
            return RESULT_FILE_READ_FAILED;
        }
    }
    FLOG_DEBUG() << "total byte: " << received;
    saved = saved && file.commit();
    if (fileSaved)
        *fileSaved = saved;
    return REPLY_FILE_END;
}
