#pragma once

// The HID reports one device exchanged, made from its USB events, in the
// order the host moved them:
//  - an input report is the data of a completed interrupt IN transfer;
//  - an output report the data of a submitted interrupt OUT transfer, or of
//    a SET_REPORT control transfer of an output report (request type 0x21,
//    request 9, report type 2 in wValue's high byte), which is how Linux and
//    Windows write when an interface has no interrupt OUT endpoint. The write
//    buffer starts with the report id, as hid_write's does: the wire carries
//    it first for a numbered report; for report id 0 (unnumbered) it is not on
//    the wire and is put back;
//  - a report the host moved in pieces of the endpoint's packet size (a
//    libusb-based reader asks for one packet at a time) is put together
//    again: pieces of exactly the packet size, the first one starting with
//    the dongle's report id, join until the frame is whole or a shorter piece
//    ends it.
// An output report waits for its completion (its result, an error when the
// transfer failed), and reports after it wait behind it, so that the order
// stays the host's even when an answer completes before the write's status
// stage; the wait is bounded, in time and in count.

#include "UsbEvents.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

struct CapturedReport
{
    bool out = false;
    bool viaSetReport = false;
    long long timeUs = 0; // when the host handed it over (out) or received it (in)
    int result = 0; // out: bytes written, or -1 when the transfer failed
    std::vector<unsigned char> bytes;
    // The frames its bytes came from, and the bytes each carried (the wire's).
    std::vector<std::pair<long long, std::vector<unsigned char>>> pieces;
    bool cutBySnapshot = false;
    uint32_t snapshotLength = 0;
    uint32_t neededLength = 0; // the transfer's length when it was cut
    bool cutByMonitor = false;
};

// A completed control transfer from the device (a descriptor, a string).
struct ControlAnswer
{
    unsigned char setup[8] = {};
    std::vector<unsigned char> data;
};

class ReportStream
{
public:
    // The endpoints' packet size (from the endpoint descriptor; 64, the
    // largest an interrupt endpoint has at full speed, until it is known).
    void setPacketSize(unsigned endpoint, int bytes);

    void add(const UsbEvent &event);
    // The next report whose place is settled; false when none is yet.
    [[nodiscard]] bool take(CapturedReport &report);
    // The end of the capture (or of the device): everything waiting is settled.
    void finish();

    // Completed control transfers from the device go here (descriptors).
    std::function<void(const ControlAnswer &)> onControlAnswer;

    // What was left out.
    long long featureReports() const { return features; } // SET_REPORT of a feature or input report
    long long otherControlWrites() const { return otherWrites; } // class or vendor OUT requests besides those
    long long completionsMissing() const { return unsettled; } // writes whose completion the capture lacks

    // A write waits at most this long (capture time) or behind this many
    // reports for its completion.
    static constexpr long long SettleUs = 2000000;
    static constexpr size_t SettleReports = 256;

private:
    struct Waiting
    {
        CapturedReport report;
        bool settled = false;
        std::vector<uint64_t> urbs; // out: the transfers still to complete
    };
    struct Assembly
    {
        bool active = false;
        CapturedReport report;
        std::vector<uint64_t> urbs; // out: the pieces' transfers not completed yet
        bool failed = false; // out: a piece's transfer failed
    };
    struct Control
    {
        unsigned char setup[8] = {};
        bool hasSetup = false;
        std::vector<unsigned char> out; // data sent with it
        long long timeUs = 0;
        long long frame = 0;
        bool cut = false;
        uint32_t snapshotLength = 0;
        uint32_t needed = 0;
    };

    int packetSize(unsigned endpoint) const;
    void addInterrupt(const UsbEvent &e);
    void addControl(const UsbEvent &e);
    // One transfer's data: a report, or a piece of one.
    void addPiece(bool out, const UsbEvent &e, std::vector<unsigned char> bytes, bool viaSetReport, uint64_t urb);
    void push(Assembly &assembly);
    void settle(uint64_t urb, bool success);
    void expire(long long now);

    std::map<unsigned, int> packetSizes;
    std::deque<Waiting> waiting;
    std::map<uint64_t, Control> controls; // submitted, not completed: by URB id
    Assembly inAssembly;
    Assembly outAssembly;
    long long features = 0;
    long long otherWrites = 0;
    long long unsettled = 0;
};
