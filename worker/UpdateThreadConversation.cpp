// Who may talk to the dongle: the worker's side of the dongle's lock, and
// its leaving the returned dongle to the one that held it when it left.

#include "UpdateThread.h"

#include "DongleLock.h"
#include "FluxLog.h"
#include "HidDevice.h"

namespace {

// Long enough for the process that held the dongle when it left to take it
// again at its return (its next pass, a few hundred milliseconds even on a
// loaded machine), short enough that a holder that lost interest is not
// waited for long.
constexpr int FormerHolderGraceMs = 5000;

} // namespace

bool UpdateThread::holdConversation(DongleLock &lock)
{
    if (yieldingToFormerHolder())
        return false;
    const LockAttempt attempt = lock.tryLock();
    if (attempt.outcome == LockAttempt::HeldElsewhere)
        formerHolder = attempt.holder;
    {
        std::lock_guard<std::mutex> textLock(textMutex);
        // Said once for each holder or problem, not every pass.
        if (!attempt.ok() && attempt.message != dongleLock.message) {
            if (attempt.outcome == LockAttempt::HeldElsewhere)
                FLOG_INFO() << "dongle busy, held by " << attempt.holder.text();
            else
                FLOG_ERROR() << FLOG_LABEL << attempt.message;
        }
        dongleLock = attempt;
    }
    if (!attempt.ok())
        return false;
    formerHolder = {};
    device->discardQueuedReports();
    return true;
}

void UpdateThread::noteDongleLeft()
{
    // Counted from the return: every pass without the dongle starts it again.
    if (formerHolder.pid > 0)
        formerHolderGrace = QDeadlineTimer(FormerHolderGraceMs);
    // A node that could not be opened went with the dongle; a holder is
    // still the one to yield to.
    std::lock_guard<std::mutex> textLock(textMutex);
    if (dongleLock.outcome == LockAttempt::Unusable)
        dongleLock = {};
}

bool UpdateThread::yieldingToFormerHolder()
{
    if (formerHolder.pid <= 0 || formerHolderGrace.hasExpired() || !formerHolder.isRunning()) {
        formerHolder = {};
        formerHolderGrace = QDeadlineTimer();
        return false;
    }
    return true;
}

LockAttempt UpdateThread::getDongleLock()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return dongleLock;
}
