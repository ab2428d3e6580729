#pragma once

// A simulated USB bus with simulated dongles behind the hidapi C API.
//
// The `simdongle` library defines hid_init, hid_exit, hid_enumerate,
// hid_free_enumeration, hid_open, hid_open_path, hid_close, hid_write,
// hid_read, hid_read_timeout, hid_set_nonblocking, hid_error, the string
// getters, hid_get_device_info, hid_version and hid_version_str with the
// declarations of <hidapi.h>. A test (or the demo) links it in place of the
// real hidapi library; the tool's code is unchanged.
//
// Everything here is thread-safe: a test may plug, unplug and change a dongle
// from any thread while the worker thread talks to it. One mutex and one
// condition variable guard the whole bus.
//
// Behaviour of the HID calls:
//  - hid_enumerate lists the plugged interfaces in plug order, filtered by
//    vendor and product (0 = any), as the real library does.
//  - hid_open_path opens a handle on the interface's dongle (or fails with
//    errno and hidapi's text when the dongle refuses opens, see setOpenError).
//    As on hidraw, every open handle receives every input report the dongle
//    sends and keeps up to 64 unread ones; they go when the handle closes.
//  - hid_write hands the report to the dongle, which answers at once by
//    queuing its input reports (answers are 1024-byte reports starting with
//    the report id 0x12 unless a fault says otherwise).
//  - hid_read_timeout returns a queued report; with none queued it waits up to
//    its timeout (0 at the end), waking at once when a report arrives or the
//    dongle is unplugged. On an unplugged dongle reads and writes return -1.
//  - A silent dongle makes every read return 0 at once, so a test sees the
//    tool's time-out path without waiting for it.
//
// Replay (SimReplay.h): when FLUX_SIM_REPLAY names a recording, the first
// hid_init plays it instead of loading a scenario.
//
// Scenario files (for a separate process such as the CLI or the demo): when
// the environment variable FLUX_SIM_SCENARIO names a JSON file, the first
// hid_init of the process loads it. Example (every key optional):
//
//   { "commandLog": "/tmp/cmds.txt",          // one line per command: "0x1011"
//     "periodicBytesPerMicroframe": 6000,     // each bus's budget (see Bus::setPeriodicBudget); 0: none
//     "dongles": [ {
//       "vendorId": "0x2207", "productId": "0xE706", "usagePage": "0xFF00",
//       "usage": 1, "path": "sim-1", "serial": "S1", "interface": 0,
//       "serialCodePoints": [65, 55296],      // the USB serial's wchar_t values, as they are
//       "node": "/tmp/held-node",             // the file the tool locks (Interface::node)
//       "plugAfterMs": 0,                     // plugged at load time by default
//       "unplugAfterMs": -1,                  // stays plugged by default
//       "mac": "aa:bb:cc:dd:ee:ff", "version": "V1.0.0",
//       "serialNumber": "ab12", "mcuVersion": "mcu-1",
//       "pairInfo": "{\"ssid\":\"net\"}",     // raw text of the answer
//       "log": "text of the log", "logSize": 123456,  // one or the other
//       "logFrameSizes": [976, 976, 10],
//       "storeFolder": "/tmp/received",
//       "upgrade": "check",                   // "check" | "ok" | "error" (refuses the package)
//       "restart": { "goneAfterMs": 300, "backAfterMs": 1500, "version": "V2.0.0",
//                    "mute": false, "serialNumber": "", "path": "sim-9" },
//                                             // backAfterMs < 0: never comes back; mute: answers
//                                             // nothing once back; serialNumber: another dongle's;
//                                             // path: back at another path
//       "refuseWrites": false, "readError": false, "silent": false,
//       "unplugAfterFrames": -1, "latencyUs": 0,
//       "paceUs": 0,                          // at most one report each way per paceUs
//       "openError": "EACCES",                // opens refused with that errno (or a number)
//       "openErrorText": "Success",           // ... and this hidapi text (refused even with errno 0)
//       "deviceInfoFails": false,             // hid_get_device_info returns NULL
//       "answerCounts": { "0x2002": 0 },      // answers to a command (0: never answered)
//       "bus": 1, "usbPort": "1-3",           // where it sits on USB (default bus 1, no port)
//       "recording": true, "fileMemoryLimit": 16777216,
//       "breakLogAfter": -1, "breakMode": "unplug",   // or "silence"
//       "replyCodes": { "0x2002": "0x0212" }  // answer a command with another reply
//     } ] }
//
// Shared bus (several processes, one set of dongles): see SimBus.h. A process
// whose environment has FLUX_SIM_BUS=<socket> forwards every hid_* call to the
// process serving that socket and ignores FLUX_SIM_SCENARIO.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <climits>
#include <memory>

