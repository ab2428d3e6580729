// Any file a user may hand fluxmender-usbmon as a capture (a damaged or
// mutated pcap or pcapng, another link type, headers that lie about their
// lengths, time stamps anywhere in their range) must be read without reading
// outside a record, without undefined behaviour (UBSan: no signed overflow on
// a time stamp) and within bounded memory, through both passes: the scan of
// the devices and the dongle's reports.
#include "CaptureDevices.h"
#include "CaptureReports.h"
#include "Protocol.h"
#include "UsbEvents.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = "/tmp/fuzz_capture." + std::to_string(getpid());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    UsbEventSource source;
    if (source.open(QString::fromStdString(path)).result != CaptureFile::Opening::Opened)
        return 0;
    CaptureScan scan;
    (void)scan.scan(source);
    const DongleChoice choice = chooseDongle(scan, -1, {});
    (void)listing(scan, choice);
    if (choice.outcome != DongleChoice::Outcome::Chosen || !source.rewind())
        return 0;
    ReportStream stream;
    UsbEvent e;
    CapturedReport report;
    long long previous = 0;
    bool first = true;
    auto check = [&](const CapturedReport &r) {
        if (r.pieces.empty() || (r.out && r.result != -1 && r.result != static_cast<int>(r.bytes.size())))
            std::abort();
        // A report put together from pieces never outgrows the frame.
        if (r.pieces.size() > 1 && r.bytes.size() > static_cast<size_t>(FRAME_SIZE))
            std::abort();
    };
    while (source.next(e) == UsbEventSource::Step::Event) {
        if (!first && e.timeUs < previous)
            std::abort(); // times never go back
        first = false;
        previous = e.timeUs;
        if (e.bus != choice.bus || e.device != choice.devices.front())
            continue;
        stream.add(e);
        while (stream.take(report))
            check(report);
    }
    stream.finish();
    while (stream.take(report))
        check(report);
    return 0;
}
