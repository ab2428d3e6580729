// The worker's loop: a pass opens the dongle, announces it, serves the
// requests in their order and closes it; the statuses it reports.

#include "UpdateThread.h"

#include "DongleLock.h"
#include "FluxLog.h"
#include "HidDevice.h"
#include "StatusCodes.h"

#include <memory>

namespace {

constexpr int PassPauseMs = 200;

} // namespace

UpdateThread::UpdateThread()
    : device(HidDevice::instance())
{
}

UpdateThread::~UpdateThread()
{
    // The loop uses this object's members: it must end before they go.
    if (running.load(std::memory_order_acquire))
        stopThread(5000);
}

void UpdateThread::interruptWaits(bool interrupt)
{
    device->abortWaits(interrupt);
}

void UpdateThread::run()
{
    bool announced = false;
    // The dongle's lock: a new one each pass, or (keepConversation) the one
    // taken first, kept while the dongle keeps its path.
    std::unique_ptr<DongleLock> conversation;
    QByteArray conversationPath;
    while (keepRunning()) {
        if (resetUserDataRequested)
            resetUserData(); // clears the request before it announces the result
        if (device->openDevice() != 0) {
            noteDongleLeft();
            noteFollowedDongleGone();
            noteOpenFailures();
            // Cleared before the pause, so that a request the window makes
            // from here on is refused there, and one it made just before is
            // dropped below rather than served to the next dongle.
            connected = false;
            pause(PassPauseMs);
            if (announced) {
                dropRequests();
                emitStatus(DongleStatus::Disconnected, EmitWhen::Changed);
                announced = false;
            }
            continue;
        }
        connected = true;
        noteOpenFailures();
        // The connection query and every operation hold the dongle's lock;
        // a pass with nothing to say to the dongle takes none.
        // Only a held lock is kept, and only while it holds the dongle's
        // current node: a dongle back from a restart has a new node, and a
        // lock on the old one no longer keeps anyone off it.
        const QByteArray path = device->devicePath();
        if (!conversation || !keepConversation || !conversation->isLocked() || path != conversationPath
            || !conversation->holdsCurrentNode()) {
            conversation = std::make_unique<DongleLock>(path);
            conversationPath = path;
        }
        const bool somethingToSay = !announced || upgradeRequested || logRequested || pairInfoRequested;
        if (somethingToSay && !conversation->isLocked() && !holdConversation(*conversation)) {
            pause(PassPauseMs);
            device->closeDevice();
            continue;
        }
        if (!announced) {
            noteFollowedDongleBack();
            // A query that fails must not leave an earlier dongle's identity
            // to be shown for this one.
            {
                std::lock_guard<std::mutex> lock(textMutex);
                firmwareVersion.clear();
                macAddress.clear();
                serialNumber.clear();
                mcuVersion.clear();
            }
            getDongleHardwareInfo();
            announced = true;
            emitStatus(DongleStatus::Connected, EmitWhen::Changed);
        }
        // A request that came in after the lock was looked at waits for the next pass.
        if (upgradeRequested && conversation->isLocked()) {
            FLOG_DEBUG() << " tellDongle needUpdate ";
            StagedPackage package;
            {
                std::lock_guard<std::mutex> lock(requestMutex);
                package = requestedPackage;
            }
            const TransferResult result = sendPackage(package);
            errorCode = transferCode(result);
            FLOG_DEBUG() << "update errorCode " << int(errorCode);
            if (result == TransferResult::Done) {
                followAfterUpgrade();
                emitStatus(DongleStatus::UpgradeSucceeded, EmitWhen::Changed);
            } else
                emitStatus(DongleStatus::UpgradeFailed, EmitWhen::Always);
            upgradeRequested = false;
        }
        if (logRequested && conversation->isLocked()) {
            getLog();
            logRequested = false;
        }
        if (pairInfoRequested && conversation->isLocked()) {
            readPairInfo();
            pairInfoRequested = false;
        }
        if (!keepConversation)
            conversation->unlock();
        pause(PassPauseMs);
        device->closeDevice();
    }
    FLOG_INFO() << "quit";
}

void UpdateThread::dropRequests()
{
    if (upgradeRequested.exchange(false)) {
        FLOG_INFO() << FLOG_LABEL << " upgrade";
        // Nothing was sent: the failure the transfer gives when the dongle is
        // gone before the package's begin.
        errorCode = transferCode(TransferResult::WriteBeginFailed);
        emitStatus(DongleStatus::UpgradeFailed, EmitWhen::Always);
    }
    if (logRequested.exchange(false)) {
        FLOG_INFO() << FLOG_LABEL << " log";
        {
            std::lock_guard<std::mutex> lock(textMutex);
            logFailure = QStringLiteral("the dongle left before its log was fetched");
        }
        emitStatus(DongleStatus::LogFailed, EmitWhen::Changed);
        emit signalLogSaveStatus(false);
    }
    if (pairInfoRequested.exchange(false)) {
        FLOG_INFO() << FLOG_LABEL << " pairing information";
        {
            std::lock_guard<std::mutex> lock(textMutex);
            pairInfo.clear();
        }
        emitResult(DongleStatus::PairInfoResult);
    }
}

void UpdateThread::noteOpenFailures()
{
    const QList<HidOpenFailure> failures = device->openFailures();
    if (failures.isEmpty()) {
        if (!refusedPath.isEmpty()) {
            refusedPath.clear();
            emit dongleOpenRefusalEnded();
        }
        return;
    }
    const HidOpenFailure &first = failures.first();
    if (first.path == refusedPath)
        return;
    refusedPath = first.path;
    FLOG_WARN() << FLOG_LABEL << " dongle cannot be opened " << first.path << " errno " << first.error << " "
                << first.message;
    emit dongleOpenRefused(first.error, first.message);
}

void UpdateThread::emitStatus(DongleStatus status, EmitWhen when)
{
    const int code = statusCode(status);
    if (code == lastStatus && when == EmitWhen::Changed)
        return;
    FLOG_INFO() << " emit statuscode " << code;
    emit statusChanged(code);
    lastStatus = code;
}

void UpdateThread::emitResult(DongleStatus status)
{
    emit statusChanged(statusCode(status));
}

void UpdateThread::updateOTAState(int state, const StagedPackage &package)
{
    FLOG_DEBUG() << "UpdateThread::updateOTAState"
                 << " state " << state;
    const std::optional<UpdateState> asked = updateStateOf(state);
    if (asked != UpdateState::Start && asked != UpdateState::Retry)
        return;
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        requestedPackage = package;
    }
    upgradeRequested = true;
}
