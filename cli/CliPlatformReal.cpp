#include "CliPlatform.h"

void cliPlatformSetUp() { }

UsbLocation cliUsbLocation(const QString &devicePath)
{
    return usbLocationOf(devicePath);
}
