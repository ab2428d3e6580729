// fluxmender-usbmon: a Linux usbmon capture (pcap or pcapng, as Wireshark or
// tcpdump write it on a usbmonN interface) of the dongle's interrupt transfers,
// turned into a recording of the dongle link (docs/RECORDING.md).
//
// Each usbmon record starts with a 48-byte header (link type 189) or its
// 64-byte form (link type 220): URB id, event type ('S' submit, 'C' complete,
// 'E' error), transfer type (1 interrupt, 2 control), endpoint (0x80: IN),
// device, bus, setup and data flags, time, status, length, captured length.
// An OUT report is the data of a submitted interrupt OUT transfer; an IN
// report the data of a completed interrupt IN transfer. Other devices, other
// transfer types and submissions without data are left out.

#include "Recorder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr int LinkTypeUsbLinux = 189; // DLT_USB_LINUX: 48-byte header
constexpr int LinkTypeUsbLinuxMmapped = 220; // DLT_USB_LINUX_MMAPPED: 64-byte header
constexpr unsigned char TransferInterrupt = 1;
constexpr unsigned char TransferControl = 2;
constexpr unsigned char EndpointIn = 0x80;

template <typename T> T field(const unsigned char *p, int offset)
{
    T value;
    std::memcpy(&value, p + offset, sizeof value); // host order, as libpcap delivers it
    return value;
}

struct Options
{
    QString capture;
    QString output;
    int bus = -1;
    std::vector<int> devices; // the dongle's device numbers, in the order it had them
    bool keepSecrets = false;
    int vendorId = -1;
    int productId = -1;
    unsigned usagePage = 0xFF00;
    unsigned usage = 0x0001;
    QStringList command; // --command: the fluxmender-cli command the capture holds
};

struct Report
{
    long long t = 0;
    bool out = false;
    int device = 0;
    std::vector<unsigned char> bytes;
    int result = 0;
};

const char *usageText = "Usage: fluxmender-usbmon [--keep-secrets] [--vid ID] [--pid ID] [--usage-page N] [--usage N]\n"
                        "                         [--command 'ARGUMENTS'] --bus N --device N[,N...] CAPTURE OUTPUT\n"
                        "\n"
                        "Turns a usbmon capture (pcap or pcapng) of the dongle's interrupt transfers into a\n"
                        "recording. --device lists the dongle's device numbers on the bus (it gets a new one\n"
                        "after a restart). The ids come from a captured device descriptor, else from --vid and\n"
                        "--pid (default 0x2207:0xe706). Pairing secrets are masked unless --keep-secrets.\n"
                        "When the capture holds a run of fluxmender-cli, --command gives its arguments (such\n"
                        "as '--json info'): the recording then replays against the command line like one\n"
                        "made with --record.\n";

int usage(const QString &problem)
{
    if (!problem.isEmpty())
        std::fprintf(stderr, "%s\n\n", problem.toLocal8Bit().constData());
    std::fputs(usageText, stderr);
    return 2;
}

bool number(const QString &text, int *out)
{
    bool ok = false;
    const int n = text.toInt(&ok, 0);
    if (ok && n >= 0)
        *out = n;
    return ok && n >= 0;
}

