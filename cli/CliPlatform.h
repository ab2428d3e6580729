#pragma once

#include "UsbLocation.h"

#include <QString>

// What the build of fluxmender-cli sets up for its platform before a command
// runs: nothing for the real one; the test build points the factory reset at
// the fake adb.
void cliPlatformSetUp();

// Where the dongle at `devicePath` sits on USB: sysfs for the real build, the
// simulated bus's record of it for the test build.
[[nodiscard]] UsbLocation cliUsbLocation(const QString &devicePath);
