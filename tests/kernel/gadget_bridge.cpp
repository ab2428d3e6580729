// fluxmender-gadget-bridge: the simulated dongle of a scenario served as a
// real USB device inside the test machine. A configfs gadget with one f_hid
// function (the simulated dongle's ids, USB strings and the vendor report
// descriptor) is bound to a dummy_hcd UDC; the host side of the same kernel
// enumerates it, and usbhid and hidraw give it a /dev/hidrawN. The bridge
// copies every report the host writes (read from /dev/hidgN) to the simulated
// dongle through the hidapi seam, and every report the dongle answers back to
// /dev/hidgN. When the simulated dongle leaves its bus (its restart after an
// upgrade, a fault that unplugs it) the gadget is unbound from the UDC, a real
// disconnect; when it comes back the gadget is bound again and the host gives
// it a new device number.
//
//   fluxmender-gadget-bridge [--udc NAME] [--gadget NAME] [--state-at-exit FILE]
//       [--occupy-freed-node other|dongle] [--stop-reading-after N]
//       [--corrupt-data-frame N] [--any-ids] [--ids-on-stdin]
//
// The scenario comes from FLUX_SIM_SCENARIO (tests/support/SimDongle.h). Its
// first plugged interface that a dongle identity takes is served (with
// --any-ids its first interface, whatever its ids: a device next to the
// dongle's identities).
//   --occupy-freed-node  while the dongle is away, a uhid device (Bluetooth
//                        bus, so that hidapi lists it) takes the hidraw node it
//                        left: "other" with ids no identity takes, "dongle"
//                        with the ids of the first identity of the table.
//                        hidraw gives a node's number again only when its
//                        last handle closed: while the only handles left on
//                        it are locked ones (the tool's lock on the dongle it
//                        waits for), nothing can take it, the dongle included,
//                        and the bridge says "held" instead
//   --stop-reading-after the bridge stops reading the host's reports after N
//                        (a dongle that stopped reading)
//   --corrupt-data-frame one byte of the Nth file data frame's payload (from 1)
//                        is changed on the way: the dongle's digest of the
//                        file no longer matches the package's
//   --ids-on-stdin       each line "VENDOR PRODUCT" read from standard input
//                        unbinds the gadget, gives it these ids and binds it
//                        again (many ids in a row without a new bridge)
// Lines on standard output tell the test what happens: "bound UDC HIDG",
// "unbound", "occupied /dev/hidrawN", "held /dev/hidrawN by a lock",
// "stopped reading after N reports".
// SIGTERM or SIGINT unbind the gadget, remove it and end the bridge; the
// simulated bus's state (JSON, SimDongle.h's Bus::stateJson) goes to
// --state-at-exit.

#include "DongleIdentity.h"
#include "Protocol.h"
#include "SimDongle.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <hidapi.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PollSliceMs = 50; // how often the pumps look at the stop flags
constexpr int ReturnWaitSliceMs = 20; // between looks at the simulated bus while the dongle is away
constexpr int NodeWaitMs = 10000; // bound on the kernel's creation or removal of a node
constexpr int BusBluetooth = 5; // the occupant's bus: hidapi lists Bluetooth HID without a USB parent
constexpr const char *GadgetRoot = "/sys/kernel/config/usb_gadget";

std::atomic_bool stopRequested { false };

void say(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "fluxmender-gadget-bridge: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(text) == text.size();
}

QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray hex4(unsigned value)
{
    return QByteArray("0x") + QByteArray::number(value, 16).rightJustified(4, '0');
}

