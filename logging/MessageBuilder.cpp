#include "MessageBuilder.h"

#include "Logger.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace FluxLog {

const QString TimeStampFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

namespace {

// "LEVEL yyyy-MM-dd hh:mm:ss.zzz ": written in place once the items are in.
constexpr int LevelLength = 5;
constexpr int StampLength = 23;
constexpr int HeadLength = LevelLength + 1 + StampLength + 1;
// A thread's buffer that grew past this for one long line is given back.
constexpr int KeptBufferChars = 1024;
constexpr int StampRoom = TimeStampRoom;

// Turning the clock into local time is slow (the C library checks the zone
// file on every call), and within one second only the milliseconds change, so
// each thread keeps the text of the second it last stamped (a change of time
// zone therefore shows from the next second on). Plain data, so that it stays
// usable while the thread or the process exits.
struct SecondText
{
    qint64 second = -1;
    ushort text[StampRoom - 3] = {}; // "yyyy-MM-dd hh:mm:ss." for that second
    int length = 0;
};

thread_local SecondText currentSecond;

// "yyyy-MM-dd hh:mm:ss." of the second in local time, from the C library's
// reentrant conversion: QDateTime's text goes through QLocale::system(),
// whose first use is not safe from several threads at once (an empty stamp,
// or a call into the locale object while it is being made). False for a
// year outside 1000 to 9999, which needs no speed.
bool secondText(qint64 second, SecondText &cached)
{
    const time_t t = time_t(second);
    struct tm local;
    tzset(); // a changed TZ shows, as in QDateTime's conversion
    if (!localtime_r(&t, &local))
        return false;
    const int year = local.tm_year + 1900;
    if (year < 1000 || year > 9999)
        return false;
    ushort *out = cached.text;
    const auto two = [&out](int value) {
        *out++ = ushort('0' + value / 10);
        *out++ = ushort('0' + value % 10);
    };
    two(year / 100);
    two(year % 100);
    *out++ = '-';
    two(local.tm_mon + 1);
    *out++ = '-';
    two(local.tm_mday);
    *out++ = ' ';
    two(local.tm_hour);
    *out++ = ':';
    two(local.tm_min);
    *out++ = ':';
    two(local.tm_sec);
    *out++ = '.';
    cached.length = int(out - cached.text);
    cached.second = second;
    return true;
}

} // namespace

int timeStampInto(QChar *out, qint64 msecsSinceEpoch)
{
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    const int msec = int(msecsSinceEpoch - second * 1000);
    SecondText &cached = currentSecond;
    if ((cached.second != second || cached.length == 0) && !secondText(second, cached)) {
        const QString exact = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(TimeStampFormat);
        const int n = std::min(int(exact.size()), StampRoom);
        std::copy(exact.constData(), exact.constData() + n, out);
        return n;
    }
    for (int i = 0; i < cached.length; ++i)
        out[i] = QChar(cached.text[i]);
    out[cached.length] = QLatin1Char(char('0' + msec / 100));
    out[cached.length + 1] = QLatin1Char(char('0' + msec / 10 % 10));
    out[cached.length + 2] = QLatin1Char(char('0' + msec % 10));
    return cached.length + 3;
}

