/*
 * Decodes captured USB records into UsbEvent values and walks a capture file as a stream of them.
 * next() reads a record, picks the header layout from its link type, has decodeUsb() fill the
 * event, drops copies that came on another interface and raises times that run backwards. The
 * event's data points into the record's bytes, and the source reuses one record, so an event has
 * to be used up before the next call. rewind() clears the counters and the window of recent keys,
 * which lets a second pass count afresh.
 */
#include "UsbEvents.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int LinkUsbLinux = 189; // usbmon, 48-byte header
constexpr int LinkUsbLinuxMmapped = 220; // usbmon, 64-byte header
constexpr int LinkUsbPcap = 249; // Windows USBPcap
constexpr uint32_t UsbPcapBaseHeader = 27;
constexpr unsigned char UsbPcapInfoFromDevice = 0x01;

// Assembles integers byte by byte, so fields may lie at odd offsets. It checks no bounds: the
// decoders compare the record's length with the header's before they read.
struct Reader
{
    const unsigned char *p;
    bool bigEndian;
    uint16_t u16(int at) const
    {
        return static_cast<uint16_t>(bigEndian ? (p[at] << 8 | p[at + 1]) : (p[at + 1] << 8 | p[at]));
    }
    uint32_t u32(int at) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(p[at + (bigEndian ? 3 - i : i)]) << (8 * i);
        return v;
    }
    uint64_t u64(int at) const
    {
        // The first word is the high half in big-endian order: 00 00 00 01 00 00 00 02 reads as
        // 0x100000002.
        const uint64_t a = u32(at);
        const uint64_t b = u32(at + 4);
        return bigEndian ? (a << 32 | b) : (b << 32 | a);
    }
};

TransferType transferOf(unsigned value)
{
    switch (value) {
    case 0:
        return TransferType::Isochronous;
    case 1:
        return TransferType::Interrupt;
    case 2:
        return TransferType::Control;
    case 3:
        return TransferType::Bulk;
    default:
        return TransferType::Other;
    }
}

// The length check covers the fixed offsets below 48. Offset 60 is read just for the 64-byte form,
// whose check is for 64.
bool decodeUsbmon(const CaptureRecord &record, bool mmapped, UsbEvent &e)
{
    const uint32_t headerSize = mmapped ? 64 : 48;
    if (record.capturedLength < headerSize)
        return false;
    const Reader r { record.data, record.bigEndian };
    e.urb = r.u64(0);
    const char type = static_cast<char>(record.data[8]);
    // A refused transfer counts as submitted too; submitError tells it from an ordinary submission
    // and keeps success false.
    e.submitted = type == 'S' || type == 'E';
    e.submitError = type == 'E';
    e.transfer = transferOf(record.data[9]);
    e.endpoint = record.data[10];
    e.device = record.data[11];
    e.bus = r.u16(12);
    // Both flags are zero when the part is there; another value means it is absent.
    const bool setupPresent = record.data[14] == 0;
    const bool dataPresent = record.data[15] == 0;
    // A fingerprint for comparing copies, not a time: seconds 1 and microseconds 2 give 0x200001.
    e.headerStamp = r.u64(16) ^ (static_cast<uint64_t>(r.u32(24)) << 20);
    // Goes through a signed 32-bit value so that a negative errno survives the widening:
    // 0xFFFFFFE0 becomes -32.
    const auto status = static_cast<int32_t>(r.u32(28));
    e.status = status;
    e.success = !e.submitError && status == 0;
    e.transferLength = r.u32(32);
    const uint32_t captured = r.u32(36);
    if (setupPresent && e.transfer == TransferType::Control && e.submitted) {
        e.hasSetup = true;
        std::memcpy(e.setup, record.data + 40, 8);
    }
    const uint32_t available = record.capturedLength - headerSize;
    uint32_t skipped = 0;
    if (mmapped && e.transfer == TransferType::Isochronous)
        skipped = std::min(available, r.u32(60) * 16); // the ISO descriptors come first
    // The header's count is a claim; what the record holds limits it. With 64 bytes claimed and 40
    // left after the header, present is 40 and the event is marked cutBySnapshot.
    const uint32_t present = dataPresent ? std::min(captured, available - skipped) : 0;
    e.data = record.data + headerSize + skipped;
    e.dataLength = present;
    e.snapshotLength = record.snapshotLength;
    e.cutBySnapshot = dataPresent && present < captured;
    // Compares two header fields, so it is independent of the snapshot cut; both marks can be set
    // on one event.
    e.cutByMonitor = dataPresent && captured < e.transferLength;
    return true;
}

