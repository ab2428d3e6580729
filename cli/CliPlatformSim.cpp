#include "CliPlatform.h"

#include "SimDongle.h"
#include "UpdateThread.h"
#include "UsbPort.h"

#include <QByteArray>

// The test build runs the fake adb instead of the embedded one, and asks the
// simulated bus for a dongle's USB port. Its bound on
// one adb run can be lowered so that a test reaches the time-out path quickly.
void cliPlatformSetUp()
{
    // The simulated dongles are no kernel devices: their ports come from the
    // simulated bus (over the shared bus too).
    setUsbPortResolver(&sim::usbPortOf);
    UpdateThread::setAdbProgramSource(QStringLiteral(FLUX_FAKE_ADB_PROGRAM));
    bool ok = false;
    const int timeoutMs = qEnvironmentVariableIntValue("FLUX_SIM_ADB_TIMEOUT_MS", &ok);
    if (ok && timeoutMs > 0)
        UpdateThread::setAdbTimeoutMs(timeoutMs);
}
