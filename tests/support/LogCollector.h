#pragma once

#include "Destination.h"

#include <QStringList>

#include <mutex>

// A log destination that keeps the lines it receives, so a test can check
// what the real logger wrote. Installed once per process (the logger cannot
// drop a destination); clear() between test functions.
class LogCollector : public FluxLog::Destination
{
public:
    // Adds the collector to the logger on the first call (threshold Trace).
    static LogCollector &install();

    void write(const QString &line, FluxLog::Level level) override;
    bool isValid() override { return true; }

    // The lines written so far, after every line submitted before the call.
    QStringList lines();
    // Lines without their level and time prefix: the items, each followed by
    // one blank, e.g. " emit statuscode  2 " for the items " emit statuscode ", 2.
    QStringList messages();
    // Whether some line's items part equals `message` exactly.
    bool contains(const QString &message);
    // Level text of the first line whose items part equals `message`, or empty.
    QString levelOf(const QString &message);
    void clear();

private:
    LogCollector() = default;
    // A standard mutex: ThreadSanitizer sees it (Qt itself is not instrumented).
    std::mutex mutex;
    QStringList collected;
};
