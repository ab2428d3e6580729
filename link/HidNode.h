#pragma once

#include "UsbLocation.h"

#include <QByteArray>
#include <QString>

// The file that stands for the dongle at `devicePath` (as hid_enumerate gives
// it): its device node, which every process that may talk to the dongle can
// open, whatever its user, session or environment, so that an flock on it is
// the dongle's own lock (DongleLock). Provided by the HID layer an executable
// links beside the hidapi functions: the hidraw build's node is the device
// path itself (/dev/hidrawN, made anew when the dongle comes back after a
// restart); the simulated dongle's is a file of its own for each plug of an
// interface. Empty when the path names nothing to lock.
QByteArray hidDeviceNode(const QByteArray &devicePath);

// Where the dongle at `devicePath` sits on USB, from the same layer: sysfs
// above the hidraw node (usbLocationOf) in the hidraw build; the simulated
// bus's record of the interface, in the words sysfs would use, in the
// simulated one.
[[nodiscard]] UsbLocation hidUsbLocation(const QString &devicePath);
