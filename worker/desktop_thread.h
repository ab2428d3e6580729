#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

// Runs a subclass's run() on a thread of its own. The object itself is moved to
// that thread; its own QThread machinery is never started.
class desktop_thread : public QThread
{
    Q_OBJECT
public:
    explicit desktop_thread(QObject *parent = nullptr);
    ~desktop_thread() override;

    // Starts the worker thread and returns once doWork is running. GUI thread.
    void startThread();
    // True while doWork runs and no stop was asked for. Tested before every pass.
    bool keepRunning() const;
    // True once stopThread was called (until the loop has ended). Long
    // operations on the worker thread test it to give up early. Any thread.
    bool stopping() const { return stopRequested.loadAcquire() != 0; }
    // Asks the loop to end, interrupts any wait on the dongle or a pause, and
    // waits at most msecs for the worker thread to finish. Returns true when
    // it finished (or was never started).
    bool stopThread(int msecs);

public slots:
    void doWork();

protected:
    void run() override = 0;
    // Sleeps msecs, or less when a stop is asked for. Worker thread.
    void pause(int msecs);

    QThread *workerThread = nullptr;
    QMutex startMutex;
    QAtomicInt running { 0 };
    QAtomicInt stopRequested { 0 };

private:
    // One release per doWork start, taken by the startThread waiting for it.
    QSemaphore loopStarted;
    QMutex pauseMutex;
    QWaitCondition pauseCondition;
};
