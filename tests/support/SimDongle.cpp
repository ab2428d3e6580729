#include "SimDongle.h"

#include "SimBusDetail.h"
#include "SimReplay.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// Codes the dongle understands; kept here rather than taken from the link so
// that the simulator is an independent second reading of the protocol.
constexpr int kReportId = 0x12;
constexpr int kFrameSize = 1024;
constexpr int kHeader = 48;
constexpr int kPayloadMax = kFrameSize - kHeader;

constexpr int kCmdFileBegin = 0x1009;
constexpr int kCmdFileEnd = 0x100A;
constexpr int kCmdFileData = 0x100B;
constexpr int kCmdUpgrade = 0x100D;
constexpr int kCmdHardware = 0x1011;
constexpr int kCmdSerial = 0x2002;
constexpr int kCmdMcu = 0x2032;
constexpr int kCmdPair = 0x2052;
constexpr int kCmdLog = 0x0306;

constexpr int kReplyPair = 0x0209;
constexpr int kReplyOk = 0x020A;
constexpr int kReplyError = 0x020B;
constexpr int kReplyHardware = 0x0212;
constexpr int kReplyFileEnd = 0x0235;
constexpr int kReplyFileData = 0x0236;
constexpr int kReplySerial = 0x0260;
constexpr int kReplyMcu = 0x0309;

int readInt(const unsigned char *p)
{
    return static_cast<int>(static_cast<quint32>(p[0]) | static_cast<quint32>(p[1]) << 8
        | static_cast<quint32>(p[2]) << 16 | static_cast<quint32>(p[3]) << 24);
}

void putInt(QByteArray &frame, int offset, int v)
{
    const auto u = static_cast<quint32>(v);
    for (int i = 0; i < 4; ++i)
        frame[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::wstring toWide(const QString &s)
{
    return s.toStdWString();
}

wchar_t *dupWide(const QString &s)
{
    const std::wstring w = toWide(s);
    auto *out = static_cast<wchar_t *>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, w.c_str(), w.size() + 1);
    return out;
}

int copyWide(const QString &s, wchar_t *string, size_t maxlen)
{
    if (!string || maxlen == 0)
        return -1;
    const std::wstring w = toWide(s);
    const size_t n = std::min(w.size(), maxlen - 1);
    std::wmemcpy(string, w.c_str(), n);
    string[n] = L'\0';
    return 0;
}

struct Queued
{
    QByteArray report;
    Clock::time_point readyAt;
};

struct FileRecord
{
    sim::ReceivedFile info;
    std::unique_ptr<QCryptographicHash> hash;
    std::unique_ptr<QFile> disk;
};

} // namespace

struct hid_device_
{
    std::shared_ptr<sim::Dongle> dongle;
    sim::Interface iface;
    std::deque<Queued> queue; // input reports not read yet: each open handle gets every report
    bool dead = false;
    int nonblocking = 0;
    std::wstring error;
    hid_device_info *info = nullptr;
};

namespace sim {

struct Dongle::State
{
    QByteArray hardwareInfo = QByteArrayLiteral("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n");
    QByteArray serialNumber = QByteArrayLiteral("SN0001");
    QByteArray mcuVersion = QByteArrayLiteral("MCU-1");
    QByteArray pairInfo = QByteArrayLiteral(
        "{\"ap_macAddress\":\"aa:bb:cc:dd:ee:ff\",\"countryCode\":\"CN\",\"dev_ipAddr\":\"192.168.49.1\","
        "\"judge_ifp\":false,\"password\":\"placeholder\",\"ssid\":\"SimCast\"}");

    QString storeFolder;
    qint64 memoryLimit = 16 * 1024 * 1024;
    std::vector<FileRecord> files;
    int currentFile = -1;
    UpgradeAnswer upgradeAnswer = UpgradeAnswer::Check;
    int upgradeRequests = 0;
    int upgradesAccepted = 0;
    int restartGoneMs = -1;
    int restartBackMs = 0;
    QByteArray restartVersion;

    QByteArray log;
    qint64 generatedSize = -1;
    QVector<int> frameSizes;
    int breakAfter = -1;
    BreakMode breakMode = BreakMode::Unplug;
    bool streaming = false;
    qint64 streamOffset = 0;
    int streamFrames = 0;
    int streamSizeIndex = 0;

    bool refuseWrites = false;
    bool readError = false;
    bool silent = false;
    int unplugAfter = -1;
    QList<QByteArray> beforeNextAnswer;
    std::map<int, int> replyCodes;
    std::map<int, int> answerCounts;
    std::map<int, int> answerSizes;
    std::map<int, int> declaredLengths;
    int latencyUs = 0;
    int paceUs = 0;
    Clock::time_point nextSlot {};
    int openErrno = 0;
    bool openRefused = false; // with openErrno (which may be 0) and openErrorText
    QString openErrorText; // hidapi's text for the refusal; empty: its usual sentence
    bool deviceInfoFails = false;

    bool recording = true;
    QList<QByteArray> reports;
    QVector<int> commands;
    QVector<Frame> frames;
    int writeCount = 0;

