/*
 * Gathers the USB devices of a capture in one pass over its events, then works out which of them
 * are the same dongle and puts the result into words. The scan keeps one entry per bus and device
 * number and feeds each event to that entry's report stream, which hands descriptor answers back
 * through a callback and finished reports through a drain loop. Chaining, choosing and listing
 * only read those entries, so the scan has to come first. They pass around pointers into the
 * entries, so the scan must also outlive them; a choice itself holds plain numbers.
 */
#include "CaptureDevices.h"

#include "DongleIdentity.h"
#include "Protocol.h"

#include <algorithm>

namespace {

constexpr unsigned char RequestGetDescriptor = 6;
constexpr int DescriptorDevice = 1;
constexpr int DescriptorConfiguration = 2;
constexpr int DescriptorString = 3;
constexpr int DescriptorInterface = 4;
constexpr int DescriptorEndpoint = 5;
constexpr int DescriptorHidReport = 0x22;
// The low two bits of an endpoint descriptor's attributes give its transfer type; this is their
// value for interrupt.
constexpr int EndpointInterrupt = 3;

// The enumerator's own value picks the row of CapturedDevice::transfers, so the values used here
// must stay within 0 to 4.
int typeIndex(TransferType type)
{
    return static_cast<int>(type);
}

QString hex4(unsigned value)
{
    // Masked to 16 bits and padded with zeros, so 0x12 becomes "0012".
    return QStringLiteral("%1").arg(value & 0xFFFFu, 4, 16, QLatin1Char('0'));
}

// The usage page and usage of the first collection of a HID report
// descriptor; false when it has none.
bool topUsage(const std::vector<unsigned char> &d, int *page, int *usage)
{
    // -1 means not met yet; zero could not serve, being a value the items themselves can hold.
    int foundPage = -1;
    int foundUsage = -1;
    for (size_t at = 0; at < d.size();) {
        const unsigned char prefix = d[at];
        if (prefix == 0xFE) { // a long item: its size follows
            if (at + 1 >= d.size())
                break;
            // Three bytes of header (prefix, size, tag) and then the data: a size of 5 moves on by
            // 8. A size running past the end just ends the loop.
            at += 3 + d[at + 1];
            continue;
        }
        // The two low bits code the data size as 0, 1, 2 or 4 bytes; code 3 means four.
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // An item cut off by the end of the data stops the walk, but what was found before it
        // still counts.
        if (at + 1 + size > d.size())
            break;
        // Item data is little-endian: the bytes 00 FF give 0xFF00.
        unsigned value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= static_cast<unsigned>(d[at + 1 + i]) << (8 * i);
        // Dropping the size bits leaves the item's tag and type, so 0x05 and 0x06, a usage page in
        // one or two bytes, both compare as 0x04.
        const unsigned char tag = prefix & 0xFC;
        if (tag == 0x04) {
            // A later usage page replaces an earlier one, whereas the first usage is kept.
            foundPage = static_cast<int>(value & 0xFFFF);
        } else if (tag == 0x08 && foundUsage < 0) {
            // A four-byte usage carries its page in the upper half: 0xFF000001 is page 0xFF00,
            // usage 1.
            if (size == 4)
                foundPage = static_cast<int>(value >> 16);
            foundUsage = static_cast<int>(value & 0xFFFF);
        } else if (tag == 0xA0) {
            break; // the first collection: the usage before it names it
        }
        at += 1 + size;
    }
    if (foundPage < 0 || foundUsage < 0)
        return false;
    *page = foundPage;
    *usage = foundUsage;
    return true;
}

} // namespace

QString CapturedDevice::text(int index) const
{
    // Index 0 is how a descriptor says it has no such string. A string that was not captured also
    // comes back empty, so callers cannot tell the two apart.
    const auto it = strings.find(index);
    return index > 0 && it != strings.end() ? it->second : QString();
}

