#pragma once

// The USB events of a capture: each record of a Linux usbmon interface (the
// 48-byte header of link type 189 or its 64-byte form, 220) or of a Windows
// USBPcap one (249) decoded into one form, in the file's order, with the
// copies that a capture of several interfaces at once holds left out and the
// times made monotonic.
//
// usbmon (little- or big-endian, as the capturing host was): URB id, event
// type ('S' submitted, 'C' completed, 'E' submission error), transfer type
// (0 isochronous, 1 interrupt, 2 control, 3 bulk), endpoint (0x80: IN),
// device, bus, setup and data flags, the kernel's time, status, the URB's
// length and the length of the data that follows, the setup packet; the
// 64-byte form adds interval, start frame, transfer flags and ISO descriptors.
//
// USBPcap (little-endian): header length (the data follows it), IRP id,
// USBD status, URB function, info (bit 0: on its way back from the device),
// bus, device, endpoint, transfer type (0..3 as above), data length; a control
// transfer's header adds its stage (0 setup, 1 data, 2 status, 3 complete).

#include "CaptureFile.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <deque>
#include <unordered_map>

enum class UsbHeader { None, Usbmon48, Usbmon64, UsbPcap };
UsbHeader usbHeaderOf(int linkType);

// What kind of capture a link type is, in words ("a Linux usbmon capture
// (64-byte headers)", "a Bluetooth capture", "an Ethernet capture").
QString linkTypeWords(int linkType);

enum class TransferType { Isochronous, Interrupt, Control, Bulk, Other };
QString transferTypeName(TransferType type);

// USBPcap's control transfer stages.
enum class ControlStage { None = -1, Setup = 0, Data = 1, Status = 2, Complete = 3 };

struct UsbEvent
{
    long long frame = 0;
    int interface = 0;
    long long timeUs = 0; // monotonic over the events
    UsbHeader header = UsbHeader::None;
    uint64_t urb = 0; // URB id, or USBPcap's IRP id: pairs a submission with its completion
    bool submitted = false; // on its way to the device ('S', 'E'); else completed
    bool submitError = false; // usbmon's 'E': the host refused the transfer
    TransferType transfer = TransferType::Other;
    unsigned endpoint = 0; // with 0x80 for IN
    int bus = 0;
    int device = 0;
    bool success = true; // the completion's status says it went through
    long long status = 0; // usbmon: 0 or a negative errno; USBPcap: USBD_STATUS
    bool hasSetup = false;
    unsigned char setup[8] = {};
    ControlStage stage = ControlStage::None;
    const unsigned char *data = nullptr; // the transfer's bytes in this record (not the setup)
    uint32_t dataLength = 0;
    // The length the header gives the transfer's data: for usbmon the URB's
    // (its buffer when submitted, what moved when completed), for USBPcap the
    // data that follows the header.
    uint32_t transferLength = 0;
    bool cutBySnapshot = false; // the record was cut by the capture's snapshot length
    uint32_t snapshotLength = 0;
    bool cutByMonitor = false; // usbmon passed on fewer bytes than the transfer carried
    uint64_t headerStamp = 0; // usbmon's own time stamp (raw), which a copy shares

    bool in() const { return endpoint & 0x80; }
};

class UsbEventSource
{
public:
    [[nodiscard]] CaptureFile::Opened open(const QString &path) { return file.open(path); }
    [[nodiscard]] bool rewind();

    enum class Step { Event, End, Damaged };
    [[nodiscard]] Step next(UsbEvent &event);
    QString damage() const { return file.damage(); }
    const CaptureFile &capture() const { return file; }

    // What was left out so far.
    long long duplicates() const { return copies; }
    long long timesBack() const { return backwards; }
    long long undecodable() const { return tooShort; }
    // Records of interfaces that are not USB, by link type.
    const QMap<int, long long> &otherLinkTypes() const { return others; }
    // The first and the last record's time (of any link type), and how many.
    long long firstTime() const { return first; }
    long long lastTime() const { return last; }
    long long records() const { return seen; }
    // Whether any interface of the capture is USBPcap (else usbmon).
    bool windows() const { return sawUsbPcap; }

private:
    // The fields that tell one event from another; equal on two interfaces,
    // it is one event captured twice.
    struct Key
    {
        uint64_t urb;
        uint64_t when; // usbmon's own time stamp, or the record's for USBPcap
        uint64_t shape; // type, transfer, endpoint, device, bus, stage
        uint64_t sizes; // status, lengths
        bool operator==(const Key &o) const
        {
            return urb == o.urb && when == o.when && shape == o.shape && sizes == o.sizes;
        }
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const
        {
            return std::hash<uint64_t>()(k.urb ^ (k.when * 0x9E3779B97F4A7C15ull) ^ (k.shape << 1) ^ (k.sizes << 7));
        }
    };
    // Copies arrive close together: a window this long finds them and bounds
    // the memory.
    static constexpr size_t KeyWindow = 8192;

    bool duplicate(const Key &key, int interface);

    CaptureFile file;
    CaptureRecord record;
    std::unordered_map<Key, int, KeyHash> recent; // key -> interface it came on
    std::deque<Key> order;
    long long copies = 0;
    long long backwards = 0;
    long long tooShort = 0;
    long long first = 0;
    long long last = 0;
    long long seen = 0;
    long long monotonic = 0;
    bool sawUsbPcap = false;
    QMap<int, long long> others;
};

// later - earlier, saturated: captured times may lie anywhere in the range.
long long timeBetween(long long earlier, long long later);

// Decodes one record of a USB link type; false when it is too short for its
// header. `event.timeUs` is the record's own time.
[[nodiscard]] bool decodeUsb(const CaptureRecord &record, UsbHeader header, UsbEvent &event);
