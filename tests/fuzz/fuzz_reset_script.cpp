// Reset scripts of any content are read without fault: every line kept is a
// non-empty part of the text, a runnable line has its command word, and no
// argument keeps a ".\" that should have become the folder.
#include "ResetScript.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray script(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString folder = QStringLiteral("/var/lib/fluxmender/reset-1");
    const QVector<ResetScriptLine> lines = parseResetScript(script, folder);

    QByteArray upToNul = script;
    if (upToNul.indexOf('\0') >= 0)
        upToNul.truncate(upToNul.indexOf('\0'));
    if (lines.size() > upToNul.count('\n') + 1)
        std::abort();
    for (const ResetScriptLine &line : lines) {
        if (line.text != line.text.trimmed())
            std::abort();
        if (line.isRunnable()) {
            if (line.command.isEmpty() || line.command.contains(QLatin1Char(' ')))
                std::abort();
            for (const QString &argument : line.arguments)
                if (argument.contains(QLatin1String(".\\")) || argument.contains(QLatin1Char(' ')))
                    std::abort();
        } else if (!line.arguments.isEmpty()) {
            std::abort();
        }
    }
    return 0;
}