// The vendor collection of the dongle: one input and one output report of
// FRAME_SIZE - 1 bytes after the report id.
QByteArray reportDescriptor(unsigned short usagePage, unsigned short usage)
{
    const int count = FRAME_SIZE - 1;
    const char bytes[] = {
        char(0x06), char(usagePage & 0xFF), char(usagePage >> 8), // Usage Page
        char(0x09), char(usage & 0xFF), // Usage
        char(0xA1), char(0x01), // Collection (Application)
        char(0x85), char(REPORT_ID), // Report ID
        char(0x15), char(0x00), // Logical Minimum 0
        char(0x26), char(0xFF), char(0x00), // Logical Maximum 255
        char(0x75), char(0x08), // Report Size 8
        char(0x96), char(count & 0xFF), char(count >> 8), // Report Count
        char(0x09), char(usage & 0xFF), // Usage
        char(0x81), char(0x02), // Input (Data, Variable, Absolute)
        char(0x96), char(count & 0xFF), char(count >> 8), // Report Count
        char(0x09), char(usage & 0xFF), // Usage
        char(0x91), char(0x02), // Output (Data, Variable, Absolute)
        char(0xC0), // End Collection
    };
    return QByteArray(bytes, int(sizeof bytes));
}

// The hidraw nodes whose device lies under `sysfsPrefix` (a USB port's or a
// uhid device's folder).
QStringList hidrawNodesUnder(const QString &sysfsPrefix)
{
    QStringList nodes;
    const QDir dir(QStringLiteral("/sys/class/hidraw"));
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString device = QFileInfo(dir.filePath(name) + QStringLiteral("/device")).canonicalFilePath();
        if (!device.isEmpty() && device.startsWith(sysfsPrefix))
            nodes << QStringLiteral("/dev/") + name;
    }
    return nodes;
}

// Whether the handles still open on a removed node are all locked ones (and
// there is one): /proc shows a removed node as "PATH (deleted)", and a held
// lock as a "lock:" line in the handle's fdinfo.
bool heldOnlyByLocks(const QString &node)
{
    const QByteArray gone = node.toLocal8Bit() + " (deleted)";
    int handles = 0;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[512];
            const ssize_t n = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), target, sizeof target);
            if (n <= 0 || QByteArray(target, int(n)) != gone)
                continue;
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, fd));
            if (!info.open(QIODevice::ReadOnly) || !info.readAll().contains("\nlock:"))
                return false;
            ++handles;
        }
    }
    return handles > 0;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= until || stopRequested)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(ReturnWaitSliceMs));
    }
    return true;
}

// A uhid device that holds a hidraw node while it lives.
class Occupant
{
public:
    ~Occupant() { destroy(); }

    bool create(bool dongleIds)
    {
        fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        uhid_event event {};
        event.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char *>(event.u.create2.name), sizeof event.u.create2.name, "%s",
            dongleIds ? "Occupant dongle" : "Occupant device");
        const QByteArray descriptor = reportDescriptor(VendorUsagePage, ExactUsage);
        std::memcpy(event.u.create2.rd_data, descriptor.constData(), size_t(descriptor.size()));
        event.u.create2.rd_size = quint16(descriptor.size());
        event.u.create2.bus = BusBluetooth;
        // Ids next to the dongle's that no identity takes, or those of the
        // identity tried first.
        event.u.create2.vendor = dongleIds ? DongleIdentities[0].vendorId : 0x1209u;
        event.u.create2.product = dongleIds ? DongleIdentities[0].productLow : 0x0001u;
        if (::write(fd, &event, sizeof event) != ssize_t(sizeof event)) {
            destroy();
            return false;
        }
        return true;
    }

    // The node it got, empty until the kernel made it.
    QString node() const
    {
        const QStringList nodes = hidrawNodesUnder(QStringLiteral("/sys/devices/virtual/misc/uhid/"));
        return nodes.isEmpty() ? QString() : nodes.first();
    }

    void destroy()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    bool alive() const { return fd >= 0; }

private:
    int fd = -1;
};

struct Options
{
    QString udc = QStringLiteral("dummy_udc.0");
    QString gadget = QStringLiteral("fluxmender");
    QString stateFile;
    QString occupy; // "", "other", "dongle"
    int stopReadingAfter = -1;
    int corruptDataFrame = -1;
    bool anyIds = false;
    bool idsOnStdin = false;
};

