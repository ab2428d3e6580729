#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QThread>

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
    // Asks the loop to end, interrupts any wait on the dongle or a child
    // process, and waits at most msecs for the thread to finish. Returns true
    // when it finished.
    bool stopThread(int msecs);

public slots:
    void doWork();

protected:
    void run() override = 0;

    QThread *workerThread = nullptr;
    QMutex startMutex;
    QAtomicInt running{0};
    QAtomicInt stopRequested{0};
};
