// fluxmender-usbmon: a USB capture of the dongle (Linux usbmon, or Windows
// USBPcap, as tcpdump or Wireshark save it, pcap or pcapng) turned into a
// recording of the dongle link (docs/RECORDING.md).
//
// Two passes over the file, each one record at a time: the first finds the
// devices and the dongle among them (its ids, strings and endpoints from the
// captured enumeration), the second writes the dongle's reports through the
// recorder, which writes them out in blocks. Memory does not grow with the
// capture.

#include "CaptureDevices.h"
#include "CaptureReports.h"
#include "DongleIdentity.h"
#include "Protocol.h"
#include "Recorder.h"
#include "UsbEvents.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

namespace {

// Without a captured device descriptor and without --vid/--pid: the ids the
// dongle ships with (its exact identity of vendor 0x2207).
const DongleIdentity &DefaultIdentity = DongleIdentities[1];

// Frames named in a sentence about cut transfers, at most.
constexpr int FramesNamed = 5;

const char *usageText
    = "Usage: fluxmender-usbmon [OPTIONS] CAPTURE OUTPUT\n"
      "       fluxmender-usbmon --list CAPTURE\n"
      "       fluxmender-usbmon --transfers [--bus N --device N] CAPTURE\n"
      "\n"
      "Turns a USB capture of the dongle into a recording that the simulated dongle plays: a Linux\n"
      "usbmon capture (tcpdump or Wireshark on usbmonN) or a Windows USBPcap capture (Wireshark\n"
      "with USBPcap), saved as pcap or pcapng.\n"
      "\n"
      "  --list              every device in the capture, and which is the dongle\n"
      "  --bus N             the dongle's bus (found by itself when the capture holds one dongle)\n"
      "  --device N[,N...]   its device numbers, in the order it had them; one is followed across\n"
      "                      its restarts\n"
      "  --command 'ARGS'    the fluxmender-cli arguments of the captured run (such as '--json info'):\n"
      "                      the recording then replays against the command line\n"
      "  --keep-secrets      keep pairing passwords and keys (masked by default)\n"
      "  --partial           accept a capture that ends in a damaged record\n"
      "  --vid ID --pid ID   the ids when the capture holds no device descriptor (default 2207:e706)\n"
      "  --usage-page N      the usage page and usage when it holds no report descriptor\n"
      "  --usage N           (default 0xff00 and 0x0001)\n"
      "  --transfers         print every report of the dongle, and the frames and bytes it came from,\n"
      "                      instead of converting\n";

// For the numbers, -1 means "not given", which stays apart from 0 because 0 is a value the command
// line may set.
struct Options
{
    QString capture;
    QString output;
    bool list = false;
    bool transfers = false;
    bool keepSecrets = false;
    bool partial = false;
    int bus = -1;
    std::vector<int> devices;
    int vendorId = -1;
    int productId = -1;
    int usagePage = -1;
    int usage = -1;
    QStringList command; // the fluxmender-cli command the capture holds
};

// Remarks go to stderr, which leaves stdout to the listing, the printed reports and the closing
// summary.
void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Returns the exit code for a wrong command line, 2, which main() passes on; a refused capture
// exits with 1.
int usage(const QString &problem)
{
    if (!problem.isEmpty())
        std::fprintf(stderr, "%s\n\n", problem.toLocal8Bit().constData());
    std::fputs(usageText, stderr);
    return 2;
}

// Base 0 takes the base from the prefix: "10" is 10, "0x10" is 16, "010" is 8. Negative numbers
// are refused because -1 marks an unset option, and *out keeps its value on failure.
bool number(const QString &text, int *out)
{
    bool ok = false;
    const int n = text.toInt(&ok, 0);
    if (ok && n >= 0)
        *out = n;
    return ok && n >= 0;
}

// Returns the sentence that tells what is wrong, or an empty string when the options are complete.
// Options and positional arguments may come in any order; the positional ones are counted after
// the loop, once the mode is known.
QString parse(const QStringList &args, Options *o)
{
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        // Takes the next argument and moves i past it. The bounds test comes first, so an option
        // at the very end fails instead of reading beyond the list; in "--bus --list" the second
        // word is taken as the number and refused.
        auto value = [&](int *out) { return i + 1 < args.size() && number(args.at(++i), out); };
        int n = 0;
        if (a == QLatin1String("--keep-secrets")) {
            o->keepSecrets = true;
        } else if (a == QLatin1String("--list")) {
            o->list = true;
        } else if (a == QLatin1String("--transfers")) {
            o->transfers = true;
        } else if (a == QLatin1String("--partial")) {
            o->partial = true;
        } else if (a == QLatin1String("--bus")) {
            if (!value(&o->bus))
                return QStringLiteral("--bus needs a bus number.");
        } else if (a == QLatin1String("--device")) {
            if (i + 1 >= args.size())
                return QStringLiteral("--device needs device numbers.");
            // Empty parts are kept by the split and fail as numbers, so "3,,5" is refused. A
            // second --device adds to the list.
            for (const QString &part : args.at(++i).split(QLatin1Char(','))) {
                if (!number(part, &n))
                    return QStringLiteral("--device needs device numbers separated by commas.");
                o->devices.push_back(n);
            }
        } else if (a == QLatin1String("--vid")) {
            if (!value(&o->vendorId))
                return QStringLiteral("--vid needs a vendor id.");
        } else if (a == QLatin1String("--pid")) {
            if (!value(&o->productId))
                return QStringLiteral("--pid needs a product id.");
        } else if (a == QLatin1String("--usage-page") || a == QLatin1String("--usage")) {
            if (!value(&n))
                return QStringLiteral("%1 needs a number.").arg(a);
            (a == QLatin1String("--usage") ? o->usage : o->usagePage) = n;
        } else if (a == QLatin1String("--command")) {
            if (i + 1 >= args.size())
                return QStringLiteral("--command needs the arguments of the captured fluxmender-cli run.");
            // Splits as a command line with double quotes, so "--json info" becomes two arguments.
            // Blank text gives an empty list, which is refused like a missing value.
            o->command = QProcess::splitCommand(args.at(++i));
            if (o->command.isEmpty())
                return QStringLiteral("--command needs the arguments of the captured fluxmender-cli run.");
        } else if (a.startsWith(QLatin1String("--"))) {
            // The test is for two dashes; a word with a single dash is taken as a file name.
            return QStringLiteral("Unknown option '%1'.").arg(a);
        } else {
            positional << a;
        }
    }
    // Listing and printing write no recording, so they take the capture alone; a second file name
    // is refused rather than ignored.
    const bool onlyCapture = o->list || o->transfers;
    if (positional.size() != (onlyCapture ? 1 : 2))
        return onlyCapture ? QStringLiteral("%1 needs a capture, and nothing else.")
                                 .arg(o->list ? QStringLiteral("--list") : QStringLiteral("--transfers"))
                           : QStringLiteral("A capture and an output file are needed.");
    if (o->list && o->transfers)
        return QStringLiteral("--list and --transfers do not go together.");
    o->capture = positional.at(0);
    o->output = onlyCapture ? QString() : positional.at(1);
    return {};
}

