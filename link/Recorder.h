#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct hid_device_;
typedef struct hid_device_ hid_device;
struct hid_device_info;
class QDateTime;

// A dongle's identity as a recording names it.
struct RecordedDongle
{
    QString path;
    unsigned vendorId = 0;
    unsigned productId = 0;
    unsigned usagePage = 0;
    unsigned usage = 0;
    unsigned releaseNumber = 0;
    int interfaceNumber = 0;
    QString serialNumber;
    QString manufacturer;
    QString product;
};

// Writes every report the dongle link exchanges, in order, to a file: one
// JSON object per line, a header line first (format in docs/RECORDING.md).
// HidDevice calls the hooks below; they cost one atomic load while no
// recording runs. Lines are built on the calling thread; a writer thread of
// the recorder's own writes them in large blocks, so that a recording costs
// the transfer little.
//
// Secrets are masked unless the recording was started to keep them: the
// values of secret keys in the pairing reply's JSON, by the log's rule.
class Recorder
{
public:
    // How a start went: an enum and one sentence.
    struct Start
    {
        enum Problem { Started, AlreadyRunning, CannotWrite, NotRegularFile, OtherUsersFile };
        Problem problem = Started;
        QString message;
        bool ok() const { return problem == Started; }
    };
    // Whether the pairing secrets in the dongle's replies are recorded.
    enum class Secrets { Masked, Kept };
    // Starts recording for the rest of the process into `path`: a new file,
    // mode 0600, put in its place by a rename (a file already there is
    // replaced, never written into; a symlink, anything but a regular file,
    // and another user's file are refused). `commandLine` goes into the
    // header, program name first.
    // `hidapiVersion` names the HID library in the header (empty: the one
    // linked).
    [[nodiscard]] static Start start(
        const QString &path, Secrets secrets, const QStringList &commandLine, const QString &hidapiVersion = QString());
    // How a recording ended: whole (or none ran), or cut short with the
    // sentence saying why (the disk full, say).
    struct Stop
    {
        enum Problem { Whole, CutShort };
        Problem problem = Whole;
        QString message;
        bool ok() const { return problem == Whole; }
    };
    // Writes what is buffered and closes the file; also run at process exit.
    static Stop stop();
    // The running recorder, or nullptr.
    static Recorder *active() { return current.load(std::memory_order_acquire); }

    // Hooks of HidDevice. `device` is the handle just opened, `entry` the
    // enumeration entry it was opened from.
    void opened(hid_device *device, const hid_device_info &entry);
    void opened(const RecordedDongle &identity);
    // The identity the HID library gives the open handle; when it gives none
    // (hid_get_device_info failed), the entry's, so that the recording still
    // names the dongle it talked to and can be replayed.
    static RecordedDongle identityOf(hid_device *device, const hid_device_info &entry);
    void absent(); // an open found no dongle
    void closed();
    void wrote(const unsigned char *data, int length, int result);
    // `result` as readReport returns it: bytes read, 0 nothing within the
    // limit, negative on a read error.
    void read(const unsigned char *data, int result, int timeoutMs);

    // Lines from now on carry this time (microseconds) instead of the clock's:
    // for a recording made from a capture. Negative: the clock again.
    void setTime(long long t);
    // The header's start time instead of the moment start() ran: a capture's
    // own. Has no effect once the header is written (at the first open).
    void setStartTime(const QDateTime &utc);

    // The key of the header's format field and the format's version.
    static constexpr const char *FormatName = "fluxmender-recording";
    static constexpr int FormatVersion = 1;

    // Bytes held before they go to the writer thread, and the blocks it may
    // have waiting before the link waits for the disk.
    static constexpr size_t FlushBytes = 256 * 1024;
    static constexpr size_t MaxBlocks = 8;

private:
    Recorder() = default;
    ~Recorder();

    // The lock is held by all of these but writeBlocks.
    void writeHeader(const std::string &dongle);
    void lineStart(const char *kind, const char *name);
    void lineEnd();
    // Whether the bytes are the report as it went, or with its secrets masked.
    enum class Bytes { AsSent, Masked };
    void appendReport(const char *direction, const unsigned char *data, int length, Bytes bytes);
    void handOver(); // the buffer to the writer thread
    void writeBlocks(); // the writer thread
    long long micros() const;

    static std::atomic<Recorder *> current;

    std::mutex mutex;
    std::condition_variable blocksChanged;
    std::deque<std::string> blocks; // handed over, not yet written
    std::vector<std::string> spare; // free for the next lines
    std::thread writer;
    bool stopping = false;
    int fd = -1;
    bool failed = false;
    QString failure; // why it stopped short, once failed
    QString path;
    bool keepSecrets = false;
    bool headerWritten = false;
    bool lastWasAbsent = false;
    QStringList commandLine;
    QString hidapiVersion;
    long long fixedTime = -1;
    std::string started; // UTC wall time of the start, for the header
    std::chrono::steady_clock::time_point origin;
    std::string buffer;
};

// The pairing reply's JSON with the value of every secret key replaced by the
// log's mask, at any depth. Text that is not a JSON object comes back as an
// empty object, since its secrets cannot be told apart from the rest.
QByteArray maskPairInfoSecrets(const QByteArray &json, bool *changed = nullptr);

// A report with its secrets masked (its length field and zero fill made to fit
// the masked payload), when it holds any; otherwise empty. Secrets are those of
// a pairing reply, and the secret members of any frame whose payload is a JSON
// object, in either direction (another program may send a password).
QByteArray maskReportSecrets(const unsigned char *report, int length);
