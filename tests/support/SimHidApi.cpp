// The hidapi C API over the simulated bus: the in-process one, or the shared
// bus of another process when this one is its client (SimBus.h).

#include "HidNode.h"
#include "SimBus.h"
#include "SimBusDetail.h"
#include "SimDongleState.h"
#include "SimReplay.h"

#include <QFile>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

using sim::Clock;

namespace {

std::wstring toWide(const QString &s)
{
    return s.toStdWString();
}

// The copy comes from malloc because hid_free_enumeration releases it with std::free. An empty
// string still gives a one-character allocation holding the terminator, never a null pointer of
// its own making.
wchar_t *dupWide(const QString &s)
{
    const std::wstring w = toWide(s);
    auto *out = static_cast<wchar_t *>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, w.c_str(), w.size() + 1);
    return out;
}

// maxlen counts wide characters with the terminator included, and a longer text is cut without an
// error: "SN0001" into a buffer of 4 gives "SN0" and returns 0. Only a null or zero-length buffer
// gives -1.
int copyWide(const QString &s, wchar_t *string, size_t maxlen)
{
    if (!string || maxlen == 0)
        return -1;
    const std::wstring w = toWide(s);
    const size_t n = std::min(w.size(), maxlen - 1);
    std::wmemcpy(string, w.c_str(), n);
    string[n] = L'\0';
    return 0;
}

} // namespace

using sim::bus;

namespace sim {
namespace {
// Writes on a thread serving a client of the shared bus are that client's.
thread_local qint64 writerPid = 0;

// The result is returned by value, so it is complete before the lock is released. The mutex is not
// recursive: f must not take it again or call anything that does.
template <typename F> auto withBusLock(F f)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return f();
}

// The player of the handle's dongle while the handle is alive.
std::shared_ptr<Player> livePlayer(hid_device *dev)
{
    // The returned shared_ptr keeps the player alive after the lock is gone, so callers can use it
    // unlocked. A dead handle gives null, which sends the caller down the ordinary bus path, where
    // the disconnect is reported.
    return withBusLock([dev] { return dev->dead ? nullptr : dev->dongle->d->player.lock(); });
}

// The interface's serial number as hidapi gives it, its raw values when set.
wchar_t *serialOf(const Interface &i)
{
    if (i.serialCodePoints.isEmpty())
        return dupWide(i.serialNumber);
    auto *out = static_cast<wchar_t *>(std::malloc((size_t(i.serialCodePoints.size()) + 1) * sizeof(wchar_t)));
    for (int k = 0; k < i.serialCodePoints.size(); ++k)
        out[k] = static_cast<wchar_t>(i.serialCodePoints.at(k));
    out[i.serialCodePoints.size()] = L'\0';
    return out;
}

// Every string is an allocation of its own, so that hid_free_enumeration can free the entry field
// by field. The entry starts unlinked; hid_enumerate chains it, while hid_get_device_info keeps it
// single.
hid_device_info *makeInfo(const Interface &i)
{
    auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(i.path.toLocal8Bit().constData());
    info->vendor_id = i.vendorId;
    info->product_id = i.productId;
    info->serial_number = serialOf(i);
    info->release_number = i.releaseNumber;
    info->manufacturer_string = dupWide(i.manufacturer);
    info->product_string = dupWide(i.product);
    info->usage_page = i.usagePage;
    info->usage = i.usage;
    info->interface_number = i.interfaceNumber;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

// Call with the bus mutex held. The handle is entered in the bus's set and in the dongle's open
// list, and openHandles is raised with it; hid_close undoes all three together. Its shared_ptr
// keeps the dongle's state valid even after the dongle leaves the bus.
hid_device *openLocked(const Plugged &p)
{
    auto *h = new hid_device_;
    h->dongle = p.dongle;
    h->iface = p.iface;
    bus().handles.insert(h);
    bus().openCount++;
    p.dongle->d->openHandles++;
    p.dongle->d->open.push_back(h);
    bus().cv.notify_all();
    return h;
}
} // namespace

namespace detail {

// The interface's serial number as hidapi gives it, its raw values when set.
wchar_t *serialOf(const Interface &i)
{
    if (i.serialCodePoints.isEmpty())
        return dupWide(i.serialNumber);
    auto *out = static_cast<wchar_t *>(std::malloc((size_t(i.serialCodePoints.size()) + 1) * sizeof(wchar_t)));
    for (int k = 0; k < i.serialCodePoints.size(); ++k)
        out[k] = static_cast<wchar_t>(i.serialCodePoints.at(k));
    out[i.serialCodePoints.size()] = L'\0';
    return out;
}

// The qualified call matters: a plain makeInfo here would find this function itself and recurse.
hid_device_info *makeInfo(const Interface &i)
{
    return sim::makeInfo(i);
}

// The pid holds for the calling thread alone and stays until it is set again. Zero makes hid_write
// record this process's own pid.
void setWriterPid(qint64 pid)
{
    writerPid = pid;
}

} // namespace detail
} // namespace sim