int CapturedDevice::identity() const
{
    if (!hasIds)
        return 0;
    const auto vid = static_cast<unsigned short>(vendorId);
    const auto pid = static_cast<unsigned short>(productId);
    // A captured report descriptor settles the matter here: if its usage does not fit, there is no
    // falling back to the ids alone.
    if (usagePage >= 0)
        return identityOf(vid, pid, static_cast<unsigned short>(usagePage), static_cast<unsigned short>(usage));
    // Without the report descriptor only the ids can be judged.
    for (int i = 0; i < DongleIdentityCount; ++i) {
        const DongleIdentity &d = DongleIdentities[i];
        // The usage passed in is taken from the entry itself, its exact usage where it asks for
        // one, so that the missing descriptor does not count against the device. The first entry
        // that takes it wins, and its index plus one is returned because 0 means none.
        if (identityTakes(d, vid, pid, VendorUsagePage, d.exactUsage ? ExactUsage : 0))
            return i + 1;
    }
    return 0;
}

QString CapturedDevice::idsText() const
{
    return hasIds ? QStringLiteral("%1:%2").arg(hex4(vendorId), hex4(productId)) : QStringLiteral("ids not captured");
}

QString CapturedDevice::name() const
{
    return QStringLiteral("bus %1 device %2").arg(bus).arg(device);
}

// Runs as the callback of the device's own report stream, set up in scan(). Each descriptor type
// fills its own fields, so answers may come in any order, and a repeated one overwrites what it
// carries.
void CaptureScan::answered(CapturedDevice &d, ReportStream &reports, const ControlAnswer &a)
{
    if (a.setup[1] != RequestGetDescriptor)
        return;
    // The setup packet's value field holds the descriptor type in its high byte and the index in
    // its low byte.
    const int type = a.setup[3];
    const int index = a.setup[2];
    const std::vector<unsigned char> &data = a.data;
    // Twelve bytes reach just past the product id. A host that reads only the first 8 bytes of the
    // descriptor therefore changes nothing here.
    if (type == DescriptorDevice && data.size() >= 12 && data[1] == DescriptorDevice) {
        d.hasIds = true;
        // Little-endian again: 07 at offset 8 and 22 at offset 9 make 0x2207.
        d.vendorId = data[8] | data[9] << 8;
        d.productId = data[10] | data[11] << 8;
        // The release and the string indexes lie further on, so each has its own length check and
        // keeps its old value when the answer stops short.
        if (data.size() >= 14)
            d.releaseNumber = data[12] | data[13] << 8;
        if (data.size() >= 17) {
            d.manufacturerIndex = data[14];
            d.productIndex = data[15];
            d.serialIndex = data[16];
        }
    } else if (type == DescriptorString && index > 0 && data.size() >= 2 && data[1] == DescriptorString) {
        // Limited by both the descriptor's stated length and the bytes captured. Index 0, which
        // holds the language list and not text, was turned away by the condition above.
        const size_t end = std::min<size_t>(data[0], data.size());
        QString text;
        // The text is UTF-16LE after a two-byte header. With an end of 7 the units at 2 and 4 are
        // read and the odd last byte is dropped.
        for (size_t i = 2; i + 1 < end; i += 2)
            text += QChar(static_cast<ushort>(data[i] | data[i + 1] << 8));
        // The language asked for is not looked at, so if an index is read in several languages the
        // last answer stays.
        d.strings[index] = text;
    } else if (type == DescriptorConfiguration) {
        // Endpoint descriptors do not name their interface; they follow it, so the last interface
        // passed is remembered. -1 until there is one.
        int interface = -1;
        // Each descriptor starts with its length and type. Requiring a length of at least 2 keeps
        // a zero length from holding the walk in place for ever.
        for (size_t at = 0; at + 2 <= data.size() && data[at] >= 2;) {
            const size_t length = data[at];
            if (at + length > data.size())
                break;
            if (data[at + 1] == DescriptorInterface && length >= 3)
                interface = data[at + 2];
            if (data[at + 1] == DescriptorEndpoint && length >= 6) {
                const unsigned endpoint = data[at + 2];
                // Bits 0 to 10 are the packet size; the bits above hold extra transactions per
                // microframe. 0x1400 thus gives 1024.
                const int size = (data[at + 4] | data[at + 5] << 8) & 0x7FF;
                if ((data[at + 3] & 3) == EndpointInterrupt) {
                    // The key is the whole endpoint address with its direction bit, so 0x01 and
                    // 0x81 are separate. If alternate settings repeat an endpoint, the last one
                    // read stays.
                    d.packetSizes[endpoint] = size;
                    d.endpointInterface[endpoint] = interface;
                    // The stream is told as well, since it is the one that puts the reports
                    // together.
                    reports.setPacketSize(endpoint, size);
                }
            }
            at += length;
        }
    } else if (type == DescriptorHidReport) {
        int page = -1;
        int usage = -1;
        // A device can have several HID interfaces, each with its own report descriptor. Once one
        // with the vendor usage page is found it stays; until then a later descriptor replaces an
        // earlier one, so the order of the requests does not matter to a vendor page.
        if (topUsage(data, &page, &usage) && (d.usagePage != static_cast<int>(VendorUsagePage))) {
            d.usagePage = page;
            d.usage = usage;
            // For this request the setup packet's index field is the interface number.
            d.reportInterface = a.setup[4] | a.setup[5] << 8;
        }
    }
}

