#pragma once

#include "Destination.h"
#include "Level.h"

#include <QMutex>
#include <QThreadPool>
#include <QVector>

namespace FluxLog {

// The process-wide logger: a threshold, an ordered list of destinations and a
// single writer thread that hands every line to them in submission order.
class Logger
{
public:
    // Created on first call, never destroyed. The first call must come before a
    // second thread can log.
    static Logger &instance();

    void setLevel(Level level) { threshold = level; }
    Level level() const { return threshold; }

    void addDestination(const DestinationPtr &destination);

    // Queues the line for the writer thread and returns at once.
    void submit(const QString &line, Level level);
    // Writes the line to every destination, in list order. Writer thread only.
    void dispatch(const QString &line, Level level);

    // Waits until every line submitted before this call has been written.
    // Returns false if that did not happen within msecs (-1: no limit).
    bool flush(int msecs = -1);

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

private:
    Logger();
    ~Logger() = delete;

    QThreadPool pool;
    QMutex mutex;
    Level threshold = Info;
    QVector<DestinationPtr> destinations;
};

} // namespace FluxLog