namespace sim {

// One HID interface as hid_enumerate reports it.
struct Interface
{
    unsigned short vendorId = 0x2207;
    unsigned short productId = 0xE706;
    unsigned short usagePage = 0xFF00;
    unsigned short usage = 0x0001;
    unsigned short releaseNumber = 0x0100;
    int interfaceNumber = 0;
    QString path = QStringLiteral("sim-1");
    QString serialNumber;
    // When not empty, the serial number's wchar_t values exactly, in place of
    // serialNumber: values that are no characters (surrogates, past U+10FFFF)
    // included, as a broken USB descriptor may hold. In-process buses and
    // scenario files only.
    QVector<quint32> serialCodePoints;
    QString manufacturer = QStringLiteral("Simulated");
    QString product = QStringLiteral("Cast Dongle");
    // Where it sits on USB, as sysfs would tell (UsbLocation): the bus number
    // (0: not on USB) and the USB device's name on it ("1-3").
    int busNumber = 1;
    QString usbPort;
    // The file that stands for the interface's hidraw node (hidDeviceNode),
    // which the tool locks the dongle by. Empty: the bus makes a new one at
    // each plug in a folder of its own and removes it at the unplug, as the
    // kernel makes a new node when a dongle comes back. A file given here is
    // used as it is (made when missing), so that a test can hold the dongle
    // as another program would.
    QString node;
};

// What the dongle did with one file it received (begin .. data .. end).
struct ReceivedFile
{
    QString target; // path given with COMMAND_WRITE_FILE_BEGIN
    QString endName; // text given with COMMAND_WRITE_FILE_END (empty until then)
    qint64 size = 0; // bytes received
    int dataFrames = 0; // COMMAND_WRITE_FILE_DATA frames received
    QByteArray md5Hex; // lower-case hex MD5 of all bytes received so far
    QByteArray bytes; // the bytes, up to the memory limit (see setFileMemoryLimit)
    bool complete = false; // the end command arrived
};

// One report written to a dongle: by which process, which command, when.
struct Frame
{
    qint64 pid = 0; // the writing process (the client's, for writes over the shared bus)
    int command = 0;
    qint64 atUs = 0; // microseconds on the steady clock of the process that owns the bus
};

// Consecutive frames of one writer.
struct WriterRun
{
    qint64 pid = 0;
    int frames = 0;
    int firstCommand = 0;
    int lastCommand = 0;
};
// The frame record cut into runs of one writer each, in order.
QVector<WriterRun> writerRuns(const QVector<Frame> &frames);

enum class UpgradeAnswer {
    Check, // REPLY_RESULT_OK only when the description names the package with its MD5
    Ok, // always REPLY_RESULT_OK
    Error, // always REPLY_RESULT_ERROR
};

enum class BreakMode {
    Unplug, // the dongle leaves the bus
    Silence, // the dongle stays but every read returns 0 at once
};

class Bus;

// Takes a dongle's part in place of its own answers: a recording played back
// (SimReplay.h). Called without the bus lock held.
class Player
{
public:
    virtual ~Player() = default;
    // hid_write on a live handle of the dongle; returns the write's result.
    virtual int write(const unsigned char *data, size_t length) = 0;
    // hid_read_timeout on a live handle: a report's size, 0 for none within
    // `milliseconds`, negative for a read error.
    virtual int read(unsigned char *data, size_t length, int milliseconds) = 0;
    // Before hid_enumerate lists the bus: the player may plug or unplug.
    virtual void enumerating() = 0;
};

// A simulated dongle. Created by Bus::plug (or on its own and then plugged);
// stays valid after an unplug, so a test can inspect it and plug it back.
class Dongle
{
public:
    Dongle();
    ~Dongle();
    Dongle(const Dongle &) = delete;
    Dongle &operator=(const Dongle &) = delete;

    // --- identity answers --------------------------------------------------
    // REPLY_HARDWARE_INFO payload: mac + "\r\n" + version + "\r\n".
    void setHardwareInfo(const QByteArray &mac, const QByteArray &version);
    void setHardwareInfoRaw(const QByteArray &payload);
    QByteArray hardwareInfo() const;
    void setSerialNumber(const QByteArray &payload); // REPLY_GET_SN payload
    void setMcuVersion(const QByteArray &payload); // REPLY_GET_MCU_FW payload
    void setPairInfo(const QByteArray &payload); // REPLY_PAIR_INFO payload (raw bytes)
    // An empty payload is answered with the right reply code and length 0.

