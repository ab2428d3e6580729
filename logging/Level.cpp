/*
 * Maps a level to the text heading its line; the blank after INFO and WARN keeps the following
 * text aligned.
 */
#include "Level.h"

namespace FluxLog {

const char *levelTextLatin1(int level)
{
    switch (level) {
    case Trace:
        return "TRACE";
    case Debug:
        return "DEBUG";
    case Info:
        return "INFO ";
    case Warn:
        return "WARN ";
    case Error:
        return "ERROR";
    case Fatal:
        return "FATAL";
    case Off:
        return "";
    default:
        return "INFO ";
    }
}

} // namespace FluxLog
