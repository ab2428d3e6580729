#include "Logger.h"

#include <QRunnable>
#include <QSemaphore>

namespace FluxLog {

namespace {

class LogWriterRunnable : public QRunnable
{
public:
    LogWriterRunnable(const QString &line, Level level) : line(line), level(level) { setAutoDelete(true); }
    void run() override { Logger::instance().dispatch(line, level); }

private:
    QString line;
    Level level;
};

// Queued behind every line submitted before it; releases the waiter when reached.
class FlushMarker : public QRunnable
{
public:
    explicit FlushMarker(QSharedPointer<QSemaphore> done) : done(std::move(done)) { setAutoDelete(true); }
    void run() override { done->release(); }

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
    destinations.append(destination);
}

void Logger::submit(const QString &line, Level level)
{
    pool.start(new LogWriterRunnable(line, level), 0);
}

void Logger::dispatch(const QString &line, Level level)
{
    QMutexLocker lock(&mutex);
    for (const DestinationPtr &destination : qAsConst(destinations))
        destination->write(line, level);
}

bool Logger::flush(int msecs)
{
    auto done = QSharedPointer<QSemaphore>::create(0);
    pool.start(new FlushMarker(done), 0);
    return done->tryAcquire(1, msecs);
}

} // namespace FluxLog