namespace {
// Errors of calls that have no handle, such as a failed open, are kept per thread:
// hid_error(nullptr) must be asked on the thread where the call failed.
thread_local std::wstring globalError;

void setError(hid_device *dev, const wchar_t *text)
{
    if (dev)
        dev->error = text;
    else
        globalError = text;
}

// What hidapi's hidraw backend does when open() of the node fails.
hid_device *refuseOpen(const sim::Interface &iface, int errnoValue, const QString &libraryText = QString())
{
    globalError = libraryText.isEmpty() ? QStringLiteral("Failed to open a device with path '%1': %2")
                                              .arg(iface.path, QString::fromLocal8Bit(std::strerror(errnoValue)))
                                              .toStdWString()
                                        : libraryText.toStdWString();
    // errno is set last, since the string building above may itself change it.
    errno = errnoValue;
    return nullptr;
}

// The refusal is decided before a handle exists, so a refused open leaves the open counts and
// handle lists as they were. The bus mutex must be held.
hid_device *openPlugged(const sim::Plugged &p)
{
    if (p.dongle->d->openRefused)
        return refuseOpen(p.iface, p.dongle->d->openErrno, p.dongle->d->openErrorText);
    return sim::openLocked(p);
}

// Taken from the steady clock, so the values order and space the recorded frames but are not a
// time of day.
qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Sleeps until `slot` with the thread's timer slack at its least, so that a
// pace of a hundred microseconds is kept rather than rounded up by 50 us.
void sleepUntilSlot(Clock::time_point slot)
{
    // Timer slack belongs to a thread, not to the process, so each writing thread sets it once for
    // itself.
    thread_local bool slackSet = false;
    if (!slackSet) {
        // The value is in nanoseconds. It is 1 and not 0 because 0 would restore the thread's
        // default slack.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackSet = true;
    }
    std::this_thread::sleep_until(slot);
}

// Call with the bus mutex held, which guards the path and keeps lines from different writers
// apart. The file is opened anew for each command, so every line is on disk once the write
// returns; command 5 becomes "0x0005". A file that cannot be opened is skipped silently.
void appendCommandLog(int command)
{
    const QString path = bus().commandLog;
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write("0x" + QByteArray::number(command, 16).rightJustified(4, '0') + "\n");
}
} // namespace

void sim::detail::setGlobalError(const std::wstring &text)
{
    globalError = text;
}

extern "C" {

// Every call is counted, but only the first one since scenarioLoaded was last false may load
// anything. The flag is tested and set in one locked section, so two threads starting together
// cannot both load.
int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    bool load = false;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        bus().initCount++;
        load = !bus().scenarioLoaded;
        bus().scenarioLoaded = true;
    }
    if (sim::detail::remoteActive())
        return 0; // the dongles live in the process serving the bus
    const QByteArray scenario = qgetenv("FLUX_SIM_SCENARIO");
    // A replay started from the environment takes precedence: the scenario is then not loaded at
    // all.
    if (load && sim::startReplayFromEnvironment())
        return 0;
    if (load && !scenario.isEmpty()) {
        QString error;
        // A scenario that fails to load is only reported on stderr; hid_init still succeeds.
        if (!sim::Bus::instance().loadScenario(QString::fromLocal8Bit(scenario), &error))
            std::fprintf(stderr, "simulated dongle: scenario not loaded: %s\n", qPrintable(error));
    }
    return 0;
}

// Only the call is counted. Open handles and plugged dongles stay as they are.
int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    bus().exitCount++;
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    if (sim::detail::remoteActive())
        return sim::remote::enumerate(vendor_id, product_id);
    // The player is fetched under the lock but called without it, because the mutex is taken again
    // below and is not recursive.
    if (const auto player = sim::withBusLock([] { return bus().enumerationPlayer.lock(); }))
        player->enumerating();
    std::lock_guard<std::mutex> lock(bus().mutex);
    bus().enumerateCount++;
    hid_device_info *head = nullptr;
    // tail points at the link to fill next, first head and then each entry's next field, so the
    // list keeps the plug order and an empty bus gives null without a special case.
    hid_device_info **tail = &head;
    for (const auto &p : bus().plugged) {
        // A zero id matches anything: (0, 0) lists every plugged interface.
        if ((vendor_id && p.iface.vendorId != vendor_id) || (product_id && p.iface.productId != product_id))
            continue;
        *tail = sim::makeInfo(p.iface);
        tail = &(*tail)->next;
    }
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        // The link must be read before the entry holding it is freed.
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

