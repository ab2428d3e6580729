#pragma once

// Every USB device a capture shows, from one pass over it: its bus and device
// number, the ids, release and strings of its descriptors when the capture
// holds its enumeration, what it transferred, and whether it looks like the
// dongle: ids that an identity of the link's table takes, or the dongle's
// 1024-byte reports with its report id. And which of them is the dongle: the
// one such device, followed across its restarts, where it leaves the bus and
// comes back with a new device number.

#include "CaptureReports.h"
#include "UsbEvents.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

struct CapturedDevice
{
    int bus = 0;
    int device = 0;
    long long firstFrame = 0;
    long long lastFrame = 0;
    long long firstTime = 0;
    long long lastTime = 0;
    // Transfers that carried data, by type: [type][0] out, [type][1] in.
    long long transfers[5][2] = {};
    long long setReportWrites = 0; // output reports sent as SET_REPORT
    long long interruptWrites = 0; // output reports sent on an interrupt OUT endpoint
    long long inputReports = 0;
    long long dongleReports = 0; // whole 1024-byte frames with the dongle's report id

    bool hasIds = false;
    unsigned vendorId = 0;
    unsigned productId = 0;
    unsigned releaseNumber = 0;
    int manufacturerIndex = 0;
    int productIndex = 0;
    int serialIndex = 0;
    std::map<int, QString> strings; // string descriptors by index

    std::map<unsigned, int> packetSizes; // endpoint -> wMaxPacketSize
    std::map<unsigned, int> endpointInterface; // endpoint -> its interface's number
    int usagePage = -1; // of the HID report descriptor's first collection, when captured
    int usage = -1;
    int reportInterface = -1; // the interface whose report descriptor that is

    QString text(int index) const;
    QString manufacturer() const { return text(manufacturerIndex); }
    QString product() const { return text(productIndex); }
    QString serialNumber() const { return text(serialIndex); }
    // The number of the identity (1..DongleIdentityCount) that takes its ids
    // (and its usage, when the report descriptor was captured); 0 when none
    // does or its ids are not in the capture.
    int identity() const;
    bool looksLikeDongle() const { return device != 0 && (identity() > 0 || dongleReports > 0); }
    // "2207:e706" or "ids not captured".
    QString idsText() const;
    QString name() const; // "bus 3 device 7"
};

class CaptureScan
{
public:
    // Reads the whole capture once. Damaged: it ends in damage, and what came
    // before was scanned.
    [[nodiscard]] UsbEventSource::Step scan(UsbEventSource &source);

    // By bus, then device number.
    std::vector<const CapturedDevice *> devices() const;
    const CapturedDevice *find(int bus, int device) const;

private:
    struct Entry
    {
        CapturedDevice device;
        ReportStream reports;
    };
    void answered(CapturedDevice &device, ReportStream &reports, const ControlAnswer &answer);
    void count(CapturedDevice &device, const CapturedReport &report);

    std::map<std::pair<int, int>, std::unique_ptr<Entry>> entries;
};

// The dongle's device numbers, in the order it had them, and where they are.
struct DongleChoice
{
    enum class Outcome { Chosen, NoDongle, SeveralDongles, NotInCapture, AmbiguousBus };
    Outcome outcome = Outcome::NoDongle;
    int bus = -1;
    std::vector<int> devices;
    QString sentence; // why there is no choice; for Chosen, how it was made
};

// The devices that look like the dongle, grouped into one chain per dongle:
// a device that appears on the same bus after another left, with ids the
// table takes (or the dongle's reports) and no other USB serial, is that
// dongle back from a restart.
std::vector<std::vector<const CapturedDevice *>> dongleChains(const CaptureScan &scan, int bus = -1);

// The dongle to convert: the given devices (a single one followed across its
// restarts), or the one chain when none is given.
[[nodiscard]] DongleChoice chooseDongle(const CaptureScan &scan, int bus, const std::vector<int> &devices);

// What --list prints: every device, the dongle marked.
QStringList listing(const CaptureScan &scan, const DongleChoice &choice);
