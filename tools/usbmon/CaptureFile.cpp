/*
 * Reads pcap and pcapng captures forward, one packet record at a time, through a single reused
 * buffer. open looks at the first bytes to choose the format; next then goes to the matching
 * reader, which fills the caller's record or stops with End or Damaged. Header fields are decoded
 * by u16, u32 and u64, which follow bigEndian, so that flag has to be set before they are used:
 * once for a pcap file, anew at each section of a pcapng file. rewind starts another pass over the
 * file that open left open.
 */
#include "CaptureFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// The first four bytes are read as little-endian and compared with these as they are and swapped;
// the reading that matches tells the byte order of a pcap file.
constexpr uint32_t PcapMagicMicro = 0xA1B2C3D4;
constexpr uint32_t PcapMagicNano = 0xA1B23C4D;
constexpr uint32_t PcapngSectionHeader = 0x0A0D0D0A;
constexpr uint32_t PcapngByteOrder = 0x1A2B3C4D;
constexpr uint32_t BlockInterface = 1;
constexpr uint32_t BlockPacketObsolete = 2;
constexpr uint32_t BlockSimplePacket = 3;
constexpr uint32_t BlockEnhancedPacket = 6;
constexpr uint16_t OptionEnd = 0;
constexpr uint16_t OptionName = 2;
constexpr uint16_t OptionTimeResolution = 9;
constexpr uint16_t OptionTimeOffset = 14;
constexpr long long MicrosPerSecond = 1000000;
constexpr long long Far = std::numeric_limits<long long>::max();

// Independent of bigEndian, so it can read the marks from which the byte order is found. Bytes D4
// C3 B2 A1 give 0xA1B2C3D4. The casts come before the shifts because a byte promoted to int could
// be shifted into the sign bit.
uint32_t littleEndian32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Two numbers can only overflow when they have the same sign, so the sign of b alone tells which
// end of the range was passed: Far plus 1 stays Far.
long long saturatedAdd(long long a, long long b)
{
    long long sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? Far : std::numeric_limits<long long>::min();
    return sum;
}

// The product fits up to about 9.2 million million seconds either way; beyond that the sign of
// seconds chooses the end of the range.
long long saturatedMicros(long long seconds)
{
    long long micros = 0;
    if (__builtin_mul_overflow(seconds, MicrosPerSecond, &micros))
        return seconds > 0 ? Far : std::numeric_limits<long long>::min();
    return micros;
}

// Files that are not captures but often stand in for one.
QString notACapture(const unsigned char *head, size_t size)
{
    // Each signature is compared only when that many bytes were really read, because the rest of
    // head is zero filling and not file content.
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B)
        return QStringLiteral("it is compressed with gzip: unpack it first (gunzip)");
    // The literal is split after FD because a hex escape takes in every hex digit that follows,
    // and the 7 is one. The length 6 makes the comparison include the closing zero byte.
    if (size >= 6
        && std::memcmp(head,
               "\xFD"
               "7zXZ\0",
               6)
            == 0)
        return QStringLiteral("it is compressed with xz: unpack it first (unxz)");
    if (size >= 4 && std::memcmp(head, "\x28\xB5\x2F\xFD", 4) == 0)
        return QStringLiteral("it is compressed with zstd: unpack it first (unzstd)");
    if (size >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0)
        return QStringLiteral("it is a zip archive: take the capture out of it first");
    if (size >= 6 && std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0)
        return QStringLiteral("it is a 7z archive (a firmware package?), not a capture");
    return QStringLiteral("it is neither a pcap nor a pcapng file");
}

} // namespace