// Unlike in hid_enumerate, zero ids are compared literally here and are no wildcard. A null serial
// number accepts the first interface with the right ids, in plug order.
HID_API_EXPORT hid_device *HID_API_CALL hid_open(
    unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
    if (sim::detail::remoteActive())
        return sim::remote::open(vendor_id, product_id, serial_number);
    std::lock_guard<std::mutex> lock(bus().mutex);
    for (const auto &p : bus().plugged) {
        if (p.iface.vendorId != vendor_id || p.iface.productId != product_id)
            continue;
        if (serial_number && p.iface.serialNumber.toStdWString() != serial_number)
            continue;
        // The first match settles the call: if its dongle refuses the open, no later match is
        // tried.
        return openPlugged(p);
    }
    setError(nullptr, L"No HID devices with requested VID/PID/(SerialNumber) found in the system.");
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    if (sim::detail::remoteActive())
        return sim::remote::openPath(path);
    std::lock_guard<std::mutex> lock(bus().mutex);
    if (path) {
        const QString wanted = QString::fromLocal8Bit(path);
        for (const auto &p : bus().plugged)
            if (p.iface.path == wanted)
                return openPlugged(p);
    }
    // This stand-alone interface only carries the path into the error text; it is never plugged.
    sim::Interface missing;
    missing.path = QString::fromLocal8Bit(path ? path : "");
    return refuseOpen(missing, ENOENT);
}

// The write goes in three steps: reserve a slot under the lock, sleep without it so that readers
// and other writers can go on, then lock again to deliver the report. The handle's state is
// therefore judged after the sleep, since the dongle may have been unplugged meanwhile.
int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    if (sim::detail::remoteActive())
        return sim::remote::write(dev, data, length);
    if (!dev || !data)
        return -1;
    // A replayed dongle bypasses everything below: pacing, recording and the unplug countdown do
    // not apply to it.
    if (const auto player = sim::livePlayer(dev))
        return player->write(data, length);
    int latency = 0;
    Clock::time_point slot {};
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        sim::Dongle::State &s = *dev->dongle->d;
        latency = s.latencyUs;
        const Clock::time_point now = Clock::now();
        // Slots follow each other at the pace; a late writer takes the next
        // free one, so a sleep that overshoots does not slow the rate.
        slot = s.paceUs > 0 ? std::max(s.nextSlot, now) : now;
        // The bus's budget may put the report into a later microframe.
        slot = sim::reserveMicroframeLocked(dev->iface.busNumber, slot, length);
        // The pace counts from the slot finally granted, including any delay from the bus's
        // budget. With a pace of 100 us and nextSlot at 1000, a writer at 950 gets 1000 and leaves
        // 1100; one at 1030 gets 1030 and leaves 1130.
        if (s.paceUs > 0)
            s.nextSlot = slot + std::chrono::microseconds(s.paceUs);
        // The zero time point stands for "no wait".
        if (slot <= now)
            slot = {};
    }
    // The latency runs alongside the wait for the slot, because the slot is an absolute time: with
    // 300 us of latency and a slot 200 us ahead, the write is held for 300 us, not 500.
    if (latency > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(latency));
    if (slot != Clock::time_point {})
        sleepUntilSlot(slot);
    std::lock_guard<std::mutex> lock(bus().mutex);
    sim::Dongle::State &s = *dev->dongle->d;
    // A failed write is neither counted nor recorded, though the slot it reserved stays taken.
    if (dev->dead || s.refuseWrites) {
        setError(dev, dev->dead ? L"Device disconnected" : L"Write refused");
        return -1;
    }
    s.writeCount++;
    // The command is the little-endian integer in bytes 4 to 7: 05 01 00 00 reads as 0x0105. A
    // report shorter than 8 bytes counts as command 0 instead of being read past its end.
    const int command = length >= 8 ? sim::readInt(data + 4) : 0;
    // Turning recording off only saves the memory of the report bytes; commands and frames are
    // still listed.
    if (s.recording)
        s.reports.append(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(length)));
    s.commands.append(command);
    s.frames.append({ sim::writerPid ? sim::writerPid : static_cast<qint64>(getpid()), command, nowUs() });
    sim::handleCommand(dev->dongle, data, length);
    // This must follow handleCommand, which may have started or ended the transfer that is counted
    // here.
    sim::followTransferLocked(s, dev->iface.busNumber);
    appendCommandLog(command);
    // With unplugAfter at 3, the third accepted write unplugs the dongle. That write has already
    // been handled and still returns its full length; later ones fail. Setting -1 disarms the
    // countdown.
    if (s.unplugAfter > 0 && --s.unplugAfter == 0) {
        s.unplugAfter = -1;
        // Unread reports are dropped on every open handle, including any answer this write has
        // just queued.
        for (hid_device *h : s.open)
            h->queue.clear();
        sim::unplugLocked(dev->dongle.get());
    }
    bus().cv.notify_all();
    return static_cast<int>(length);
}

