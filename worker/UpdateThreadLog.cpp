#include "UpdateThread.h"

#include "AtomicNewFile.h"
#include "FileTarget.h"
#include "FluxLog.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "StatusCodes.h"
#include "desktop_cast_socket.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

void UpdateThread::sendGetLog()
{
    FLOG_DEBUG() << "UpdateThread::sendGetLog";
    {
        std::lock_guard<std::mutex> lock(textMutex);
        logFailure.clear();
    }
    logRequested = true;
}

QString UpdateThread::getLogFailure()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return logFailure;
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
        {
            std::lock_guard<std::mutex> lock(textMutex);
            logFailure = folder.message;
        }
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
        FLOG_ERROR() << FLOG_LABEL << fileFailure;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            logFailure = fileFailure;
        }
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

// Why the log's file could not be written, a full disk named as such.
QString writeFailure(const FileWrite &write)
{
    if (write.diskFull())
        return QStringLiteral("the disk is full: ") + write.message;
    return write.message;
}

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
    fileFailure.clear();

    const QByteArray utf8 = text.toUtf8();
    CommandPacket packet = requestPacket(command, utf8, 0);
    desktop_cast_socket socket;
    if (socket.sendPacket(packet) < 0) {
        FLOG_ERROR() << command << " writeCmdStream send failed";
        fileFailure = QStringLiteral("the request could not be sent to the dongle");
        return RESULT_SEND_FAILED;
    }
    FLOG_DEBUG() << "send get log success";

    // Written beside the target and put in its place only once the end frame
    // has arrived: a stream that breaks leaves the previous file as it was.
    // A target that cannot be written only loses the chunks; the exchange
    // still runs to its end, so no stale frames are left for the next one.
    std::unique_ptr<AtomicNewFile> file;
    const FileTargetCheck target = checkFileTarget(localPath);
    bool saved = target.ok();
    if (!saved) {
        FLOG_ERROR() << FLOG_LABEL << target.message;
        // A clause of the retrieval's sentence: without the check's full stop.
        fileFailure = target.message.endsWith(QLatin1Char('.')) ? target.message.chopped(1) : target.message;
    } else {
        const QFileInfo where(localPath);
        file = std::make_unique<AtomicNewFile>(where.path(), where.fileName());
        if (!file->created().ok()) {
            saved = false;
            fileFailure = writeFailure(file->created());
        }
    }
    const qint64 cap = logSizeCapBytes();
    qint64 received = 0;
    int strays = 0;
    // A data frame that declares no data (a length of zero or less) is not a
    // piece of the log: what the dongle meant there is unknown, so the log is
    // not stored, though the stream is still read to its end.
    int emptyDataFrames = 0;
    for (;;) {
        FLOG_DEBUG() << "start read packet";
        if (socket.receivePacket(packet, STREAM_READ_MS) <= 0) {
            FLOG_ERROR() << "ReadCmdStream read error";
            fileFailure = QStringLiteral("the dongle's log stream broke off before its end");
            return RESULT_FILE_READ_FAILED;
        }
        FLOG_INFO() << "the return packet cmd is ::" << QString::number(packet.reply);
        if (packet.reply == REPLY_FILE_END)
            break;
        if (packet.reply == REPLY_FILE_DATA && packet.length >= 1) {
            if (saved) {
                const FileWrite written = file->write(reinterpret_cast<const char *>(packet.payload), packet.length);
                if (!written.ok()) {
                    saved = false;
                    fileFailure = writeFailure(written);
                }
            }
            received += packet.length;
            if (received > cap) {
                FLOG_ERROR() << FLOG_LABEL << " the log passed its size cap of " << cap << " bytes";
                fileFailure = QStringLiteral("the dongle's log passed the size cap of %1 bytes").arg(cap);
                return RESULT_FILE_READ_FAILED;
            }
            continue;
        }
        if (packet.reply == REPLY_FILE_DATA && ++emptyDataFrames == 1) {
            FLOG_ERROR() << FLOG_LABEL << " a data frame declares no data";
        }
        if (++strays > strayFrameLimit) {
            FLOG_ERROR() << FLOG_LABEL << " too many frames that are not the log";
            fileFailure = QStringLiteral("the dongle sent too many frames that are not its log");
            return RESULT_FILE_READ_FAILED;
        }
    }
    FLOG_DEBUG() << "total byte: " << received;
    if (emptyDataFrames > 0) {
        fileFailure = QStringLiteral("the dongle sent %1 log data frame(s) that declare no data").arg(emptyDataFrames);
        return RESULT_FILE_READ_FAILED;
    }
    if (saved) {
        const FileWrite committed = file->commit();
        if (!committed.ok()) {
            saved = false;
            fileFailure = writeFailure(committed);
        }
    }
    if (fileSaved)
        *fileSaved = saved;
    return REPLY_FILE_END;
}