class Bridge
{
public:
    explicit Bridge(const Options &given)
        : options(given)
        , root(QStringLiteral("%1/%2").arg(QLatin1String(GadgetRoot), given.gadget))
    {
    }

    void run();
    void tearDown();

private:
    bool findDongle(sim::Interface *found);
    void makeGadget(const sim::Interface &iface);
    void bind();
    void unbind();
    void serve(hid_device *dongle);
    void hostToDongle(hid_device *dongle);
    void dongleToHost(hid_device *dongle);
    void occupyFreedNode();
    void readIds();
    bool pumping() const { return !stopRequested && !gone && !rebind; }
    QString gadgetPort() const;
    // The host's hidraw nodes of the gadget; empty while the host has none.
    QStringList dongleNodes() const
    {
        const QString port = gadgetPort();
        return port.isEmpty() ? QStringList() : hidrawNodesUnder(port);
    }

    const Options options;
    const QString root;
    sim::Interface served;
    int hidg = -1;
    bool made = false;
    std::atomic_bool gone { false }; // the simulated dongle left: the pumps end
    std::atomic_bool rebind { false }; // new ids wait in nextIds: the pumps end
    std::mutex idsMutex;
    std::pair<unsigned, unsigned> nextIds; // idsMutex
    int hostReports = 0; // host thread only
    int dataFrames = 0; // host thread only
    QStringList previousNodes; // the dongle's hidraw nodes while bound
    Occupant occupant;
};

bool Bridge::findDongle(sim::Interface *found)
{
    hid_device_info *list = hid_enumerate(0, 0);
    bool ok = false;
    for (const hid_device_info *entry = list; entry; entry = entry->next) {
        if (!options.anyIds && identityOf(entry->vendor_id, entry->product_id, entry->usage_page, entry->usage) == 0)
            continue;
        if (!served.path.isEmpty() && served.path != QString::fromLocal8Bit(entry->path))
            continue;
        found->path = QString::fromLocal8Bit(entry->path);
        found->vendorId = entry->vendor_id;
        found->productId = entry->product_id;
        found->usagePage = entry->usage_page;
        found->usage = entry->usage;
        found->releaseNumber = entry->release_number;
        found->serialNumber = entry->serial_number ? QString::fromWCharArray(entry->serial_number) : QString();
        found->manufacturer
            = entry->manufacturer_string ? QString::fromWCharArray(entry->manufacturer_string) : QString();
        found->product = entry->product_string ? QString::fromWCharArray(entry->product_string) : QString();
        ok = true;
        break;
    }
    hid_free_enumeration(list);
    return ok;
}