// Each wake-up runs through all the checks again, and their order decides the result: a disconnect
// or read error wins over queued reports, and a ready report wins over an expired timeout. A
// negative timeout waits without limit, zero only polls, and 0 is returned when nothing came in
// time.
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    if (sim::detail::remoteActive())
        return sim::remote::readTimeout(dev, data, length, milliseconds);
    if (!dev || !data)
        return -1;
    if (const auto player = sim::livePlayer(dev))
        return player->read(data, length, milliseconds);
    std::unique_lock<std::mutex> lock(bus().mutex);
    sim::Dongle::State &s = *dev->dongle->d;
    // Fixed once before the loop, so that wake-ups meant for others do not extend the timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        if (dev->dead) {
            setError(dev, L"Device disconnected");
            return -1;
        }
        if (s.readError) {
            setError(dev, L"Read error");
            return -1;
        }
        // A silent dongle gives 0 at once, whatever the timeout and whatever is queued.
        if (s.silent)
            return 0;
        // Stream frames are produced on demand, only when this handle has nothing left to read, so
        // the stream advances with its reader instead of filling the queue.
        if (dev->queue.empty() && s.streaming) {
            if (!sim::nextStreamFrame(*dev->dongle))
                continue; // broke: the checks above give its result
        }
        const auto now = Clock::now();
        // Only the front report is looked at: one that is not due yet holds back those behind it,
        // which keeps the order.
        if (!dev->queue.empty() && dev->queue.front().readyAt <= now) {
            const QByteArray report = dev->queue.front().report;
            dev->queue.pop_front();
            // The report has already left the queue, so whatever does not fit is lost: a 1024-byte
            // report read into 64 bytes returns 64 and drops the other 960.
            const size_t n = std::min(length, static_cast<size_t>(report.size()));
            std::memcpy(data, report.constData(), n);
            return static_cast<int>(n);
        }
        if (milliseconds >= 0 && now >= deadline)
            return 0;
        // The unlimited wait is done in rounds of an hour; when one runs out, the loop simply
        // starts another.
        auto until = milliseconds < 0 ? now + std::chrono::hours(1) : deadline;
        // Nothing signals the moment a queued report falls due, so the sleep must end by then:
        // with 50 ms left and a report due in 10 ms, it lasts 10 ms.
        if (!dev->queue.empty())
            until = std::min(until, dev->queue.front().readyAt);
        // The count is raised and announced with the lock held, and the wait releases it
        // atomically. A thread that sees the count raised therefore knows that the reader is
        // already asleep.
        bus().waitingReads++;
        bus().cv.notify_all();
        bus().cv.wait_until(lock, until);
        bus().waitingReads--;
    }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    if (sim::detail::remoteActive())
        return sim::remote::readTimeout(dev, data, length, sim::remote::nonblocking(dev) ? 0 : -1);
    // The flag is copied in a scope of its own because hid_read_timeout locks the same mutex. A
    // null handle passes through and gets its -1 there.
    int nonblocking = 0;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        nonblocking = dev ? dev->nonblocking : 0;
    }
    return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    if (sim::detail::remoteActive())
        return sim::remote::setNonblocking(dev, nonblock);
    if (!dev)
        return -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    dev->nonblocking = nonblock;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *, size_t)
{
    setError(dev, L"Feature reports are not supported");
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device *dev, unsigned char *, size_t)
{
    setError(dev, L"Feature reports are not supported");
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device *dev, unsigned char *, size_t)
{
    setError(dev, L"Input reports on demand are not supported");
    return -1;
}