    std::vector<hid_device *> open; // handles on this dongle, in open order
    int openHandles = 0;
    std::weak_ptr<Player> player;
};

namespace {

struct Plugged
{
    Interface iface;
    std::shared_ptr<Dongle> dongle;
};

struct BusState
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Plugged> plugged;
    std::vector<Plugged> known; // every dongle plugged since the last reset, first interface
    std::set<hid_device *> handles;
    std::vector<std::thread> timers;
    bool stopping = false;
    int initCount = 0;
    int exitCount = 0;
    int openCount = 0;
    int enumerateCount = 0;
    int waitingReads = 0;
    QString commandLog;
    bool scenarioLoaded = false;
    std::weak_ptr<Player> enumerationPlayer;
};

BusState &bus()
{
    static BusState *state = new BusState; // never destroyed: timers may outlive static teardown
    return *state;
}

// Writes on a thread serving a client of the shared bus are that client's.
thread_local qint64 writerPid = 0;

void plugLocked(const Interface &iface, const std::shared_ptr<Dongle> &dongle)
{
    auto &b = bus();
    b.plugged.push_back({ iface, dongle });
    if (std::none_of(b.known.begin(), b.known.end(), [&](const Plugged &p) { return p.dongle == dongle; }))
        b.known.push_back({ iface, dongle });
    b.cv.notify_all();
}

qint64 logSize(const Dongle::State &s)
{
    return s.generatedSize >= 0 ? s.generatedSize : s.log.size();
}

bool isPluggedLocked(const Dongle *d)
{
    for (const auto &p : bus().plugged)
        if (p.dongle.get() == d)
            return true;
    return false;
}

// Removes every interface of the dongle; its handles die and waiting reads wake.
void unplugLocked(const Dongle *d)
{
    auto &b = bus();
    b.plugged.erase(
        std::remove_if(b.plugged.begin(), b.plugged.end(), [d](const Plugged &p) { return p.dongle.get() == d; }),
        b.plugged.end());
    for (hid_device *h : b.handles)
        if (h->dongle.get() == d)
            h->dead = true;
    b.cv.notify_all();
}

// Sleeps on the bus condition variable; false when the bus is being reset.
bool sleepLocked(std::unique_lock<std::mutex> &lock, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    return !bus().cv.wait_until(lock, until, [] { return bus().stopping; });
}

void startTimer(std::function<void(std::unique_lock<std::mutex> &)> job)
{
    bus().timers.emplace_back([job = std::move(job)] {
        std::unique_lock<std::mutex> lock(bus().mutex);
        job(lock);
    });
}

} // namespace

Dongle::Dongle()
    : d(std::make_unique<State>())
{
}
Dongle::~Dongle() = default;

#define SIM_LOCK std::lock_guard<std::mutex> simLock(bus().mutex)

namespace {
// A copy with its own storage, made under the bus lock: an implicitly shared
// copy would let the caller read the buffer the link thread goes on
// appending to, with the reference counting that orders them out of the
// thread sanitizer's sight (inside Qt).
template <typename Container> Container detachedCopy(const Container &original)
{
    Container copy = original;
    copy.detach();
    return copy;
}
} // namespace

void Dongle::setHardwareInfo(const QByteArray &mac, const QByteArray &version)
{
    SIM_LOCK;
    d->hardwareInfo = mac + "\r\n" + version + "\r\n";
}
void Dongle::setHardwareInfoRaw(const QByteArray &payload)
{
    SIM_LOCK;
    d->hardwareInfo = payload;
}
QByteArray Dongle::hardwareInfo() const
{
    SIM_LOCK;
    return d->hardwareInfo;
}
void Dongle::setSerialNumber(const QByteArray &payload)
{
    SIM_LOCK;
    d->serialNumber = payload;
}
void Dongle::setMcuVersion(const QByteArray &payload)
{
    SIM_LOCK;
    d->mcuVersion = payload;
}
void Dongle::setPairInfo(const QByteArray &payload)
{
    SIM_LOCK;
    d->pairInfo = payload;
}
void Dongle::setStoreFolder(const QString &folder)
{
    SIM_LOCK;
    d->storeFolder = folder;
}
void Dongle::setFileMemoryLimit(qint64 bytes)
{
    SIM_LOCK;
    d->memoryLimit = bytes;
}

static ReceivedFile snapshot(const FileRecord &r)
{
    ReceivedFile f = r.info;
    f.md5Hex = r.hash->result().toHex();
    return f;
}

