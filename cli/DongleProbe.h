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

    // Why it was not asked, in a few words of the interface language:
    // "permission denied", "in use by process 12 (fluxmender-cli)", or the
    // HID library's own text.
    QString reason() const;
    // True when the HID library's text of the failure tells nothing beyond
    // reason() (none, "Success", or the same words).
    bool failureSaysNoMore() const;
};

// The HID library's text of a failed open when it tells a reason; empty when
// it is empty or says "Success" (its text when it recorded no error, and what
// its sentence ends with when errno was 0), which must never be shown as why.
QString libraryReason(const QString &text);

// Why an open failed, in words: the library's reason, else errno's text, else
// that nothing gave one.
QString openFailureReason(int error, const QString &libraryText);

// Opens the dongle at `path` on this thread and, holding its conversation
// lock, asks its identity; then closes it again. A dongle another process is
// talking to is not asked (it would hear two conversations at once). The
// worker's loop must not run meanwhile (the handle is one per process).
DongleProbe probeDongle(const QString &path);
