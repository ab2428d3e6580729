#pragma once

// A pcap or pcapng file read one record at a time: one record's bytes are in
// memory, never the file, so that a capture of any size converts in the same
// memory. Times are microseconds since 1970 (UTC), made from any resolution
// and offset the file names without overflow (saturated at the ends of the
// range: a damaged or mutated time stamp gives a far time, never undefined
// behaviour).

#include <QString>

#include <cstdint>
#include <cstdio>
#include <vector>

struct CaptureRecord
{
    long long frame = 0; // 1 for the file's first packet, as Wireshark numbers them
    int interface = 0; // the interface's index among all the file describes
    int linkType = 0;
    bool bigEndian = false; // the byte order of the host that wrote it
    bool timed = true; // false: a block without a time stamp (it gets the previous one)
    long long timeUs = 0;
    uint32_t capturedLength = 0;
    uint32_t originalLength = 0; // before the snapshot length cut it
    uint32_t snapshotLength = 0; // of its interface; 0 when the file sets none
    const unsigned char *data = nullptr; // capturedLength bytes, valid until the next read
};

// An interface of the file (a pcap file has one).
struct CaptureInterface
{
    int linkType = 0;
    QString name; // pcapng's if_name, when given
};

class CaptureFile
{
public:
    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    enum class Opening { Opened, CannotOpen, Empty, NotACapture };
    struct Opened
    {
        Opening result = Opening::CannotOpen;
        QString sentence; // why it is not read, for everything but Opened
    };
    [[nodiscard]] Opened open(const QString &path);

    enum class Step { Record, End, Damaged };
    // The next packet record. Damaged: the file cannot be read on from here
    // (damage() says where and why); what came before stands.
    [[nodiscard]] Step next(CaptureRecord &record);
    QString damage() const { return damageSentence; }
    // Back to the first record, for another pass over the same file.
    [[nodiscard]] bool rewind();

    bool isPcapng() const { return pcapng; }
    // Every interface seen so far, in the file's order.
    const std::vector<CaptureInterface> &interfaces() const { return allInterfaces; }
    // Bytes read so far, and the file's size.
    long long position() const { return offset; }

    // A record longer than this is damage: no USB capture holds one (usbmon's
    // and USBPcap's largest are far below), and it bounds the memory used.
    static constexpr uint32_t MaxRecordBytes = 16 * 1024 * 1024;

private:
    struct Resolution
    {
        bool binary = false; // 2^-exponent seconds; else 10^-exponent
        int exponent = 6;
        long long offsetSeconds = 0;
    };
    struct SectionInterface
    {
        int index = 0; // into allInterfaces
        uint32_t snapshotLength = 0;
        Resolution resolution;
    };

    [[nodiscard]] bool readExactly(void *into, size_t bytes);
    [[nodiscard]] bool skip(long long bytes);
    Step damaged(const QString &sentence);
    Step nextPcap(CaptureRecord &record);
    Step nextPcapng(CaptureRecord &record);
    Step readSectionHeader(uint32_t totalLength);
    void readInterface(const std::vector<unsigned char> &body);
    uint16_t u16(const unsigned char *p) const;
    uint32_t u32(const unsigned char *p) const;
    uint64_t u64(const unsigned char *p) const;

    std::FILE *file = nullptr;
    QString path;
    bool pcapng = false;
    bool bigEndian = false; // of the file (of the current section, in pcapng)
    // pcap
    Resolution pcapResolution;
    uint32_t pcapSnapshot = 0;
    int pcapLinkType = 0;
    // pcapng: the current section's interfaces
    std::vector<SectionInterface> section;
    std::vector<CaptureInterface> allInterfaces;
    std::vector<unsigned char> buffer;
    long long frames = 0;
    long long offset = 0;
    long long lastTime = 0;
    QString damageSentence;
};

// Microseconds from a count of time units of 10^-exponent (or 2^-exponent)
// seconds plus an offset in seconds, saturated to the range of long long.
long long captureMicros(uint64_t units, bool binary, int exponent, long long offsetSeconds);