QList<ReceivedFile> Dongle::receivedFiles() const
{
    SIM_LOCK;
    QList<ReceivedFile> out;
    for (const auto &r : d->files)
        out.append(snapshot(r));
    return out;
}
ReceivedFile Dongle::receivedFile(const QString &target) const
{
    SIM_LOCK;
    for (auto it = d->files.rbegin(); it != d->files.rend(); ++it)
        if (it->info.target == target)
            return snapshot(*it);
    return {};
}
void Dongle::setUpgradeAnswer(UpgradeAnswer answer)
{
    SIM_LOCK;
    d->upgradeAnswer = answer;
}
int Dongle::upgradeRequests() const
{
    SIM_LOCK;
    return d->upgradeRequests;
}
int Dongle::upgradesAccepted() const
{
    SIM_LOCK;
    return d->upgradesAccepted;
}
void Dongle::setRestartAfterUpgrade(int goneAfterMs, int backAfterMs, const QByteArray &newVersion)
{
    SIM_LOCK;
    d->restartGoneMs = goneAfterMs;
    d->restartBackMs = backAfterMs;
    d->restartVersion = newVersion;
}
void Dongle::setLog(const QByteArray &bytes)
{
    SIM_LOCK;
    d->log = bytes;
    d->generatedSize = -1;
}
void Dongle::setGeneratedLog(qint64 size)
{
    SIM_LOCK;
    d->log.clear();
    d->generatedSize = size;
}
char Dongle::generatedLogByte(qint64 index)
{
    // Not periodic in 976 or 1024, so misplaced chunks change the content.
    const quint64 x = static_cast<quint64>(index);
    return static_cast<char>((x * 131u + (x >> 9) * 7u + 3u) & 0xFFu);
}
void Dongle::setLogFrameSizes(const QVector<int> &sizes)
{
    SIM_LOCK;
    d->frameSizes = sizes;
}
void Dongle::breakLogStreamAfter(int dataFrames, BreakMode mode)
{
    SIM_LOCK;
    d->breakAfter = dataFrames;
    d->breakMode = mode;
}
void Dongle::setRefuseWrites(bool refuse)
{
    SIM_LOCK;
    d->refuseWrites = refuse;
}
void Dongle::setReadError(bool error)
{
    SIM_LOCK;
    d->readError = error;
    bus().cv.notify_all();
}
void Dongle::setSilent(bool silent)
{
    SIM_LOCK;
    d->silent = silent;
    bus().cv.notify_all();
}
void Dongle::unplugAfterFrames(int frames)
{
    SIM_LOCK;
    d->unplugAfter = frames;
}
void Dongle::queueBeforeNextAnswer(const QByteArray &report)
{
    SIM_LOCK;
    d->beforeNextAnswer.append(report);
}
void Dongle::setReplyCode(int command, int reply)
{
    SIM_LOCK;
    d->replyCodes[command] = reply;
}
void Dongle::setAnswerCount(int command, int count)
{
    SIM_LOCK;
    d->answerCounts[command] = count;
}
void Dongle::setAnswerSize(int command, int bytes)
{
    SIM_LOCK;
    d->answerSizes[command] = bytes;
}
void Dongle::setDeclaredLength(int command, int length)
{
    SIM_LOCK;
    d->declaredLengths[command] = length;
}
void Dongle::setLatencyUs(int micros)
{
    SIM_LOCK;
    d->latencyUs = micros;
}
void Dongle::setPaceUs(int micros)
{
    SIM_LOCK;
    d->paceUs = std::max(micros, 0);
}
void Dongle::setOpenError(int errnoValue)
{
    SIM_LOCK;
    d->openErrno = errnoValue;
    d->openRefused = errnoValue != 0;
    d->openErrorText.clear();
}
void Dongle::refuseOpens(int errnoValue, const QString &libraryText)
{
    SIM_LOCK;
    d->openErrno = errnoValue;
    d->openRefused = true;
    d->openErrorText = libraryText;
}
void Dongle::setDeviceInfoFails(bool fails)
{
    SIM_LOCK;
    d->deviceInfoFails = fails;
}
void Dongle::clearFaults()
{
    SIM_LOCK;
    d->refuseWrites = false;
    d->readError = false;
    d->silent = false;
    d->unplugAfter = -1;
    d->beforeNextAnswer.clear();
    d->replyCodes.clear();
    d->answerCounts.clear();
    d->answerSizes.clear();
    d->declaredLengths.clear();
    d->latencyUs = 0;
    d->paceUs = 0;
    d->openErrno = 0;
    d->openRefused = false;
    d->openErrorText.clear();
    d->deviceInfoFails = false;
    d->breakAfter = -1;
}
void Dongle::setPlayer(std::shared_ptr<Player> player)
{
    SIM_LOCK;
    d->player = std::move(player);
}
void Dongle::setRecording(bool on)
{
    SIM_LOCK;
    d->recording = on;
}
QList<QByteArray> Dongle::writtenReports() const
{
    SIM_LOCK;
    return detachedCopy(d->reports);
}
QVector<int> Dongle::commands() const
{
    SIM_LOCK;
    return detachedCopy(d->commands);
}
int Dongle::writeCount() const
{
    SIM_LOCK;
    return d->writeCount;
}
QVector<Frame> Dongle::frames() const
{
    SIM_LOCK;
    return detachedCopy(d->frames);
}
void Dongle::clearRecords()
{
    SIM_LOCK;
    d->reports.clear();
    d->commands.clear();
    d->frames.clear();
    d->writeCount = 0;
}
bool Dongle::waitForCommand(int command, int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(bus().mutex);
    return bus().cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return std::count(d->commands.cbegin(), d->commands.cend(), command) >= count; });
}

QByteArray Dongle::frame(int reply, const QByteArray &payload, int declaredLength)
{
    QByteArray f(kFrameSize, '\0');
    putInt(f, 0, kReportId);
    putInt(f, 8, reply);
    putInt(f, 36, declaredLength == INT_MIN ? payload.size() : declaredLength);
    f.replace(kHeader, std::min<int>(payload.size(), kPayloadMax), payload.left(kPayloadMax));
    return f;
}

// --- the dongle's side of the protocol (bus mutex held) ---------------------

