// The simulated dongle's settings, faults and records: what a test sets and
// reads, each under the bus lock.

#include "SimDongle.h"

#include "SimDongleState.h"

#include <algorithm>
#include <climits>

namespace sim {

namespace {

void putInt(QByteArray &frame, int offset, int v)
{
    const auto u = static_cast<quint32>(v);
    for (int i = 0; i < 4; ++i)
        frame[offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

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

Dongle::Dongle()
    : d(std::make_unique<State>())
{
}
Dongle::~Dongle() = default;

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

void Dongle::setComeback(Comeback answers, const QByteArray &serialNumber)
{
    SIM_LOCK;
    d->comeback = answers;
    d->comebackSerial = serialNumber;
}
void Dongle::setPathAfterRestart(const QString &path)
{
    SIM_LOCK;
    d->restartPath = path;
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

} // namespace sim