// A damaged or odd time stamp can give any number, so times outside the years 1970 to 9999 become
// a phrase instead of a date.
QString timeText(long long micros)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    if (!t.isValid() || t.date().year() < 1970 || t.date().year() > 9999)
        return QStringLiteral("(no usable time)");
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz 'UTC'"));
}

// The caller keeps the first few frames and counts all of them: with frames 3 and 8 kept and a
// count of 7, the text is "3, 8, ...".
QString framesText(const std::vector<long long> &frames, long long count)
{
    QStringList named;
    for (const long long f : frames)
        named << QString::number(f);
    if (count > static_cast<long long>(frames.size()))
        named << QStringLiteral("...");
    return named.join(QStringLiteral(", "));
}

QString describeInterfaces(const CaptureFile &capture)
{
    QStringList parts;
    const auto &interfaces = capture.interfaces();
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const QString name
            = interfaces.at(i).name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(interfaces.at(i).name);
        // The name and the words are filled in by one arg() call, so a percent sign followed by a
        // digit in an interface name is not mistaken for a placeholder.
        parts << QStringLiteral("interface %1%2 is %3").arg(i).arg(name, linkTypeWords(interfaces.at(i).linkType));
    }
    return parts.join(QStringLiteral(", "));
}

// The second pass: the dongle's reports into the recording.
class Conversion
{
public:
    // Keeps references to the options, the scan and the choice, so these must outlive the
    // conversion. The recorder may be null, as it is for --transfers; the counting and printing
    // still run then, and each recorder call is guarded.
    Conversion(const Options &given, const CaptureScan &scanned, const DongleChoice &dongle, Recorder *into)
        : options(given)
        , scan(scanned)
        , choice(dongle)
        , recorder(into)
    {
    }