    // --- file reception and upgrade ---------------------------------------
    // Files are also written to folder + target path when a folder is set
    // (the folder is created as needed). Empty: memory only.
    void setStoreFolder(const QString &folder);
    // Bytes kept in memory per file (default 16 MiB); the MD5 covers all bytes.
    void setFileMemoryLimit(qint64 bytes);
    QList<ReceivedFile> receivedFiles() const; // in the order their begin arrived
    ReceivedFile receivedFile(const QString &target) const; // last one with that target
    void setUpgradeAnswer(UpgradeAnswer answer); // default Check
    int upgradeRequests() const; // COMMAND_UPGRADE frames seen
    int upgradesAccepted() const; // answered REPLY_RESULT_OK
    // After an accepted upgrade: leave the bus goneAfterMs later, come back
    // backAfterMs after that with the version line replaced by newVersion.
    // goneAfterMs < 0 turns restarting off (the default); backAfterMs < 0:
    // the dongle leaves and never comes back.
    void setRestartAfterUpgrade(int goneAfterMs, int backAfterMs, const QByteArray &newVersion);
    // How the dongle answers once back from that restart: as before, or not
    // at all (a dongle that came back mute); with `serialNumber` not empty,
    // with that serial number (another dongle in its place).
    enum class Comeback { Answering, Mute };
    void setComeback(Comeback answers, const QByteArray &serialNumber = {});
    // The restart brings the dongle back at another path (another node took
    // the one it left). Empty: at its own (the default).
    void setPathAfterRestart(const QString &path);

    // --- log stream (COMMAND_GET_LOG) -------------------------------------
    void setLog(const QByteArray &bytes);
    // A log of `size` bytes made on the fly (generatedLogByte), no buffer held.
    void setGeneratedLog(qint64 size);
    static char generatedLogByte(qint64 index);
    // Payload sizes of the data frames, in order; after the list, 976 each.
    // A size of 0 sends a data frame without payload. Sizes are capped at 976
    // and at the bytes left.
    void setLogFrameSizes(const QVector<int> &sizes);
    // The stream stops after `dataFrames` data frames (no end frame): the
    // dongle unplugs or turns silent. Negative: no break (default).
    void breakLogStreamAfter(int dataFrames, BreakMode mode);

    // --- faults -------------------------------------------------------------
    void setRefuseWrites(bool refuse); // hid_write returns -1
    void setReadError(bool error); // hid_read_timeout returns -1
    void setSilent(bool silent); // no answers; reads return 0 at once
    // Unplug right after the tool has written `frames` (>= 1) more reports
    // (the last of them is accepted, its answer is lost). 0 or negative: off.
    void unplugAfterFrames(int frames);
    // A report (raw bytes, as read; may be short or odd) to be delivered just
    // before the next answer. Several are delivered in the order queued.
    void queueBeforeNextAnswer(const QByteArray &report);
    // Answer `command` with reply code `reply` instead of its own.
    void setReplyCode(int command, int reply);
    // Number of answers to `command` (default 1; 0 = never answers, 2 = twice).
    void setAnswerCount(int command, int count);
    // Cut the answer reports to `command` to `bytes` (< 1024 for a short report).
    void setAnswerSize(int command, int bytes);
    // Declare `length` in the answer to `command` regardless of its payload
    // (may exceed the frame or be negative).
    void setDeclaredLength(int command, int length);
    // Microseconds each write takes and each answer report is held back (benchmarks).
    void setLatencyUs(int micros);
    // The dongle takes at most one report per `micros` and sends at most one
    // per `micros` (0: no limit), as on interrupt endpoints polled at that
    // interval: a write waits for its slot, an answer is held back until its
    // slot. Slots are absolute deadlines. A write that comes after its slot
    // has passed takes the next one at once (a real host would wait for the
    // endpoint's next poll: this is the best case). A streamed log goes on at
    // one report a slot while nobody reads, as the kernel keeps them: a late
    // reader finds the reports of the slots it missed waiting (up to 64).
    void setPaceUs(int micros);
    // Opens fail with this errno (EACCES, as for a hidraw node without the
    // udev rule) and hidapi's text for it; the interface still enumerates. 0: off.
    void setOpenError(int errnoValue);
    // Opens fail with this errno (0 too) and `libraryText` as hidapi's text:
    // "Success" where the library recorded no error (an ioctl that failed
    // after the node opened, an errno of 0).
    void refuseOpens(int errnoValue, const QString &libraryText);
    // hid_get_device_info fails on the dongle's open handles (as it may on a
    // library or kernel that cannot read the device's details).
    void setDeviceInfoFails(bool fails);
    void clearFaults(); // every fault and per-command override off
    // Reads and writes of live handles go to `player` instead (empty: off).
    // Held weakly: the caller keeps the player alive (a player that holds
    // its dongle would otherwise keep both forever).
    void setPlayer(std::shared_ptr<Player> player);

