#include "UpdateThread.h"

#include "FluxLog.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "Staging.h"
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
    // In the data folder, whatever folder the tool was started from (a menu
    // start runs in the home folder).
    return dataFolder() + QStringLiteral("/log/");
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
        FLOG_ERROR() << "UpdateThread::getLog " << folder.message;
        emitStatus(STATUS_GET_LOG_FAIL, false);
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
        FLOG_INFO() << "UpdateThread::getLog saved " << filePath
                    << (opened ? " and asked the desktop to open its folder" : " but its folder could not be opened");
        {
            std::lock_guard<std::mutex> lock(textMutex);
            savedLog.path = QDir::cleanPath(filePath);
            savedLog.folderOpened = opened;
        }
        saved = true;
    } else {
        emitStatus(STATUS_GET_LOG_FAIL, false);
    }
    emit signalLogSaveStatus(saved);
    return saved;
}
