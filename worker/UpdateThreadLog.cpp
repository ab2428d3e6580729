#include "UpdateThread.h"

#include "FluxLog.h"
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

bool UpdateThread::getLog()
{
    // The log folder follows the working directory, not the data folder.
    const QString folderPath = QDir::currentPath() + QStringLiteral("/log/");
    if (!QDir(folderPath).exists())
        QDir().mkdir(folderPath);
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