void CaptureScan::count(CapturedDevice &d, const CapturedReport &r)
{
    if (r.out)
        ++(r.viaSetReport ? d.setReportWrites : d.interruptWrites);
    else
        ++d.inputReports;
    // Counted on top of the direction counters, for either direction. The size is compared first,
    // so front() is not reached for an empty report.
    if (r.bytes.size() == static_cast<size_t>(FRAME_SIZE) && r.bytes.front() == REPORT_ID)
        ++d.dongleReports;
}

UsbEventSource::Step CaptureScan::scan(UsbEventSource &source)
{
    UsbEvent e;
    UsbEventSource::Step step;
    CapturedReport report;
    while ((step = source.next(e)) == UsbEventSource::Step::Event) {
        // Looking up a new pair creates a null pointer, which marks a device seen for the first
        // time.
        std::unique_ptr<Entry> &slot = entries[{ e.bus, e.device }];
        if (!slot) {
            slot = std::make_unique<Entry>();
            slot->device.bus = e.bus;
            slot->device.device = e.device;
            slot->device.firstFrame = e.frame;
            slot->device.firstTime = e.timeUs;
            // The callback keeps this raw pointer. It stays good because the entry lives on the
            // heap behind a unique_ptr, whatever is added to the map later. The callback also
            // holds this, so the CaptureScan must not move during the scan.
            Entry *entry = slot.get();
            entry->reports.onControlAnswer
                = [this, entry](const ControlAnswer &a) { answered(entry->device, entry->reports, a); };
        }
        CapturedDevice &d = slot->device;
        // Updated for events without data too: comesBack() takes the last time as the moment the
        // device left the bus.
        d.lastFrame = e.frame;
        d.lastTime = e.timeUs;
        // Data on a submission is on its way out (column 0); data on a completion came in (column
        // 1).
        if (e.dataLength > 0)
            ++d.transfers[typeIndex(e.transfer)][e.submitted ? 0 : 1];
        // The stream is drained before the next event, however many reports this one completed.
        slot->reports.add(e);
        while (slot->reports.take(report))
            count(d, report);
    }
    // Done whichever step ended the loop, so what the streams still give out after finish() is
    // counted for a damaged capture too.
    for (auto &item : entries) {
        item.second->reports.finish();
        while (item.second->reports.take(report))
            count(item.second->device, report);
    }
    // The step that ended the loop, never Event; it tells the caller whether the capture ended
    // normally or in damage.
    return step;
}

std::vector<const CapturedDevice *> CaptureScan::devices() const
{
    // The pointers lead into this scan's entries and are good only as long as it lives.
    std::vector<const CapturedDevice *> out;
    for (const auto &item : entries)
        if (item.second->device.device != 0) // the address a device has before it gets its own
            out.push_back(&item.second->device);
    return out;
}

const CapturedDevice *CaptureScan::find(int bus, int device) const
{
    // Unlike devices(), this also finds the entry for address 0.
    const auto it = entries.find({ bus, device });
    return it == entries.end() ? nullptr : &it->second->device;
}