long long captureMicros(uint64_t units, bool binary, int exponent, long long offsetSeconds)
{
    long long micros = 0;
    if (binary) {
        // units / 2^exponent seconds, in microseconds; exact in 128 bits.
        __extension__ using Wide = unsigned __int128;
        // A 64-bit count times a million stays below 2^84, so the product cannot overflow here.
        // For example, 1536 units of 2^-10 seconds give 1536000000 >> 10 = 1500000 microseconds.
        const Wide scaled = static_cast<Wide>(units) * static_cast<Wide>(MicrosPerSecond);
        // Shifting by the full width of the type or more is undefined. The product has at most 84
        // bits, so an exponent of 127 would give zero anyway.
        const Wide value = exponent >= 127 ? Wide(0) : scaled >> exponent;
        micros = value > static_cast<Wide>(Far) ? Far : static_cast<long long>(value);
    } else if (exponent >= 6) {
        // Units finer than a microsecond lose one digit per step, rounding down: with exponent 9,
        // 1234567890 becomes 1234567 after three divisions. The loop also ends once nothing is
        // left, so a large exponent costs little.
        uint64_t value = units;
        for (int i = 6; i < exponent && value; ++i)
            value /= 10;
        micros = value > static_cast<uint64_t>(Far) ? Far : static_cast<long long>(value);
    } else {
        // Units coarser than a microsecond gain one digit per step: with exponent 3, 1500 becomes
        // 1500000. The test before each multiplication stops at the maximum instead of wrapping
        // round to a small, plausible time.
        uint64_t value = units;
        for (int i = exponent; i < 6; ++i) {
            if (value > std::numeric_limits<uint64_t>::max() / 10) {
                value = std::numeric_limits<uint64_t>::max();
                break;
            }
            value *= 10;
        }
        micros = value > static_cast<uint64_t>(Far) ? Far : static_cast<long long>(value);
    }
    // The offset is signed and may take the time below zero, that is, before 1970. Both steps
    // saturate, so neither can overflow.
    return saturatedAdd(micros, saturatedMicros(offsetSeconds));
}

CaptureFile::~CaptureFile()
{
    if (file)
        std::fclose(file);
}

