#include "UpdateThread.h"

#include "StatusCodes.h"

#include <QMutexLocker>

// Placeholder until the factory reset lands: fails cleanly.
void UpdateThread::requestResetUserData()
{
    resetUserDataRequested = true;
    QMutexLocker lock(&textMutex);
    resetResult.clear();
}

void UpdateThread::resetUserData()
{
    {
        QMutexLocker lock(&textMutex);
        resetResult.clear();
    }
    resetUserDataRequested = false;
    emit statusChanged(STATUS_RESET_USERDATA_RESULT);
}

AdbResult UpdateThread::runAdb(const QString &, const QStringList &)
{
    return {};
}