    // Takes the events in file order. Each goes to the ReportStream of its device, and the reports
    // that stream has settled go on through put() to the recorder. finish() must follow the last
    // event, since a stream can still hold reports that wait for a completion.
    void add(const UsbEvent &e);
    void finish(long long captureEnd);

    long long outgoing = 0;
    long long incoming = 0;
    long long setReports = 0;
    long long timeouts = 0;
    long long restarts = 0;
    long long snapshotCuts = 0;
    long long monitorCuts = 0;
    // Holds at most FramesNamed entries, while the counter beside it goes on counting.
    std::vector<long long> snapshotFrames;
    std::vector<long long> monitorFrames;
    uint32_t snapshotLength = 0;
    uint32_t neededLength = 0;
    // These three are summed from the streams in finish() and are zero until then.
    long long features = 0;
    long long otherWrites = 0;
    long long unsettled = 0;

private:
    void put(const CapturedReport &r, int device);
    long long relative(long long t) const;
    void timeoutBefore(long long now);
    RecordedDongle identity(int device) const;
    void finishDevice(int device);

    const Options &options;
    const CaptureScan &scan;
    const DongleChoice &choice;
    Recorder *recorder;
    std::map<int, ReportStream> streams;
    int streamDevice = -1; // the device whose events came last
    int current = -1; // the device the recording has open
    // The capture time of the first report, which is zero in the recording; the lowest value means
    // that no report has come yet.
    long long origin = std::numeric_limits<long long>::min();
    // The recording time of the latest report, below which relative() does not go.
    long long last = 0;
    // Set by a write, cleared by an input report or once a time-out has been noted, so one write
    // gives at most one time-out.
    bool awaitingAnswer = false;
    // In recording time, like the argument of timeoutBefore(), so the two can be subtracted.
    long long writtenAt = 0;
};

// Turns a capture time into microseconds since the first report, without stepping back. With the
// origin at 5000000 and the last report at 300000, a capture time of 5200000 would be 200000 and
// is raised to 300000. This matters because a report can be handed over after others with later
// times.
long long Conversion::relative(long long t) const
{
    if (origin == std::numeric_limits<long long>::min())
        return 0;
    return std::max(last, std::max(0LL, timeBetween(origin, t)));
}

