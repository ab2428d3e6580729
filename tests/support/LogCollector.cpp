#include "LogCollector.h"

#include "Logger.h"

// "LEVEL yyyy-MM-dd hh:mm:ss.zzz items": a five-character level, a blank, the
// 23-character time, a blank.
static constexpr int ItemsOffset = 5 + 1 + 23 + 1;

LogCollector &LogCollector::install()
{
    static LogCollector *collector = [] {
        auto *c = new LogCollector;
        FluxLog::Logger::instance().setLevel(FluxLog::Trace);
        // The logger keeps the destination for the rest of the process.
        FluxLog::Logger::instance().addDestination(FluxLog::DestinationPtr(c, [](FluxLog::Destination *) {}));
        return c;
    }();
    return *collector;
}

void LogCollector::write(const QString &line, FluxLog::Level)
{
    std::lock_guard<std::mutex> lock(mutex);
    collected.append(line);
}

QStringList LogCollector::lines()
{
    FluxLog::Logger::instance().flush(5000);
    std::lock_guard<std::mutex> lock(mutex);
    // Element by element: a shared copy of the list would let the writer
    // thread's next append race with this thread's detach.
    QStringList copy;
    copy.reserve(collected.size());
    for (const QString &line : qAsConst(collected))
        copy.append(line);
    return copy;
}

QStringList LogCollector::messages()
{
    QStringList out;
    for (const QString &line : lines())
        out.append(line.mid(ItemsOffset));
    return out;
}

bool LogCollector::contains(const QString &message)
{
    return messages().contains(message);
}

QString LogCollector::levelOf(const QString &message)
{
    for (const QString &line : lines())
        if (line.mid(ItemsOffset) == message)
            return line.left(5);
    return {};
}

void LogCollector::clear()
{
    FluxLog::Logger::instance().flush(5000);
    std::lock_guard<std::mutex> lock(mutex);
    collected.clear();
}
