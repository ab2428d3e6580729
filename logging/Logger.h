#pragma once

#include "Destination.h"
#include "Level.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace FluxLog {

// The process-wide logger: a threshold, an ordered list of destinations and a
// single writer thread that hands every line to them in submission order.
//
// Lines travel to the writer through a bounded ring of slots that is made
// once; a line's text is swapped into its slot, not copied, and the slot's
// old (emptied) text goes back to the caller's thread for its next line, so a
// statement allocates nothing in the steady state. The writer is not woken
// for each line: it takes what has gathered when enough lines wait or a short
// timer ends, sleeps for good when a timer passed without a line, and is
// woken by the first line after that. A caller that finds the ring full waits
// for room; no line is ever dropped. flush() waits for every line queued
// before it, and the lines still queued when the process exits are written
// before it ends.
class Logger
{
public:
    // Created on first call (the local static's guard makes a race of first
    // calls safe), never destroyed. Inline, so that a silenced statement costs
    // a load and a comparison, not a call.
    static Logger &instance()
    {
        static Logger *const logger = create();
        return *logger;
    }

    // The threshold may change while other threads log (tests, benchmarks);
    // a relaxed atomic costs a statement nothing over a plain int.
    void setLevel(Level level) { threshold.store(level, std::memory_order_relaxed); }
    Level level() const { return Level(threshold.load(std::memory_order_relaxed)); }

    void addDestination(const DestinationPtr &destination);

    // Queues a copy of the line for the writer thread; waits only while the
    // ring is full. (Destinations never log; should one do so into a full
    // ring, that line is dropped, since the writer cannot wait for itself.)
    void submit(const QString &line, Level level);
    // The same, taking the line's text: `line` is left holding an empty text
    // with room to spare.
    void submitTaking(QString &line, Level level);
    // Writes the line to every destination, in list order. Writer thread only.
    void dispatch(const QString &line, Level level);

    // Waits until every line submitted before this call has been written.
    // Returns false if that did not happen within msecs (-1: no limit).
    bool flush(int msecs = -1);

    // Size of the ring, the characters it may hold at once (a flood of long
    // lines waits for room like a flood of short ones), and how many waiting
    // lines wake a napping writer.
    static constexpr int RingSlots = 4096;
    static constexpr qint64 MaxQueuedChars = qint64(4) << 20;
    static constexpr int WakeBatch = 256;
    // How long the writer lets lines gather before it writes them.
    static constexpr int NapMicroseconds = 2000;

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

private:
    struct Slot
    {
        QString line;
        Level level = Info;
    };
    enum class WriterState { NotStarted, Busy, Napping, Sleeping };

    Logger();
    ~Logger() = delete;
    static Logger *create();

    void writerLoop();
    // Writes the slots' lines and empties the slots; the characters written.
    qint64 writeBatch(int first, int count);
    bool flushPending() const { return flushTarget > written; }
    static void flushAtExit();

    // Guards the ring, the counters and the writer's state.
    std::mutex mutex;
    std::condition_variable writerWake;
    std::condition_variable roomFreed;
    std::condition_variable lineWritten;
    std::vector<Slot> ring;
    int head = 0; // oldest queued slot
    int queued = 0; // slots from head on that hold lines (including those being written)
    qint64 queuedChars = 0;
    std::uint64_t submitted = 0;
    std::uint64_t written = 0;
    std::uint64_t flushTarget = 0;
    int waitingForRoom = 0;
    int waitingForFlush = 0;
    WriterState state = WriterState::NotStarted;
    std::thread::id writerId;
    bool exiting = false;

    // Guards the destination list; held by the writer for each batch.
    std::mutex destinationsMutex;
    QVector<DestinationPtr> destinations;

    std::atomic<int> threshold { Info };
};

} // namespace FluxLog
