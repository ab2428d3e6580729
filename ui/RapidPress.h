#pragma once

#include <QtGlobal>

#include <functional>

// The hidden gesture that opens the data folder: a series of presses on the
// window, each less than 500 ms after the one before. Its state is kept once
// for the process, not per window.

// A monotonic millisecond tick count; wraps around, compared by unsigned difference.
using TickSource = std::function<quint32()>;

// Counts one press. Returns true on the press that completes the series (the
// counter reaching 10), which also starts a new series.
bool registerRapidPress();
// Replaces the clock; an empty function restores the monotonic clock.
void setRapidPressTickSource(TickSource source);
