#include "ResetScript.h"

#include <QDir>

QVector<ResetScriptLine> parseResetScript(const QByteArray &script, const QString &folder)
{
    QByteArray bytes = script;
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    const QString prefix = QStringLiteral(".\\");
    const QString replacement = folder + QDir::separator();

    QVector<ResetScriptLine> lines;
    const QStringList parts = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        if (part.isEmpty())
            continue;
        ResetScriptLine line;
        // Trimming also removes the carriage return of a CR LF line end.
        line.text = part.trimmed();
        QStringList words = line.text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // The first word names the adb program, which the tool starts itself.
        if (words.size() >= 2 && !words.at(1).isEmpty()) {
            words.removeFirst();
            line.command = words.takeFirst();
            for (QString &word : words)
                word.replace(prefix, replacement);
            line.arguments = words;
        }
        lines.append(line);
    }
    return lines;
}

namespace {

// The lines of `text` that hold something, blanks at either end removed.
QStringList textLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

// Words by which adb, its server and the dongle's shell say that something
// went wrong ("adb: error: ...", "no devices/emulators found",
// "cat: ...: No such file or directory", "* failed to start daemon").
bool reportsAnError(const QString &line)
{
    static const char *const words[] = { "error", "fail", "no devices", "not found", "no such", "cannot", "could not",
        "unable", "denied", "refused", "unauthorized", "offline" };
    for (const char *word : words) {
        if (line.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// adb's own notices about its server: "* daemon not running; ...",
// "* daemon started successfully".
bool isNotice(const QString &line)
{
    return line.startsWith(QLatin1String("* "));
}

} // namespace

bool readBackShowsPushed(const QByteArray &pushedSettings, const QString &readBack)
{
    QStringList pushed;
    for (const QString &line : textLines(QString::fromUtf8(pushedSettings))) {
        if (line.contains(QLatin1String("ssid")))
            pushed << line;
    }
    if (pushed.isEmpty())
        return false;
    const QStringList shown = textLines(readBack);
    for (const QString &line : pushed) {
        if (!shown.contains(line))
            return false;
    }
    return true;
}

QString adbErrorLine(const QString &standardError, const QString &standardOutput)
{
    const QStringList lines = textLines(standardError) + textLines(standardOutput);
    for (const QString &line : lines) {
        if (reportsAnError(line))
            return line;
    }
    for (const QString &line : lines) {
        if (!isNotice(line))
            return line;
    }
    return lines.value(0);
}