void Bridge::makeGadget(const sim::Interface &iface)
{
    if (!QDir(QLatin1String(GadgetRoot)).exists())
        die(QStringLiteral("%1 is missing: load libcomposite and mount configfs first").arg(QLatin1String(GadgetRoot)));
    QDir().mkpath(root + QStringLiteral("/strings/0x409"));
    QDir().mkpath(root + QStringLiteral("/configs/c.1/strings/0x409"));
    QDir().mkpath(root + QStringLiteral("/functions/hid.usb0"));
    made = true;
    const QString fn = root + QStringLiteral("/functions/hid.usb0");
    const bool ok = writeText(root + QStringLiteral("/idVendor"), hex4(iface.vendorId))
        && writeText(root + QStringLiteral("/idProduct"), hex4(iface.productId))
        && writeText(root + QStringLiteral("/bcdDevice"), hex4(iface.releaseNumber))
        && writeText(root + QStringLiteral("/bcdUSB"), "0x0200")
        && writeText(root + QStringLiteral("/strings/0x409/serialnumber"), iface.serialNumber.toUtf8())
        && writeText(root + QStringLiteral("/strings/0x409/manufacturer"), iface.manufacturer.toUtf8())
        && writeText(root + QStringLiteral("/strings/0x409/product"), iface.product.toUtf8())
        && writeText(root + QStringLiteral("/configs/c.1/strings/0x409/configuration"), "dongle")
        && writeText(root + QStringLiteral("/configs/c.1/MaxPower"), "100")
        && writeText(fn + QStringLiteral("/protocol"), "0") && writeText(fn + QStringLiteral("/subclass"), "0")
        && writeText(fn + QStringLiteral("/report_length"), QByteArray::number(FRAME_SIZE))
        && writeText(fn + QStringLiteral("/report_desc"), reportDescriptor(iface.usagePage, iface.usage));
    if (!ok)
        die(QStringLiteral("the gadget %1 cannot be set up: %2").arg(root, QString::fromLocal8Bit(strerror(errno))));
    const QString link = root + QStringLiteral("/configs/c.1/hid.usb0");
    if (!QFileInfo::exists(link) && ::symlink(fn.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0)
        die(QStringLiteral("the function cannot be put in the configuration: %1").arg(strerror(errno)));
}

// The folder of the USB device the host made of the gadget, found by its
// UDC's bus; empty while it is not there.
QString Bridge::gadgetPort() const
{
    // dummy_hcd's host controller is the UDC's sibling; its root hub's port 1
    // is where the gadget appears.
    const QString udc = QFileInfo(QStringLiteral("/sys/class/udc/%1").arg(options.udc)).canonicalFilePath();
    if (udc.isEmpty())
        return {};
    // /sys/devices/platform/dummy_udc.N/udc/dummy_udc.N -> /sys/devices/platform/dummy_hcd.N
    const QString platform = QFileInfo(udc + QStringLiteral("/../..")).canonicalFilePath();
    QString hcd = platform;
    hcd.replace(QLatin1String("dummy_udc"), QLatin1String("dummy_hcd"));
    const QDir dir(hcd);
    for (const QString &bus : dir.entryList({ QStringLiteral("usb*") }, QDir::Dirs)) {
        const QString port = dir.filePath(bus) + QLatin1Char('/') + bus.mid(3) + QStringLiteral("-1");
        if (QFileInfo::exists(port))
            return QFileInfo(port).canonicalFilePath() + QLatin1Char('/');
    }
    return {};
}

void Bridge::bind()
{
    if (!writeText(root + QStringLiteral("/UDC"), options.udc.toUtf8()))
        die(QStringLiteral("the gadget cannot be bound to %1: %2").arg(options.udc, strerror(errno)));
    // The function's node exists once the gadget is bound.
    const QByteArray dev = readText(root + QStringLiteral("/functions/hid.usb0/dev"));
    const int colon = dev.indexOf(':');
    const dev_t number = makedev(dev.left(colon).toUInt(), dev.mid(colon + 1).toUInt());
    QString node;
    waitFor(
        [&] {
            const QDir devDir(QStringLiteral("/dev"));
            for (const QString &name : devDir.entryList({ QStringLiteral("hidg*") }, QDir::System)) {
                struct stat st
                {
                };
                if (::stat(devDir.filePath(name).toLocal8Bit().constData(), &st) == 0 && st.st_rdev == number) {
                    node = devDir.filePath(name);
                    return true;
                }
            }
            return false;
        },
        NodeWaitMs);
    if (node.isEmpty())
        die(QStringLiteral("no /dev/hidg node for %1").arg(QString::fromLatin1(dev)));
    hidg = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (hidg < 0)
        die(QStringLiteral("%1 cannot be opened: %2").arg(node, strerror(errno)));
    // The host's hidraw node (the hub notices the device, enumerates it, and
    // usbhid and hid-generic bind): the test waits for it before it runs the tool.
    if (!waitFor([&] { return !(previousNodes = dongleNodes()).isEmpty(); }, NodeWaitMs))
        die(QStringLiteral("the host made no hidraw node of the gadget within %1 ms").arg(NodeWaitMs));
    say(QStringLiteral("bound %1 %2 %3").arg(options.udc, node, previousNodes.join(QLatin1Char(','))));
}

void Bridge::unbind()
{
    if (hidg >= 0) {
        ::close(hidg);
        hidg = -1;
    }
    writeText(root + QStringLiteral("/UDC"), "\n");
    say(QStringLiteral("unbound"));
}

void Bridge::hostToDongle(hid_device *dongle)
{
    unsigned char report[FRAME_SIZE];
    while (pumping()) {
        if (options.stopReadingAfter >= 0 && hostReports >= options.stopReadingAfter) {
            // A dongle that stopped reading: the host's reports stay unread.
            if (hostReports == options.stopReadingAfter) {
                say(QStringLiteral("stopped reading after %1 reports").arg(hostReports));
                ++hostReports;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(PollSliceMs));
            continue;
        }
        pollfd p { hidg, POLLIN, 0 };
        if (::poll(&p, 1, PollSliceMs) <= 0)
            continue;
        const ssize_t n = ::read(hidg, report, sizeof report);
        if (n <= 0)
            continue;
        ++hostReports;
        int command = 0;
        if (n >= 8)
            std::memcpy(&command, report + 4, sizeof command); // little-endian, as the host
        if (command == COMMAND_WRITE_FILE_DATA && ++dataFrames == options.corruptDataFrame && n > FRAME_HEADER_SIZE)
            report[FRAME_HEADER_SIZE] ^= 0x01;
        if (hid_write(dongle, report, size_t(n)) < 0 && !gone)
            std::fprintf(stderr, "fluxmender-gadget-bridge: the simulated dongle refused a report\n");
    }
}

void Bridge::dongleToHost(hid_device *dongle)
{
    unsigned char report[FRAME_SIZE];
    while (pumping()) {
        const auto asked = Clock::now();
        const int n = hid_read_timeout(dongle, report, sizeof report, PollSliceMs);
        if (n < 0) {
            gone = true; // unplugged: its handle is dead
            return;
        }
        if (n == 0) {
            // A silent dongle answers "nothing" at once: wait out the slice.
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(PollSliceMs));
            continue;
        }
        // The host's usbhid polls the IN endpoint while its node is open; an
        // answer nobody takes is dropped when the dongle leaves.
        for (;;) {
            if (!pumping())
                return;
            pollfd p { hidg, POLLOUT, 0 };
            if (::poll(&p, 1, PollSliceMs) > 0 && ::write(hidg, report, size_t(n)) == n)
                break;
            if (hid_read_timeout(dongle, nullptr, 0, 0) < 0) {
                gone = true;
                return;
            }
        }
    }
}

