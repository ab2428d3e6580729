/*
 * Sends each line and then its line end to the platform's debug output, keeping no state between
 * lines.
 */
#include "DebugOutputDestination.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cstdio>
#endif

namespace FluxLog {

void DebugOutputDestination::write(const QString &line, Level)
{
#ifdef Q_OS_WIN
    OutputDebugStringW(reinterpret_cast<const wchar_t *>(line.utf16()));
    OutputDebugStringW(L"\n");
#else
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    // Pushes the line out at once, even if stderr has been given a buffer.
    std::fflush(stderr);
#endif
}

bool DebugOutputDestination::isValid()
{
    return true;
}

} // namespace FluxLog