namespace {

// The one writer of a line's head: the level text and the time stamp into
// the room left at the start of `line`, then the blank before the items.
// Off has an empty level text: its line starts with the time stamp.
void formatHead(QString &line, int level, const QChar *stamp, int stampLength)
{
    QChar *head = line.data();
    const char *levelText = levelTextLatin1(level);
    for (int i = 0; i < LevelLength; ++i)
        head[i] = QLatin1Char(levelText[0] ? levelText[i] : ' ');
    head[LevelLength] = QLatin1Char(' ');
    if (stampLength == StampLength)
        std::copy(stamp, stamp + StampLength, head + LevelLength + 1);
    else
        line.replace(LevelLength + 1, StampLength, stamp, stampLength);
    line[LevelLength + 1 + stampLength] = QLatin1Char(' ');
    if (!levelText[0])
        line.remove(0, LevelLength); // Off: an empty level text, then the blank
}

// The calling thread's reusable stream. A plain pointer and flag, so that
// they can still be read after the owner below is destroyed at thread exit;
// statements made from then on (by later destructors) get a stream of their own.
thread_local LineStream *threadStream = nullptr;
thread_local bool threadStreamGone = false;

struct ThreadStreamOwner
{
    ~ThreadStreamOwner()
    {
        delete threadStream;
        threadStream = nullptr;
        threadStreamGone = true;
    }
};
thread_local ThreadStreamOwner threadStreamOwner;

LineStream *reusableStream()
{
    LineStream *stream = threadStream;
    if (Q_LIKELY(stream))
        return stream->inUse() ? nullptr : stream;
    if (threadStreamGone)
        return nullptr;
    static_cast<void>(&threadStreamOwner); // registers the owner's destructor for this thread
    threadStream = new LineStream;
    return threadStream;
}

bool isPlainAscii(ushort c)
{
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

} // namespace

QString formatLine(int level, const QString &timeStamp, const QString &items)
{
    // Items go last, whatever they hold.
    QString line = QString(HeadLength, QLatin1Char(' ')) + items;
    formatHead(line, level, timeStamp.constData(), int(timeStamp.size()));
    return line;
}

LineStream::LineStream()
    : debug(&buffer)
{
}

void LineStream::begin()
{
    if (buffer.capacity() > KeptBufferChars)
        buffer = QString();
    buffer.resize(HeadLength);
}

LineStream &LineStream::operator<<(const char *text)
{
    // QDebug decodes a text item as UTF-8 and writes it unquoted.
    const size_t length = text ? std::strlen(text) : 0;
    unsigned char any = 0;
    for (size_t i = 0; i < length; ++i)
        any |= static_cast<unsigned char>(text[i]);
    if (any < 0x80) {
        const int at = buffer.size();
        buffer.resize(at + int(length) + 1);
        QChar *out = buffer.data() + at;
        for (size_t i = 0; i < length; ++i)
            out[i] = QLatin1Char(text[i]);
        out[length] = QLatin1Char(' ');
    } else {
        buffer.append(QString::fromUtf8(text, int(length)));
        buffer.append(QLatin1Char(' '));
    }
    return *this;
}

LineStream &LineStream::operator<<(const FunctionLabel &label)
{
    // A compiler's name of a function is ASCII.
    const int at = buffer.size();
    buffer.resize(at + label.length + 1);
    QChar *out = buffer.data() + at;
    for (int i = 0; i < label.length; ++i)
        out[i] = QLatin1Char(label.text[i]);
    out[label.length] = QLatin1Char(' ');
    return *this;
}

LineStream &LineStream::operator<<(const QString &text)
{
    // Printable ASCII without quote or backslash is written by QDebug as it
    // stands, between quotes; anything else takes QDebug's own escaping.
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *c = begin;
    while (c != end && isPlainAscii(c->unicode()))
        ++c;
    if (c != end) {
        debug << text;
        return *this;
    }
    const int at = buffer.size();
    buffer.resize(at + text.size() + 3);
    QChar *out = buffer.data() + at;
    *out++ = QLatin1Char('"');
    std::copy(begin, end, out);
    out += text.size();
    *out++ = QLatin1Char('"');
    *out = QLatin1Char(' ');
    return *this;
}

template <typename N> LineStream &LineStream::number(N value)
{
    using U = typename std::make_unsigned<N>::type;
    char digits[24];
    char *const last = digits + sizeof(digits);
    char *p = last;
    U magnitude = U(value);
    bool negative = false;
    if constexpr (std::is_signed<N>::value) {
        negative = value < 0;
        if (negative)
            magnitude = U(0) - magnitude;
    }
    do {
        *--p = char('0' + int(magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    if (negative)
        *--p = '-';
    const int length = int(last - p);
    const int at = buffer.size();
    buffer.resize(at + length + 1);
    QChar *out = buffer.data() + at;
    for (int i = 0; i < length; ++i)
        out[i] = QLatin1Char(p[i]);
    out[length] = QLatin1Char(' ');
    return *this;
}

template LineStream &LineStream::number<int>(int);
template LineStream &LineStream::number<long>(long);
template LineStream &LineStream::number<long long>(long long);
template LineStream &LineStream::number<unsigned>(unsigned);
template LineStream &LineStream::number<unsigned long>(unsigned long);
template LineStream &LineStream::number<unsigned long long>(unsigned long long);

MessageBuilder::MessageBuilder(Level lineLevel)
    : level(lineLevel)
    , line(reusableStream())
{
    if (!line) {
        own.reset(new LineStream);
        line = own.get();
    }
    line->busy = true;
    line->begin();
}

MessageBuilder::~MessageBuilder()
{
    QString &buffer = line->buffer;
    QChar stamp[StampRoom];
    const int stampLength = timeStampInto(stamp, QDateTime::currentMSecsSinceEpoch());
    formatHead(buffer, level, stamp, stampLength);
    Logger::instance().submitTaking(buffer, level);
    line->busy = false;
}

} // namespace FluxLog
