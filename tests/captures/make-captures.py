#!/usr/bin/env python3
"""Writes the USB captures of this folder from the recordings in tests/recordings.

    tests/captures/make-captures.py [OUTPUT_DIR]      (default: this folder)

Each capture holds what the USB stack would have logged for a recorded run of
the command line against the simulated dongle: the dongle's transfers, with
other devices' and other transfer types' traffic around them, in the format
a Linux (usbmon, tcpdump or Wireshark) or a Windows (Wireshark with USBPcap)
capture has. Deterministic: the same recordings give the same bytes, so the
test suite checks that the committed files are what this script writes.
"""

import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDINGS = os.path.join(HERE, "..", "recordings")

BASE_US = 1767170000 * 1000000 + 123456  # 2025-12-31 08:33:20.123456 UTC
FRAME = 1024
REPORT_ID = 0x12

# usbmon's transfer types and URB status values (negative errno).
ISO, INTERRUPT, CONTROL, BULK = 0, 1, 2, 3
EINPROGRESS, EPIPE, ESHUTDOWN = -115, -32, -108
# USBD_STATUS values for the same outcomes in a USBPcap capture.
USBD_SUCCESS, USBD_STALL, USBD_DEVICE_GONE = 0x00000000, 0xC0000004, 0xC0007000
# URB functions USBPcap records.
URB_CONTROL, URB_BULK_OR_INTERRUPT, URB_GET_DESCRIPTOR_DEVICE = 0x0008, 0x0009, 0x000B
URB_CLASS_INTERFACE, URB_GET_DESCRIPTOR_INTERFACE = 0x001B, 0x0028


def load(name):
    with open(os.path.join(RECORDINGS, name + ".jsonl"), encoding="utf-8") as f:
        lines = [json.loads(line) for line in f if line.strip()]
    return lines[0], lines[1:]


def report_of(line):
    data = bytes.fromhex(line["hex"])
    return data + bytes(line["len"] - len(data))


def with_payload(report, payload):
    """The frame with another payload, its length field set to match."""
    out = bytearray(report[:48]) + payload
    out[36:40] = struct.pack("<I", len(payload))
    return bytes(out + bytes(len(report) - len(out)))


class Record:
    """One URB event as usbmon logs it; USBPcap's form is made from it."""

    def __init__(self, t, urb, kind, xfer, ep, dev, bus, status=0, length=0, data=b"", setup=None, cut=None):
        self.t, self.urb, self.kind, self.xfer, self.ep = t, urb, kind, xfer, ep
        self.dev, self.bus, self.status, self.length = dev, bus, status, length
        self.data, self.setup = data, setup
        self.cut = cut  # data bytes usbmon passed on, when fewer than the transfer's


