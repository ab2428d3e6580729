#pragma once

#include "DongleIdentity.h"

#include <QString>

// How a chosen dongle is known again when it leaves and comes back: its
// restart after an upgrade gives it a new USB device number and, when
// another HID device took the node it left, another node. By its USB serial;
// else by the USB port it is plugged into; else, when neither is known, at
// its node, or as the only dongle attached if it was the only one when it
// was chosen (among several, another one left alone is not it).
struct DongleChoice
{
    QString path; // the node it was chosen at, or found at last
    QString usbSerial;
    QString portPath; // the USB bus and ports ("1-1.2"); empty where unknown
    bool alone = false; // the only dongle attached when it was chosen

    bool isEmpty() const { return path.isEmpty() && usbSerial.isEmpty() && portPath.isEmpty(); }
};

// What identifies the dongle of `item`, one of the interfaces of `all` (one
// enumeration).
DongleChoice choiceOf(const DongleInterface &item, const QList<DongleInterface> &all);

// The path of the chosen dongle among the interfaces of one enumeration;
// empty when it is not there. Several dongles with its USB serial: the one at
// its last path, else the first.
QString findChosen(const DongleChoice &choice, const QList<DongleInterface> &interfaces);
