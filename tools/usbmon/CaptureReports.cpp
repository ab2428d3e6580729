/*
 * Puts the USB events of a capture together into whole reports in both directions and pairs each
 * written report with the completions of its transfers. add sends interrupt and control events to
 * their handlers, addPiece joins packets in one assembly per direction, and push moves a finished
 * report to the waiting queue, where settle marks its result. Events must come in time order, as
 * expire gives up on what has waited too long. The caller empties the queue with take, and after
 * the last event calls finish and then take again.
 */
#include "CaptureReports.h"

#include "Protocol.h"

#include <algorithm>

namespace {

constexpr int FullSpeedInterruptPacket = 64;
constexpr unsigned char RequestTypeDirectionIn = 0x80;
constexpr unsigned char RequestTypeKind = 0x60; // standard 0x00, class 0x20, vendor 0x40
constexpr unsigned char ClassInterfaceOut = 0x21;
constexpr unsigned char RequestSetReport = 0x09;
constexpr unsigned char ReportTypeOutput = 2;

std::vector<unsigned char> bytesOf(const UsbEvent &e)
{
    return std::vector<unsigned char>(e.data, e.data + e.dataLength);
}

// The buffer hid_write was given for a SET_REPORT of this report id.
std::vector<unsigned char> writeBuffer(unsigned char reportId, std::vector<unsigned char> data)
{
    if (reportId == 0 || data.empty() || data.front() != reportId)
        data.insert(data.begin(), reportId);
    return data;
}

} // namespace

// A size of zero or less is ignored, so the endpoint keeps its earlier size or the default of 64.
void ReportStream::setPacketSize(unsigned endpoint, int bytes)
{
    if (bytes > 0)
        packetSizes[endpoint] = bytes;
}

int ReportStream::packetSize(unsigned endpoint) const
{
    const auto it = packetSizes.find(endpoint);
    return it == packetSizes.end() ? FullSpeedInterruptPacket : it->second;
}

void ReportStream::add(const UsbEvent &event)
{
    // Runs before the event is handled, so that a packet arriving too late starts a new report and
    // does not extend an old one. Events of other transfer types also move the time on.
    expire(event.timeUs);
    if (event.transfer == TransferType::Interrupt)
        addInterrupt(event);
    else if (event.transfer == TransferType::Control)
        addControl(event);
}

void ReportStream::addInterrupt(const UsbEvent &e)
{
    if (e.in()) {
        // Incoming data is there only when the transfer completes; outgoing data comes with the
        // submission, and its completion just settles the result.
        if (!e.submitted && e.success && e.dataLength > 0)
            addPiece(false, e, bytesOf(e), false, 0);
        return;
    }
    if (e.submitted && e.dataLength > 0) {
        addPiece(true, e, bytesOf(e), false, e.urb);
        // The piece has to be added first, since settle looks for the urb in the open assembly or
        // in the queue.
        if (e.submitError)
            settle(e.urb, false);
    } else if (!e.submitted) {
        settle(e.urb, e.success);
    }
}

void ReportStream::addControl(const UsbEvent &e)
{
    if (e.submitted && e.hasSetup) {
        Control c;
        std::copy(e.setup, e.setup + 8, c.setup);
        c.hasSetup = true;
        c.timeUs = e.timeUs;
        c.frame = e.frame;
        if (controls.size() > SettleReports) // completions that never came
            controls.erase(controls.begin());
        const bool out = !(e.setup[0] & RequestTypeDirectionIn);
        const bool setReport = e.setup[0] == ClassInterfaceOut && e.setup[1] == RequestSetReport;
        // Later events of this urb are read against the request kept here. A reused urb replaces
        // its old entry.
        controls[e.urb] = c;
        if (out && e.dataLength > 0) {
            if (setReport && e.setup[3] == ReportTypeOutput)
                addPiece(true, e, writeBuffer(e.setup[2], bytesOf(e)), true, e.urb);
            else if (setReport)
                ++features;
            else if (e.setup[0] & RequestTypeKind)
                ++otherWrites;
        }
        return;
    }
    const auto it = controls.find(e.urb);
    if (it == controls.end()) {
        // A capture started during an enumeration may lack the request; a
        // device descriptor still tells itself by its first two bytes.
        if (!e.submitted && e.success && e.in() && e.dataLength >= 12 && e.data[0] == 18 && e.data[1] == 1
            && onControlAnswer) {
            ControlAnswer answer;
            // The request is rebuilt as a read of the 18-byte device descriptor, so that the
            // receiver gets the same form of answer as when the request was captured.
            const unsigned char getDeviceDescriptor[8] = { 0x80, 6, 0, 1, 0, 0, 18, 0 };
            std::copy(getDeviceDescriptor, getDeviceDescriptor + 8, answer.setup);
            answer.data = bytesOf(e);
            onControlAnswer(answer);
        }
        return;
    }
    const Control &c = it->second;
    const bool out = !(c.setup[0] & RequestTypeDirectionIn);
    const bool setReport = c.setup[0] == ClassInterfaceOut && c.setup[1] == RequestSetReport;
    if (e.submitted) {
        // USBPcap before 1.5 records an OUT transfer's data as a stage of its own.
        if (out && e.stage == ControlStage::Data && e.dataLength > 0) {
            if (setReport && c.setup[3] == ReportTypeOutput)
                addPiece(true, e, writeBuffer(c.setup[2], bytesOf(e)), true, e.urb);
            else if (setReport)
                ++features;
            else if (c.setup[0] & RequestTypeKind)
                ++otherWrites;
        }
        return;
    }
    if (out) {
        // Only output reports were added as pieces under this urb; the other writes were just
        // counted and have nothing to settle.
        if (setReport && c.setup[3] == ReportTypeOutput)
            settle(e.urb, e.success);
    } else if (e.success && e.dataLength > 0 && onControlAnswer) {
        ControlAnswer answer;
        std::copy(c.setup, c.setup + 8, answer.setup);
        answer.data = bytesOf(e);
        onControlAnswer(answer);
    }
    // USBPcap before 1.5 completes an IN transfer's data stage, then its
    // status stage: the first completion with data is the answer.
    if (out || e.dataLength > 0 || e.stage == ControlStage::Status || e.stage == ControlStage::Complete
        || e.header != UsbHeader::UsbPcap)
        controls.erase(it);
}