class Device:
    """A device on the bus and the records its traffic makes."""

    def __init__(self, bus, dev, out_endpoint=True, max_packet=FRAME, urb_base=0xFFFF88810A000000):
        self.bus, self.dev = bus, dev
        self.out_endpoint, self.max_packet = out_endpoint, max_packet
        self.urb_in = urb_base + dev * 0x1000 + 0x100  # the one IN URB usbhid resubmits
        self.urb_next = urb_base + dev * 0x1000 + 0x200
        self.records = []
        self.in_pending = False

    def urb(self):
        self.urb_next += 0x40
        return self.urb_next

    def add(self, *args, **kwargs):
        self.records.append(Record(*args, dev=self.dev, bus=self.bus, **kwargs))

    def submit_in(self, t):
        if not self.in_pending:
            self.add(t, self.urb_in, "S", INTERRUPT, 0x81, status=EINPROGRESS, length=FRAME)
            self.in_pending = True

    def report_in(self, t, data, pieces=None):
        """An input report: one transfer, or pieces of max_packet bytes."""
        size = pieces or len(data)
        for at in range(0, len(data), size):
            piece = data[at:at + size]
            self.submit_in(t - 30 + at // size)
            self.add(t + at // size, self.urb_in, "C", INTERRUPT, 0x81, length=len(piece), data=piece)
            self.in_pending = False
        self.submit_in(t + 2 + len(data) // size)

    def report_out(self, t, data, failed=False, pieces=None, cut=None):
        size = pieces or len(data)
        for at in range(0, len(data), size):
            piece = data[at:at + size]
            urb = self.urb()
            self.add(t + at // size, urb, "S", INTERRUPT, 0x01, status=EINPROGRESS, length=len(piece), data=piece,
                     cut=cut)
            self.add(t + 40 + at // size, urb, "C", INTERRUPT, 0x01, status=EPIPE if failed else 0,
                     length=0 if failed else len(piece))

    def set_report(self, t, data, failed=False, interface=0):
        """An output report as a SET_REPORT control transfer on endpoint 0."""
        urb = self.urb()
        setup = struct.pack("<BBHHH", 0x21, 0x09, 0x0200 | data[0], interface, len(data))
        self.add(t, urb, "S", CONTROL, 0x00, status=EINPROGRESS, length=len(data), data=data, setup=setup)
        self.add(t + 60, urb, "C", CONTROL, 0x00, status=EPIPE if failed else 0, length=0 if failed else len(data))

    def control_in(self, t, setup, answer):
        urb = self.urb()
        self.add(t, urb, "S", CONTROL, 0x80, status=EINPROGRESS, length=struct.unpack("<H", setup[6:8])[0],
                 setup=setup)
        self.add(t + 100, urb, "C", CONTROL, 0x80, length=len(answer), data=answer)

    def enumerate(self, t, ids, serial="", interrupt_out=True):
        """What the host reads of a new device: descriptors and strings."""
        vid, pid, release = ids
        device = struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0, 0, 0, 64, vid, pid, release, 1, 2,
                             3 if serial else 0, 1)
        self.control_in(t, struct.pack("<BBHHH", 0x80, 6, 0x0100, 0, 18), device)
        endpoints = struct.pack("<BBBBHB", 7, 5, 0x81, 3, self.max_packet, 1)
        if interrupt_out:
            endpoints += struct.pack("<BBBBHB", 7, 5, 0x01, 3, self.max_packet, 1)
        report = bytes.fromhex("0600ff0901a1018512751896ff03150026ff000901810209019102c0")
        interface = struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 2 if interrupt_out else 1, 3, 0, 0, 0)
        hid = struct.pack("<BBHBBBH", 9, 0x21, 0x0111, 0, 1, 0x22, len(report))
        body = interface + hid + endpoints
        config = struct.pack("<BBHBBBBB", 9, 2, 9 + len(body), 1, 1, 0, 0x80, 50) + body
        self.control_in(t + 500, struct.pack("<BBHHH", 0x80, 6, 0x0200, 0, len(config)), config)
        strings = {1: "Rockchip", 2: "Cast Dongle"}
        if serial:
            strings[3] = serial
        for index, text in sorted(strings.items()):
            encoded = text.encode("utf-16-le")
            self.control_in(t + 900 + index * 200, struct.pack("<BBHHH", 0x80, 6, 0x0300 | index, 0x0409, 255),
                            bytes([2 + len(encoded), 3]) + encoded)
        self.control_in(t + 2000, struct.pack("<BBHHH", 0x81, 6, 0x2200, 0, len(report)), report)

    def depart(self, t):
        """The device leaves: its pending IN transfer ends with an error."""
        if self.in_pending:
            self.add(t, self.urb_in, "C", INTERRUPT, 0x81, status=ESHUTDOWN, length=0)
            self.in_pending = False


def dongle_records(lines, devices, split_in=None, set_report=False, ids=(0x2207, 0xE706, 0x0100), serial="",
                   enumeration=True, cut_out=None):
    """The records of a recorded run: one device per `open` after an absence."""
    records = []
    which = 0
    device = devices[0]
    away = False
    first_open = True
    # Pieces of 64 bytes take 16 polls of the endpoint: room for them between
    # the recorded reports, which the simulated dongle answered at once.
    stretch = 40 if split_in else 1
    for line in lines:
        t = BASE_US + line["t"] * stretch
        event = line.get("event")
        if event == "open":
            if away or first_open:
                if away:
                    which += 1
                    device = devices[which]
                if away:
                    # A new device is first asked at address 0, then given its own.
                    zero = Device(device.bus, 0, urb_base=0xFFFF88850E000000)
                    zero.control_in(t - 60000, struct.pack("<BBHHH", 0x80, 6, 0x0100, 0, 64),
                                    struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0, 0, 0, 64, ids[0], ids[1],
                                                ids[2], 1, 2, 3 if serial else 0, 1))
                    records += zero.records
                if enumeration or not first_open:
                    device.enumerate(t - 40000, ids, serial, interrupt_out=not set_report)
                away = False
                first_open = False
            device.submit_in(t)
        elif event == "absent" and not away:
            device.depart(t)
            away = True
        elif "dir" in line:
            data = report_of(line)
            if line["dir"] == "out":
                if set_report:
                    device.set_report(t, data, failed=line.get("result", 0) < 0)
                else:
                    device.report_out(t, data, failed=line.get("result", 0) < 0, cut=cut_out)
            else:
                device.report_in(t, data, pieces=split_in)
    for d in devices:
        records += d.records
    return records