void Bridge::serve(hid_device *dongle)
{
    gone = false;
    std::thread host([this, dongle] { hostToDongle(dongle); });
    dongleToHost(dongle);
    if (!rebind)
        gone = true;
    host.join();
}

void Bridge::readIds()
{
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned vendor = 0;
        unsigned product = 0;
        if (std::sscanf(line, "%x %x", &vendor, &product) != 2)
            continue;
        {
            std::lock_guard<std::mutex> lock(idsMutex);
            nextIds = { vendor, product };
        }
        rebind = true;
    }
}

void Bridge::occupyFreedNode()
{
    // The freed node's number is taken again only when the last handle on
    // it closed: a new occupant is made until it gets that one, unless the
    // handles left are locks kept on it, which nothing ends here.
    if (previousNodes.isEmpty())
        return;
    const QString wanted = previousNodes.first();
    bool held = false;
    const bool ok = waitFor(
        [&] {
            occupant.destroy();
            if ((held = heldOnlyByLocks(wanted)))
                return true;
            if (!occupant.create(options.occupy == QLatin1String("dongle")))
                die(QStringLiteral("/dev/uhid cannot make a device: %1").arg(strerror(errno)));
            QString node;
            waitFor([&] { return !(node = occupant.node()).isEmpty(); }, NodeWaitMs);
            return node == wanted;
        },
        NodeWaitMs);
    if (!ok)
        die(QStringLiteral("no occupant got %1").arg(wanted));
    say(held ? QStringLiteral("held %1 by a lock").arg(wanted) : QStringLiteral("occupied %1").arg(wanted));
}