QString parse(const QStringList &args, Options *o)
{
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        auto value = [&](int *out) { return i + 1 < args.size() && number(args.at(++i), out); };
        int n = 0;
        if (a == QLatin1String("--keep-secrets")) {
            o->keepSecrets = true;
        } else if (a == QLatin1String("--bus")) {
            if (!value(&o->bus))
                return QStringLiteral("--bus needs a bus number.");
        } else if (a == QLatin1String("--device")) {
            if (i + 1 >= args.size())
                return QStringLiteral("--device needs device numbers.");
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
            (a == QLatin1String("--usage") ? o->usage : o->usagePage) = static_cast<unsigned>(n);
        } else if (a == QLatin1String("--command")) {
            if (i + 1 >= args.size())
                return QStringLiteral("--command needs the arguments of the captured fluxmender-cli run.");
            o->command = QProcess::splitCommand(args.at(++i));
            if (o->command.isEmpty())
                return QStringLiteral("--command needs the arguments of the captured fluxmender-cli run.");
        } else if (a.startsWith(QLatin1String("--"))) {
            return QStringLiteral("Unknown option '%1'.").arg(a);
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2)
        return QStringLiteral("A capture and an output file are needed.");
    if (o->bus < 0 || o->devices.empty())
        return QStringLiteral("--bus and --device pick the dongle's transfers.");
    o->capture = positional.at(0);
    o->output = positional.at(1);
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    Options options;
    if (args.contains(QLatin1String("--help"))) {
        std::fputs(usageText, stdout);
        return 0;
    }
    const QString problem = parse(args, &options);
    if (!problem.isEmpty())
        return usage(problem);

    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *capture = pcap_open_offline_with_tstamp_precision(
        options.capture.toLocal8Bit().constData(), PCAP_TSTAMP_PRECISION_MICRO, error);
    if (!capture) {
        std::fprintf(stderr, "The capture cannot be read: %s\n", error);
        return 1;
    }
    const int linkType = pcap_datalink(capture);
    if (linkType != LinkTypeUsbLinux && linkType != LinkTypeUsbLinuxMmapped) {
        std::fprintf(stderr, "The capture is not a usbmon capture (link type %d; usbmon is 189 or 220).\n", linkType);
        pcap_close(capture);
        return 1;
    }
    const int headerSize = linkType == LinkTypeUsbLinux ? 48 : 64;

    std::vector<Report> reports;
    std::map<uint64_t, size_t> submittedOut; // URB id -> its report, for the completion's status
    std::map<int, std::pair<int, int>> descriptorIds; // device -> vendor and product id
    long long origin = -1;
    int truncated = 0;
    pcap_pkthdr *header = nullptr;
    const unsigned char *packet = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(capture, &header, &packet)) == 1) {
        if (header->caplen < static_cast<unsigned>(headerSize))
            continue;
        const auto id = field<uint64_t>(packet, 0);
        const char type = static_cast<char>(packet[8]);
        const unsigned char transfer = packet[9];
        const unsigned char endpoint = packet[10];
        const int device = packet[11];
        const int bus = field<uint16_t>(packet, 12);
        const bool hasData = packet[15] == 0;
        const auto urbStatus = field<int32_t>(packet, 28);
        const auto length = field<uint32_t>(packet, 32);
        const auto captured = field<uint32_t>(packet, 36);
        const long long t = static_cast<long long>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        if (bus != options.bus
            || std::find(options.devices.begin(), options.devices.end(), device) == options.devices.end())
            continue;
        const unsigned dataBytes = std::min<unsigned>(captured, header->caplen - static_cast<unsigned>(headerSize));
        const unsigned char *data = packet + headerSize;

        if (transfer == TransferControl && type == 'C' && (endpoint & EndpointIn) && hasData && dataBytes >= 12
            && data[0] == 18 && data[1] == 1) {
            descriptorIds[device] = { data[8] | data[9] << 8, data[10] | data[11] << 8 };
            continue;
        }
        if (transfer != TransferInterrupt)
            continue;
        const bool in = endpoint & EndpointIn;
        if (!in && type == 'C') {
            const auto it = submittedOut.find(id);
            if (it != submittedOut.end() && urbStatus < 0)
                reports[it->second].result = -1;
            continue;
        }
        if (!hasData || dataBytes == 0 || (in && (type != 'C' || urbStatus != 0)) || (!in && type != 'S'))
            continue;
        if (dataBytes < (in ? length : captured))
            ++truncated;
        if (origin < 0)
            origin = t;
        Report r;
        r.t = t - origin;
        r.out = !in;
        r.device = device;
        r.bytes.assign(data, data + dataBytes);
        r.result = static_cast<int>(dataBytes);
        if (!in)
            submittedOut[id] = reports.size();
        reports.push_back(std::move(r));
    }
    if (status == PCAP_ERROR)
        std::fprintf(stderr, "The capture ends in a damaged record: %s\n", pcap_geterr(capture));
    pcap_close(capture);
    if (truncated > 0)
        std::fprintf(stderr,
            "%d transfers were captured cut short (capture again with a larger snapshot length); "
            "their reports are incomplete.\n",
            truncated);
    if (reports.empty()) {
        std::fprintf(stderr, "No interrupt transfer of bus %d, device(s) given, is in the capture.\n", options.bus);
        return 1;
    }

    // The header's command line is what a replay runs: the captured command
    // when it is known, else this conversion (which no replay can run).
    const QStringList commandLine
        = options.command.isEmpty() ? args : QStringList { QStringLiteral("fluxmender-cli") } + options.command;
    const Recorder::Start started
        = Recorder::start(options.output, options.keepSecrets ? Recorder::Secrets::Kept : Recorder::Secrets::Masked,
            commandLine, QStringLiteral("none: converted from a usbmon capture"));
    if (!started.ok()) {
        std::fprintf(stderr, "%s\n", started.message.toLocal8Bit().constData());
        return 1;
    }
    Recorder *recorder = Recorder::active();
    auto identity = [&](int device) {
        RecordedDongle d;
        d.path = QStringLiteral("usb:%1:%2").arg(options.bus).arg(device);
        const auto ids = descriptorIds.find(device);
        d.vendorId = static_cast<unsigned>(options.vendorId >= 0 ? options.vendorId
                : ids != descriptorIds.end()                     ? ids->second.first
                                                                 : 0x2207);
        d.productId = static_cast<unsigned>(options.productId >= 0 ? options.productId
                : ids != descriptorIds.end()                       ? ids->second.second
                                                                   : 0xE706);
        d.usagePage = options.usagePage;
        d.usage = options.usage;
        return d;
    };
    int current = -1;
    for (const Report &r : reports) {
        recorder->setTime(r.t);
        if (r.device != current) {
            // A new device number: the dongle left the bus and came back.
            if (current >= 0)
                recorder->absent();
            recorder->opened(identity(r.device));
            current = r.device;
        }
        const int size = static_cast<int>(r.bytes.size());
        if (r.out)
            recorder->wrote(r.bytes.data(), size, r.result);
        else
            recorder->read(r.bytes.data(), size, 0);
    }
    Recorder::stop();
    std::printf(
        "%zu reports of bus %d written to %s\n", reports.size(), options.bus, options.output.toLocal8Bit().constData());
    return 0;
}
