#include "CliPlatform.h"

#include "SimBus.h"
#include "UpdateThread.h"

#include <QByteArray>

// The test build runs the fake adb instead of the embedded one. Its bound on
// one adb run can be lowered so that a test reaches the time-out path quickly.
void cliPlatformSetUp()
{
    UpdateThread::setAdbProgramSource(QStringLiteral(FLUX_FAKE_ADB_PROGRAM));
    bool ok = false;
    const int timeoutMs = qEnvironmentVariableIntValue("FLUX_SIM_ADB_TIMEOUT_MS", &ok);
    if (ok && timeoutMs > 0)
        UpdateThread::setAdbTimeoutMs(timeoutMs);
}

// The simulated dongles have no sysfs: the bus they are plugged into says
// where each sits, in the words sysfs would use.
UsbLocation cliUsbLocation(const QString &devicePath)
{
    UsbLocation location;
    const std::optional<sim::Interface> plugged = sim::pluggedInterface(devicePath);
    if (!plugged) {
        location.problem = UsbLocation::Problem::NotInSysfs;
        location.message = QStringLiteral("The simulated bus has no dongle at %1.").arg(devicePath);
    } else if (plugged->busNumber <= 0) {
        location.problem = UsbLocation::Problem::NoUsbParent;
        location.message = QStringLiteral("The simulated dongle at %1 is not on USB.").arg(devicePath);
    } else {
        location.bus = plugged->busNumber;
        location.port = plugged->usbPort;
    }
    return location;
}
