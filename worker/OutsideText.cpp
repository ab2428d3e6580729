#include "OutsideText.h"

#include <QFile>

namespace {

constexpr ushort StrayByteBase = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

bool isStrayByte(ushort unit)
{
    return unit >= StrayByteBase + 0x80 && unit <= StrayByteBase + 0xFF;
}

// The length of the UTF-8 character at `at` (2..4 bytes), or 0 when the bytes
// there are not one: a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a code point past U+10FFFF.
int utf8Length(const QByteArray &bytes, int at)
{
    const auto byte = [&bytes](int i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    int length = 0;
    unsigned char low = 0x80; // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

QString hexEscape(uint value)
{
    return QStringLiteral("\\x%1").arg(value, 2, 16, QLatin1Char('0'));
}

bool isControl(ushort unit)
{
    // C0 controls, DEL and the C1 controls (0x9B is an 8-bit CSI).
    return unit < 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F);
}

enum class Breaks { Kept, Escaped };

QString escaped(const QString &text, Breaks breaks)
{
    QString shown;
    shown.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            shown += c;
            shown += text.at(++i);
        } else if (isStrayByte(u)) {
            shown += hexEscape(u - StrayByteBase);
        } else if (c.isSurrogate()) {
            shown += QChar(QChar::ReplacementCharacter);
        } else if (isControl(u) && (u != '\n' || breaks == Breaks::Escaped)) {
            shown += hexEscape(u);
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

QString localPathFromBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    int start = 0; // of the run of whole characters not yet added
    int at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes.at(at));
        if (lead < 0x80) {
            ++at;
            continue;
        }
        const int length = utf8Length(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + start, at - start);
        text += QChar(ushort(StrayByteBase + lead));
        start = ++at;
    }
    text += QString::fromUtf8(bytes.constData() + start, at - start);
    return text;
}

QByteArray localPathBytes(const QString &path)
{
    if (!hasStrayBytes(path))
        return QFile::encodeName(path);
    QByteArray bytes;
    int start = 0;
    for (int i = 0; i < path.size(); ++i) {
        const ushort u = path.at(i).unicode();
        if (path.at(i).isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (!isStrayByte(u))
            continue;
        bytes += path.mid(start, i - start).toUtf8();
        bytes += char(u - StrayByteBase);
        start = i + 1;
    }
    bytes += path.mid(start).toUtf8();
    return bytes;
}

bool hasStrayBytes(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (isStrayByte(text.at(i).unicode()))
            return true;
    }
    return false;
}

QString escapedLines(const QString &text)
{
    return escaped(text, Breaks::Kept);
}

QString escapedLine(const QString &text)
{
    return escaped(text, Breaks::Escaped);
}

QString wellFormedText(const QString &text)
{
    QString valid;
    valid.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            valid += c;
            valid += text.at(++i);
        } else if (isStrayByte(c.unicode())) {
            valid += hexEscape(c.unicode() - StrayByteBase);
        } else if (c.isSurrogate()) {
            valid += QChar(QChar::ReplacementCharacter);
        } else {
            valid += c;
        }
    }
    return valid;
}