void Bridge::run()
{
    if (!waitFor([this] { return findDongle(&served); }, NodeWaitMs))
        die(QStringLiteral("the scenario has no dongle to serve"));
    makeGadget(served);
    if (options.idsOnStdin)
        std::thread([this] { readIds(); }).detach();
    while (!stopRequested) {
        hid_device *dongle = hid_open_path(served.path.toLocal8Bit().constData());
        if (!dongle)
            die(QStringLiteral("the simulated dongle %1 cannot be opened").arg(served.path));
        bind();
        serve(dongle);
        hid_close(dongle);
        if (stopRequested)
            break;
        unbind();
        waitFor([this] { return dongleNodes().isEmpty(); }, NodeWaitMs);
        if (rebind) {
            std::lock_guard<std::mutex> lock(idsMutex);
            served.vendorId = static_cast<unsigned short>(nextIds.first);
            served.productId = static_cast<unsigned short>(nextIds.second);
            if (!writeText(root + QStringLiteral("/idVendor"), hex4(served.vendorId))
                || !writeText(root + QStringLiteral("/idProduct"), hex4(served.productId)))
                die(QStringLiteral("the gadget's ids cannot be changed: %1").arg(strerror(errno)));
            rebind = false;
            continue;
        }
        if (!options.occupy.isEmpty() && !occupant.alive())
            occupyFreedNode();
        // Back after its restart (or never: then until the end).
        sim::Interface back;
        while (!stopRequested && !findDongle(&back))
            std::this_thread::sleep_for(std::chrono::milliseconds(ReturnWaitSliceMs));
    }
}

void Bridge::tearDown()
{
    if (!made)
        return;
    if (hidg >= 0)
        unbind();
    else
        writeText(root + QStringLiteral("/UDC"), "\n");
    ::unlink((root + QStringLiteral("/configs/c.1/hid.usb0")).toLocal8Bit().constData());
    for (const char *dir :
        { "/configs/c.1/strings/0x409", "/configs/c.1", "/functions/hid.usb0", "/strings/0x409", "" })
        ::rmdir((root + QLatin1String(dir)).toLocal8Bit().constData());
    occupant.destroy();
}

int usage()
{
    std::fprintf(stderr,
        "usage: fluxmender-gadget-bridge [--udc NAME] [--gadget NAME] [--state-at-exit FILE]\n"
        "           [--occupy-freed-node other|dongle] [--stop-reading-after N] [--corrupt-data-frame N]\n"
        "           [--any-ids] [--ids-on-stdin]\n");
    return 2;
}

void onStopSignal(int)
{
    stopRequested = true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    Options options;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--any-ids") || a == QLatin1String("--ids-on-stdin")) {
            (a == QLatin1String("--any-ids") ? options.anyIds : options.idsOnStdin) = true;
            continue;
        }
        if (i + 1 >= args.size())
            return usage();
        const QString value = args.at(++i);
        bool ok = true;
        if (a == QLatin1String("--udc"))
            options.udc = value;
        else if (a == QLatin1String("--gadget"))
            options.gadget = value;
        else if (a == QLatin1String("--state-at-exit"))
            options.stateFile = value;
        else if (a == QLatin1String("--occupy-freed-node")
            && (value == QLatin1String("other") || value == QLatin1String("dongle")))
            options.occupy = value;
        else if (a == QLatin1String("--stop-reading-after"))
            options.stopReadingAfter = value.toInt(&ok);
        else if (a == QLatin1String("--corrupt-data-frame"))
            options.corruptDataFrame = value.toInt(&ok);
        else
            return usage();
        if (!ok)
            return usage();
    }
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    hid_init(); // loads the scenario
    Bridge bridge(options);
    bridge.run();
    bridge.tearDown();
    if (!options.stateFile.isEmpty()) {
        QSaveFile out(options.stateFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(sim::Bus::instance().stateJson()) < 0 || !out.commit()) {
            std::fprintf(stderr, "fluxmender-gadget-bridge: cannot write %s\n", qPrintable(options.stateFile));
            return 1;
        }
    }
    return 0;
}