// Each id and usage is chosen on its own, from the command line first, then from the capture, then
// from the default. One of them can therefore be overridden while the others still come from the
// capture.
RecordedDongle Conversion::identity(int device) const
{
    const CapturedDevice *info = scan.find(choice.bus, device);
    // A device without its enumeration in the capture: the ids of one before it.
    const CapturedDevice *withIds = info && info->hasIds ? info : nullptr;
    // The chosen numbers are tried in their order, and the first with ids wins. They all stand for
    // one dongle, so ids found under one number hold for the others.
    for (const int d : choice.devices) {
        const CapturedDevice *other = scan.find(choice.bus, d);
        if (!withIds && other && other->hasIds)
            withIds = other;
    }
    RecordedDongle r;
    // One path for the dongle across its restarts, as a hidraw node keeps it:
    // the bus and the device number it had first.
    r.path = QStringLiteral("usb:%1:%2").arg(choice.bus).arg(choice.devices.front());
    r.vendorId = static_cast<unsigned>(options.vendorId >= 0 ? options.vendorId
            : withIds                                        ? static_cast<int>(withIds->vendorId)
                                                             : DefaultIdentity.vendorId);
    r.productId = static_cast<unsigned>(options.productId >= 0 ? options.productId
            : withIds                                          ? static_cast<int>(withIds->productId)
                                                               : DefaultIdentity.productLow);
    // A negative usage page means that no report descriptor was decoded for this device. The test
    // covers the usage as well, so a captured page is not paired with the default usage.
    const bool described = info && info->usagePage >= 0;
    r.usagePage = static_cast<unsigned>(options.usagePage >= 0 ? options.usagePage
            : described                                        ? info->usagePage
                                                               : VendorUsagePage);
    r.usage = static_cast<unsigned>(options.usage >= 0 ? options.usage : described ? info->usage : ExactUsage);
    // Release number, strings and interface come from this device's own entry, not from the one
    // that lent the ids; without an entry they keep the defaults of RecordedDongle.
    if (info) {
        r.releaseNumber = info->releaseNumber;
        r.serialNumber = info->serialNumber();
        r.manufacturer = info->manufacturer();
        r.product = info->product();
        // The interface of its interrupt IN endpoint, which the answers come on.
        const auto endpoint = std::find_if(info->endpointInterface.begin(), info->endpointInterface.end(),
            [](const std::pair<const unsigned, int> &e) { return e.first & 0x80; });
        // The first endpoint with the IN bit decides: 0x81 on interface 1 gives 1. Without one it
        // is the interface the report descriptor was found for, and failing that 0.
        r.interfaceNumber = endpoint != info->endpointInterface.end() ? endpoint->second
            : info->reportInterface >= 0                              ? info->reportInterface
                                                                      : 0;
    }
    return r;
}

// A USB capture shows no read that ended empty, so a time-out is inferred from silence: a write
// with no input report for at least QUERY_READ_MS up to now gets an empty read. Call it before
// writing anything that happens at now, because the time-out lies earlier.
void Conversion::timeoutBefore(long long now)
{
    if (!awaitingAnswer)
        return;
    const long long gap = timeBetween(writtenAt, now);
    // Too short a gap settles nothing: the write stays open, and a later call may still find its
    // time-out.
    if (gap < static_cast<long long>(QUERY_READ_MS) * 1000)
        return;
    // The read that waited longest and still fits in the gap.
    const int limit = gap >= static_cast<long long>(STREAM_READ_MS) * 1000 ? STREAM_READ_MS : QUERY_READ_MS;
    awaitingAnswer = false;
    ++timeouts;
    if (recorder) {
        // The limit is no longer than the gap, so the time-out lands between the write and now.
        // The widening before the multiplication keeps the microseconds from overflowing an int.
        recorder->setTime(writtenAt + static_cast<long long>(limit) * 1000);
        recorder->read(nullptr, 0, limit);
    }
}

