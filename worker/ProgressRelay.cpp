#include "ProgressRelay.h"

#include <thread>

// Every access is sequentially consistent: a few stores per report cost
// nothing beside a HID write, and the order then needs no fences (which
// ThreadSanitizer does not model).
void ProgressRelay::store(qint64 total, qint64 sent)
{
    const quint64 start = sequence.load();
    sequence.store(start + 1); // odd before either value changes
    totalBytes.store(total);
    sentBytes.store(sent);
    sequence.store(start + 2);
}

bool ProgressRelay::take(qint64 &total, qint64 &sent)
{
    for (;;) {
        const quint64 before = sequence.load();
        if (before == taken)
            return false;
        if (before & 1) {
            // The writer is between its two values; it will be done at once.
            std::this_thread::yield();
            continue;
        }
        const qint64 t = totalBytes.load();
        const qint64 s = sentBytes.load();
        if (sequence.load() != before)
            continue; // a newer report came in between: take that one
        total = t;
        sent = s;
        taken = before;
        return true;
    }
}
