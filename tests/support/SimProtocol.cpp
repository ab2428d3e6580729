// The dongle's side of the protocol: its answers to each command, the log
// stream and the restart after an upgrade. Called with the bus mutex held.

#include "SimDongleState.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace sim {

namespace {

// Codes the dongle understands; kept here rather than taken from the link so
// that the simulator is an independent second reading of the protocol.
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

qint64 logSize(const Dongle::State &s)
{
    return s.generatedSize >= 0 ? s.generatedSize : s.log.size();
}

// As hidraw does: every open handle receives every input report, and a
// handle that does not read keeps at most 64 (newer ones are dropped).
constexpr size_t kHandleQueue = 64;

// Whether the dongle makes the report when asked (an answer, and the first
// report of a stream) or goes on making them at its own rate (the rest of the
// log it streams).
enum class Sent { Answer, Streamed };

// When a report may be read: after the latency and, at a pace, in a slot of
// its own, one every paceUs as the host polls an interrupt IN endpoint. The
// slots are absolute deadlines. An answer is made when asked, so its slot is
// the first free one from then on. A streamed report is sent in the slot
// after the last one whether or not the reader keeps up, and the kernel keeps
// what the reader has not read yet: a late reader finds the reports of the
// slots it missed waiting, as many as a hidraw handle keeps.
Clock::time_point readyTime(Dongle::State &s, Sent sent)
{
    const Clock::time_point ready = Clock::now() + std::chrono::microseconds(s.latencyUs);
    if (s.paceUs <= 0)
        return ready;
    const Clock::duration pace = std::chrono::microseconds(s.paceUs);
    const Clock::time_point earliest
        = sent == Sent::Streamed ? ready - pace * static_cast<int>(kHandleQueue - 1) : ready;
    const Clock::time_point slot = std::max(s.nextAnswerSlot, earliest);
    s.nextAnswerSlot = slot + pace;
    return slot;
}

void deliver(Dongle::State &s, const QByteArray &report, Sent sent = Sent::Answer)
{
    const Queued q { report, readyTime(s, sent) };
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
        if (s.comeback == Dongle::Comeback::Mute)
            s.silent = true;
        if (!s.comebackSerial.isEmpty())
            s.serialNumber = s.comebackSerial;
        for (auto i : ifaces) {
            if (!s.restartPath.isEmpty())
                i.path = s.restartPath;
            plugLocked(i, dng);
        }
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

} // namespace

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
        s.transferring = true;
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
        s.transferring = false;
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
    const Sent sent = s.streamFrames == 0 ? Sent::Answer : Sent::Streamed;
    const qint64 left = logSize(s) - s.streamOffset;
    if (left <= 0) {
        deliver(s, Dongle::frame(kReplyFileEnd), sent);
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
    deliver(s, Dongle::frame(kReplyFileData, chunk), sent);
    return true;
}

} // namespace sim