// Writes one settled report. The order inside matters: the origin is fixed first, then a change of
// device is recorded, then the report itself, with any time-out of an earlier write ahead of it.
void Conversion::put(const CapturedReport &r, int device)
{
    // Must come before relative(), which answers 0 as long as there is no origin.
    if (origin == std::numeric_limits<long long>::min())
        origin = r.timeUs;
    const long long t = relative(r.timeUs);
    if (device != current) {
        // For the first report nothing is open yet, so the device is opened without an absence
        // before it.
        if (current >= 0) {
            // It left the bus with its last record, and came back with this one.
            const CapturedDevice *gone = scan.find(choice.bus, current);
            // The old device's last record can be later than the new one's first report; the
            // smaller time keeps the absence from falling after the reopening.
            const long long left = std::min(t, gone ? relative(gone->lastTime) : t);
            // The old device's unanswered write belongs before its absence, so its time-out goes
            // first.
            timeoutBefore(left);
            if (recorder) {
                recorder->setTime(left);
                recorder->absent();
            }
            ++restarts;
        }
        if (recorder) {
            recorder->setTime(t);
            recorder->opened(identity(device));
        }
        current = device;
    }
    // Raised after the device change, because the leaving time above is measured against the
    // report before this one.
    last = t;
    if (options.transfers) {
        auto hex = [](const std::vector<unsigned char> &bytes) {
            return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size())).toHex();
        };
        // The report line shows the bytes as the recorder would get them; the frame lines show
        // those on the wire. An unnumbered output report therefore has a leading zero byte that
        // its frames lack.
        std::printf("report %s %zu %s\n", r.out ? "out" : "in", r.bytes.size(), hex(r.bytes).constData());
        for (const auto &piece : r.pieces)
            std::printf("  frame %lld %s\n", piece.first, hex(piece.second).constData());
    }
    if (r.cutBySnapshot) {
        // Counts each cut but keeps just the first FramesNamed frames, and names a report by the
        // frame of its first piece, so a cut report must have one.
        if (snapshotCuts++ < FramesNamed)
            snapshotFrames.push_back(r.pieces.front().first);
        snapshotLength = r.snapshotLength;
        // The largest transfer that was cut decides how long a snapshot length to advise. A report
        // cut both ways is counted here and not under the monitor's cuts.
        neededLength = std::max(neededLength, r.neededLength);
    } else if (r.cutByMonitor && monitorCuts++ < FramesNamed) {
        monitorFrames.push_back(r.pieces.front().first);
    }
    const int size = static_cast<int>(r.bytes.size());
    if (r.out) {
        // Settles the previous write before its time is overwritten below; the other way round its
        // time-out would be lost.
        timeoutBefore(t);
        ++outgoing;
        setReports += r.viaSetReport ? 1 : 0;
        awaitingAnswer = true;
        writtenAt = t;
        if (recorder) {
            recorder->setTime(t);
            recorder->wrote(r.bytes.data(), size, r.result);
        }
    } else {
        ++incoming;
        // Whatever input report comes next counts as the answer; its content is not compared with
        // the request.
        awaitingAnswer = false;
        if (recorder) {
            recorder->setTime(t);
            recorder->read(r.bytes.data(), size, 0);
        }
    }
}

// Settles what the stream still holds and writes it out. Looking up a device without a stream
// would create an empty one, so callers pass a device that has one. A second call for the same
// device is expected, as finish() goes over all the chosen ones.
void Conversion::finishDevice(int device)
{
    ReportStream &stream = streams[device];
    stream.finish();
    CapturedReport r;
    while (stream.take(r))
        put(r, device);
}

void Conversion::add(const UsbEvent &e)
{
    // Device numbers are unique on one bus only, so the bus is compared before the number.
    if (e.bus != choice.bus)
        return;
    const auto at = std::find(choice.devices.begin(), choice.devices.end(), e.device);
    if (at == choice.devices.end())
        return;
    if (e.device != streamDevice) {
        // A later device number: the one before it has left for good.
        const auto before = std::find(choice.devices.begin(), choice.devices.end(), streamDevice);
        // Only a step forward in the chosen order closes the earlier device. With devices 5 and 7,
        // the first event of 7 brings out what 5 still holds, so that its reports stand before
        // those of 7. At the start streamDevice is -1, which is not in the list.
        if (before != choice.devices.end() && before < at)
            finishDevice(streamDevice);
        // The packet sizes are set before the stream sees its first event, because they decide
        // which transfers are joined into one report.
        if (!streams.count(e.device)) {
            ReportStream &fresh = streams[e.device];
            if (const CapturedDevice *info = scan.find(e.bus, e.device))
                for (const auto &packet : info->packetSizes)
                    fresh.setPacketSize(packet.first, packet.second);
        }
        streamDevice = e.device;
    }
    ReportStream &stream = streams[e.device];
    stream.add(e);
    CapturedReport r;
    // One event can settle several reports or none, for example when a completion frees those
    // waiting behind a write, so the stream is emptied each time.
    while (stream.take(r))
        put(r, e.device);
}