namespace {

// Whether `next`, appearing after `last` left, is that dongle back.
bool comesBack(const CapturedDevice &last, const CapturedDevice &next)
{
    // The two must not overlap in time: a device first seen while the other was still active is a
    // second device. Equal times pass.
    if (next.bus != last.bus || next.firstTime < last.lastTime)
        return false;
    // A serial that was not captured contradicts nothing; only two known, different serials keep
    // the devices apart.
    const QString a = last.serialNumber();
    const QString b = next.serialNumber();
    return a.isEmpty() || b.isEmpty() || a == b;
}

} // namespace

std::vector<std::vector<const CapturedDevice *>> dongleChains(const CaptureScan &scan, int bus)
{
    std::vector<const CapturedDevice *> candidates;
    for (const CapturedDevice *d : scan.devices())
        if (d->looksLikeDongle() && (bus < 0 || d->bus == bus))
            candidates.push_back(d);
    // In order of appearance, so that whatever a device may follow already has its chain. Ties
    // keep the order by bus and device number.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const CapturedDevice *a, const CapturedDevice *b) { return a->firstTime < b->firstTime; });
    std::vector<std::vector<const CapturedDevice *>> chains;
    for (const CapturedDevice *d : candidates) {
        // Points into chains, so it is used up before chains can grow at the end of this round.
        std::vector<const CapturedDevice *> *best = nullptr;
        for (auto &chain : chains) {
            // Only a chain's newest member can be followed. If one chain was last seen at 10 and
            // another at 20, a device first seen at 25 joins the second.
            const CapturedDevice *last = chain.back();
            // The one that left last is the one that came back.
            if (comesBack(*last, *d) && (!best || best->back()->lastTime < last->lastTime))
                best = &chain;
        }
        if (best)
            best->push_back(d);
        else
            chains.push_back({ d });
    }
    return chains;
}

namespace {

QString described(const CapturedDevice &d)
{
    return QStringLiteral("%1 (%2)").arg(d.name(), d.idsText());
}

QString chainText(const std::vector<const CapturedDevice *> &chain)
{
    // Devices 7 and 9 on bus 3 read "bus 3 device 7, then 9". The chain must not be empty and must
    // lie on one bus.
    QStringList numbers;
    for (const CapturedDevice *d : chain)
        numbers << QString::number(d->device);
    return QStringLiteral("bus %1 device %2").arg(chain.front()->bus).arg(numbers.join(QStringLiteral(", then ")));
}

QString everyDevice(const CaptureScan &scan)
{
    QStringList all;
    for (const CapturedDevice *d : scan.devices())
        all << described(*d);
    return all.isEmpty() ? QStringLiteral("none") : all.join(QStringLiteral(", "));
}

DongleChoice chosen(const std::vector<const CapturedDevice *> &chain, const QString &how)
{
    DongleChoice c;
    c.outcome = DongleChoice::Outcome::Chosen;
    // The first member's bus stands for the whole chain, so callers must not pass an empty chain
    // or one that spans buses.
    c.bus = chain.front()->bus;
    for (const CapturedDevice *d : chain)
        c.devices.push_back(d->device);
    c.sentence = QStringLiteral("The dongle: %1 (%2).").arg(chainText(chain), how);
    return c;
}

} // namespace

