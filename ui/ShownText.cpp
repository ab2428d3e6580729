#include "ShownText.h"

namespace {

// The escape for one character, or an empty string when it is shown as it is.
QString escapeFor(QChar c)
{
    switch (c.unicode()) {
    case '\r':
        return QStringLiteral("\\r");
    case '\n':
        return QStringLiteral("\\n");
    case '\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    const ushort code = c.unicode();
    const auto hex
        = [code](int digits) { return QString::number(code, 16).toUpper().rightJustified(digits, QLatin1Char('0')); };
    if (code < 0x20 || code == 0x7F)
        return QStringLiteral("\\x") + hex(2);
    // C1 controls and the separators that break a line as a line feed does.
    if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029)
        return QStringLiteral("\\u") + hex(4);
    return QString();
}

} // namespace

QString oneLineText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const QString escape = escapeFor(c);
        if (escape.isEmpty())
            shown += c;
        else
            shown += escape;
    }
    return shown;
}

QString printableLines(const QString &text)
{
    QString lines = text;
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString shown;
    shown.reserve(lines.size());
    for (const QChar c : lines) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            shown += c;
            continue;
        }
        const QString escape = escapeFor(c);
        if (escape.isEmpty())
            shown += c;
        else
            shown += escape;
    }
    return shown;
}