uint16_t CaptureFile::u16(const unsigned char *p) const
{
    const auto v = static_cast<uint16_t>(bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
    return v;
}

uint32_t CaptureFile::u32(const unsigned char *p) const
{
    const uint32_t v = littleEndian32(p);
    return bigEndian ? swap32(v) : v;
}

// Both halves and their order follow the byte order: a big-endian value has its high half in the
// first four bytes, a little-endian one in the last four.
uint64_t CaptureFile::u64(const unsigned char *p) const
{
    const uint64_t low = u32(bigEndian ? p + 4 : p);
    const uint64_t high = u32(bigEndian ? p : p + 4);
    return high << 32 | low;
}

// A short read still moves offset by the bytes that came, so position() agrees with the file even
// when the caller then reports damage.
bool CaptureFile::readExactly(void *into, size_t bytes)
{
    const size_t n = std::fread(into, 1, bytes, file);
    offset += static_cast<long long>(n);
    return n == bytes;
}

bool CaptureFile::skip(long long bytes)
{
    if (bytes <= 0)
        return true;
    if (std::fseek(file, static_cast<long>(bytes), SEEK_CUR) != 0)
        return false;
    offset += bytes;
    // A seek past the end succeeds: a read tells whether the bytes were there.
    const long at = std::ftell(file);
    // Goes to the end only to learn the size, then back to where the skip led, so the next read
    // starts there. Landing exactly at the end is allowed: the skipped bytes were all present.
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return at <= end;
}

// Keeps the sentence for damage() and returns the step, so that a reader can report and leave in
// one expression. rewind clears the sentence again.
CaptureFile::Step CaptureFile::damaged(const QString &sentence)
{
    damageSentence = sentence;
    return Step::Damaged;
}

CaptureFile::Opened CaptureFile::open(const QString &name)
{
    path = name;
    const QByteArray local = name.toLocal8Bit();
    file = std::fopen(local.constData(), "rb");
    if (!file)
        return { Opening::CannotOpen,
            QStringLiteral("The capture '%1' cannot be read: %2.")
                .arg(name, QString::fromLocal8Bit(std::strerror(errno))) };
    // Checked after fopen, so that a missing or forbidden file gets the system's own reason first;
    // opening a directory for reading can succeed on some systems. The handle stays with the
    // object and is closed by the destructor, also when the answer is not Opened.
    if (!QFileInfo(name).isFile())
        return { Opening::CannotOpen, QStringLiteral("The capture '%1' is not a regular file.").arg(name) };
    // Zero-filled so that a file of fewer than four bytes still gives a defined magic number,
    // which then matches no format.
    unsigned char head[24] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    if (got == 0)
        return { Opening::Empty, QStringLiteral("The capture '%1' is empty.").arg(name) };
    const uint32_t magic = littleEndian32(head);
    // The bytes 0A 0D 0D 0A read the same in both directions, so this type is recognised before
    // the byte order is known. rewind then goes back to the start, because nextPcapng must read
    // the section header itself.
    if (magic == PcapngSectionHeader) {
        pcapng = true;
        return rewind() ? Opened { Opening::Opened, {} }
                        : Opened { Opening::CannotOpen, QStringLiteral("The capture '%1' cannot be read.").arg(name) };
    }
    for (const bool wrongOrder : { false, true }) {
        const uint32_t m = wrongOrder ? swap32(magic) : magic;
        if (m != PcapMagicMicro && m != PcapMagicNano)
            continue;
        if (got < sizeof head)
            return { Opening::NotACapture,
                QStringLiteral("The capture '%1' ends inside its file header (%2 of 24 bytes).").arg(name).arg(got) };
        bigEndian = wrongOrder; // this tool runs on little-endian hosts (x86, ARM)
        pcapResolution.exponent = m == PcapMagicNano ? 9 : 6;
        pcapSnapshot = u32(head + 16);
        // The upper bits carry an FCS length, not the link type.
        pcapLinkType = static_cast<int>(u32(head + 20) & 0x0FFFFFFFu);
        // The one interface of a pcap file, at the index 0 that nextPcap gives to its records. The
        // 24 header bytes are already read, so the first record follows at once.
        allInterfaces.push_back({ pcapLinkType, QString() });
        offset = sizeof head;
        return { Opening::Opened, {} };
    }
    return { Opening::NotACapture, QStringLiteral("'%1' is not a capture: %2.").arg(name, notACapture(head, got)) };
}

bool CaptureFile::rewind()
{
    if (!file || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    offset = 0;
    frames = 0;
    lastTime = 0;
    damageSentence.clear();
    // A second pass meets the interface blocks again and would add them twice if the lists were
    // kept. The pcap header is not decoded again: its byte order, resolution, snapshot length and
    // link type stay from open, and only its 24 bytes are skipped.
    if (pcapng) {
        section.clear();
        allInterfaces.clear();
        return true;
    }
    allInterfaces.assign(1, { pcapLinkType, QString() });
    return skip(24);
}

CaptureFile::Step CaptureFile::next(CaptureRecord &record)
{
    if (!file)
        return Step::End;
    return pcapng ? nextPcapng(record) : nextPcap(record);
}

CaptureFile::Step CaptureFile::nextPcap(CaptureRecord &record)
{
    unsigned char head[16];
    // Read directly and not with readExactly, because the count matters: no bytes at all is the
    // normal end of the file, 1 to 15 bytes are a record cut off.
    const size_t got = std::fread(head, 1, sizeof head, file);
    offset += static_cast<long long>(got);
    if (got == 0)
        return Step::End;
    // The number is used in the messages at once but stored in frames only when the whole record
    // has been read, so a damaged record is not counted.
    const long long frame = frames + 1;
    if (got < sizeof head)
        return damaged(
            QStringLiteral("frame %1 is cut off inside its record header (%2 of 16 bytes)").arg(frame).arg(got));
    const uint32_t captured = u32(head + 8);
    const uint32_t original = u32(head + 12);
    // Tested before the buffer grows, so that a damaged length cannot ask for up to 4 GB of
    // memory.
    if (captured > MaxRecordBytes)
        return damaged(
            QStringLiteral("frame %1 claims %2 bytes, more than any USB capture holds").arg(frame).arg(captured));
    buffer.resize(captured);
    const size_t body = captured ? std::fread(buffer.data(), 1, captured, file) : 0;
    offset += static_cast<long long>(body);
    if (body < captured)
        return damaged(QStringLiteral("frame %1 is cut off: %2 of its %3 bytes are in the file")
                           .arg(frame)
                           .arg(body)
                           .arg(captured));
    frames = frame;
    record.frame = frame;
    record.interface = 0;
    record.linkType = pcapLinkType;
    record.bigEndian = bigEndian;
    record.timed = true;
    // Seconds and a fraction, both unsigned 32-bit: no overflow in 64 bits.
    const uint64_t fraction = u32(head + 4);
    // A nanosecond fraction is rounded down to microseconds: 10 seconds and 1500000 ns give
    // 10001500.
    record.timeUs = static_cast<long long>(u32(head)) * MicrosPerSecond
        + static_cast<long long>(pcapResolution.exponent == 9 ? fraction / 1000 : fraction);
    record.capturedLength = captured;
    record.originalLength = original;
    record.snapshotLength = pcapSnapshot;
    record.data = buffer.data();
    lastTime = record.timeUs;
    return Step::Record;
}

// Called with the block's first 8 bytes consumed. totalLength comes as it was read, without a
// swap: a length of 28 in a big-endian section arrives as 0x1C000000 and is turned round once the
// mark is known. Step::Record here only means that reading can go on; no record is filled.
CaptureFile::Step CaptureFile::readSectionHeader(uint32_t totalLength)
{
    // The byte order comes first: the length just read may be in either.
    unsigned char order[4];
    if (!readExactly(order, sizeof order))
        return damaged(QStringLiteral("the file ends inside a section header"));
    const uint32_t magic = littleEndian32(order);
    if (magic == PcapngByteOrder)
        bigEndian = false;
    else if (swap32(magic) == PcapngByteOrder)
        bigEndian = true;
    else
        return damaged(QStringLiteral("a section header at byte %1 has no byte-order mark").arg(offset - 12));
    const uint32_t length = bigEndian ? swap32(totalLength) : totalLength;
    // The smallest header is 28 bytes: type, length and mark (12), version (4), section length (8)
    // and the closing length (4). Since 12 are consumed, the skip below then covers 16.
    if (length < 28 || length % 4 != 0 || length > MaxRecordBytes)
        return damaged(QStringLiteral("a section header at byte %1 claims %2 bytes").arg(offset - 12).arg(length));
    // Interface numbers start again at 0 in each section. allInterfaces is kept, so indexes
    // already given to records remain valid.
    section.clear();
    // Version, section length and options are not needed.
    return skip(static_cast<long long>(length) - 12) ? Step::Record
                                                     : damaged(QStringLiteral("the file ends inside a section header"));
}

// Takes the block's body without its closing length. A body too short for the fixed fields still
// adds an entry with default values, since packets name interfaces by position and a missing entry
// would shift all later ones.
void CaptureFile::readInterface(const std::vector<unsigned char> &body)
{
    SectionInterface entry;
    CaptureInterface described;
    if (body.size() >= 8) {
        described.linkType = u16(body.data());
        entry.snapshotLength = u32(body.data() + 4);
    }
    for (size_t at = 8; at + 4 <= body.size();) {
        const uint16_t code = u16(body.data() + at);
        const uint16_t length = u16(body.data() + at + 2);
        const size_t value = at + 4;
        // An option that would run past the body ends the list; what was read before it is kept.
        if (code == OptionEnd || value + length > body.size())
            break;
        if (code == OptionName)
            described.name = QString::fromUtf8(reinterpret_cast<const char *>(body.data() + value), length);
        else if (code == OptionTimeResolution && length >= 1) {
            // The top bit chooses the base and the other seven are the exponent: 0x09 means 10^-9
            // seconds, 0x8A means 2^-10.
            entry.resolution.binary = body[value] & 0x80;
            entry.resolution.exponent = body[value] & 0x7F;
        } else if (code == OptionTimeOffset && length >= 8) {
            entry.resolution.offsetSeconds = static_cast<long long>(u64(body.data() + value));
        }
        // Values are padded to four bytes, which the length does not include: a name of 5 bytes
        // takes up 8.
        at = value + ((length + 3u) & ~3u);
    }
    entry.index = static_cast<int>(allInterfaces.size());
    allInterfaces.push_back(described);
    section.push_back(entry);
}

// Goes through the blocks until one holds a packet. Section and interface blocks on the way change
// the state that later packets are decoded with, so they cannot be passed over like the other
// kinds.
CaptureFile::Step CaptureFile::nextPcapng(CaptureRecord &record)
{
    for (;;) {
        const long long blockStart = offset;
        unsigned char head[8];
        const size_t got = std::fread(head, 1, sizeof head, file);
        offset += static_cast<long long>(got);
        if (got == 0)
            return Step::End;
        const long long frame = frames + 1;
        if (got < sizeof head)
            return damaged(QStringLiteral("the file ends inside a block header at byte %1 (before frame %2)")
                               .arg(blockStart)
                               .arg(frame));
        const uint32_t rawType = littleEndian32(head);
        // Has to come before any use of u32, because the new section may have another byte order
        // than the last one.
        if (rawType == PcapngSectionHeader) {
            uint32_t rawLength = 0;
            std::memcpy(&rawLength, head + 4, 4);
            const Step step = readSectionHeader(rawLength);
            if (step == Step::Damaged)
                return step;
            continue;
        }
        if (blockStart == 0)
            return damaged(QStringLiteral("the file does not start with a section header"));
        const uint32_t type = u32(head);
        const uint32_t length = u32(head + 4);
        // The length counts the whole block, with 8 bytes of header and 4 of closing length. The
        // minimum of 12 also keeps the unsigned subtractions below from wrapping.
        if (length < 12 || length % 4 != 0)
            return damaged(QStringLiteral("a block at byte %1 (before frame %2) claims %3 bytes")
                               .arg(blockStart)
                               .arg(frame)
                               .arg(length));
        const bool packet = type == BlockEnhancedPacket || type == BlockSimplePacket || type == BlockPacketObsolete;
        if (!packet && type != BlockInterface) {
            // Name resolution, statistics, comments, custom blocks: not needed.
            if (!skip(static_cast<long long>(length) - 8))
                return damaged(QStringLiteral("the file ends inside a block at byte %1").arg(blockStart));
            continue;
        }
        if (length - 12 > MaxRecordBytes)
            return damaged(QStringLiteral("a block at byte %1 (frame %2) claims %3 bytes, more than any USB capture "
                                          "holds")
                               .arg(blockStart)
                               .arg(frame)
                               .arg(length));
        // Holds the body and the closing copy of the length. A block of 96 bytes gives 88 here, of
        // which 84 are body.
        buffer.resize(length - 8);
        if (!readExactly(buffer.data(), buffer.size()))
            return damaged(packet ? QStringLiteral("frame %1 is cut off: the file ends inside its block").arg(frame)
                                  : QStringLiteral("the file ends inside an interface description"));
        if (u32(buffer.data() + buffer.size() - 4) != length)
            return damaged(QStringLiteral("the block at byte %1 (%2) does not end where its length says")
                               .arg(blockStart)
                               .arg(packet ? QStringLiteral("frame %1").arg(frame) : QStringLiteral("an interface")));
        std::vector<unsigned char> &body = buffer;
        const size_t bodySize = body.size() - 4;
        if (type == BlockInterface) {
            // The closing length is left out of the copy, so that it cannot be read as an option.
            readInterface(std::vector<unsigned char>(body.begin(), body.begin() + static_cast<long>(bodySize)));
            continue;
        }
        uint32_t interfaceId = 0;
        uint64_t units = 0;
        uint32_t captured = 0;
        uint32_t original = 0;
        size_t dataAt = 0;
        bool timed = true;
        if (type == BlockEnhancedPacket && bodySize >= 20) {
            interfaceId = u32(body.data());
            // The time is two 32-bit words, the high one first in either byte order, so u64 would
            // exchange them in a little-endian section. Words 1 and 2 give 4294967298 units.
            units = static_cast<uint64_t>(u32(body.data() + 4)) << 32 | u32(body.data() + 8);
            captured = u32(body.data() + 12);
            original = u32(body.data() + 16);
            dataAt = 20;
        } else if (type == BlockPacketObsolete && bodySize >= 20) {
            interfaceId = u16(body.data());
            units = static_cast<uint64_t>(u32(body.data() + 4)) << 32 | u32(body.data() + 8);
            captured = u32(body.data() + 12);
            original = u32(body.data() + 16);
            dataAt = 20;
        } else if (type == BlockSimplePacket && bodySize >= 4) {
            // This block stores neither a captured length nor an interface: the length is the
            // smallest of the original length, the room in the block and the snapshot length of
            // interface 0. With 100, 64 and 60 it is 60.
            original = u32(body.data());
            captured = static_cast<uint32_t>(std::min<size_t>(original, bodySize - 4));
            if (!section.empty() && section.front().snapshotLength)
                captured = std::min(captured, section.front().snapshotLength);
            dataAt = 4;
            timed = false;
        } else {
            return damaged(QStringLiteral("frame %1 has a block too short for a packet").arg(frame));
        }
        // Also catches a packet that comes before any interface of its section, and has to precede
        // the lookup by this number.
        if (interfaceId >= section.size())
            return damaged(QStringLiteral("frame %1 names interface %2, which the capture does not describe")
                               .arg(frame)
                               .arg(interfaceId));
        // Each branch above made sure that the body reaches dataAt, so the subtraction cannot
        // wrap. Padding after the data may make the room larger than captured.
        if (captured > bodySize - dataAt)
            return damaged(
                QStringLiteral("frame %1 claims %2 bytes, more than its block holds").arg(frame).arg(captured));
        const SectionInterface &iface = section.at(interfaceId);
        frames = frame;
        record.frame = frame;
        record.interface = iface.index;
        record.linkType = allInterfaces.at(static_cast<size_t>(iface.index)).linkType;
        record.bigEndian = bigEndian;
        record.timed = timed;
        // A packet without a time gets that of the record before it, or 0 when it is the first
        // since the start or a rewind.
        record.timeUs = timed
            ? captureMicros(units, iface.resolution.binary, iface.resolution.exponent, iface.resolution.offsetSeconds)
            : lastTime;
        record.capturedLength = captured;
        record.originalLength = original;
        record.snapshotLength = iface.snapshotLength;
        record.data = body.data() + dataAt;
        lastTime = record.timeUs;
        return Step::Record;
    }
}
