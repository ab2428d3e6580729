#include "MessageBuilder.h"

#include "Logger.h"

#include <QDateTime>

namespace FluxLog {

const QString TimeStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

MessageBuilder::MessageBuilder(Level level) : level(level), debug(&buffer) {}

MessageBuilder::~MessageBuilder()
{
    const QString line =
        formatLine(level, QDateTime::currentDateTime().toString(TimeStampFormat), buffer);
    Logger::instance().submit(line, level);
}

QString formatLine(int level, const QString &timeStamp, const QString &items)
{
    // The items go in last so that percent signs inside them are never taken
    // for placeholders.
    return QStringLiteral("%1 %2 %3").arg(levelText(level)).arg(timeStamp).arg(items);
}

} // namespace FluxLog