DongleChoice chooseDongle(const CaptureScan &scan, int bus, const std::vector<int> &devices)
{
    DongleChoice refused;
    if (!devices.empty()) {
        std::vector<const CapturedDevice *> given;
        QStringList missing;
        // An ambiguous number returns at once, while missing ones are collected so that one
        // sentence can name them together. Number 0 ends up missing, as devices() leaves it out.
        for (const int number : devices) {
            std::vector<const CapturedDevice *> found;
            for (const CapturedDevice *d : scan.devices())
                if (d->device == number && (bus < 0 || d->bus == bus))
                    found.push_back(d);
            // Possible only when no bus was given, since the same device number can be in use on
            // each bus.
            if (found.size() > 1) {
                refused.outcome = DongleChoice::Outcome::AmbiguousBus;
                QStringList buses;
                for (const CapturedDevice *d : found)
                    buses << QString::number(d->bus);
                refused.sentence = QStringLiteral("Device %1 is on several buses of the capture (%2): give --bus.")
                                       .arg(number)
                                       .arg(buses.join(QStringLiteral(", ")));
                return refused;
            }
            if (found.empty())
                missing << QString::number(number);
            else
                given.push_back(found.front());
        }
        if (!missing.isEmpty()) {
            refused.outcome = DongleChoice::Outcome::NotInCapture;
            refused.sentence = QStringLiteral("The capture has no device %1%2. The devices in it: %3.")
                                   .arg(missing.join(QStringLiteral(", ")),
                                       bus >= 0 ? QStringLiteral(" on bus %1").arg(bus) : QString(), everyDevice(scan));
            return refused;
        }
        if (given.size() == 1) {
            // Followed across its restarts as when it is found by itself.
            for (const auto &chain : dongleChains(scan, given.front()->bus)) {
                // The chain is cut at the given device: with 5, 7, 9 and 7 given, the choice is 7,
                // 9. What came before it is left out.
                const auto at = std::find(chain.begin(), chain.end(), given.front());
                if (at != chain.end())
                    return chosen(std::vector<const CapturedDevice *>(at, chain.end()), QStringLiteral("as given"));
            }
            // A device the table does not know: the one with its ids (or,
            // without ids, with reports) that appears after it left.
            std::vector<const CapturedDevice *> chain { given.front() };
            std::vector<const CapturedDevice *> later = scan.devices();
            std::stable_sort(later.begin(), later.end(),
                [](const CapturedDevice *a, const CapturedDevice *b) { return a->firstTime < b->firstTime; });
            for (const CapturedDevice *d : later) {
                // Read anew each round, because a match moves the end of the chain and the next
                // device has to follow that one.
                const CapturedDevice &last = *chain.back();
                const bool sameIds
                    = d->hasIds && last.hasIds && d->vendorId == last.vendorId && d->productId == last.productId;
                const bool reports = d->interruptWrites + d->setReportWrites + d->inputReports > 0;
                // The first test matters for a device seen at a single moment, whose first and
                // last times are equal: it would otherwise count as its own return.
                if (d != &last && comesBack(last, *d) && (sameIds || (!d->hasIds && reports)))
                    chain.push_back(d);
            }
            return chosen(chain, QStringLiteral("as given"));
        }
        // Several given devices are taken as they are, without looking for further restarts, and
        // put in order of appearance whatever order they were given in.
        std::stable_sort(given.begin(), given.end(),
            [](const CapturedDevice *a, const CapturedDevice *b) { return a->firstTime < b->firstTime; });
        for (const CapturedDevice *d : given) {
            // Can differ only when no bus was given; the lookup above has already filtered by one
            // that was.
            if (d->bus != given.front()->bus) {
                refused.outcome = DongleChoice::Outcome::AmbiguousBus;
                refused.sentence = QStringLiteral("The devices given are on different buses: give --bus.");
                return refused;
            }
        }
        return chosen(given, QStringLiteral("as given"));
    }
    // Without given devices the choice is made only if there is exactly one chain; none or several
    // are refused with a sentence that helps to pick one.
    const auto chains = dongleChains(scan, bus);
    if (chains.size() == 1)
        return chosen(chains.front(),
            chains.front().front()->identity() > 0 ? QStringLiteral("found by its ids")
                                                   : QStringLiteral("found by its 1024-byte reports"));
    const QString where = bus >= 0 ? QStringLiteral(" on bus %1").arg(bus) : QString();
    if (chains.empty()) {
        refused.outcome = DongleChoice::Outcome::NoDongle;
        refused.sentence = QStringLiteral("No device%1 in the capture looks like the dongle (the ids of the dongle's "
                                          "table, or 1024-byte reports with report id 0x%2). The devices in it: %3. "
                                          "Choose one with --bus N --device N.")
                               .arg(where)
                               .arg(REPORT_ID, 2, 16, QLatin1Char('0'))
                               .arg(everyDevice(scan));
        return refused;
    }
    QStringList which;
    // Joined with semicolons further down, because a chain's own text can contain commas.
    for (const auto &chain : chains)
        which << QStringLiteral("%1 (%2)").arg(chainText(chain), chain.front()->idsText());
    refused.outcome = DongleChoice::Outcome::SeveralDongles;
    refused.sentence = QStringLiteral("%1 devices%2 in the capture look like the dongle: %3. Choose one with --bus N "
                                      "--device N.")
                           .arg(chains.size())
                           .arg(where, which.join(QStringLiteral("; ")));
    return refused;
}

