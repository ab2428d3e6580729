#include "DongleProbe.h"

#include "DongleLock.h"
#include "UpdateThread.h"

#include <cerrno>
#include <cstring>

QString DongleProbe::reason() const
{
    if (opened)
        return {};
    if (!holder.isEmpty())
        return QStringLiteral("in use by %1").arg(holder);
    if (failure.error == EACCES || failure.error == EPERM)
        return QStringLiteral("permission denied");
    if (failure.error == EBUSY)
        return QStringLiteral("in use by another program");
    if (failure.error == ENOENT)
        return QStringLiteral("not attached");
    if (!failure.message.isEmpty())
        return failure.message;
    return failure.error ? QString::fromLocal8Bit(std::strerror(failure.error)) : QStringLiteral("unknown error");
}

DongleProbe probeDongle(const QString &path)
{
    DongleProbe probe;
    probe.path = path;
    HidDevice *device = HidDevice::instance();
    const HidDevice::Selection previous = device->selection();
    device->selectPath(path);
    if (device->openDevice() == 0) {
        DongleLock conversation(device->devicePath());
        if (conversation.tryLock()) {
            // Answers to another process's last exchange may wait in the new
            // handle's queue; hidraw keeps at most 64.
            unsigned char stale[1024];
            for (int i = 0; i < 64 && device->readReport(stale, int(sizeof stale), 0) > 0; ++i) { }
            probe.opened = true;
            // A worker of its own, never started: only its query runs, here.
            UpdateThread query;
            query.getDongleHardwareInfo();
            probe.firmwareVersion = query.getFirmwareVersion();
            probe.mcuVersion = query.getMcuVersion();
            probe.serialNumber = query.getSerialNumber();
            probe.macAddress = query.getMacAddress();
            conversation.unlock();
        } else {
            probe.holder = conversation.holder();
            probe.failure = HidOpenFailure { path, 0, EBUSY, QStringLiteral("in use by %1").arg(probe.holder) };
        }
        device->closeDevice();
    } else {
        const QList<HidOpenFailure> failures = device->openFailures();
        probe.failure = failures.isEmpty() ? HidOpenFailure { path, 0, ENOENT, QStringLiteral("not attached") }
                                           : failures.first();
    }
    device->select(previous);
    return probe;
}
