#include "DongleProbe.h"

#include "UpdateThread.h"

DongleProbe probeDongle(const QString &path)
{
    DongleProbe probe;
    probe.path = path;
    HidDevice *device = HidDevice::instance();
    const QString previous = device->selectedPath();
    device->selectPath(path);
    if (device->openDevice() == 0) {
        probe.opened = true;
        // A worker of its own, never started: only its query runs, here.
        UpdateThread query;
        query.getDongleHardwareInfo();
        probe.firmwareVersion = query.getFirmwareVersion();
        probe.mcuVersion = query.getMcuVersion();
        probe.serialNumber = query.getSerialNumber();
        probe.macAddress = query.getMacAddress();
        device->closeDevice();
    } else {
        const QList<HidOpenFailure> failures = device->openFailures();
        probe.failure
            = failures.isEmpty() ? HidOpenFailure { path, 0, 0, QStringLiteral("not attached") } : failures.first();
    }
    device->selectPath(previous);
    return probe;
}