// Call it once, after the last event and while the recorder is still running, since it can write
// reports and a last time-out.
void Conversion::finish(long long captureEnd)
{
    // Follows the chosen order, not the map's, which sorts by number: a dongle that was device 120
    // and then 3 must have the reports of 120 written first.
    for (const int device : choice.devices)
        if (streams.count(device))
            finishDevice(device);
    for (const auto &item : streams) {
        features += item.second.featureReports();
        otherWrites += item.second.otherControlWrites();
        unsettled += item.second.completionsMissing();
    }
    // A write near the end has no later report to measure the silence against, so the end of the
    // capture serves instead.
    if (origin != std::numeric_limits<long long>::min())
        timeoutBefore(relative(captureEnd));
}

QString notUsb(const QString &what)
{
    return QStringLiteral("The capture is %1, not a usbmon capture or a Windows USBPcap capture, the USB captures "
                          "fluxmender-usbmon reads (Linux: tcpdump or Wireshark on usbmonN; Windows: Wireshark with "
                          "USBPcap).")
        .arg(what);
}

// The first pass: the devices scanned, or why the capture is refused.
struct Scanned
{
    enum class Outcome { Read, Refused };
    // Starts as refused, so a refusal just needs its sentence, while success has to be stated.
    Outcome outcome = Outcome::Refused;
    QString sentence; // Refused: why
    QString damage; // Read: where the capture ends in damage (accepted with --partial, or listed)
};

// Refuses as early as it can: when the file does not open, when a pcap file has a foreign link
// type, when damage was not accepted, and when no interface is USB. The caller must check the
// outcome before using the scan.
[[nodiscard]] Scanned scanCapture(const Options &options, UsbEventSource &source, CaptureScan &scan)
{
    Scanned refused;
    const CaptureFile::Opened opened = source.open(options.capture);
    if (opened.result != CaptureFile::Opening::Opened) {
        refused.sentence = opened.sentence;
        return refused;
    }
    const auto &interfaces = source.capture().interfaces();
    // A pcap file has one link type for all its records, so it can be refused before the pass. A
    // pcapng file may declare interfaces further on and is judged after it.
    if (!source.capture().isPcapng() && !interfaces.empty()
        && usbHeaderOf(interfaces.front().linkType) == UsbHeader::None) {
        refused.sentence = notUsb(linkTypeWords(interfaces.front().linkType));
        return refused;
    }
    Scanned read;
    read.outcome = Scanned::Outcome::Read;
    if (scan.scan(source) == UsbEventSource::Step::Damaged) {
        read.damage = source.damage();
        // With --list or --partial the damage text is returned instead, and main() reports it
        // beside the result.
        if (!options.partial && !options.list) {
            refused.sentence = QStringLiteral("The capture ends in a damaged record: %1. Nothing was converted; give "
                                              "--partial to convert what comes before it.")
                                   .arg(read.damage);
            return refused;
        }
    }
    // Asked after the scan, when the interfaces declared along the way are known too.
    bool anyUsb = false;
    for (const CaptureInterface &i : source.capture().interfaces())
        anyUsb = anyUsb || usbHeaderOf(i.linkType) != UsbHeader::None;
    if (!anyUsb) {
        QStringList kinds;
        for (const CaptureInterface &i : source.capture().interfaces())
            kinds << linkTypeWords(i.linkType);
        // Two Ethernet interfaces and a Wi-Fi one become "an Ethernet capture and a Wi-Fi
        // capture".
        kinds.removeDuplicates();
        refused.sentence = notUsb(
            kinds.isEmpty() ? QStringLiteral("a capture without interfaces") : kinds.join(QStringLiteral(" and ")));
        return refused;
    }
    // Goes by records, so an interface that was declared but recorded nothing causes no remark.
    if (!source.otherLinkTypes().isEmpty())
        say(QStringLiteral("The capture mixes link types: %1; only the USB interfaces are read.")
                .arg(describeInterfaces(source.capture())));
    return read;
}