QStringList listing(const CaptureScan &scan, const DongleChoice &choice)
{
    QStringList lines;
    for (const CapturedDevice *d : scan.devices()) {
        QString line = QStringLiteral("%1: %2").arg(d->name(), d->idsText());
        // The release comes from the same descriptor as the ids, so without them it would only be
        // the default 0.
        if (d->hasIds)
            line += QStringLiteral(" release %1").arg(hex4(d->releaseNumber));
        if (!d->serialNumber().isEmpty())
            line += QStringLiteral(" serial \"%1\"").arg(d->serialNumber());
        // Both texts go in through a single arg call, so a "%1" inside the manufacturer's string
        // is not taken for a place to fill.
        if (!d->manufacturer().isEmpty() || !d->product().isEmpty())
            line += QStringLiteral(" \"%1\" \"%2\"").arg(d->manufacturer(), d->product());
        if (d->usagePage >= 0)
            line += QStringLiteral(" usage %1:%2")
                        .arg(hex4(static_cast<unsigned>(d->usagePage)), hex4(static_cast<unsigned>(d->usage)));
        line += QStringLiteral("; frames %1-%2").arg(d->firstFrame).arg(d->lastFrame);
        // Searched by number alone; the bus is compared below, as the same number on another bus
        // is another device.
        const auto at = std::find(choice.devices.begin(), choice.devices.end(), d->device);
        if (choice.outcome == DongleChoice::Outcome::Chosen && d->bus == choice.bus && at != choice.devices.end()) {
            // Any position but the first has a predecessor, so at - 1 is valid: with devices 7 and
            // 9 chosen, the line for 9 says it was device 7.
            line += at == choice.devices.begin()
                ? QStringLiteral("  <- the dongle")
                : QStringLiteral("  <- the dongle after a restart (was device %1)").arg(*(at - 1));
        } else if (d->looksLikeDongle()) {
            line += QStringLiteral("  <- looks like a dongle");
        }
        lines << line;
        QStringList counts;
        for (const TransferType type :
            { TransferType::Interrupt, TransferType::Control, TransferType::Bulk, TransferType::Isochronous }) {
            const long long out = d->transfers[typeIndex(type)][0];
            const long long in = d->transfers[typeIndex(type)][1];
            if (out || in)
                counts << QStringLiteral("%1 %2 out, %3 in").arg(transferTypeName(type)).arg(out).arg(in);
        }
        QStringList reports;
        if (d->interruptWrites || d->setReportWrites || d->inputReports) {
            reports << QStringLiteral("reports: %1 out (%2 as SET_REPORT), %3 in")
                           .arg(d->interruptWrites + d->setReportWrites)
                           .arg(d->setReportWrites)
                           .arg(d->inputReports);
            // These frames are already in the totals above, hence "of them".
            if (d->dongleReports)
                reports << QStringLiteral("%1 of them 1024-byte dongle frames").arg(d->dongleReports);
        }
        if (d->identity() > 0)
            reports << QStringLiteral("ids of identity %1 (%2)").arg(d->identity()).arg(identityRule(d->identity()));
        lines << QStringLiteral("    %1%2")
                     .arg(counts.isEmpty() ? QStringLiteral("no data") : counts.join(QStringLiteral("; ")),
                         reports.isEmpty() ? QString() : QStringLiteral("; ") + reports.join(QStringLiteral("; ")));
    }
    // Also the result when the capture shows nothing but address 0.
    if (lines.isEmpty())
        lines << QStringLiteral("No USB device in the capture.");
    return lines;
}