def noise(start, end, bus=1, dev=2):
    """A mouse on another bus and a disk's bulk transfers: traffic to leave out."""
    mouse = Device(bus, dev, urb_base=0xFFFF88820B000000)
    disk = Device(3, 9, urb_base=0xFFFF88830C000000)
    t = start
    n = 0
    while t < end:
        mouse.report_in(t, bytes([0, n % 7, 256 - n % 5 if n % 5 else 0, 0]))
        urb = disk.urb()
        disk.add(t + 7, urb, "S", BULK, 0x02, status=EINPROGRESS, length=31, data=b"USBC" + bytes(27))
        disk.add(t + 9, urb, "C", BULK, 0x02, length=31)
        t += 7919
        n += 1
    return mouse.records + disk.records


def ordered(records):
    return sorted(records, key=lambda r: r.t)


# --- usbmon --------------------------------------------------------------------

def usbmon_packet(r, mmapped, endian="<"):
    data = r.data
    captured = len(data) if r.cut is None else min(r.cut, len(data))
    flag_setup = 0 if r.setup is not None else ord("-")
    flag_data = 0 if data else ord("<" if r.ep & 0x80 else ">")
    head = struct.pack(endian + "QBBBBHBBqiiII", r.urb, ord(r.kind), r.xfer, r.ep, r.dev, r.bus, flag_setup,
                       flag_data, r.t // 1000000, r.t % 1000000, r.status, r.length, captured)
    head += r.setup if r.setup is not None else bytes(8)
    if mmapped:
        head += struct.pack(endian + "iiII", 1 if r.xfer == INTERRUPT else 0, 0, 0x200 if r.kind == "S" else 0, 0)
    return head + data[:captured]


# --- USBPcap -------------------------------------------------------------------

def usbpcap_packets(r):
    """USBPcap's packets for one record: its header, and the control stages."""
    up = 1 if r.kind == "C" else 0  # info: the IRP on its way back from the device
    if r.status == 0 or r.kind == "S":
        status = USBD_SUCCESS
    elif r.status == EPIPE:
        status = USBD_STALL
    else:
        status = USBD_DEVICE_GONE
    if r.xfer == INTERRUPT or r.xfer == BULK:
        function = URB_BULK_OR_INTERRUPT
    elif r.setup is not None and r.setup[0] == 0x21:
        function = URB_CLASS_INTERFACE
    elif r.setup is not None and r.setup[0] == 0x81:
        function = URB_GET_DESCRIPTOR_INTERFACE
    else:
        function = URB_GET_DESCRIPTOR_DEVICE
    irp = r.urb ^ 0x0000700000000000
    transfer = {INTERRUPT: 1, CONTROL: 2, BULK: 3}[r.xfer]

    def packet(header_extra, payload, info=up):
        header_len = 27 + len(header_extra)
        return struct.pack("<HQIHBHHBBI", header_len, irp, status, function, info, r.bus, r.dev, r.ep, transfer,
                           len(payload)) + header_extra + payload

    if r.xfer != CONTROL:
        return [packet(b"", r.data if (r.kind == "S") == (not r.ep & 0x80) else b"")]
    if r.kind == "S":
        # Setup stage: the setup packet, and the data of an OUT transfer.
        return [packet(bytes([0]), r.setup + (r.data if not r.ep & 0x80 else b""))]
    # Complete stage: the data of an IN transfer.
    return [packet(bytes([3]), r.data if r.ep & 0x80 else b"")]


# --- files ---------------------------------------------------------------------

def pcap(linktype, packets, snaplen=262144, endian="<"):
    out = struct.pack(endian + "IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen, linktype)
    for t, data in packets:
        captured = data[:snaplen]
        out += struct.pack(endian + "IIII", t // 1000000, t % 1000000, len(captured), len(data)) + captured
    return out


def block(kind, body):
    body += bytes(-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def option(code, value):
    return struct.pack("<HH", code, len(value)) + value + bytes(-len(value) % 4)


def pcapng(interfaces, packets):
    """interfaces: (link type, name, resolution exponent, offset seconds);
    packets: (interface, time in microseconds or raw units, data)."""
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    for linktype, name, exponent, offset in interfaces:
        options = option(2, name.encode())
        if exponent != 6:
            options += option(9, bytes([exponent]))
        if offset:
            options += option(14, struct.pack("<q", offset))
        options += option(0, b"")
        out += block(1, struct.pack("<HHI", linktype, 0, 262144) + options)
    for interface, units, data in packets:
        out += block(6, struct.pack("<IIIII", interface, (units >> 32) & 0xFFFFFFFF, units & 0xFFFFFFFF, len(data),
                                    len(data)) + data)
    return out


def usbmon_pcap(records, mmapped=True, endian="<", snaplen=262144):
    return pcap(220 if mmapped else 189, [(r.t, usbmon_packet(r, mmapped, endian)) for r in ordered(records)],
                snaplen, endian)


def usbmon_pcapng(records, exponent=6):
    scale = 10 ** (exponent - 6)
    return pcapng([(220, "usbmon0", exponent, 0)],
                  [(0, r.t * scale, usbmon_packet(r, True)) for r in ordered(records)])


def usbpcap_list(records):
    return [(r.t, p) for r in ordered(records) for p in usbpcap_packets(r)]


def usbpcap_pcap(records):
    return pcap(249, usbpcap_list(records))


def usbpcap_pcapng(records):
    return pcapng([(249, r"\\.\USBPcap1", 6, 0)], [(0, t, p) for t, p in usbpcap_list(records)])


# --- the captures ----------------------------------------------------------------

def capture_of(name, bus=3, dev=7, **kwargs):
    header, lines = load(name)
    devices = [Device(bus, dev + i, out_endpoint=not kwargs.get("set_report", False),
                      max_packet=64 if kwargs.get("split_in") else FRAME) for i in range(3)]
    records = dongle_records(lines, devices, **kwargs)
    end = BASE_US + lines[-1]["t"]
    return records + noise(BASE_US - 30000, end + 5000)


def clear_pairing_secret(lines):
    """The pairing reply with the password in clear, as the dongle sent it."""
    out = []
    for line in lines:
        if line.get("masked"):
            report = report_of(line)
            length = struct.unpack("<I", report[36:40])[0]
            payload = report[48:48 + length].replace(b'"password":"********"', b'"password":"wire-secret"')
            line = dict(line, hex=with_payload(report, payload).rstrip(b"\0").hex())
            del line["masked"]
        out.append(line)
    return out


def pair_info_split():
    header, lines = load("pair-info")
    lines = clear_pairing_secret(lines)
    devices = [Device(3, 7, max_packet=64)]
    records = dongle_records(lines, devices, split_in=64, serial="AB12")
    return records + noise(BASE_US - 30000, BASE_US + lines[-1]["t"] * 40)


def pairing_sent_out():
    """Another program sends pairing settings with a password, in 64-byte pieces."""
    device = Device(3, 7, max_packet=64)
    device.enumerate(BASE_US - 40000, (0x2207, 0xE706, 0x0100))
    payload = b'{"ssid":"Cast","password":"sent-secret","wifi":{"psk":"sent-psk"}}'
    frame = bytearray(FRAME)
    frame[0] = REPORT_ID
    frame[4:8] = struct.pack("<I", 0x2053)
    frame[36:40] = struct.pack("<I", len(payload))
    frame[48:48 + len(payload)] = payload
    device.submit_in(BASE_US)
    device.report_out(BASE_US + 100, bytes(frame), pieces=64)
    answer = bytearray(FRAME)
    answer[0] = REPORT_ID
    answer[8:12] = struct.pack("<I", 0x020A)
    device.report_in(BASE_US + 3000, bytes(answer))
    return device.records


def unnumbered_set_report():
    """Another program writes an unnumbered output report (report id 0): on the
    wire it has no report id; the write buffer it came from started with 0."""
    device = Device(3, 7, max_packet=64)
    device.enumerate(BASE_US - 40000, (0x2207, 0xE706, 0x0100), interrupt_out=False)
    device.submit_in(BASE_US)
    for i, t in enumerate((BASE_US + 1000, BASE_US + 9000)):
        urb = device.urb()
        data = bytes([0xA0 + i, 1, 2, 3, 4, 5, 6, 7])
        setup = struct.pack("<BBHHH", 0x21, 0x09, 0x0200, 0, len(data))
        device.add(t, urb, "S", CONTROL, 0x00, status=EINPROGRESS, length=len(data), data=data, setup=setup)
        device.add(t + 60, urb, "C", CONTROL, 0x00, length=len(data))
        device.report_in(t + 500, bytes([0xB0 + i, 0, 0, 0, 0, 0, 0, 0]))
    return device.records


def unknown_device_restart():
    """A device the dongle's table does not know, with 64-byte reports, that
    restarts and comes back with a new device number."""
    records = []
    for i, dev in enumerate((7, 8)):
        device = Device(3, dev, max_packet=64)
        start = BASE_US + i * 2000000
        device.enumerate(start - 40000, (0x1234, 0x5678, 0x0200))
        device.submit_in(start)
        for n in range(3):
            device.report_out(start + n * 10000, bytes([0x01, n]) + bytes(62))
            device.report_in(start + n * 10000 + 500, bytes([0x02, n]) + bytes(62))
        device.depart(start + 500000)
        records += device.records
    return records


def all_interfaces(records):
    """Wireshark on "all USB interfaces": usbmon0 has every bus, usbmon3 bus 3 again;
    it writes each interface's packets in turns, so times go back between turns."""
    packets = []
    mine = [r for r in ordered(records)]
    for at in range(0, len(mine), 5):
        turn = mine[at:at + 5]
        for r in turn:
            packets.append((0, r.t, usbmon_packet(r, True)))
        for r in turn:
            if r.bus == 3:
                packets.append((1, r.t, usbmon_packet(r, True)))
    return pcapng([(220, "usbmon0", 6, 0), (220, "usbmon3", 6, 0)], packets)


def mixed_links(records):
    packets = [(0, r.t, usbmon_packet(r, True)) for r in ordered(records)]
    ethernet = bytes.fromhex("ffffffffffff020000000001080600010800060400010200000000010a0000010000000000000a000002")
    packets.insert(3, (1, BASE_US - 20000, ethernet))
    packets.insert(10, (1, BASE_US + 100, ethernet))
    return pcapng([(220, "usbmon3", 6, 0), (1, "eth0", 6, 0)], packets)


def huge_times(records):
    """Time stamps a fuzzer would write: usbmon's own near the end of int64, the
    interface's in whole seconds near the end of uint64, an offset on top."""
    packets = []
    for i, r in enumerate(ordered(records)):
        packet = bytearray(usbmon_packet(r, True))
        packet[16:24] = struct.pack("<q", 0x7FFFFFFFFFFFFFFF - i % 8)
        packet[24:28] = struct.pack("<i", -1 - i)
        packets.append((0, 0xFFFFFFFFFFFFF000 + i * 3 - (7 if i % 4 == 1 else 0), bytes(packet)))
    return pcapng([(220, "usbmon3", 0, 0x7FFFFFFFFFFFFF00)], packets)


def clock_stepped_back(records):
    """The host's clock set back by 50 ms in the middle of the run (NTP)."""
    packets = []
    for i, r in enumerate(ordered(records)):
        t = r.t - (50000 if i >= 36 else 0)
        packets.append((0, t, usbmon_packet(r, True)))
    return pcapng([(220, "usbmon3", 6, 0)], packets)


def two_dongles():
    header, lines = load("info")
    first = dongle_records(lines, [Device(3, 7)])
    second = dongle_records(lines, [Device(1, 5, urb_base=0xFFFF88840D000000)], ids=(0x04A5, 0xA800, 0x0100))
    return first + second


def cut_last_record(data):
    return data[:-9]


def bluetooth():
    packets = [(BASE_US, bytes.fromhex("01030c00")), (BASE_US + 500, bytes.fromhex("040e0401030c00"))]
    return pcap(201, [(t, struct.pack(">I", 0) + p) for t, p in packets])


def captures():
    info = capture_of("info")
    out = {
        "info-usbmon48.pcap": usbmon_pcap(capture_of("info", enumeration=False), mmapped=False),
        "info-usbmon48-big-endian.pcap": usbmon_pcap(capture_of("info", enumeration=False), mmapped=False,
                                                     endian=">"),
        "info-usbmon64.pcap": usbmon_pcap(capture_of("info", serial="AB12")),
        "get-log-usbmon.pcapng": usbmon_pcapng(capture_of("get-log"), exponent=9),
        "info-usbpcap.pcap": usbpcap_pcap(info),
        "get-log-usbpcap.pcapng": usbpcap_pcapng(capture_of("get-log", serial="AB12")),
        "upgrade-usbmon.pcap": usbmon_pcap(capture_of("upgrade", serial="AB12")),
        "upgrade-usbpcap.pcapng": usbpcap_pcapng(capture_of("upgrade", serial="AB12")),
        "info-all-interfaces.pcapng": all_interfaces(info),
        "info-mixed-link-types.pcapng": mixed_links(info),
        "info-set-report-usbmon.pcapng": usbmon_pcapng(capture_of("info", set_report=True)),
        "info-set-report-usbpcap.pcapng": usbpcap_pcapng(capture_of("info", set_report=True)),
        "pair-info-split.pcap": usbmon_pcap(pair_info_split()),
        "pair-info-split-usbpcap.pcapng": usbpcap_pcapng(pair_info_split()),
        "pairing-sent-out.pcap": usbmon_pcap(pairing_sent_out()),
        "info-unanswered.pcap": usbmon_pcap(capture_of("info-unanswered")),
        "info-damaged-end.pcap": cut_last_record(usbmon_pcap(info)),
        "info-huge-times.pcapng": huge_times(info),
        "info-clock-stepped-back.pcapng": clock_stepped_back(info),
        "info-snapshot-cut.pcap": usbmon_pcap(info, snaplen=512),
        "info-usbmon-cut.pcap": usbmon_pcap(capture_of("info", cut_out=100)),
        "two-dongles.pcap": usbmon_pcap(two_dongles()),
        "unnumbered-set-report-usbpcap.pcapng": usbpcap_pcapng(unnumbered_set_report()),
        "unknown-device-restart.pcap": usbmon_pcap(unknown_device_restart()),
        "bluetooth.pcap": bluetooth(),
    }
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(target, exist_ok=True)
    for name, data in sorted(captures().items()):
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
