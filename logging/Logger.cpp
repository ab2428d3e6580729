#include "Logger.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace FluxLog {

namespace {
// A slot whose text grew past this for one long line gives its room back.
constexpr int KeptSlotChars = 1024;
// How long the end of the process waits for the lines still queued.
constexpr int ExitFlushMs = 5000;
} // namespace

Logger *Logger::create()
{
    // Deliberately leaked: lines may still be logged from threads that outlive
    // static destruction, and the writer must stay valid for them.
    return new Logger;
}

Logger::Logger()
    : ring(size_t(RingSlots))
{
    destinations.reserve(2);
    std::atexit(&Logger::flushAtExit);
}

void Logger::flushAtExit()
{
    Logger &logger = instance();
    {
        std::lock_guard<std::mutex> lock(logger.mutex);
        if (logger.state == WriterState::NotStarted)
            return;
        // Lines logged from here on (by static destructors) are written before
        // their statement returns.
        logger.exiting = true;
    }
    logger.flush(ExitFlushMs);
}

void Logger::addDestination(const DestinationPtr &destination)
{
    std::lock_guard<std::mutex> lock(destinationsMutex);
    destinations.append(destination);
}

void Logger::submit(const QString &line, Level level)
{
    QString copy = line;
    submitTaking(copy, level);
}

void Logger::submitTaking(QString &line, Level level)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (Q_UNLIKELY(state == WriterState::NotStarted)) {
        state = WriterState::Busy;
        std::thread writer(&Logger::writerLoop, this);
        writerId = writer.get_id();
        writer.detach();
    }
    while (queued == RingSlots || (queued > 0 && queuedChars + line.size() > MaxQueuedChars)) {
        // Full: wait for the writer rather than lose the line.
        if (Q_UNLIKELY(std::this_thread::get_id() == writerId))
            return;
        ++waitingForRoom;
        if (state != WriterState::Busy) {
            state = WriterState::Busy;
            writerWake.notify_one();
        }
        roomFreed.wait(lock);
        --waitingForRoom;
    }
    Slot &slot = ring[size_t((head + queued) % RingSlots)];
    slot.line.swap(line);
    slot.level = level;
    ++queued;
    queuedChars += slot.line.size();
    ++submitted;
    const bool wake = state == WriterState::Sleeping || (state == WriterState::Napping && queued >= WakeBatch);
    if (wake)
        state = WriterState::Busy;
    const bool writeNow = exiting;
    lock.unlock();
    if (wake)
        writerWake.notify_one();
    if (Q_UNLIKELY(writeNow))
        flush(ExitFlushMs);
}

void Logger::writerLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto awake = [this] { return state == WriterState::Busy; };
    bool quiet = false;
    for (;;) {
        if (queued == 0 && quiet) {
            // A whole nap went by without a line: sleep until the next one.
            state = WriterState::Sleeping;
            writerWake.wait(lock, awake);
        } else if (queued < WakeBatch && !flushPending() && waitingForRoom == 0) {
            state = WriterState::Napping;
            writerWake.wait_for(lock, std::chrono::microseconds(NapMicroseconds), awake);
        }
        state = WriterState::Busy;
        if (queued == 0) {
            quiet = true;
            continue;
        }
        quiet = false;
        const int first = head;
        const int count = queued;
        lock.unlock();
        const qint64 chars = writeBatch(first, count);
        lock.lock();
        queuedChars -= chars;
        head = (head + count) % RingSlots;
        queued -= count;
        written += std::uint64_t(count);
        if (waitingForRoom > 0)
            roomFreed.notify_all();
        if (waitingForFlush > 0)
            lineWritten.notify_all();
    }
}

qint64 Logger::writeBatch(int first, int count)
{
    qint64 chars = 0;
    // The slots from `first` on are the writer's until it hands them back
    // under the ring's mutex.
    std::lock_guard<std::mutex> lock(destinationsMutex);
    for (int k = 0; k < count; ++k) {
        Slot &slot = ring[size_t((first + k) % RingSlots)];
        for (const DestinationPtr &destination : qAsConst(destinations))
            destination->write(slot.line, slot.level);
        chars += slot.line.size();
        if (slot.line.capacity() > KeptSlotChars)
            slot.line = QString();
        else
            slot.line.resize(0);
    }
    return chars;
}

void Logger::dispatch(const QString &line, Level level)
{
    std::lock_guard<std::mutex> lock(destinationsMutex);
    for (const DestinationPtr &destination : qAsConst(destinations))
        destination->write(line, level);
}

bool Logger::flush(int msecs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The writer cannot wait for itself (a destination that logs).
    if (std::this_thread::get_id() == writerId)
        return false;
    const std::uint64_t target = submitted;
    if (written >= target)
        return true;
    flushTarget = std::max(flushTarget, target);
    if (state != WriterState::Busy) {
        state = WriterState::Busy;
        writerWake.notify_one();
    }
    const auto done = [this, target] { return written >= target; };
    ++waitingForFlush;
    bool ok = true;
    if (msecs < 0)
        lineWritten.wait(lock, done);
    else
        ok = lineWritten.wait_for(lock, std::chrono::milliseconds(msecs), done);
    --waitingForFlush;
    return ok;
}

} // namespace FluxLog
