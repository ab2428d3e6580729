#include "UpdateThread.h"

#include "StatusCodes.h"

#include <QMutexLocker>

// Placeholder until pairing information lands: fails cleanly.
int UpdateThread::readPairInfo()
{
    {
        QMutexLocker lock(&textMutex);
        pairInfo.clear();
    }
    emit statusChanged(STATUS_PAIR_INFO_RESULT);
    return -1;
}
