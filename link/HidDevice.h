#pragma once

#include "DongleChoice.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

struct hid_device_;
typedef struct hid_device_ hid_device;

// An interface that matched a dongle identity but could not be opened.
struct HidOpenFailure
{
    QString path;
    int identity = 0; // 1..DongleIdentityCount
    int error = 0; // errno of the failed open (EACCES: no permission), 0 if unknown
    QString message; // the HID library's error text
};

// The process-wide dongle handle. Every operation runs on the worker thread;
// instance(), abortWaits(), selectPath() and openFailures() are safe from any
// thread.
class HidDevice
{
public:
    // Created on the first call, which also initialises the HID library once.
    static HidDevice *instance();

    // 0: a dongle was opened; -1: none of the five identities was found, or
    // none of the matching interfaces could be opened (see openFailures()).
    // One enumeration of the HID interfaces per call.
    [[nodiscard]] int openDevice();
    // Always 0. Closes the handle (if any) and releases the HID library.
    int closeDevice();
    // Bytes delivered (at most length); 0 when the time limit passed, no device
    // is open or waits are aborted; negative on a read error.
    [[nodiscard]] int readReport(unsigned char *buffer, int length, int timeoutMs);
    // Negative when the report could not be written; 0 when no device is open;
    // otherwise the non-negative count the library reports.
    [[nodiscard]] int writeReport(const unsigned char *buffer, int length);
    // As writeReport. The limit cannot cut a write short on hidraw: a write
    // is a blocking write() that usbhid sends with usb_interrupt_msg, which
    // waits uninterruptibly (no signal or close ends it) for its own bound,
    // 5 s (USB_CTRL_SET_TIMEOUT), then kills the transfer, and the write fails
    // with ETIMEDOUT. So a write to a dongle that stopped reading returns -1
    // after about 5 s whatever the limit (5.1 s measured in the kernel tests,
    // tests/kernel), the transfer cancelled by then. Accepted means sent, as
    // for a write that a time limit would have cut off.
    [[nodiscard]] int writeReportTimeout(const unsigned char *buffer, int length, int timeoutMs);

    // Reads and drops the reports waiting for this handle: every open handle
    // of a node receives every report, so answers to another process's
    // exchange may be queued here. hidraw keeps at most 64 unread reports
    // (QueuedReportLimit), so a dongle still streaming past that cannot hold
    // the drain.
    void discardQueuedReports();
    static constexpr int QueuedReportLimit = 64;

    bool isOpen() const { return handle != nullptr; }
    // The device path of the open dongle (as hid_enumerate gives it); empty
    // when none is open.
    QByteArray devicePath() const;

    // true: waiting reads return 0 within one read slice and new reads return
    // 0 at once (used when the tool quits); false: normal waits again.
    void abortWaits(bool abort);

    // What openDevice is restricted to: exactly the node at a path (a probe
    // of one interface), or one dongle wherever it comes back (findChosen:
    // a command line that serves one of several, the window while the
    // dongle it upgraded restarts). Empty: the identities choose.
    enum class Following { ExactNode, TheDongle };
    struct Selection
    {
        DongleChoice dongle;
        Following following = Following::ExactNode;
    };
    void select(const Selection &selection);
    Selection selection() const;
    void selectPath(const QString &path) { select({ DongleChoice { path, {}, {}, false }, Following::ExactNode }); }
    // The node of the selection: where the chosen dongle was found last.
    QString selectedPath() const;
    // What identifies the open dongle (empty when none is open). Worker thread.
    DongleChoice openDongle() const { return opened; }
    // The interfaces the last openDevice tried and could not open, in the
    // order tried; empty when it opened one or no interface matched.
    QList<HidOpenFailure> openFailures() const;

    // Long reads are made of slices of this length, so that an abort is seen
    // quickly. The time limit of a read is the sum of its slices.
    static constexpr int ReadSliceMs = 100;

private:
    HidDevice() = default;
    int readSlices(unsigned char *buffer, int length, int timeoutMs);

    // Worker thread only; the two I/O mutexes below serialise reads and writes
    // on it, they do not guard its opening or closing (the same thread does both).
    hid_device *handle = nullptr;
    // What identifies the dongle of `handle`; its path is the one `handle`
    // was opened by.
    DongleChoice opened;
    // std::mutex, whose locking the thread sanitizer sees (Qt's is not built for it).
    std::mutex readMutex; // one read at a time
    std::mutex writeMutex; // one write at a time
    std::atomic_bool aborted { false };
    mutable std::mutex choiceMutex; // guards chosen and failures
    Selection chosen;
    QList<HidOpenFailure> failures;
};

// Opens the first interface of vid:pid on usage page 0xFF00 with usage 0x0001.
hid_device *openExact(unsigned short vendorId, unsigned short productId);
// Opens the first interface of the vendor on usage page 0xFF00 whose product id
// lies in [productLow, productHigh] (and whose serial matches, when given).
// Prints one line per scanned entry to standard output.
hid_device *hid_open_v2(unsigned short vendorId, unsigned short productLow, unsigned short productHigh,
    const wchar_t *serialNumber = nullptr);
