#include "HidNode.h"

// On hidraw the device path is the node: /dev/hidrawN.
QByteArray hidDeviceNode(const QByteArray &devicePath)
{
    return devicePath;
}

UsbLocation hidUsbLocation(const QString &devicePath)
{
    return usbLocationOf(devicePath);
}
