#include "RapidPress.h"

#include <QElapsedTimer>

namespace {
constexpr quint32 quickPressInterval = 500;
constexpr int pressesToOpen = 10;

struct GestureState
{
    TickSource source;
    bool seen = false;
    quint32 previousPress = 0;
    int counter = 0;
};

GestureState &state()
{
    static GestureState gesture;
    return gesture;
}

quint32 monotonicTicks()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return static_cast<quint32>(clock.elapsed());
}

quint32 now()
{
    const GestureState &gesture = state();
    return gesture.source ? gesture.source() : monotonicTicks();
}
} // namespace

bool registerRapidPress()
{
    GestureState &gesture = state();
    const quint32 ticks = now();
    // The first press handled counts as the start of a series.
    if (!gesture.seen) {
        gesture.seen = true;
        gesture.previousPress = ticks;
    }
    if (ticks - gesture.previousPress < quickPressInterval)
        ++gesture.counter;
    else
        gesture.counter = 0;
    gesture.previousPress = ticks;
    if (gesture.counter >= pressesToOpen) {
        gesture.counter = 0;
        return true;
    }
    return false;
}

void setRapidPressTickSource(TickSource source)
{
    state().source = std::move(source);
}
