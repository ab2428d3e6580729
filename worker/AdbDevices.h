#pragma once

#include <QString>
#include <QVector>

// One device of adb's `devices -l` list.
struct AdbDevice
{
    QString serial; // what `adb -s` takes
    QString state; // "device", "unauthorized", "offline", "no permissions", ...
    QString usbPort; // after "usb:" ("1-4.2"); empty when adb printed none
};

// The devices of `adb devices -l`'s standard output, in its order. adb's own
// lines (the "List of devices attached" heading, "* daemon ..." notes) and
// blank lines are no devices. Outside input: a line is taken only when it
// has a serial and a state. Pure, so the fuzz target can call it.
QVector<AdbDevice> parseAdbDevices(const QString &output);

// How the reset's device was looked for among adb's.
enum class AdbMatch {
    Found, // exactly one device at the port
    NotListed, // none at the port
    SeveralAtPort, // more than one device names the port: adb cannot be told which
};

struct AdbLookup
{
    AdbMatch match = AdbMatch::NotListed;
    AdbDevice device; // with Found
};

// The device of `devices` at USB port `usbPort`.
AdbLookup adbDeviceAtPort(const QVector<AdbDevice> &devices, const QString &usbPort);

// The list as one line for a sentence: "A1 at usb:1-1, B2 at usb:1-4.2";
// "no device" for none.
QString adbDevicesText(const QVector<AdbDevice> &devices);
