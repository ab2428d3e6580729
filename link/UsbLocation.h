#pragma once

#include <QString>

// Where a dongle sits on USB: the number of its bus and the name the kernel
// gives the USB device on it ("1-1.2": bus 1, port 1 of the root hub, then
// port 2 of a hub), read from sysfs. Transfers on one bus share its
// bandwidth; the port tells the places of a bench apart.
struct UsbLocation
{
    enum class Problem {
        None,
        NotHidraw, // the path does not name a hidraw node ("/dev/hidrawN")
        NotInSysfs, // the kernel lists no such hidraw node (it has gone, or sysfs is not mounted)
        NoUsbParent, // the node has no USB device above it (uhid, Bluetooth, I2C)
    };

    Problem problem = Problem::None;
    int bus = 0; // the bus number (busnum), 1 and up; 0 when not known
    QString port; // the USB device's name in sysfs; empty when not known
    QString message; // when not known: one English sentence naming the node and why

    bool known() const { return problem == Problem::None; }
};

// The USB device above the hidraw node `devicePath`: from
// <sysfs>/class/hidraw/hidrawN/device (the HID device) up through the USB
// interface to the first folder that has a "busnum" file, which is the USB
// device. Reads only; `sysfs` is "/sys" but for tests.
[[nodiscard]] UsbLocation usbLocationOf(const QString &devicePath, const QString &sysfs = QStringLiteral("/sys"));
