#pragma once

// What the build of fluxmender-cli sets up for its platform before a command
// runs: nothing for the real one; the test build points the factory reset at
// the fake adb.
void cliPlatformSetUp();
