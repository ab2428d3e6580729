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
// decides what follows. A copy of the process made by fork() (a child
// program while it starts) that gets one of these signals before it execs
// ends by it, as it would without the handler; the socket it shares with
// this process hears nothing. Does nothing but the latter when the socket cannot be
// made.
void callOnQuitSignals(QObject *context, std::function<void(int signal)> onSignal);
