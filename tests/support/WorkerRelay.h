#pragma once

#include <QObject>

class UpdateThread;

// Receives the worker's signals on the thread that made the relay through
// queued connections, as the window does, so spies on the relay are only
// touched on the test's thread.
class WorkerRelay : public QObject
{
    Q_OBJECT
public:
    explicit WorkerRelay(UpdateThread &worker);

signals:
    void statusChanged(int status);
    void signalLogSaveStatus(bool saved);
};