namespace {

Clock::time_point readyTime(const Dongle::State &s)
{
    return Clock::now() + std::chrono::microseconds(s.latencyUs);
}

// As hidraw does: every open handle receives every input report, and a
// handle that does not read keeps at most 64 (newer ones are dropped).
constexpr size_t kHandleQueue = 64;

void deliver(Dongle::State &s, const QByteArray &report)
{
    const Queued q { report, readyTime(s) };
    for (hid_device *h : s.open)
        if (h->queue.size() < kHandleQueue)
            h->queue.push_back(q);
}

void pushFront(Dongle::State &s)
{
    for (const QByteArray &r : s.beforeNextAnswer)
        deliver(s, r);
    s.beforeNextAnswer.clear();
}

int lookup(const std::map<int, int> &m, int key, int fallback)
{
    const auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

void answer(Dongle::State &s, int command, int reply, const QByteArray &payload)
{
    if (s.silent)
        return;
    pushFront(s);
    const int count = lookup(s.answerCounts, command, 1);
    QByteArray report
        = Dongle::frame(lookup(s.replyCodes, command, reply), payload, lookup(s.declaredLengths, command, INT_MIN));
    const int size = lookup(s.answerSizes, command, kFrameSize);
    if (size >= 0 && size < report.size())
        report.truncate(size);
    for (int i = 0; i < count; ++i)
        deliver(s, report);
}

QByteArray iniValue(const QByteArray &ini, const QByteArray &wantedKey)
{
    QByteArray section;
    for (QByteArray line : ini.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq < 0 || section != "General")
            continue;
        if (line.left(eq).trimmed() == wantedKey)
            return line.mid(eq + 1).trimmed();
    }
    return {};
}

const FileRecord *completeFile(const Dongle::State &s, const QString &target)
{
    for (auto it = s.files.rbegin(); it != s.files.rend(); ++it)
        if (it->info.target == target)
            return it->info.complete ? &*it : nullptr;
    return nullptr;
}

bool upgradeAcceptable(const Dongle::State &s, const QString &descriptionPath)
{
    const FileRecord *description = completeFile(s, descriptionPath);
    if (!description || description->info.bytes.size() != description->info.size)
        return false;
    const QByteArray md5 = iniValue(description->info.bytes, "rk1126_update.7z");
    const QString packagePath = QFileInfo(descriptionPath).path() + QStringLiteral("/rk1126_update.7z");
    const FileRecord *package = completeFile(s, packagePath);
    return package && !md5.isEmpty() && package->hash->result().toHex() == md5;
}

void scheduleRestart(const std::shared_ptr<Dongle> &dongle, int goneMs, int backMs, const QByteArray &version)
{
    std::weak_ptr<Dongle> weak = dongle;
    startTimer([weak, goneMs, backMs, version](std::unique_lock<std::mutex> &lock) {
        if (!sleepLocked(lock, goneMs))
            return;
        auto dng = weak.lock();
        if (!dng)
            return;
        std::vector<Interface> ifaces;
        for (const auto &p : bus().plugged)
            if (p.dongle == dng)
                ifaces.push_back(p.iface);
        unplugLocked(dng.get());
        if (backMs < 0 || !sleepLocked(lock, backMs))
            return; // gone for good, or the bus is being reset
        Dongle::State &s = *dng->d;
        QList<QByteArray> lines = s.hardwareInfo.split('\n');
        if (lines.size() >= 2)
            lines[1] = version + (lines[1].endsWith('\r') ? "\r" : "");
        s.hardwareInfo = lines.join('\n');
        for (const auto &i : ifaces)
            plugLocked(i, dng);
    });
}

QByteArray payloadOf(const unsigned char *data, size_t length)
{
    if (length < kHeader)
        return {};
    const int declared = readInt(data + 36);
    const int room = static_cast<int>(std::min<size_t>(length, kFrameSize)) - kHeader;
    const int n = std::max(0, std::min(declared, room));
    return QByteArray(reinterpret_cast<const char *>(data + kHeader), n);
}

void handleCommand(const std::shared_ptr<Dongle> &dongle, const unsigned char *data, size_t length)
{
    Dongle::State &s = *dongle->d;
    if (length < 8)
        return;
    const int command = readInt(data + 4);
    const QByteArray payload = payloadOf(data, length);
    switch (command) {
    case kCmdHardware:
        answer(s, command, kReplyHardware, s.hardwareInfo);
        break;
    case kCmdSerial:
        answer(s, command, kReplySerial, s.serialNumber);
        break;
    case kCmdMcu:
        answer(s, command, kReplyMcu, s.mcuVersion);
        break;
    case kCmdPair:
        answer(s, command, kReplyPair, s.pairInfo);
        break;
    case kCmdFileBegin: {
        FileRecord r;
        r.info.target = QString::fromUtf8(payload);
        r.hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
        if (!s.storeFolder.isEmpty()) {
            const QString path = s.storeFolder + QLatin1Char('/') + r.info.target;
            QDir().mkpath(QFileInfo(path).path());
            r.disk = std::make_unique<QFile>(path);
            if (!r.disk->open(QIODevice::WriteOnly | QIODevice::Truncate))
                r.disk.reset();
        }
        s.files.push_back(std::move(r));
        s.currentFile = static_cast<int>(s.files.size()) - 1;
        break;
    }
    case kCmdFileData:
        if (s.currentFile >= 0) {
            FileRecord &r = s.files[static_cast<size_t>(s.currentFile)];
            r.hash->addData(payload);
            r.info.size += payload.size();
            r.info.dataFrames++;
            const qint64 room = s.memoryLimit - r.info.bytes.size();
            if (room > 0)
                r.info.bytes.append(payload.left(static_cast<int>(std::min<qint64>(room, payload.size()))));
            if (r.disk)
                r.disk->write(payload);
        }
        break;
    case kCmdFileEnd:
        if (s.currentFile >= 0) {
            FileRecord &r = s.files[static_cast<size_t>(s.currentFile)];
            r.info.endName = QString::fromUtf8(payload);
            r.info.complete = true;
            if (r.disk)
                r.disk->close();
            s.currentFile = -1;
        }
        break;
    case kCmdUpgrade: {
        s.upgradeRequests++;
        bool ok = s.upgradeAnswer == UpgradeAnswer::Ok;
        if (s.upgradeAnswer == UpgradeAnswer::Check)
            ok = upgradeAcceptable(s, QString::fromUtf8(payload));
        answer(s, command, ok ? kReplyOk : kReplyError, {});
        if (ok) {
            s.upgradesAccepted++;
            if (s.restartGoneMs >= 0)
                scheduleRestart(dongle, s.restartGoneMs, s.restartBackMs, s.restartVersion);
        }
        break;
    }
    case kCmdLog:
        if (s.silent || lookup(s.answerCounts, command, 1) == 0)
            break;
        pushFront(s);
        s.streaming = true;
        s.streamOffset = 0;
        s.streamFrames = 0;
        s.streamSizeIndex = 0;
        break;
    default:
        break; // unknown commands go unanswered, as on the device
    }
}

// Produces the next frame of a running log stream. False when the stream broke.
bool nextStreamFrame(Dongle &dongle)
{
    Dongle::State &s = *dongle.d;
    if (s.breakAfter >= 0 && s.streamFrames >= s.breakAfter) {
        s.streaming = false;
        if (s.breakMode == BreakMode::Unplug)
            unplugLocked(&dongle);
        else
            s.silent = true;
        return false;
    }
    const qint64 left = logSize(s) - s.streamOffset;
    if (left <= 0) {
        deliver(s, Dongle::frame(kReplyFileEnd));
        s.streaming = false;
        return true;
    }
    int size = s.streamSizeIndex < s.frameSizes.size() ? s.frameSizes[s.streamSizeIndex++] : kPayloadMax;
    size = static_cast<int>(std::max<qint64>(0, std::min<qint64>({ size, kPayloadMax, left })));
    QByteArray chunk;
    if (s.generatedSize >= 0) {
        chunk.resize(size);
        for (int i = 0; i < size; ++i)
            chunk[i] = Dongle::generatedLogByte(s.streamOffset + i);
    } else {
        chunk = s.log.mid(static_cast<int>(s.streamOffset), size);
    }
    s.streamOffset += size;
    s.streamFrames++;
    deliver(s, Dongle::frame(kReplyFileData, chunk));
    return true;
}

hid_device_info *makeInfo(const Interface &i)
{
    auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(i.path.toLocal8Bit().constData());
    info->vendor_id = i.vendorId;
    info->product_id = i.productId;
    info->serial_number = dupWide(i.serialNumber);
    info->release_number = i.releaseNumber;
    info->manufacturer_string = dupWide(i.manufacturer);
    info->product_string = dupWide(i.product);
    info->usage_page = i.usagePage;
    info->usage = i.usage;
    info->interface_number = i.interfaceNumber;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

hid_device *openLocked(const Plugged &p)
{
    auto *h = new hid_device_;
    h->dongle = p.dongle;
    h->iface = p.iface;
    bus().handles.insert(h);
    bus().openCount++;
    p.dongle->d->openHandles++;
    p.dongle->d->open.push_back(h);
    bus().cv.notify_all();
    return h;
}

unsigned short parseNumber(const QJsonValue &v, int fallback)
{
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok, 0);
        return static_cast<unsigned short>(ok ? n : fallback);
    }
    return static_cast<unsigned short>(v.toInt(fallback));
}

