#include "Logger.h"

#include <QRunnable>
#include <QSemaphore>

// Qt is not built with ThreadSanitizer, so it cannot see the ordering that
// QThreadPool's queue and QSemaphore give. These two calls state it: whatever a
// thread did before handing a runnable over is visible where it is taken over.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FLUX_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FLUX_TSAN 1
#endif

#ifdef FLUX_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace FluxLog {

namespace {

#ifdef FLUX_TSAN
inline void handOver(void *token)
{
    __tsan_release(token);
}
inline void takeOver(void *token)
{
    __tsan_acquire(token);
}
#else
inline void handOver(void *) { }
inline void takeOver(void *) { }
#endif

class LogWriterRunnable : public QRunnable
{
public:
    LogWriterRunnable(const QString &line, Level level)
        : line(line)
        , level(level)
    {
        setAutoDelete(true);
    }
    void run() override
    {
        takeOver(this);
        Logger::instance().dispatch(line, level);
    }

private:
    QString line;
    Level level;
};

// Queued behind every line submitted before it; releases the waiter when reached.
class FlushMarker : public QRunnable
{
public:
    explicit FlushMarker(QSharedPointer<QSemaphore> done)
        : done(std::move(done))
    {
        setAutoDelete(true);
    }
    void run() override
    {
        takeOver(this);
        handOver(done.data());
        done->release();
    }

private:
    QSharedPointer<QSemaphore> done;
};

} // namespace

Logger &Logger::instance()
{
    // Deliberately leaked: lines may still be logged from threads that outlive
    // static destruction, and the writer must stay valid for them.
    static Logger *logger = new Logger;
    return *logger;
}

Logger::Logger()
{
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(-1);
    destinations.reserve(2);
}

void Logger::addDestination(const DestinationPtr &destination)
{
    QMutexLocker lock(&mutex);
    takeOver(&mutex); // a contended QMutex waits inside Qt, out of TSan's sight
    destinations.append(destination);
    handOver(&mutex);
}

void Logger::submit(const QString &line, Level level)
{
    auto *writer = new LogWriterRunnable(line, level);
    handOver(writer);
    pool.start(writer, 0);
}

void Logger::dispatch(const QString &line, Level level)
{
    QMutexLocker lock(&mutex);
    takeOver(&mutex);
    for (const DestinationPtr &destination : qAsConst(destinations))
        destination->write(line, level);
    handOver(&mutex);
}

bool Logger::flush(int msecs)
{
    auto done = QSharedPointer<QSemaphore>::create(0);
    auto *marker = new FlushMarker(done);
    handOver(marker);
    pool.start(marker, 0);
    if (!done->tryAcquire(1, msecs))
        return false;
    takeOver(done.data());
    return true;
}

} // namespace FluxLog
