#pragma once

#include <QObject>

#include <functional>

// SIGTERM (a desktop session ending its programs), SIGINT (Ctrl+C in a
// terminal) and SIGHUP (the terminal went away) call `onSignal` with the
// signal's number through `context`'s event loop instead of ending the
// process at once, so that the program can stop its worker, remove its
// temporary files and complete its log. The handler only writes the number
// to a socket; the slot reads it back, so one signal is handled once.
// SIGPIPE is ignored: a write to a closed pipe fails (EPIPE) and the writer
// decides what follows. Does nothing but the latter when the socket cannot be
// made.
void callOnQuitSignals(QObject *context, std::function<void(int signal)> onSignal);
