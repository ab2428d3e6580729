// Who may talk to the dongle: the worker's side of the dongle's lock, its
// leaving the returned dongle to the one that held it when it left, and its
// keeping to the dongle it upgraded while that one restarts.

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
// How long the window keeps to the dongle it upgraded while that one
// restarts: as long as the command line waits for a restart by default.
constexpr int FollowAfterUpgradeMs = 120000;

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

void UpdateThread::followAfterUpgrade()
{
    // A dongle chosen by the caller (the command line's) is followed already.
    if (!device->selection().dongle.isEmpty())
        return;
    // Its restart may bring it back on another node, after another dongle
    // has come: the window keeps to this one until it is back and leaves
    // again, or does not come back in time.
    device->select({ device->openDongle(), HidDevice::Following::TheDongle });
    follow = Follow::AwaitingReturn;
    followUntil = QDeadlineTimer(FollowAfterUpgradeMs);
}

void UpdateThread::noteFollowedDongleBack()
{
    if (follow == Follow::AwaitingReturn)
        follow = Follow::Back;
}

void UpdateThread::noteFollowedDongleGone()
{
    // The upgraded dongle left again after its return, or did not come back
    // in time: any dongle is served again.
    if (follow == Follow::Back || (follow == Follow::AwaitingReturn && followUntil.hasExpired())) {
        device->select({});
        follow = Follow::None;
    }
}