int parseInt(const QJsonValue &v, int fallback)
{
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok, 0);
        return ok ? n : fallback;
    }
    return v.toInt(fallback);
}

// An errno by its name ("EACCES") or number; 0 when absent.
int errnoValue(const QJsonValue &v)
{
    static const QHash<QString, int> names { { QStringLiteral("EACCES"), EACCES }, { QStringLiteral("EPERM"), EPERM },
        { QStringLiteral("EBUSY"), EBUSY }, { QStringLiteral("ENODEV"), ENODEV }, { QStringLiteral("EIO"), EIO },
        { QStringLiteral("ENOTTY"), ENOTTY } };
    const auto it = names.constFind(v.toString());
    return it != names.constEnd() ? it.value() : parseInt(v, 0);
}

} // namespace

// --- Bus ---------------------------------------------------------------------

Bus::Bus() = default;

Bus &Bus::instance()
{
    static Bus b;
    return b;
}

std::shared_ptr<Dongle> Bus::plug(const Interface &iface, std::shared_ptr<Dongle> dongle)
{
    if (!dongle)
        dongle = std::make_shared<Dongle>();
    SIM_LOCK;
    plugLocked(iface, dongle);
    return dongle;
}

bool Bus::unplug(const QString &path)
{
    SIM_LOCK;
    auto &b = bus();
    const auto it
        = std::find_if(b.plugged.begin(), b.plugged.end(), [&](const Plugged &p) { return p.iface.path == path; });
    if (it == b.plugged.end())
        return false;
    b.plugged.erase(it);
    for (hid_device *h : b.handles)
        if (h->iface.path == path)
            h->dead = true;
    b.cv.notify_all();
    return true;
}

void Bus::unplug(const std::shared_ptr<Dongle> &dongle)
{
    SIM_LOCK;
    unplugLocked(dongle.get());
}

void Bus::reset()
{
    std::vector<std::thread> timers;
    {
        SIM_LOCK;
        bus().stopping = true;
        bus().cv.notify_all();
        timers.swap(bus().timers);
    }
    for (auto &t : timers)
        t.join();
    SIM_LOCK;
    auto &b = bus();
    b.stopping = false;
    for (const auto &p : b.plugged)
        for (hid_device *h : b.handles)
            if (h->dongle == p.dongle)
                h->dead = true;
    b.plugged.clear();
    b.known.clear();
    b.initCount = b.exitCount = b.openCount = b.enumerateCount = 0;
    b.commandLog.clear();
    b.enumerationPlayer.reset();
    b.cv.notify_all();
}

QList<Interface> Bus::interfaces() const
{
    SIM_LOCK;
    QList<Interface> out;
    for (const auto &p : bus().plugged)
        out.append(p.iface);
    return out;
}

bool Bus::isPlugged(const std::shared_ptr<Dongle> &dongle) const
{
    SIM_LOCK;
    return isPluggedLocked(dongle.get());
}

int Bus::initCount() const
{
    SIM_LOCK;
    return bus().initCount;
}
int Bus::exitCount() const
{
    SIM_LOCK;
    return bus().exitCount;
}
int Bus::openCount() const
{
    SIM_LOCK;
    return bus().openCount;
}
int Bus::openHandles() const
{
    SIM_LOCK;
    return static_cast<int>(bus().handles.size());
}
int Bus::enumerateCount() const
{
    SIM_LOCK;
    return bus().enumerateCount;
}
int Bus::waitingReads() const
{
    SIM_LOCK;
    return bus().waitingReads;
}
bool Bus::waitForOpenHandles(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(bus().mutex);
    return bus().cv.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return static_cast<int>(bus().handles.size()) == count; });
}

void Bus::setEnumerationPlayer(std::shared_ptr<Player> player)
{
    SIM_LOCK;
    bus().enumerationPlayer = std::move(player);
}

