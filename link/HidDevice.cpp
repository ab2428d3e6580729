#include "HidDevice.h"

#include "DongleIdentity.h"
#include "Protocol.h"
#include "Recorder.h"

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>

namespace {

// The entry that an identity's rule takes from an enumeration, scanning it as
// the rule does: the first entry the identity takes (with the given serial,
// when one is given). The range rule prints a line for every entry of its
// vendor it scans, up to and including the one it takes. Entries of another
// path than `onlyPath` (when not empty) are not looked at.
const hid_device_info *scan(const hid_device_info *list, const DongleIdentity &identity,
    const wchar_t *serialNumber = nullptr, const QByteArray &onlyPath = {})
{
    for (const hid_device_info *entry = list; entry; entry = entry->next) {
        if (entry->vendor_id != identity.vendorId)
            continue;
        if (!onlyPath.isEmpty() && (!entry->path || onlyPath != entry->path))
            continue;
        if (!identity.exactUsage)
            std::printf("the hid_open_v2!cur_dev->product_id %d\n", entry->product_id);
        const bool serialMatches
            = !serialNumber || (entry->serial_number && std::wcscmp(entry->serial_number, serialNumber) == 0);
        if (serialMatches
            && identityTakes(identity, entry->vendor_id, entry->product_id, entry->usage_page, entry->usage))
            return entry;
    }
    return nullptr;
}

hid_device *openEntry(const hid_device_info *entry)
{
    return entry ? hid_open_path(entry->path) : nullptr;
}

QString hidErrorText()
{
    const wchar_t *text = hid_error(nullptr);
    return text ? QString::fromWCharArray(text) : QString();
}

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
    hid_device *opened = openEntry(scan(list, DongleIdentity { true, vendorId, productId, productId }));
    hid_free_enumeration(list);
    return opened;
}

hid_device *hid_open_v2(
    unsigned short vendorId, unsigned short productLow, unsigned short productHigh, const wchar_t *serialNumber)
{
    hid_device_info *list = hid_enumerate(vendorId, 0);
    hid_device *opened
        = openEntry(scan(list, DongleIdentity { false, vendorId, productLow, productHigh }, serialNumber));
    hid_free_enumeration(list);
    return opened;
}

int HidDevice::openDevice()
{
    const Selection wanted = selection();
    QByteArray onlyPath = wanted.dongle.path.toLocal8Bit();
    QList<HidOpenFailure> failed;
    // One enumeration, matched against the identities in their order; like
    // the rules, each identity tries only the first interface it takes.
    hid_device_info *list = hid_enumerate(0, 0);
    const QList<DongleInterface> dongles = dongleInterfaces(list);
    bool present = true;
    if (wanted.following == Following::TheDongle) {
        // The chosen dongle may be back on another node.
        const QString found = findChosen(wanted.dongle, dongles);
        present = !found.isEmpty();
        if (present && found.toLocal8Bit() != onlyPath) {
            onlyPath = found.toLocal8Bit();
            std::lock_guard<std::mutex> lock(choiceMutex);
            if (chosen.following == Following::TheDongle && chosen.dongle.path == wanted.dongle.path)
                chosen.dongle.path = found;
        }
    }
    const hid_device_info *openedEntry = nullptr;
    for (int i = 0; present && i < DongleIdentityCount && !handle; ++i) {
        const hid_device_info *entry = scan(list, DongleIdentities[i], nullptr, onlyPath);
        // A later rule may take a node an earlier one could not open: once
        // is enough to know.
        const QString path = entry ? QString::fromLocal8Bit(entry->path) : QString();
        if (!entry
            || std::any_of(failed.cbegin(), failed.cend(), [&](const HidOpenFailure &f) { return f.path == path; }))
            continue;
        errno = 0;
        handle = hid_open_path(entry->path);
        if (!handle) {
            const int error = errno;
            failed.append({ path, i + 1, error, hidErrorText() });
            continue;
        }
        openedEntry = entry;
        opened = DongleChoice { path, {}, {}, false };
        for (const DongleInterface &item : dongles) {
            if (item.path == path) {
                opened = choiceOf(item, dongles);
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(choiceMutex);
        failures = handle ? QList<HidOpenFailure>() : failed;
    }
    if (handle) {
        hid_set_nonblocking(handle, 1);
        if (Recorder *recorder = Recorder::active())
            recorder->opened(handle, *openedEntry);
        hid_free_enumeration(list);
        return 0;
    }
    hid_free_enumeration(list);
    if (Recorder *recorder = Recorder::active())
        recorder->absent();
    closeDevice();
    return -1;
}

// With the link's listings: the one handle sets the HID library up before
// any enumeration, so that no caller has to.
QList<DongleInterface> enumerateDongleInterfaces()
{
    HidDevice::instance();
    hid_device_info *enumeration = hid_enumerate(0, 0);
    const QList<DongleInterface> found = dongleInterfaces(enumeration);
    hid_free_enumeration(enumeration);
    return found;
}

QByteArray HidDevice::devicePath() const
{
    // The entry it was opened by: the HID library may not tell an open
    // device's details (hid_get_device_info can fail).
    return handle ? opened.path.toLocal8Bit() : QByteArray();
}

int HidDevice::closeDevice()
{
    if (handle) {
        hid_close(handle);
        hid_exit();
        handle = nullptr;
        opened = DongleChoice();
        if (Recorder *recorder = Recorder::active())
            recorder->closed();
    }
    return 0;
}

int HidDevice::readReport(unsigned char *buffer, int length, int timeoutMs)
{
    std::lock_guard<std::mutex> lock(readMutex);
    const int n = readSlices(buffer, length, timeoutMs);
    if (Recorder *recorder = Recorder::active(); recorder && handle)
        recorder->read(buffer, n, timeoutMs);
    return n;
}

void HidDevice::discardQueuedReports()
{
    unsigned char stale[FRAME_SIZE];
    for (int i = 0; i < QueuedReportLimit && readReport(stale, int(sizeof stale), 0) > 0; ++i) { }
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
    std::lock_guard<std::mutex> lock(writeMutex);
    if (!handle)
        return 0;
    const int n = hid_write(handle, buffer, static_cast<size_t>(std::max(length, 0)));
    if (Recorder *recorder = Recorder::active())
        recorder->wrote(buffer, length, n);
    return n;
}

int HidDevice::writeReportTimeout(const unsigned char *buffer, int length, int timeoutMs)
{
    // hidraw writes block until the kernel takes the report or its own 5 s
    // bound ends the transfer (HidDevice.h); there is no shorter one to give.
    Q_UNUSED(timeoutMs)
    return writeReport(buffer, length);
}

void HidDevice::abortWaits(bool abort)
{
    aborted = abort;
}

void HidDevice::select(const Selection &selection)
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    chosen = selection;
}

HidDevice::Selection HidDevice::selection() const
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    return chosen;
}

QString HidDevice::selectedPath() const
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    return chosen.dongle.path;
}

QList<HidOpenFailure> HidDevice::openFailures() const
{
    std::lock_guard<std::mutex> lock(choiceMutex);
    return failures;
}
