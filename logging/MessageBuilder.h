#pragma once

#include "FunctionLabel.h"
#include "Level.h"

#include <QDebug>
#include <QString>

#include <memory>

namespace FluxLog {

// The items of one statement, written as QDebug writes them with its default
// spacing and quoting. Text literals, integers and plain printable-ASCII
// strings are appended directly; every other item goes through a QDebug on
// the same buffer, so each item reads exactly as QDebug would write it.
//
// One per thread, reused from statement to statement (the buffer keeps its
// room), with a fresh one for a statement made while the thread's own is in
// use (an item that logs) or already torn down (the thread is exiting).
class LineStream
{
public:
    LineStream();

    LineStream &operator<<(const char *text);
    LineStream &operator<<(const QString &text);
    // Written as its text, unquoted, like a text literal.
    LineStream &operator<<(const FunctionLabel &label);
    LineStream &operator<<(int value) { return number(value); }
    LineStream &operator<<(long value) { return number(value); }
    LineStream &operator<<(long long value) { return number(value); }
    LineStream &operator<<(unsigned value) { return number(value); }
    LineStream &operator<<(unsigned long value) { return number(value); }
    LineStream &operator<<(unsigned long long value) { return number(value); }
    // Anything else QDebug can write.
    template <typename T> LineStream &operator<<(const T &value)
    {
        debug << value;
        return *this;
    }

    // Between the start and the end of a statement.
    bool inUse() const { return busy; }

    LineStream(const LineStream &) = delete;
    LineStream &operator=(const LineStream &) = delete;

private:
    friend class MessageBuilder;

    template <typename N> LineStream &number(N value);
    // Starts a line: room for the head, which is written at the end.
    void begin();

    QString buffer;
    QDebug debug;
    bool busy = false;
};

// One logging statement: collects its items and hands the finished line to
// the logger when the statement ends.
class MessageBuilder
{
public:
    explicit MessageBuilder(Level lineLevel);
    ~MessageBuilder();
    LineStream &stream() { return *line; }

    MessageBuilder(const MessageBuilder &) = delete;
    MessageBuilder &operator=(const MessageBuilder &) = delete;

private:
    Level level;
    LineStream *line;
    std::unique_ptr<LineStream> own;
};

// The text of a finished line: level text, time stamp and items, with its
// head written as every statement writes it (formatHead).
QString formatLine(int level, const QString &timeStamp, const QString &items);

extern const QString TimeStampFormat;

// The local time of the instant (milliseconds since the epoch) in
// TimeStampFormat, written into `out` (room for TimeStampRoom characters);
// returns its length, 23 for the years 1000 to 9999. Each statement stamps
// its line with it.
constexpr int TimeStampRoom = 48;
int timeStampInto(QChar *out, qint64 msecsSinceEpoch);

} // namespace FluxLog