bool Bus::loadScenario(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open ") + path;
        return false;
    }
    QJsonParseError parseError {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = parseError.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    {
        SIM_LOCK;
        bus().commandLog = root.value(QStringLiteral("commandLog")).toString();
    }
    int n = 0;
    for (const QJsonValue &v : root.value(QStringLiteral("dongles")).toArray()) {
        const QJsonObject o = v.toObject();
        Interface i;
        i.vendorId = parseNumber(o.value(QStringLiteral("vendorId")), i.vendorId);
        i.productId = parseNumber(o.value(QStringLiteral("productId")), i.productId);
        i.usagePage = parseNumber(o.value(QStringLiteral("usagePage")), i.usagePage);
        i.usage = parseNumber(o.value(QStringLiteral("usage")), i.usage);
        i.interfaceNumber = parseInt(o.value(QStringLiteral("interface")), 0);
        i.path = o.value(QStringLiteral("path")).toString(QStringLiteral("sim-%1").arg(++n));
        i.serialNumber = o.value(QStringLiteral("serial")).toString();

        auto dng = std::make_shared<Dongle>();
        const auto text = [&](const char *key) { return o.value(QLatin1String(key)).toString().toUtf8(); };
        if (o.contains(QStringLiteral("mac")) || o.contains(QStringLiteral("version")))
            dng->setHardwareInfo(o.contains(QStringLiteral("mac")) ? text("mac") : QByteArray("aa:bb:cc:dd:ee:ff"),
                o.contains(QStringLiteral("version")) ? text("version") : QByteArray("V1.0.0"));
        if (o.contains(QStringLiteral("serialNumber")))
            dng->setSerialNumber(text("serialNumber"));
        if (o.contains(QStringLiteral("mcuVersion")))
            dng->setMcuVersion(text("mcuVersion"));
        if (o.contains(QStringLiteral("pairInfo")))
            dng->setPairInfo(text("pairInfo"));
        if (o.contains(QStringLiteral("log")))
            dng->setLog(text("log"));
        if (o.contains(QStringLiteral("logSize")))
            dng->setGeneratedLog(static_cast<qint64>(o.value(QStringLiteral("logSize")).toDouble()));
        QVector<int> sizes;
        for (const QJsonValue &s : o.value(QStringLiteral("logFrameSizes")).toArray())
            sizes.append(s.toInt());
        dng->setLogFrameSizes(sizes);
        dng->setStoreFolder(o.value(QStringLiteral("storeFolder")).toString());
        const QString upgrade = o.value(QStringLiteral("upgrade")).toString(QStringLiteral("check"));
        dng->setUpgradeAnswer(upgrade == QLatin1String("ok") ? UpgradeAnswer::Ok
                : upgrade == QLatin1String("error")          ? UpgradeAnswer::Error
                                                             : UpgradeAnswer::Check);
        const QJsonObject restart = o.value(QStringLiteral("restart")).toObject();
        if (!restart.isEmpty())
            dng->setRestartAfterUpgrade(restart.value(QStringLiteral("goneAfterMs")).toInt(300),
                restart.value(QStringLiteral("backAfterMs")).toInt(1500),
                restart.value(QStringLiteral("version")).toString().toUtf8());
        dng->setRefuseWrites(o.value(QStringLiteral("refuseWrites")).toBool());
        dng->setReadError(o.value(QStringLiteral("readError")).toBool());
        dng->setSilent(o.value(QStringLiteral("silent")).toBool());
        dng->unplugAfterFrames(o.value(QStringLiteral("unplugAfterFrames")).toInt(-1));
        dng->setLatencyUs(o.value(QStringLiteral("latencyUs")).toInt(0));
        dng->setPaceUs(o.value(QStringLiteral("paceUs")).toInt(0));
        dng->setOpenError(errnoValue(o.value(QStringLiteral("openError"))));
        if (o.contains(QStringLiteral("openErrorText")))
            dng->refuseOpens(
                errnoValue(o.value(QStringLiteral("openError"))), o.value(QStringLiteral("openErrorText")).toString());
        dng->setDeviceInfoFails(o.value(QStringLiteral("deviceInfoFails")).toBool());
        const QJsonObject answers = o.value(QStringLiteral("answerCounts")).toObject();
        for (auto it = answers.begin(); it != answers.end(); ++it)
            dng->setAnswerCount(parseInt(QJsonValue(it.key()), 0), parseInt(it.value(), 1));
        dng->setRecording(o.value(QStringLiteral("recording")).toBool(true));
        if (o.contains(QStringLiteral("fileMemoryLimit")))
            dng->setFileMemoryLimit(static_cast<qint64>(o.value(QStringLiteral("fileMemoryLimit")).toDouble()));
        dng->breakLogStreamAfter(o.value(QStringLiteral("breakLogAfter")).toInt(-1),
            o.value(QStringLiteral("breakMode")).toString() == QLatin1String("silence") ? BreakMode::Silence
                                                                                        : BreakMode::Unplug);
        const QJsonObject replies = o.value(QStringLiteral("replyCodes")).toObject();
        for (auto it = replies.begin(); it != replies.end(); ++it)
            dng->setReplyCode(parseInt(QJsonValue(it.key()), 0), parseInt(it.value(), 0));

        const int plugAfter = o.value(QStringLiteral("plugAfterMs")).toInt(0);
        const int unplugAfter = o.value(QStringLiteral("unplugAfterMs")).toInt(-1);
        SIM_LOCK;
        if (plugAfter <= 0) {
            plugLocked(i, dng);
        } else {
            startTimer([i, dng, plugAfter](std::unique_lock<std::mutex> &lock) {
                if (sleepLocked(lock, plugAfter))
                    plugLocked(i, dng);
            });
        }
        if (unplugAfter >= 0) {
            startTimer([dng, unplugAfter, plugAfter](std::unique_lock<std::mutex> &lock) {
                if (sleepLocked(lock, std::max(plugAfter, 0) + unplugAfter))
                    unplugLocked(dng.get());
            });
        }
        bus().cv.notify_all();
    }
    return true;
}

QList<std::shared_ptr<Dongle>> Bus::dongles() const
{
    SIM_LOCK;
    QList<std::shared_ptr<Dongle>> out;
    for (const auto &p : bus().known)
        out.append(p.dongle);
    return out;
}

QByteArray Bus::stateJson() const
{
    SIM_LOCK;
    QJsonArray dongles;
    for (const auto &p : bus().known) {
        const Dongle::State &s = *p.dongle->d;
        QJsonArray files;
        for (const auto &r : s.files)
            files.append(QJsonObject { { QStringLiteral("target"), r.info.target },
                { QStringLiteral("size"), static_cast<double>(r.info.size) },
                { QStringLiteral("md5"), QString::fromLatin1(r.hash->result().toHex()) },
                { QStringLiteral("complete"), r.info.complete } });
        QJsonArray runs;
        for (const WriterRun &run : writerRuns(s.frames))
            runs.append(QJsonObject { { QStringLiteral("pid"), static_cast<double>(run.pid) },
                { QStringLiteral("frames"), run.frames }, { QStringLiteral("firstCommand"), run.firstCommand },
                { QStringLiteral("lastCommand"), run.lastCommand } });
        dongles.append(
            QJsonObject { { QStringLiteral("path"), p.iface.path }, { QStringLiteral("serial"), p.iface.serialNumber },
                { QStringLiteral("serialNumber"), QString::fromUtf8(s.serialNumber) },
                { QStringLiteral("plugged"), isPluggedLocked(p.dongle.get()) },
                { QStringLiteral("openHandles"), s.openHandles }, { QStringLiteral("writeCount"), s.writeCount },
                { QStringLiteral("upgradeRequests"), s.upgradeRequests },
                { QStringLiteral("upgradesAccepted"), s.upgradesAccepted }, { QStringLiteral("files"), files },
                { QStringLiteral("writerRuns"), runs } });
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("dongles"), dongles } }).toJson(QJsonDocument::Compact);
}