// Needs the conversion finished and the second pass done: the stream totals are summed in
// finish(), and the source's counts are those since rewind(). A count of zero prints nothing.
void reportConversion(const Conversion &c, const UsbEventSource &source)
{
    if (c.setReports)
        say(QStringLiteral("%1 output reports came as SET_REPORT control transfers (the interface has no interrupt "
                           "OUT endpoint); they are in the recording as outgoing reports.")
                .arg(c.setReports));
    if (c.features)
        say(QStringLiteral("%1 feature or input reports sent with SET_REPORT were left out: the tool does not send "
                           "them.")
                .arg(c.features));
    if (c.otherWrites)
        say(QStringLiteral("%1 other class or vendor requests with data were left out.").arg(c.otherWrites));
    if (c.timeouts)
        say(QStringLiteral("%1 requests got no answer within the tool's read limit; the recording has a time-out "
                           "after each.")
                .arg(c.timeouts));
    if (source.duplicates())
        say(QStringLiteral("%1 copies of transfers were left out: the capture holds them on more than one interface "
                           "(usbmon0 and usbmonN).")
                .arg(source.duplicates()));
    if (source.timesBack())
        say(QStringLiteral("The capture's time went back %1 times (its interfaces written in turns, or its clock "
                           "set back); those records keep the time of the one before.")
                .arg(source.timesBack()));
    if (source.undecodable())
        say(QStringLiteral("%1 records too short for their USB header were left out.").arg(source.undecodable()));
    if (c.unsettled)
        say(QStringLiteral("%1 writes have no completion in the capture; they are taken as written.").arg(c.unsettled));
    // The needed length is that of a transfer's data, while a snapshot length covers the header
    // too; the 64 leaves room for usbmon's longer one. A cut transfer of 512 bytes leads to the
    // advice of 576.
    if (c.snapshotCuts)
        say(QStringLiteral("%1 transfers were cut short by the capture's snapshot length of %2 bytes (frames %3); "
                           "their reports are incomplete and a replay stops there. Capture again with a snapshot "
                           "length of at least %4 bytes (tcpdump -s 0 or Wireshark's default).")
                .arg(c.snapshotCuts)
                .arg(c.snapshotLength)
                .arg(framesText(c.snapshotFrames, c.snapshotCuts))
                .arg(c.neededLength + 64));
    if (c.monitorCuts)
        say(QStringLiteral("%1 transfers hold fewer bytes than they carried: usbmon passed on only part of them "
                           "(frames %2); their reports are incomplete. The snapshot length was not the cause.")
                .arg(c.monitorCuts)
                .arg(framesText(c.monitorFrames, c.monitorCuts)));
}

} // namespace

