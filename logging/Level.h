#pragma once

#include <QString>

namespace FluxLog {

enum Level {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
    Off = 6,
};

// The five-character text that heads a line of the given level, as Latin-1
// characters ("INFO " for any value outside the enumeration, the empty text
// for Off).
const char *levelTextLatin1(int level);

} // namespace FluxLog