void ReportStream::addPiece(
    bool out, const UsbEvent &e, std::vector<unsigned char> bytes, bool viaSetReport, uint64_t urb)
{
    // The host moved on to the other direction: a report being put together
    // there is as whole as it gets.
    Assembly &other = out ? inAssembly : outAssembly;
    if (other.active)
        push(other);
    Assembly &a = out ? outAssembly : inAssembly;
    const size_t size = bytes.size();
    // A report never outgrows the frame: a piece that would take it past the
    // frame (packets whose size does not divide it) begins the next report.
    if (a.active && a.report.bytes.size() + size > static_cast<size_t>(FRAME_SIZE))
        push(a);
    // A packet of exactly the endpoint's size may have a continuation, a shorter one ends the
    // report. With 64-byte packets and a frame of at least 84 bytes, 64 and then 20 bytes make one
    // report of 84. A control write arrives whole and is never continued.
    const bool fullPacket = !viaSetReport && size == static_cast<size_t>(packetSize(e.endpoint))
        && size < static_cast<size_t>(FRAME_SIZE);
    if (!a.active) {
        a.report = CapturedReport();
        a.report.out = out;
        a.report.viaSetReport = viaSetReport;
        a.report.timeUs = e.timeUs;
        a.urbs.clear();
        a.failed = false;
    }
    CapturedReport &r = a.report;
    // The pieces keep the data as captured, while bytes may hold a report id that writeBuffer put
    // in front, so their lengths can differ by one.
    r.pieces.emplace_back(e.frame, std::vector<unsigned char>(e.data, e.data + e.dataLength));
    r.bytes.insert(r.bytes.end(), bytes.begin(), bytes.end());
    if (e.cutBySnapshot || e.cutByMonitor) {
        r.cutBySnapshot = r.cutBySnapshot || e.cutBySnapshot;
        r.cutByMonitor = r.cutByMonitor || e.cutByMonitor;
        r.snapshotLength = e.snapshotLength;
        r.neededLength = std::max(r.neededLength, e.transferLength);
    }
    if (out && urb)
        a.urbs.push_back(urb);
    // Only a full packet that begins with REPORT_ID opens an assembly; anything else that arrives
    // while none is open is pushed as a report of its own.
    const bool starts = !a.active && fullPacket && !bytes.empty() && bytes.front() == REPORT_ID;
    if (starts) {
        a.active = true;
        return;
    }
    if (a.active && fullPacket && r.bytes.size() < static_cast<size_t>(FRAME_SIZE))
        return;
    push(a);
}

void ReportStream::push(Assembly &a)
{
    Waiting w;
    w.report = std::move(a.report);
    w.urbs = std::move(a.urbs);
    if (w.report.out)
        w.report.result = a.failed ? -1 : static_cast<int>(w.report.bytes.size());
    else
        w.report.result = static_cast<int>(w.report.bytes.size());
    // An outgoing report whose transfers all completed while it was being put together has no urbs
    // left and is settled at once, with any failure already in its result.
    w.settled = !w.report.out || w.urbs.empty();
    waiting.push_back(std::move(w));
    a = Assembly();
}

void ReportStream::settle(uint64_t urb, bool success)
{
    // The first packets of a report can complete before its last one is submitted, so the open
    // assembly is searched before the queue.
    if (outAssembly.active) {
        auto &urbs = outAssembly.urbs;
        const auto it = std::find(urbs.begin(), urbs.end(), urb);
        if (it != urbs.end()) {
            urbs.erase(it);
            outAssembly.failed = outAssembly.failed || !success;
            return;
        }
    }
    for (Waiting &w : waiting) {
        if (!w.report.out)
            continue;
        const auto it = std::find(w.urbs.begin(), w.urbs.end(), urb);
        if (it == w.urbs.end())
            continue;
        w.urbs.erase(it);
        // One failed transfer makes the whole report fail, and a later success does not change
        // that.
        if (!success)
            w.report.result = -1;
        w.settled = w.urbs.empty();
        return;
    }
}

void ReportStream::expire(long long now)
{
    for (Assembly *a : { &inAssembly, &outAssembly })
        if (a->active && timeBetween(a->report.timeUs, now) > SettleUs)
            push(*a);
    // Only the front is examined, because take hands reports out in order and an unsettled front
    // holds back those behind it. A report given up on keeps the result it has and is counted in
    // unsettled.
    while (!waiting.empty() && !waiting.front().settled
        && (timeBetween(waiting.front().report.timeUs, now) > SettleUs || waiting.size() > SettleReports)) {
        waiting.front().settled = true;
        ++unsettled;
    }
}

bool ReportStream::take(CapturedReport &report)
{
    if (waiting.empty() || !waiting.front().settled)
        return false;
    report = std::move(waiting.front().report);
    waiting.pop_front();
    return true;
}

void ReportStream::finish()
{
    // The open assemblies go into the queue first, so that the loop below settles them too and
    // take can then return everything.
    for (Assembly *a : { &inAssembly, &outAssembly })
        if (a->active)
            push(*a);
    for (Waiting &w : waiting) {
        if (!w.settled) {
            w.settled = true;
            ++unsettled;
        }
    }
}
