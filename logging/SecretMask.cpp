/*
 * Copies a text from one quoted string to the next and puts a mask in place of the value that
 * follows a secret name. maskSecrets drives the walk: stringEnd bounds each string, a colon after
 * it marks it as a name, and valueEnd tells how much of the text the mask replaces. A string value
 * with escaped quotes is decoded, masked by a recursive call and encoded again. The scan is
 * lenient and does not validate, because the JSON may sit in the middle of other text.
 */
#include "SecretMask.h"

#include <QStringList>

namespace FluxLog {

namespace {

const QStringList &secretWords()
{
    static const QStringList words { QStringLiteral("pass"), QStringLiteral("psk"), QStringLiteral("secret"),
        QStringLiteral("key") };
    return words;
}

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Returns the text's size when nothing but blanks is left, so the result has to be compared with
// the size before it is used as an index.
int skipSpace(const QString &text, int i)
{
    while (i < text.size() && isSpace(text.at(i)))
        ++i;
    return i;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The end (one past the closing quote) of the JSON string that opens at
// `open`, or -1 when it is not closed.
int stringEnd(const QString &text, int open)
{
    for (int i = open + 1; i < text.size(); ++i) {
        // The character after a backslash is stepped over, so an escaped quote does not end the
        // string, and in a pair of backslashes the second does not escape what follows.
        if (text.at(i) == QLatin1Char('\\'))
            ++i;
        else if (text.at(i) == QLatin1Char('"'))
            return i + 1;
    }
    return -1;
}

// The characters a JSON string token stands for (without its quotes).
QString decoded(const QString &text, int open, int end)
{
    QString out;
    for (int i = open + 1; i < end - 1; ++i) {
        const QChar c = text.at(i);
        // A backslash with nothing after it inside the quotes is kept as it stands.
        if (c != QLatin1Char('\\') || i + 1 >= end - 1) {
            out += c;
            continue;
        }
        const QChar e = text.at(++i);
        switch (e.unicode()) {
        case 'b':
            out += QLatin1Char('\b');
            break;
        case 'f':
            out += QLatin1Char('\f');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'u': {
            int value = 0;
            int k = 0;
            // Takes four hex digits within the quotes: 0041 gives 4 * 16 + 1 = 65, the letter A.
            // Each escape yields one UTF-16 unit, so a surrogate pair written as two escapes joins
            // up again in the QString.
            for (; k < 4 && i + 1 + k < end - 1; ++k) {
                const int h = hexValue(text.at(i + 1 + k));
                if (h < 0)
                    break;
                value = value * 16 + h;
            }
            if (k == 4) {
                out += QChar(ushort(value));
                i += 4;
            } else {
                // Fewer than four digits: only the letter u is written, and i stays put so that
                // the characters after it are copied as ordinary text.
                out += e;
            }
            break;
        }
        default:
            out += e; // '"', '\\', '/' and anything a sloppy writer escaped
        }
    }
    return out;
}

// A JSON string token for the text.
QString encoded(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The end of the JSON value that starts at `start`: a string, an object or an
// array (balanced, strings inside skipped), or a bare word up to the next
// separator. An unclosed value runs to the end of the text.
int valueEnd(const QString &text, int start)
{
    // A name and colon may be the last thing in the text; the empty value that results still gets
    // a mask after the colon.
    if (start >= text.size())
        return start;
    const QChar first = text.at(start);
    if (first == QLatin1Char('"')) {
        const int end = stringEnd(text, start);
        return end < 0 ? text.size() : end;
    }
    if (first == QLatin1Char('{') || first == QLatin1Char('[')) {
        // Both kinds of bracket share one depth count and are not matched by kind. In
        // [1,{"a":"]"}] the depth goes 1, 2, 1, 0, as the bracket inside the string is skipped.
        int depth = 0;
        for (int i = start; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"')) {
                const int end = stringEnd(text, i);
                if (end < 0)
                    return text.size();
                // One short of the end, because the loop's own increment steps past the closing
                // quote.
                i = end - 1;
            } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                ++depth;
            } else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    int i = start;
    while (i < text.size() && !isSpace(text.at(i)) && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('}')
        && text.at(i) != QLatin1Char(']'))
        ++i;
    return i;
}

} // namespace

QString secretMask()
{
    return QStringLiteral("********");
}

bool isSecretKey(const QString &name)
{
    // A match anywhere in the name is enough, so "Keyboard" counts as secret just as "api_key"
    // does.
    for (const QString &word : secretWords())
        if (name.contains(word, Qt::CaseInsensitive))
            return true;
    return false;
}

QString maskSecrets(const QString &text)
{
    // Without a quote there can be no JSON name, so the text is returned without building a new
    // one.
    if (!text.contains(QLatin1Char('"')))
        return text;
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const int open = text.indexOf(QLatin1Char('"'), i);
        if (open < 0) {
            out += text.midRef(i);
            break;
        }
        out += text.midRef(i, open - i);
        const int end = stringEnd(text, open);
        if (end < 0) {
            out += text.midRef(open);
            break;
        }
        const int colon = skipSpace(text, end);
        const bool isName = colon < text.size() && text.at(colon) == QLatin1Char(':');
        if (isName && isSecretKey(decoded(text, open, end))) {
            const int valueStart = skipSpace(text, colon + 1);
            // The name, the colon and the blanks around it are copied as written; only the value
            // changes. A number or an object is also replaced by a quoted string, so "key": 12
            // becomes "key": "********".
            out += text.midRef(open, valueStart - open);
            out += encoded(secretMask());
            i = valueEnd(text, valueStart);
            continue;
        }
        // The slice includes the closing quote, so a string that merely ends in an escaped
        // backslash passes this test too; it comes back unchanged and is copied as it was.
        if (!isName && text.midRef(open, end - open).contains(QLatin1String("\\\""))) {
            // A string value that itself holds JSON text.
            const QString inner = decoded(text, open, end);
            // The recursion ends because each level drops at least the two outer quotes, so the
            // inner text is always shorter.
            const QString masked = maskSecrets(inner);
            // Encoding again could spell the same characters differently, \/ coming back as a
            // plain slash, so an untouched string is copied from the source.
            if (masked == inner)
                out += text.midRef(open, end - open);
            else
                out += encoded(masked);
            i = end;
            continue;
        }
        // After a name that is not secret the walk resumes right behind it, which is how names
        // nested in its value are reached.
        out += text.midRef(open, end - open);
        i = end;
    }
    return out;
}

} // namespace FluxLog