// Runs the scan, chooses the dongle, and then either lists the devices or reads the file again to
// convert or print. Refusals come before the recorder is started wherever the first pass can tell.
// Exit codes are 0 for success, 1 for a capture or output that cannot be used and 2 for a wrong
// command line.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    Options options;
    // Looked for before parsing, so that it works without a capture and beside options that would
    // be refused.
    if (args.contains(QLatin1String("--help"))) {
        std::fputs(usageText, stdout);
        return 0;
    }
    const QString problem = parse(args, &options);
    if (!problem.isEmpty())
        return usage(problem);

    UsbEventSource source;
    CaptureScan scan;
    const Scanned scanned = scanCapture(options, source, scan);
    if (scanned.outcome == Scanned::Outcome::Refused) {
        say(scanned.sentence);
        return 1;
    }
    const QString &damage = scanned.damage;
    const DongleChoice choice = chooseDongle(scan, options.bus, options.devices);

    // Comes before the check of the choice: a list is still useful when no dongle, or more than
    // one, was found, and the choice's sentence says which.
    if (options.list) {
        std::printf("%s: %s, %s; %lld records from %s to %s\n", options.capture.toLocal8Bit().constData(),
            source.capture().isPcapng() ? "pcapng" : "pcap",
            describeInterfaces(source.capture()).toLocal8Bit().constData(), source.records(),
            timeText(source.firstTime()).toLocal8Bit().constData(),
            timeText(source.lastTime()).toLocal8Bit().constData());
        for (const QString &line : listing(scan, choice))
            std::printf("%s\n", line.toLocal8Bit().constData());
        std::printf("%s\n", choice.sentence.toLocal8Bit().constData());
        if (!damage.isEmpty())
            std::printf("The capture ends in a damaged record: %s.\n", damage.toLocal8Bit().constData());
        return 0;
    }
    if (choice.outcome != DongleChoice::Outcome::Chosen) {
        say(choice.sentence);
        return 1;
    }

    long long reports = 0;
    for (const int d : choice.devices)
        if (const CapturedDevice *info = scan.find(choice.bus, d))
            reports += info->interruptWrites + info->setReportWrites + info->inputReports;
    // Stops before the recorder is started on the output. It also ensures that at least one device
    // was chosen, which identity() relies on when it takes the first.
    if (reports == 0) {
        say(QStringLiteral("The capture holds no report of the dongle (%1): no interrupt transfer and no SET_REPORT "
                           "of its device numbers.")
                .arg(choice.sentence));
        return 1;
    }

    Recorder *recorder = nullptr;
    if (!options.transfers) {
        // The header's command line is what a replay runs: the captured command
        // when it is known, else this conversion (which no replay can run).
        QStringList commandLine
            = options.command.isEmpty() ? args : QStringList { QStringLiteral("fluxmender-cli") } + options.command;
        // Just the program's file name is kept, without the directories it was started from.
        if (options.command.isEmpty())
            commandLine[0] = QFileInfo(commandLine.at(0)).fileName();
        // The text on the link's origin depends on windows(), which is known once the first pass
        // has seen the records.
        const Recorder::Start started = Recorder::start(options.output,
            options.keepSecrets ? Recorder::Secrets::Kept : Recorder::Secrets::Masked, commandLine,
            source.windows() ? QStringLiteral("none: converted from a Windows USBPcap capture")
                             : QStringLiteral("none: converted from a usbmon capture"));
        if (!started.ok()) {
            say(started.message);
            return 1;
        }
        recorder = Recorder::active();
        // Must be read before rewind(), which sets the source's first time back to zero. A time
        // outside the accepted years is not passed on.
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(source.firstTime() / 1000, Qt::UTC);
        if (start.isValid() && start.date().year() >= 1970 && start.date().year() <= 9999)
            recorder->setStartTime(start);
    }

    Conversion conversion(options, scan, choice, recorder);
    // The recorder is already running here, so it is stopped before leaving on a failure.
    if (!source.rewind()) {
        say(QStringLiteral("The capture '%1' cannot be read a second time.").arg(options.capture));
        Recorder::stop();
        return 1;
    }
    UsbEvent e;
    // Damage ends the loop as the end of the file does; the first pass has already refused it or
    // accepted it. Each event is used up before the next call replaces its bytes.
    while (source.next(e) == UsbEventSource::Step::Event)
        conversion.add(e);
    // The last time now comes from the second pass, which is why this follows the loop; it
    // precedes Recorder::stop() because it can still write reports.
    conversion.finish(source.lastTime());
    Recorder::stop();
    // With --transfers the reports were printed as they came, and no recording exists to remark
    // on.
    if (options.transfers)
        return 0;
    reportConversion(conversion, source);
    if (!damage.isEmpty())
        say(QStringLiteral("The capture ends in a damaged record: %1; what came before it is converted.").arg(damage));
    QStringList numbers;
    for (const int d : choice.devices)
        numbers << QString::number(d);
    // Names the devices in the order they were chosen, as in "bus 1 device 5, then 7".
    std::printf("%lld reports (%lld out, %lld in) of bus %d device %s written to %s\n",
        conversion.outgoing + conversion.incoming, conversion.outgoing, conversion.incoming, choice.bus,
        numbers.join(QStringLiteral(", then ")).toLocal8Bit().constData(), options.output.toLocal8Bit().constData());
    return 0;
}
