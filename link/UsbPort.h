#pragma once

#include <QString>

// The USB port a dongle is plugged into, as a path of port numbers from its
// bus ("1-4.2": bus 1, port 4 of the root hub, port 2 of the hub behind it).
// adb's `devices -l` prints the same text after "usb:", so it tells which of
// adb's devices a HID dongle is: the dongle's adb interface is another
// interface of the same USB device.

// The port of the USB device behind a HID device path ("/dev/hidraw3"); empty
// when it cannot be told (not a USB device, no such node, sysfs not there).
// Asks the resolver set below, if any, else sysfs.
QString usbPortOf(const QString &devicePath);

// The port of the USB device that holds the sysfs device folder `folder`
// (followed through links): the name of the nearest folder at or above it
// that is a USB device, that is, holds "busnum" and "devpath" files and has a
// port path for its name; empty when there is none.
QString usbPortOfSysfsFolder(const QString &folder);

// Whether `text` has the form of a port path: a bus number, '-', then port
// numbers separated by '.'.
bool isUsbPortPath(const QString &text);

// Another way to tell the port of a device path, for builds whose dongles are
// not kernel devices (the simulated ones). Set once at start-up, before any
// thread asks; nullptr restores sysfs.
using UsbPortResolver = QString (*)(const QString &devicePath);
void setUsbPortResolver(UsbPortResolver resolver);