QVector<WriterRun> writerRuns(const QVector<Frame> &frames)
{
    QVector<WriterRun> runs;
    for (const Frame &f : frames) {
        if (runs.isEmpty() || runs.last().pid != f.pid)
            runs.append({ f.pid, 0, f.command, f.command });
        runs.last().frames++;
        runs.last().lastCommand = f.command;
    }
    return runs;
}

namespace detail {

hid_device_info *makeInfo(const Interface &i)
{
    return sim::makeInfo(i);
}

void setWriterPid(qint64 pid)
{
    writerPid = pid;
}

void killHandle(hid_device *dev)
{
    SIM_LOCK;
    dev->dead = true;
    bus().cv.notify_all();
}

} // namespace detail

} // namespace sim

// --- the hidapi C API over the simulated bus ---------------------------------

using sim::bus;

namespace sim {
namespace {
template <typename F> auto withBusLock(F f)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    return f();
}

// The player of the handle's dongle while the handle is alive.
std::shared_ptr<Player> livePlayer(hid_device *dev)
{
    return withBusLock([dev] { return dev->dead ? nullptr : dev->dongle->d->player.lock(); });
}
} // namespace
} // namespace sim

namespace {
thread_local std::wstring globalError;

void setError(hid_device *dev, const wchar_t *text)
{
    if (dev)
        dev->error = text;
    else
        globalError = text;
}

// What hidapi's hidraw backend does when open() of the node fails.
hid_device *refuseOpen(const sim::Interface &iface, int errnoValue, const QString &libraryText = QString())
{
    globalError = libraryText.isEmpty() ? QStringLiteral("Failed to open a device with path '%1': %2")
                                              .arg(iface.path, QString::fromLocal8Bit(std::strerror(errnoValue)))
                                              .toStdWString()
                                        : libraryText.toStdWString();
    errno = errnoValue;
    return nullptr;
}

hid_device *openPlugged(const sim::Plugged &p)
{
    if (p.dongle->d->openRefused)
        return refuseOpen(p.iface, p.dongle->d->openErrno, p.dongle->d->openErrorText);
    return sim::openLocked(p);
}

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Sleeps until `slot` with the thread's timer slack at its least, so that a
// pace of a hundred microseconds is kept rather than rounded up by 50 us.
void sleepUntilSlot(Clock::time_point slot)
{
    thread_local bool slackSet = false;
    if (!slackSet) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        slackSet = true;
    }
    std::this_thread::sleep_until(slot);
}

void appendCommandLog(int command)
{
    const QString path = bus().commandLog;
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write("0x" + QByteArray::number(command, 16).rightJustified(4, '0') + "\n");
}
} // namespace

