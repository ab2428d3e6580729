#pragma once

#include "HidDevice.h"

#include <QString>

// What one attached dongle says of itself, or why it could not be asked.
struct DongleProbe
{
    QString path;
    bool opened = false;
    HidOpenFailure failure; // when not opened
    QString firmwareVersion;
    QString mcuVersion;
    QString serialNumber; // the dongle's own, as its query answers
    QString macAddress;
};

// Opens the dongle at `path` on this thread, asks its identity and closes it
// again. The worker's loop must not run meanwhile (the handle is one per
// process).
DongleProbe probeDongle(const QString &path);
