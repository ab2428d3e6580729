#pragma once

#include "Level.h"

#include <QDebug>
#include <QString>

namespace FluxLog {

// Collects the items of one logging statement with QDebug's spacing and quoting,
// and submits the finished line when the statement ends.
class MessageBuilder
{
public:
    explicit MessageBuilder(Level level);
    ~MessageBuilder();
    QDebug &stream() { return debug; }

    MessageBuilder(const MessageBuilder &) = delete;
    MessageBuilder &operator=(const MessageBuilder &) = delete;

private:
    Level level;
    QString buffer;
    QDebug debug;
};

// The text of a finished line: level text, time stamp and items.
QString formatLine(int level, const QString &timeStamp, const QString &items);

extern const QString TimeStampFormat;

// The local time of the instant (milliseconds since the epoch) in TimeStampFormat.
QString timeStamp(qint64 msecsSinceEpoch);

} // namespace FluxLog
