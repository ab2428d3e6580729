#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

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
    bool stopping() const { return stopRequested.load(std::memory_order_acquire); }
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
    // Makes the subclass's blocking waits return soon (true) or wait normally
    // again (false): called by stopThread from any thread and by startThread.
    virtual void interruptWaits(bool interrupt) { Q_UNUSED(interrupt) }

    QThread *workerThread = nullptr; // made and started by startThread (GUI thread)
    QMutex startMutex; // one startThread at a time
    std::atomic_bool running { false }; // doWork is running; written by the worker thread
    std::atomic_bool stopRequested { false }; // set by stopThread, cleared by doWork

private:
    // One release per doWork start, taken by the startThread waiting for it.
    QSemaphore loopStarted;
    QMutex pauseMutex;
    QWaitCondition pauseCondition;
};
