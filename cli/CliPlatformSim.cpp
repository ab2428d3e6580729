#include "CliPlatform.h"

#include "UpdateThread.h"

#include <QByteArray>

// The test build runs the fake adb instead of the embedded one, or the
// program FLUX_SIM_ADB_PROGRAM names (a path where none is: adb missing). Its
// bound on one adb run can be lowered so that a test reaches the time-out
// path quickly.
void cliPlatformSetUp()
{
    const QString named = qEnvironmentVariable("FLUX_SIM_ADB_PROGRAM");
    UpdateThread::setAdbProgramSource(named.isEmpty() ? QStringLiteral(FLUX_FAKE_ADB_PROGRAM) : named);
    bool ok = false;
    const int timeoutMs = qEnvironmentVariableIntValue("FLUX_SIM_ADB_TIMEOUT_MS", &ok);
    if (ok && timeoutMs > 0)
        UpdateThread::setAdbTimeoutMs(timeoutMs);
}