// The handle is taken off the bus's and the dongle's lists under the lock and deleted only
// afterwards, so code walking those lists never meets a freed handle. No other call may still be
// using the handle.
void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (sim::detail::remoteActive())
        return sim::remote::close(dev);
    if (!dev)
        return;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        bus().handles.erase(dev);
        sim::Dongle::State &s = *dev->dongle->d;
        --s.openHandles; // its unread reports go with it, as with a hidraw file
        s.open.erase(std::remove(s.open.begin(), s.open.end(), dev), s.open.end());
        if (s.openHandles == 0)
            sim::cutTransferLocked(s); // nobody is left to finish it
        bus().cv.notify_all();
    }
    // The entry cached by hid_get_device_info belongs to the handle, so callers must not free it
    // themselves.
    if (dev->info)
        hid_free_enumeration(dev->info);
    delete dev;
}

// The string comes from the interface copied into the handle at the open, so it can still be read
// after an unplug. The product and serial number calls work the same way.
int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    if (sim::detail::remoteActive())
        return dev ? copyWide(sim::remote::interfaceOf(dev).manufacturer, string, maxlen) : -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    return dev ? copyWide(dev->iface.manufacturer, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    if (sim::detail::remoteActive())
        return dev ? copyWide(sim::remote::interfaceOf(dev).product, string, maxlen) : -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    return dev ? copyWide(dev->iface.product, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    if (sim::detail::remoteActive())
        return dev ? copyWide(sim::remote::interfaceOf(dev).serialNumber, string, maxlen) : -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    return dev ? copyWide(dev->iface.serialNumber, string, maxlen) : -1;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_get_device_info(hid_device *dev)
{
    if (!dev)
        return nullptr;
    if (sim::detail::remoteActive())
        return sim::remote::deviceInfo(dev);
    std::lock_guard<std::mutex> lock(bus().mutex);
    // This is checked before the cached entry, so the call can start to fail even after it has
    // succeeded on the same handle.
    if (dev->dongle && dev->dongle->d->deviceInfoFails) {
        dev->error = L"hid_get_device_info: the device's details cannot be read";
        return nullptr;
    }
    // Built on the first request and then reused: repeated calls return the same pointer, valid
    // until hid_close.
    if (!dev->info)
        dev->info = sim::makeInfo(dev->iface);
    return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device *dev, int, wchar_t *, size_t)
{
    setError(dev, L"Indexed strings are not supported");
    return -1;
}

// The pointer leads into the stored text, so the next error stored there, or closing the handle,
// invalidates it. The text is the last one stored and says something only right after a failed
// call.
HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev)
{
    // A null handle is answered from this thread's own text even in a client process, which is
    // what setGlobalError fills.
    if (dev && sim::detail::remoteActive())
        return sim::remote::error(dev);
    if (dev)
        return dev->error.empty() ? L"Success" : dev->error.c_str();
    return globalError.empty() ? L"Success" : globalError.c_str();
}

HID_API_EXPORT const struct hid_api_version *HID_API_CALL hid_version(void)
{
    // Static, so that the returned pointer stays valid for the life of the program.
    static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
    return &version;
}

HID_API_EXPORT const char *HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"

// The link's lock of a dongle is on this file: the bus owner's, so that every
// client process locks the same one whatever its environment.
QByteArray hidDeviceNode(const QByteArray &devicePath)
{
    if (sim::detail::remoteActive())
        return sim::remote::node(devicePath);
    return QFile::encodeName(sim::Bus::instance().nodeOf(QFile::decodeName(devicePath)));
}

// The simulated dongles have no sysfs: the bus they are plugged into (the
// shared one when this process is its client) says where each sits.
UsbLocation hidUsbLocation(const QString &devicePath)
{
    UsbLocation location;
    const std::optional<sim::Interface> plugged = sim::pluggedInterface(devicePath);
    if (!plugged) {
        location.problem = UsbLocation::Problem::NotInSysfs;
        location.message = QStringLiteral("The simulated bus has no dongle at %1.").arg(devicePath);
    } else if (plugged->busNumber <= 0) {
        // A bus number of zero or less marks a dongle that is not on USB, which is a different
        // answer from a path with no dongle at all.
        location.problem = UsbLocation::Problem::NoUsbParent;
        location.message = QStringLiteral("The simulated dongle at %1 is not on USB.").arg(devicePath);
    } else {
        location.bus = plugged->busNumber;
        location.port = plugged->usbPort;
    }
    return location;
}
