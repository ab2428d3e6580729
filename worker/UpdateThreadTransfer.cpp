#include "UpdateThread.h"

#include "StatusCodes.h"

// Placeholder until the transfer lands: fails cleanly.
int UpdateThread::transferFirmware()
{
    return RESULT_OPEN_FILE_FAILED;
}

QStringList UpdateThread::updateFileList()
{
    return {};
}

qint64 UpdateThread::totalFileSize(const QStringList &)
{
    return 0;
}