bool decodeUsbPcap(const CaptureRecord &record, UsbEvent &e)
{
    if (record.capturedLength < UsbPcapBaseHeader)
        return false;
    const Reader r { record.data, false };
    const uint32_t headerLength = r.u16(0);
    // The header gives its own length and the data starts there, so it must cover the base fields
    // and end inside the record; otherwise the subtraction for available would wrap.
    if (headerLength < UsbPcapBaseHeader || headerLength > record.capturedLength)
        return false;
    e.urb = r.u64(2);
    e.status = r.u32(10);
    e.success = e.status == 0;
    const unsigned char info = record.data[16];
    e.submitted = !(info & UsbPcapInfoFromDevice);
    e.bus = r.u16(17);
    e.device = r.u16(19);
    e.endpoint = record.data[21];
    e.transfer = transferOf(record.data[22]);
    const uint32_t dataLength = r.u32(23);
    e.transferLength = dataLength;
    const uint32_t available = record.capturedLength - headerLength;
    uint32_t present = std::min(dataLength, available);
    const unsigned char *data = record.data + headerLength;
    e.cutBySnapshot = present < dataLength;
    e.snapshotLength = record.snapshotLength;
    // Byte 27 lies past the base header, hence the test for a longer one. Stage values above 3 are
    // taken as Complete.
    if (e.transfer == TransferType::Control && headerLength > UsbPcapBaseHeader) {
        e.stage = static_cast<ControlStage>(std::min<int>(record.data[27], 3));
        // The setup stage's data is the setup packet, and an OUT transfer's
        // data after it.
        if (e.stage == ControlStage::Setup && present >= 8) {
            // Of 41 bytes, 8 become the setup packet and 33 stay as data, in dataLength and
            // transferLength alike. The cut mark was set before this, while both lengths still
            // included the setup.
            e.hasSetup = true;
            std::memcpy(e.setup, data, 8);
            data += 8;
            present -= 8;
            e.transferLength = dataLength - 8;
        }
    }
    e.data = data;
    e.dataLength = present;
    return true;
}

} // namespace

UsbHeader usbHeaderOf(int linkType)
{
    switch (linkType) {
    case LinkUsbLinux:
        return UsbHeader::Usbmon48;
    case LinkUsbLinuxMmapped:
        return UsbHeader::Usbmon64;
    case LinkUsbPcap:
        return UsbHeader::UsbPcap;
    default:
        return UsbHeader::None;
    }
}

// The phrases carry their article because callers put them into sentences after "is". An unlisted
// type is named by its number.
QString linkTypeWords(int linkType)
{
    struct Named
    {
        int linkType;
        const char *words;
    };
    // The link types a capture sent instead of a USB one most often is.
    static const Named names[] = {
        { LinkUsbLinux, "a Linux usbmon capture (48-byte headers)" },
        { LinkUsbLinuxMmapped, "a Linux usbmon capture (64-byte headers)" },
        { LinkUsbPcap, "a Windows USBPcap capture" },
        { 0, "a loopback capture" },
        { 1, "an Ethernet capture" },
        { 101, "a raw IP capture" },
        { 105, "a Wi-Fi capture" },
        { 113, "a Linux cooked capture (tcpdump -i any)" },
        { 127, "a Wi-Fi capture (radiotap)" },
        { 186, "a FreeBSD USB capture" },
        { 187, "a Bluetooth capture" },
        { 201, "a Bluetooth capture" },
        { 254, "a Bluetooth capture (Linux monitor)" },
        { 266, "a macOS USB capture" },
        { 276, "a Linux cooked capture (tcpdump -i any)" },
        { 288, "a USB 2.0 bus analyser capture" },
    };
    for (const Named &n : names)
        if (n.linkType == linkType)
            return QString::fromLatin1(n.words);
    return QStringLiteral("a capture of link type %1").arg(linkType);
}

