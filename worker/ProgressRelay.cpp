#include "ProgressRelay.h"

#include <thread>

void ProgressRelay::store(qint64 total, qint64 sent)
{
    const quint64 start = sequence.load(std::memory_order_relaxed);
    sequence.store(start + 1, std::memory_order_relaxed);
    // The odd count must be visible before either value changes.
    std::atomic_thread_fence(std::memory_order_release);
    totalBytes.store(total, std::memory_order_relaxed);
    sentBytes.store(sent, std::memory_order_relaxed);
    sequence.store(start + 2, std::memory_order_release);
}

bool ProgressRelay::take(qint64 &total, qint64 &sent)
{
    for (;;) {
        const quint64 before = sequence.load(std::memory_order_acquire);
        if (before == taken)
            return false;
        if (before & 1) {
            // The writer is between its two values; it will be done at once.
            std::this_thread::yield();
            continue;
        }
        const qint64 t = totalBytes.load(std::memory_order_relaxed);
        const qint64 s = sentBytes.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) != before)
            continue; // a newer report came in between: take that one
        total = t;
        sent = s;
        taken = before;
        return true;
    }
}
