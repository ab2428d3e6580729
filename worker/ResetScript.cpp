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
