#include "MessageBuilder.h"

#include "Logger.h"

#include <QDateTime>

#include <algorithm>

namespace FluxLog {

const QString TimeStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

namespace {

// Turning the clock into local time is slow (the C library checks the zone
// file on every call), and within one second only the milliseconds change, so
// each thread keeps the text of the second it last stamped (a change of time
// zone therefore shows from the next second on). Plain data, so that it stays
// usable while the process exits.
struct SecondText
{
    qint64 second = -1;
    ushort text[32] = {}; // "yyyy-MM-dd hh:mm:ss." for that second
    int length = 0;
};

thread_local SecondText currentSecond;

} // namespace

QString timeStamp(qint64 msecsSinceEpoch)
{
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    const int msec = int(msecsSinceEpoch - second * 1000);
    SecondText &cached = currentSecond;
    if (cached.second != second || cached.length == 0) {
        // The format's last field is the milliseconds: format the whole second
        // and keep everything before its "000".
        const QString full = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(TimeStampFormat);
        const int length = full.size() - 3;
        if (length <= 0 || length > int(sizeof(cached.text) / sizeof(cached.text[0])))
            return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(TimeStampFormat);
        std::copy(full.utf16(), full.utf16() + length, cached.text);
        cached.length = length;
        cached.second = second;
    }
    QString stamp;
    stamp.reserve(cached.length + 3);
    stamp.append(reinterpret_cast<const QChar *>(cached.text), cached.length);
    stamp.append(QLatin1Char(char('0' + msec / 100)));
    stamp.append(QLatin1Char(char('0' + msec / 10 % 10)));
    stamp.append(QLatin1Char(char('0' + msec % 10)));
    return stamp;
}

MessageBuilder::MessageBuilder(Level level)
    : level(level)
    , debug(&buffer)
{
}

MessageBuilder::~MessageBuilder()
{
    const QString line = formatLine(level, timeStamp(QDateTime::currentMSecsSinceEpoch()), buffer);
    Logger::instance().submit(line, level);
}

QString formatLine(int level, const QString &timeStamp, const QString &items)
{
    // The items go in last so that percent signs inside them are never taken
    // for placeholders.
    return QStringLiteral("%1 %2 %3").arg(levelText(level)).arg(timeStamp).arg(items);
}

} // namespace FluxLog
