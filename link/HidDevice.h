#pragma once

#include <QMutex>

#include <atomic>

struct hid_device_;
typedef struct hid_device_ hid_device;

// The process-wide dongle handle. Every operation runs on the worker thread;
// instance() is safe from any thread.
class HidDevice
{
public:
    static HidDevice *instance();

    // 0: a dongle was opened; -1: none of the five identities was found.
    int openDevice();
    // Always 0. Closes the handle (if any) and releases the HID library.
    int closeDevice();
    // Bytes delivered; 0 when the time limit passed, no device is open or the
    // wait was aborted; negative on a read error.
    int readReport(unsigned char *buffer, int length, int timeoutMs);
    // Negative when the report could not be written; 0 when no device is open;
    // otherwise non-negative.
    int writeReport(const unsigned char *buffer, int length);
    // As writeReport, but waits at most timeoutMs for the write to finish.
    int writeReportTimeout(const unsigned char *buffer, int length, int timeoutMs);

    bool isOpen() const { return handle != nullptr; }

    // Makes waiting reads return 0 at once (used when the tool quits).
    void abortWaits(bool abort);

private:
    HidDevice() = default;

    hid_device *handle = nullptr;
    QMutex readMutex;
    QMutex writeMutex;
    std::atomic_bool aborted{false};
};

// Opens the first interface of vid:pid on usage page 0xFF00 with usage 0x0001.
hid_device *openExact(unsigned short vendorId, unsigned short productId);
// Opens the first interface of the vendor on usage page 0xFF00 whose product id
// lies in [productLow, productHigh] (and whose serial matches, when given).
hid_device *hid_open_v2(unsigned short vendorId, unsigned short productLow, unsigned short productHigh,
                        const wchar_t *serialNumber = nullptr);
