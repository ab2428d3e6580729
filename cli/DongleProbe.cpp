/*
 * Asks one dongle for its identity on the calling thread and puts failed opens into words.
 * probeDongle() points the process-wide HidDevice at the path, opens it, takes the conversation
 * lock, queries, and then undoes these in reverse before returning. What went wrong is only
 * recorded there; reason() words it later, trying the holder, then the tool's own errno words,
 * then the library's text.
 */
#include "DongleProbe.h"

#include "CliText.h"
#include "DongleLock.h"
#include "UpdateThread.h"

#include <cerrno>
#include <cstring>

namespace {

// The few words for an errno the tool names itself; none for the others.
const char *namedReason(int error)
{
    if (error == EACCES || error == EPERM)
        return QT_TRANSLATE_NOOP("CommandLine", "permission denied");
    if (error == EBUSY)
        return QT_TRANSLATE_NOOP("CommandLine", "in use by another program");
    if (error == ENOENT)
        return QT_TRANSLATE_NOOP("CommandLine", "not attached");
    return nullptr;
}

} // namespace

QString DongleProbe::reason() const
{
    if (opened)
        return {};
    // The holder goes first because its failure also carries EBUSY, which would otherwise give
    // only the general "in use by another program".
    if (!holder.isEmpty())
        return cliText("in use by %1").arg(holder);
    if (const char *named = namedReason(failure.error))
        return cliText(named);
    return openFailureReason(failure.error, failure.message);
}

bool DongleProbe::failureSaysNoMore() const
{
    const QString said = libraryReason(failure.message);
    if (said.isEmpty() || said == reason())
        return true;
    // The tool's own English words for it, before the translation.
    const char *named = namedReason(failure.error);
    return named && said == QLatin1String(named);
}

QString libraryReason(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("Success") || trimmed.endsWith(QLatin1String(": Success")))
        return {};
    return trimmed;
}

QString openFailureReason(int error, const QString &libraryText)
{
    const QString said = libraryReason(libraryText);
    if (!said.isEmpty())
        return said;
    // Error 0 is kept from strerror(), whose text for it would read as success.
    if (error)
        return QString::fromLocal8Bit(std::strerror(error));
    return QStringLiteral("the HID library refused it without giving a reason (errno 0)");
}

DongleProbe probeDongle(const QString &path)
{
    DongleProbe probe;
    probe.path = path;
    HidDevice *device = HidDevice::instance();
    // The selection is shared by the process, so it is saved here and put back whether or not the
    // open succeeds.
    const HidDevice::Selection previous = device->selection();
    device->selectPath(path);
    if (device->openDevice() == 0) {
        DongleLock conversation(device->devicePath());
        const LockAttempt attempt = conversation.tryLock();
        if (attempt.ok()) {
            // Runs only under the lock, and before the query, so reports already waiting are not
            // taken for its answers.
            device->discardQueuedReports();
            probe.opened = true;
            // A worker of its own, never started: only its query runs, here.
            UpdateThread query;
            query.getDongleHardwareInfo();
            probe.firmwareVersion = query.getFirmwareVersion();
            probe.mcuVersion = query.getMcuVersion();
            probe.serialNumber = query.getSerialNumber();
            probe.macAddress = query.getMacAddress();
            probe.answers = query.getIdentityAnswers();
            conversation.unlock();
        } else if (attempt.outcome == LockAttempt::HeldElsewhere) {
            probe.holder = attempt.holder.text();
            probe.failure = HidOpenFailure { path, 0, EBUSY, QStringLiteral("in use by %1").arg(probe.holder) };
        } else {
            // Not "in use": nobody holds it, it cannot be locked at all.
            probe.failure = HidOpenFailure { path, 0, 0, attempt.message };
        }
        device->closeDevice();
    } else {
        const QList<HidOpenFailure> failures = device->openFailures();
        // A failed open with nothing recorded is reported as ENOENT, so reason() says "not
        // attached".
        probe.failure = failures.isEmpty() ? HidOpenFailure { path, 0, ENOENT, QStringLiteral("not attached") }
                                           : failures.first();
    }
    device->select(previous);
    return probe;
}
