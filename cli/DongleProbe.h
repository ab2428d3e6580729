#pragma once

#include "HidDevice.h"
#include "UpdateThread.h"

#include <QString>

// What one attached dongle says of itself, or why it could not be asked.
struct DongleProbe
{
    QString path;
    bool opened = false; // opened and asked
    HidOpenFailure failure; // when not opened: the HID library's errno and text
    QString holder; // when another process holds its conversation: who ("process 12 (fluxmender)")
    QString firmwareVersion;
    QString mcuVersion;
    QString serialNumber; // the dongle's own, as its query answers
    QString macAddress;
    IdentityAnswers answers; // when opened: which of its identity queries it answered

    // Why it was not asked, in a few words: "permission denied", "in use by
    // process 12 (fluxmender-cli)", or the HID library's own text.
    QString reason() const;
};

// Opens the dongle at `path` on this thread and, holding its conversation
// lock, asks its identity; then closes it again. A dongle another process is
// talking to is not asked (it would hear two conversations at once). The
// worker's loop must not run meanwhile (the handle is one per process).
DongleProbe probeDongle(const QString &path);
