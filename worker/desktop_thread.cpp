#include "desktop_thread.h"

#include <QElapsedTimer>
#include <QMutexLocker>

desktop_thread::desktop_thread(QObject *parent)
    : QThread(parent)
{
}

desktop_thread::~desktop_thread()
{
    // Only a thread that has ended can go; one still running is left alone.
    if (workerThread && workerThread->isFinished())
        delete workerThread;
}

void desktop_thread::startThread()
{
    QMutexLocker lock(&startMutex);
    interruptWaits(false);
    workerThread = new QThread;
    moveToThread(workerThread);
    connect(workerThread, &QThread::started, this, &desktop_thread::doWork);
    workerThread->start(QThread::InheritPriority);
    // Woken the moment the loop runs, rather than polling for it: the window
    // waits on this before it first paints.
    loopStarted.acquire();
}

bool desktop_thread::keepRunning() const
{
    return running.load(std::memory_order_acquire) && !stopRequested.load(std::memory_order_acquire);
}

bool desktop_thread::stopThread(int msecs)
{
    {
        // Under the pause lock, so that a pause about to start sees the flag.
        QMutexLocker lock(&pauseMutex);
        stopRequested.store(true, std::memory_order_release);
        pauseCondition.wakeAll();
    }
    interruptWaits(true);
    if (!workerThread)
        return true;
    if (!workerThread->wait(static_cast<unsigned long>(qMax(msecs, 0))))
        return false;
    // Pairs with doWork's last store, so that everything the worker did is
    // seen as done here also by tools that cannot look inside QThread::wait.
    stopRequested.load(std::memory_order_acquire);
    return true;
}

void desktop_thread::doWork()
{
    // The flag first: a stop asked for as soon as startThread returns must hold.
    stopRequested.store(false, std::memory_order_release);
    running.store(true, std::memory_order_release);
    loopStarted.release();
    QElapsedTimer elapsed;
    elapsed.start();
    run();
    if (elapsed.elapsed() < 100)
        pause(100);
    running.store(false, std::memory_order_release);
    stopRequested.store(false, std::memory_order_release);
    // Ends the worker thread's event loop so that stopThread can wait for it.
    QThread::currentThread()->quit();
}

void desktop_thread::pause(int msecs)
{
    QMutexLocker lock(&pauseMutex);
    if (stopRequested.load(std::memory_order_acquire))
        return;
    pauseCondition.wait(&pauseMutex, static_cast<unsigned long>(qMax(msecs, 0)));
}
