/*
 * Converts and measures text as UTF-8, with a shortcut for pure ASCII, where each UTF-16 unit is
 * exactly one byte.
 */
#include "Utf8.h"

namespace FluxLog {

namespace {
bool isAscii(const QChar *begin, const QChar *end)
{
    // One unit of 0x80 or more leaves a high bit set in the OR of them all; empty text gives 0 and
    // counts as ASCII.
    ushort any = 0;
    for (const QChar *c = begin; c != end; ++c)
        any |= c->unicode();
    return any < 0x80;
}
} // namespace

void appendUtf8(QByteArray &out, const QString &text)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    if (!isAscii(begin, end)) {
        out += text.toUtf8();
        return;
    }
    const int start = out.size();
    out.resize(start + text.size());
    char *dst = out.data() + start;
    for (const QChar *c = begin; c != end; ++c)
        *dst++ = char(c->unicode());
}

qint64 utf8Length(const QString &text)
{
    const QChar *begin = text.constData();
    if (isAscii(begin, begin + text.size()))
        return text.size();
    return text.toUtf8().size();
}

} // namespace FluxLog
