#pragma once

#include <QObject>

#include <functional>

// SIGTERM (a desktop session ending its programs) and SIGINT (Ctrl+C in a
// terminal) call `onSignal` through `context`'s event loop instead of ending
// the process at once, so that the program can stop its worker and complete
// its log. The handler only writes a byte to a socket; everything else runs
// as an ordinary event. Does nothing when the socket cannot be made.
void callOnQuitSignals(QObject *context, std::function<void()> onSignal);