QString transferTypeName(TransferType type)
{
    switch (type) {
    case TransferType::Isochronous:
        return QStringLiteral("isochronous");
    case TransferType::Interrupt:
        return QStringLiteral("interrupt");
    case TransferType::Control:
        return QStringLiteral("control");
    case TransferType::Bulk:
        return QStringLiteral("bulk");
    case TransferType::Other:
        break;
    }
    return QStringLiteral("other");
}

long long timeBetween(long long earlier, long long later)
{
    long long difference = 0;
    // On overflow the true difference has no representation, so the sign comes from comparing the
    // two times and the result is the nearest limit.
    if (__builtin_sub_overflow(later, earlier, &difference))
        return later > earlier ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    return difference;
}

bool decodeUsb(const CaptureRecord &record, UsbHeader header, UsbEvent &event)
{
    // Callers reuse one event, and the decoders set some fields conditionally; without the reset,
    // hasSetup or stage would carry over from the record before.
    event = UsbEvent();
    event.frame = record.frame;
    event.interface = record.interface;
    event.timeUs = record.timeUs;
    event.header = header;
    switch (header) {
    case UsbHeader::Usbmon48:
        return decodeUsbmon(record, false, event);
    case UsbHeader::Usbmon64:
        return decodeUsbmon(record, true, event);
    case UsbHeader::UsbPcap:
        return decodeUsbPcap(record, event);
    case UsbHeader::None:
        break;
    }
    return false;
}

bool UsbEventSource::rewind()
{
    recent.clear();
    order.clear();
    copies = backwards = tooShort = seen = 0;
    first = last = monotonic = 0;
    others.clear();
    return file.rewind();
}

// A repeated key is a copy just when it came on another interface than the one remembered; a
// repeat on the same interface is kept as an event. Known keys are not queued again, so the map
// and the queue hold the same keys and dropping the oldest keeps them in step.
bool UsbEventSource::duplicate(const Key &key, int interface)
{
    const auto found = recent.find(key);
    if (found != recent.end())
        return found->second != interface;
    if (order.size() >= KeyWindow) {
        recent.erase(order.front());
        order.pop_front();
    }
    order.push_back(key);
    recent.emplace(key, interface);
    return false;
}

UsbEventSource::Step UsbEventSource::next(UsbEvent &event)
{
    for (;;) {
        const CaptureFile::Step step = file.next(record);
        if (step == CaptureFile::Step::End)
            return Step::End;
        if (step == CaptureFile::Step::Damaged)
            return Step::Damaged;
        // Counted before the link type is looked at, so the first and last times span records that
        // are skipped below too.
        if (seen++ == 0)
            first = record.timeUs;
        last = record.timeUs;
        const UsbHeader header = usbHeaderOf(record.linkType);
        if (header == UsbHeader::None) {
            others[record.linkType]++;
            continue;
        }
        if (!decodeUsb(record, header, event)) {
            ++tooShort;
            continue;
        }
        sawUsbPcap = sawUsbPcap || header == UsbHeader::UsbPcap;
        if (file.interfaces().size() > 1) {
            const uint64_t when
                = header == UsbHeader::UsbPcap ? static_cast<uint64_t>(record.timeUs) : event.headerStamp;
            // The shape gives each field its own bits. The stage is shifted by one so that None
            // (-1) becomes 0, and the device is masked so that it cannot run into the bus bits.
            const Key key { event.urb, when,
                static_cast<uint64_t>(event.submitted) | static_cast<uint64_t>(event.submitError) << 1
                    | static_cast<uint64_t>(event.transfer) << 2 | static_cast<uint64_t>(event.endpoint) << 8
                    | static_cast<uint64_t>(event.device & 0xFFFF) << 16 | static_cast<uint64_t>(event.bus) << 32
                    | static_cast<uint64_t>(static_cast<int>(event.stage) + 1) << 48,
                static_cast<uint64_t>(event.status) ^ static_cast<uint64_t>(event.transferLength) << 32
                    ^ event.dataLength };
            if (duplicate(key, record.interface)) {
                ++copies;
                continue;
            }
        }
        // Interfaces written in turns go back in time between turns: an event
        // never comes before the one before it.
        if (event.timeUs < monotonic) {
            ++backwards;
            event.timeUs = monotonic;
        }
        monotonic = event.timeUs;
        return Step::Event;
    }
}