void sim::detail::setGlobalError(const std::wstring &text)
{
    globalError = text;
}

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    bool load = false;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        bus().initCount++;
        load = !bus().scenarioLoaded;
        bus().scenarioLoaded = true;
    }
    if (sim::detail::remoteActive())
        return 0; // the dongles live in the process serving the bus
    const QByteArray scenario = qgetenv("FLUX_SIM_SCENARIO");
    if (load && sim::startReplayFromEnvironment())
        return 0;
    if (load && !scenario.isEmpty()) {
        QString error;
        if (!sim::Bus::instance().loadScenario(QString::fromLocal8Bit(scenario), &error))
            std::fprintf(stderr, "simulated dongle: scenario not loaded: %s\n", qPrintable(error));
    }
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    std::lock_guard<std::mutex> lock(bus().mutex);
    bus().exitCount++;
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    if (sim::detail::remoteActive())
        return sim::remote::enumerate(vendor_id, product_id);
    if (const auto player = sim::withBusLock([] { return bus().enumerationPlayer.lock(); }))
        player->enumerating();
    std::lock_guard<std::mutex> lock(bus().mutex);
    bus().enumerateCount++;
    hid_device_info *head = nullptr;
    hid_device_info **tail = &head;
    for (const auto &p : bus().plugged) {
        if ((vendor_id && p.iface.vendorId != vendor_id) || (product_id && p.iface.productId != product_id))
            continue;
        *tail = sim::makeInfo(p.iface);
        tail = &(*tail)->next;
    }
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(
    unsigned short vendor_id, unsigned short product_id, const wchar_t *serial_number)
{
    if (sim::detail::remoteActive())
        return sim::remote::open(vendor_id, product_id, serial_number);
    std::lock_guard<std::mutex> lock(bus().mutex);
    for (const auto &p : bus().plugged) {
        if (p.iface.vendorId != vendor_id || p.iface.productId != product_id)
            continue;
        if (serial_number && p.iface.serialNumber.toStdWString() != serial_number)
            continue;
        return openPlugged(p);
    }
    setError(nullptr, L"No HID devices with requested VID/PID/(SerialNumber) found in the system.");
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    if (sim::detail::remoteActive())
        return sim::remote::openPath(path);
    std::lock_guard<std::mutex> lock(bus().mutex);
    if (path) {
        const QString wanted = QString::fromLocal8Bit(path);
        for (const auto &p : bus().plugged)
            if (p.iface.path == wanted)
                return openPlugged(p);
    }
    sim::Interface missing;
    missing.path = QString::fromLocal8Bit(path ? path : "");
    return refuseOpen(missing, ENOENT);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    if (sim::detail::remoteActive())
        return sim::remote::write(dev, data, length);
    if (!dev || !data)
        return -1;
    if (const auto player = sim::livePlayer(dev))
        return player->write(data, length);
    int latency = 0;
    Clock::time_point slot {};
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        sim::Dongle::State &s = *dev->dongle->d;
        latency = s.latencyUs;
        if (s.paceUs > 0) {
            // Slots follow each other at the pace; a late writer takes the next
            // free one, so a sleep that overshoots does not slow the rate.
            slot = std::max(s.nextSlot, Clock::now());
            s.nextSlot = slot + std::chrono::microseconds(s.paceUs);
        }
    }
    if (latency > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(latency));
    if (slot != Clock::time_point {})
        sleepUntilSlot(slot);
    std::lock_guard<std::mutex> lock(bus().mutex);
    sim::Dongle::State &s = *dev->dongle->d;
    if (dev->dead || s.refuseWrites) {
        setError(dev, dev->dead ? L"Device disconnected" : L"Write refused");
        return -1;
    }
    s.writeCount++;
    const int command = length >= 8 ? readInt(data + 4) : 0;
    if (s.recording)
        s.reports.append(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(length)));
    s.commands.append(command);
    s.frames.append({ sim::writerPid ? sim::writerPid : static_cast<qint64>(getpid()), command, nowUs() });
    sim::handleCommand(dev->dongle, data, length);
    appendCommandLog(command);
    if (s.unplugAfter > 0 && --s.unplugAfter == 0) {
        s.unplugAfter = -1;
        for (hid_device *h : s.open)
            h->queue.clear();
        sim::unplugLocked(dev->dongle.get());
    }
    bus().cv.notify_all();
    return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    if (sim::detail::remoteActive())
        return sim::remote::readTimeout(dev, data, length, milliseconds);
    if (!dev || !data)
        return -1;
    if (const auto player = sim::livePlayer(dev))
        return player->read(data, length, milliseconds);
    std::unique_lock<std::mutex> lock(bus().mutex);
    sim::Dongle::State &s = *dev->dongle->d;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        if (dev->dead) {
            setError(dev, L"Device disconnected");
            return -1;
        }
        if (s.readError) {
            setError(dev, L"Read error");
            return -1;
        }
        if (s.silent)
            return 0;
        if (dev->queue.empty() && s.streaming) {
            if (!sim::nextStreamFrame(*dev->dongle))
                continue; // broke: the checks above give its result
        }
        const auto now = Clock::now();
        if (!dev->queue.empty() && dev->queue.front().readyAt <= now) {
            const QByteArray report = dev->queue.front().report;
            dev->queue.pop_front();
            const size_t n = std::min(length, static_cast<size_t>(report.size()));
            std::memcpy(data, report.constData(), n);
            return static_cast<int>(n);
        }
        if (milliseconds >= 0 && now >= deadline)
            return 0;
        auto until = milliseconds < 0 ? now + std::chrono::hours(1) : deadline;
        if (!dev->queue.empty())
            until = std::min(until, dev->queue.front().readyAt);
        bus().waitingReads++;
        bus().cv.notify_all();
        bus().cv.wait_until(lock, until);
        bus().waitingReads--;
    }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    if (sim::detail::remoteActive())
        return sim::remote::readTimeout(dev, data, length, sim::remote::nonblocking(dev) ? 0 : -1);
    int nonblocking = 0;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        nonblocking = dev ? dev->nonblocking : 0;
    }
    return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    if (sim::detail::remoteActive())
        return sim::remote::setNonblocking(dev, nonblock);
    if (!dev)
        return -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    dev->nonblocking = nonblock;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *, size_t)
{
    setError(dev, L"Feature reports are not supported");
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device *dev, unsigned char *, size_t)
{
    setError(dev, L"Feature reports are not supported");
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device *dev, unsigned char *, size_t)
{
    setError(dev, L"Input reports on demand are not supported");
    return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (sim::detail::remoteActive())
        return sim::remote::close(dev);
    if (!dev)
        return;
    {
        std::lock_guard<std::mutex> lock(bus().mutex);
        bus().handles.erase(dev);
        sim::Dongle::State &s = *dev->dongle->d;
        --s.openHandles; // its unread reports go with it, as with a hidraw file
        s.open.erase(std::remove(s.open.begin(), s.open.end(), dev), s.open.end());
        bus().cv.notify_all();
    }
    if (dev->info)
        hid_free_enumeration(dev->info);
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    if (sim::detail::remoteActive())
        return dev ? copyWide(sim::remote::interfaceOf(dev).manufacturer, string, maxlen) : -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    return dev ? copyWide(dev->iface.manufacturer, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    if (sim::detail::remoteActive())
        return dev ? copyWide(sim::remote::interfaceOf(dev).product, string, maxlen) : -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    return dev ? copyWide(dev->iface.product, string, maxlen) : -1;
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device *dev, wchar_t *string, size_t maxlen)
{
    if (sim::detail::remoteActive())
        return dev ? copyWide(sim::remote::interfaceOf(dev).serialNumber, string, maxlen) : -1;
    std::lock_guard<std::mutex> lock(bus().mutex);
    return dev ? copyWide(dev->iface.serialNumber, string, maxlen) : -1;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_get_device_info(hid_device *dev)
{
    if (!dev)
        return nullptr;
    if (sim::detail::remoteActive())
        return sim::remote::deviceInfo(dev);
    std::lock_guard<std::mutex> lock(bus().mutex);
    if (dev->dongle && dev->dongle->d->deviceInfoFails) {
        dev->error = L"hid_get_device_info: the device's details cannot be read";
        return nullptr;
    }
    if (!dev->info)
        dev->info = sim::makeInfo(dev->iface);
    return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device *dev, int, wchar_t *, size_t)
{
    setError(dev, L"Indexed strings are not supported");
    return -1;
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev)
{
    if (dev && sim::detail::remoteActive())
        return sim::remote::error(dev);
    if (dev)
        return dev->error.empty() ? L"Success" : dev->error.c_str();
    return globalError.empty() ? L"Success" : globalError.c_str();
}

HID_API_EXPORT const struct hid_api_version *HID_API_CALL hid_version(void)
{
    static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
    return &version;
}

HID_API_EXPORT const char *HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"
