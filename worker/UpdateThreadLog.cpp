#include "UpdateThread.h"

#include "FluxLog.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "StatusCodes.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

void UpdateThread::sendGetLog()
{
    FLOG_DEBUG() << "UpdateThread::sendGetLog";
    logRequested = true;
}

QString UpdateThread::logFolder()
{
    // The log folder follows the working directory, not the data folder.
    return QDir::currentPath() + QStringLiteral("/log/");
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
        QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::cleanPath(folderPath)));
        saved = true;
    } else {
        emitStatus(STATUS_GET_LOG_FAIL, false);
    }
    emit signalLogSaveStatus(saved);
    return saved;
}
