/*
 * Re-emits two worker signals as the relay's own, each delivered by the relay thread's event loop.
 */
#include "WorkerRelay.h"

#include "UpdateThread.h"

WorkerRelay::WorkerRelay(UpdateThread &worker)
{
    connect(&worker, &UpdateThread::statusChanged, this, &WorkerRelay::statusChanged, Qt::QueuedConnection);
    connect(&worker, &UpdateThread::signalLogSaveStatus, this, &WorkerRelay::signalLogSaveStatus, Qt::QueuedConnection);
}
