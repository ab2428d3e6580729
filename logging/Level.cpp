#include "Level.h"

namespace FluxLog {

QString levelText(int level)
{
    switch (level) {
    case Trace:
        return QStringLiteral("TRACE");
    case Debug:
        return QStringLiteral("DEBUG");
    case Info:
        return QStringLiteral("INFO ");
    case Warn:
        return QStringLiteral("WARN ");
    case Error:
        return QStringLiteral("ERROR");
    case Fatal:
        return QStringLiteral("FATAL");
    case Off:
        return QString();
    default:
        return QStringLiteral("INFO ");
    }
}

} // namespace FluxLog
