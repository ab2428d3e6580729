#include "UpdateThread.h"

// Placeholder until the log retrieval lands: fails cleanly.
void UpdateThread::sendGetLog()
{
    logRequested = true;
}

bool UpdateThread::getLog()
{
    emit signalLogSaveStatus(false);
    return false;
}
