#pragma once

#include <QtGlobal>

#include <atomic>

// The latest (total, sent) of a transfer, handed from the thread that sends to
// a reader that looks at it at its own pace. The sender pays a few atomic
// stores per report and never queues a call; the reader takes the newest pair
// when it wants one (a display timer) and learns whether anything came since
// its last look, so intermediate reports are simply skipped.
//
// One writer thread and one reader thread at a time.
class ProgressRelay
{
public:
    // Writer thread.
    void store(qint64 total, qint64 sent);
    // Reader thread. True when a report was stored since the last take that
    // returned true; total and sent then hold the newest one, never a mix of
    // two reports.
    bool take(qint64 &total, qint64 &sent);

private:
    // Odd while the writer is between its two counter steps.
    std::atomic<quint64> sequence { 0 };
    std::atomic<qint64> totalBytes { 0 };
    std::atomic<qint64> sentBytes { 0 };
    // Reader side only: the sequence of the last pair handed out.
    quint64 taken = 0;
};
