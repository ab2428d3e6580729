#include "UpdateThread.h"

#include "FluxLog.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "StatusCodes.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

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

bool UpdateThread::getLog()
{
    const QString folderPath = logFolder();
    // Whoever else may write to the folder could put a link at the name
    // between the check of the file and its rename into place.
    const FolderCheck folder = PrivateFolder::ensure(folderPath);
    if (!folder.ok()) {
        FLOG_ERROR() << "UpdateThread::getLog " << folder.message;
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
        QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::cleanPath(folderPath)));
        saved = true;
    } else {
        emitStatus(DongleStatus::LogFailed, EmitWhen::Changed);
    }
    emit signalLogSaveStatus(saved);
    return saved;
}
