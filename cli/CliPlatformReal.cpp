/*
 * Does nothing, so the adb settings of UpdateThread stay untouched.
 */
#include "CliPlatform.h"

void cliPlatformSetUp() { }
