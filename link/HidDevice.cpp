#include "HidDevice.h"

#include "Recorder.h"

#include <QMutexLocker>

#include <hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace {

constexpr unsigned short VendorUsagePage = 0xFF00;

struct Identity
{
    bool exact;
    unsigned short vendorId;
    unsigned short productLow;
    unsigned short productHigh;
};

// Tried in this order: the exact rules (usage 1) before the range rules, which
// also cover the exact ids with any usage of the vendor page.
constexpr Identity Identities[] = {
    { true, 0x04A5, 0xA800, 0xA800 },
    { true, 0x2207, 0xE706, 0xE706 },
    { false, 0x2207, 0xE606, 0xE7FF },
    { false, 0x04A5, 0xA800, 0xA804 },
    { false, 0x04E1, 0x0007, 0x0008 },
};

} // namespace

HidDevice *HidDevice::instance()
{
    // A function-local static is created under the compiler's own lock.
    static HidDevice *const device = [] {
        hid_init();
        return new HidDevice;
    }();
    return device;
}

hid_device *openExact(unsigned short vendorId, unsigned short productId)
{
    hid_device_info *list = hid_enumerate(vendorId, productId);
    hid_device *opened = nullptr;
    for (hid_device_info *entry = list; entry; entry = entry->next) {
        if (entry->usage_page == VendorUsagePage && entry->usage == 0x0001) {
            opened = hid_open_path(entry->path);
            break;
        }
    }
    hid_free_enumeration(list);
    return opened;
}

hid_device *hid_open_v2(
    unsigned short vendorId, unsigned short productLow, unsigned short productHigh, const wchar_t *serialNumber)
{
    hid_device_info *list = hid_enumerate(vendorId, 0);
    hid_device *opened = nullptr;
    for (hid_device_info *entry = list; entry; entry = entry->next) {
        std::printf("the hid_open_v2!cur_dev->product_id %d\n", entry->product_id);
        const bool serialMatches
            = !serialNumber || (entry->serial_number && std::wcscmp(entry->serial_number, serialNumber) == 0);
        if (entry->vendor_id == vendorId && entry->usage_page == VendorUsagePage && entry->product_id >= productLow
            && entry->product_id <= productHigh && serialMatches) {
            opened = hid_open_path(entry->path);
            break;
        }
    }
    hid_free_enumeration(list);
    return opened;
}

int HidDevice::openDevice()
{
    for (const Identity &id : Identities) {
        handle = id.exact ? openExact(id.vendorId, id.productLow)
                          : hid_open_v2(id.vendorId, id.productLow, id.productHigh, nullptr);
        if (handle)
            break;
    }
    if (handle) {
        hid_set_nonblocking(handle, 1);
        if (Recorder *recorder = Recorder::active())
            recorder->opened(handle);
        return 0;
    }
    if (Recorder *recorder = Recorder::active())
        recorder->absent();
    closeDevice();
    return -1;
}

int HidDevice::closeDevice()
{
    if (handle) {
        hid_close(handle);
        hid_exit();
        handle = nullptr;
        if (Recorder *recorder = Recorder::active())
            recorder->closed();
    }
    return 0;
}

int HidDevice::readReport(unsigned char *buffer, int length, int timeoutMs)
{
    QMutexLocker lock(&readMutex);
    const int n = readSlices(buffer, length, timeoutMs);
    if (Recorder *recorder = Recorder::active(); recorder && handle)
        recorder->read(buffer, n, timeoutMs);
    return n;
}

int HidDevice::readSlices(unsigned char *buffer, int length, int timeoutMs)
{
    if (!handle || length <= 0)
        return 0;
    // The budget is counted in slices asked for rather than wall time: on the
    // device every empty slice lasts its full length, and a source that
    // reports "nothing" at once (a silent simulated dongle) ends the wait at
    // once instead of spinning for the whole limit.
    int remaining = std::max(timeoutMs, 0);
    do {
        if (aborted)
            return 0;
        const int slice = std::min(remaining, ReadSliceMs);
        const int n = hid_read_timeout(handle, buffer, static_cast<size_t>(length), slice);
        if (n != 0)
            return n;
        remaining -= slice;
    } while (remaining > 0);
    return 0;
}

int HidDevice::writeReport(const unsigned char *buffer, int length)
{
    QMutexLocker lock(&writeMutex);
    if (!handle)
        return 0;
    const int n = hid_write(handle, buffer, static_cast<size_t>(std::max(length, 0)));
    if (Recorder *recorder = Recorder::active())
        recorder->wrote(buffer, length, n);
    return n;
}

int HidDevice::writeReportTimeout(const unsigned char *buffer, int length, int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    QMutexLocker lock(&writeMutex);
    if (!handle)
        return 0;
    const int n = hid_write(handle, buffer, static_cast<size_t>(std::max(length, 0)));
    if (Recorder *recorder = Recorder::active())
        recorder->wrote(buffer, length, n);
    return n;
}

void HidDevice::abortWaits(bool abort)
{
    aborted = abort;
}