    // --- records ------------------------------------------------------------
    void setRecording(bool on); // records written reports (default on)
    QList<QByteArray> writtenReports() const; // every report written, byte for byte
    QVector<int> commands() const; // command code of every report written
    int writeCount() const; // reports written (also when not recording)
    QVector<Frame> frames() const; // every report written (also when not recording)
    void clearRecords();
    // Waits until `command` has been seen `count` times in total. False on time-out.
    bool waitForCommand(int command, int count, int timeoutMs) const;

    // A 1024-byte answer report as the dongle sends it: report id 0x12,
    // `reply` at offset 8, `length` at 36 (declaredLength, or the payload size
    // when declaredLength is INT_MIN), payload from 48.
    static QByteArray frame(int reply, const QByteArray &payload = {}, int declaredLength = INT_MIN);

    // Internal state, used by the simulated hidapi functions (guarded by the bus mutex).
    struct State;
    std::unique_ptr<State> d;
};

// The simulated bus, one per process.
class Bus
{
public:
    static Bus &instance();

    // Plugs an interface; its dongle is `dongle`, or a new one with default
    // texts (mac aa:bb:cc:dd:ee:ff, version V1.0.0, serial SN0001, MCU MCU-1).
    // Several interfaces may share one dongle. Returns the dongle.
    std::shared_ptr<Dongle> plug(const Interface &iface, std::shared_ptr<Dongle> dongle = {});
    // Removes the interface with that path; its dongle's open handles turn dead
    // (-1) and waiting reads wake. False when no such interface is plugged.
    bool unplug(const QString &path);
    // Removes every interface of that dongle.
    void unplug(const std::shared_ptr<Dongle> &dongle);
    // Unplugs everything, stops restarts, zeroes the counters. Call in init()/cleanup().
    void reset();

    QList<Interface> interfaces() const;
    // The node file of the plugged interface with that path; empty when none is plugged.
    QString nodeOf(const QString &path) const;
    bool isPlugged(const std::shared_ptr<Dongle> &dongle) const;
    int initCount() const; // hid_init calls
    int exitCount() const; // hid_exit calls
    int openCount() const; // successful hid_open_path / hid_open calls
    int openHandles() const; // handles open now
    int enumerateCount() const; // hid_enumerate calls
    int waitingReads() const; // reads blocked in hid_read_timeout now
    // Waits until the number of open handles equals `count`.
    bool waitForOpenHandles(int count, int timeoutMs) const;

    // Each bus carries at most `bytes` of reports per 125 us microframe, as a
    // USB 2.0 high-speed bus gives periodic transfers about 6,000: a write
    // that does not fit waits for a microframe with room, so dongles on one
    // bus beyond its budget slow each other down. 0 (the default): no budget.
    void setPeriodicBudget(int bytes);
    // The most dongles seen in a transfer at once on bus `busNumber` since
    // the last reset. A dongle is in a transfer from the start of a file it
    // receives until the upgrade command, its unplug or its last handle's close.
    int peakTransfers(int busNumber) const;
    int transfers(int busNumber) const; // in a transfer now

    // Called before every enumeration (a player's hook); empty: none. Held
    // weakly, as setPlayer's.
    void setEnumerationPlayer(std::shared_ptr<Player> player);

    // Loads a scenario file (format at the top of this file); plugs its dongles.
    bool loadScenario(const QString &path, QString *error = nullptr);

    // Every dongle plugged since the last reset (also those gone now), in plug order.
    QList<std::shared_ptr<Dongle>> dongles() const;
    // The bus as JSON, for a process that only reaches it over the socket:
    // {"dongles":[{"path","serial","serialNumber","bus","plugged","openHandles",
    //   "writeCount","upgradeRequests","upgradesAccepted",
    //   "files":[{"target","size","md5","complete"}],
    //   "writerRuns":[{"pid","frames","firstCommand","lastCommand"}]}],
    //  "buses":[{"bus","transfers","peakTransfers"}]}
    QByteArray stateJson() const;

private:
    Bus();
};

} // namespace sim
