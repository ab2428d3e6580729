#include "Recorder.h"

#include "CommandPacket.h"
#include "DongleIdentity.h"
#include "FluxLog.h"
#include "Protocol.h"
#include "SecretMask.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::atomic<Recorder *> Recorder::current { nullptr };

namespace {

// The log's mask and its rule for which keys hold secrets, so that a
// recording shows no more than the log does.
const QString SecretMask = FluxLog::secretMask();
using FluxLog::isSecretKey;

QJsonValue maskValue(const QJsonValue &value, bool *changed)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isSecretKey(it.key())) {
                if (it.value() != QJsonValue(SecretMask)) {
                    *it = SecretMask;
                    *changed = true;
                }
            } else {
                *it = maskValue(it.value(), changed);
            }
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = maskValue(*it, changed);
        return array;
    }
    return value;
}

// The two hex digits of every byte value, side by side.
struct HexPairs
{
    char text[512];
    HexPairs()
    {
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 256; ++i) {
            text[2 * i] = digits[i >> 4];
            text[2 * i + 1] = digits[i & 0x0F];
        }
    }
};

void appendHex(std::string &out, const unsigned char *data, int length)
{
    static const HexPairs pairs;
    const size_t at = out.size();
    out.resize(at + 2 * static_cast<size_t>(length));
    char *p = &out[at];
    for (int i = 0; i < length; ++i, p += 2)
        std::memcpy(p, pairs.text + 2 * data[i], 2);
}

// A JSON string literal of `text`.
std::string quoted(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

std::string hex4(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%04x\"", value & 0xFFFFu);
    return text;
}

// The identity as the header's and the open lines' JSON object.
std::string dongleObject(const RecordedDongle &d)
{
    std::string o = "{\"path\":" + quoted(d.path);
    o += ",\"vendorId\":" + hex4(d.vendorId);
    o += ",\"productId\":" + hex4(d.productId);
    o += ",\"usagePage\":" + hex4(d.usagePage);
    o += ",\"usage\":" + hex4(d.usage);
    o += ",\"interface\":" + std::to_string(d.interfaceNumber);
    o += ",\"releaseNumber\":" + hex4(d.releaseNumber);
    o += ",\"serialNumber\":" + quoted(d.serialNumber);
    o += ",\"manufacturer\":" + quoted(d.manufacturer);
    o += ",\"product\":" + quoted(d.product);
    o += "}";
    return o;
}

void stopAtExit()
{
    Recorder::stop();
}

} // namespace

QByteArray maskPairInfoSecrets(const QByteArray &json, bool *changed)
{
    bool masked = false;
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QByteArray out;
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        out = "{}";
        masked = true;
    } else {
        const QJsonValue value = maskValue(document.object(), &masked);
        out = masked ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact) : json;
    }
    if (changed)
        *changed = masked;
    return out;
}

RecordedDongle Recorder::identityOf(hid_device *device, const hid_device_info &entry)
{
    const hid_device_info *info = device ? hid_get_device_info(device) : nullptr;
    const DongleInterface i = interfaceOf(info ? *info : entry);
    return { i.path, i.vendorId, i.productId, i.usagePage, i.usage, i.releaseNumber, i.interfaceNumber, i.serialNumber,
        i.manufacturer, i.product };
}

QByteArray maskReportSecrets(const unsigned char *data, int length)
{
    if (length < FRAME_HEADER_SIZE)
        return {};
    const int declared = frameWord(data + 36);
    const int present = std::min(length, FRAME_SIZE) - FRAME_HEADER_SIZE;
    const int payloadLength = std::max(0, std::min(declared, present));
    const bool pairReply = frameWord(data + 8) == REPLY_PAIR_INFO;
    // Any other frame only when its payload is a JSON object: file data and
    // text lines are left as they are (and cost no copy).
    if (payloadLength == 0 || (!pairReply && data[FRAME_HEADER_SIZE] != '{'))
        return {};
    const QByteArray original(reinterpret_cast<const char *>(data + FRAME_HEADER_SIZE), payloadLength);
    bool changed = false;
    QByteArray payload;
    if (pairReply) {
        payload = maskPairInfoSecrets(original, &changed);
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(original);
        if (document.isObject()) {
            const QJsonValue value = maskValue(document.object(), &changed);
            payload = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        }
    }
    if (!changed)
        return {};
    if (payload.size() > present)
        payload = "{}"; // cannot happen with real settings; never let a secret through
    QByteArray report(reinterpret_cast<const char *>(data), length);
    auto *bytes = reinterpret_cast<unsigned char *>(report.data());
    std::memset(bytes + FRAME_HEADER_SIZE, 0, static_cast<size_t>(length - FRAME_HEADER_SIZE));
    std::memcpy(bytes + FRAME_HEADER_SIZE, payload.constData(), static_cast<size_t>(payload.size()));
    putFrameWord(bytes + 36, payload.size());
    return report;
}

Recorder::Start Recorder::start(
    const QString &path, Secrets secrets, const QStringList &commandLine, const QString &hidapiVersion)
{
    const auto refused = [](Start::Problem problem, const QString &message) {
        Start start;
        start.problem = problem;
        start.message = message;
        return start;
    };
    if (active())
        return refused(Start::AlreadyRunning, QStringLiteral("A recording is already running."));
    const QByteArray local = QFile::encodeName(path);
    const auto cannotWrite = [&path, &refused](int error) {
        return refused(Start::CannotWrite,
            QStringLiteral("The recording '%1' cannot be written: %2.")
                .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    // Whatever is at the name is never written into (a file of another user
    // in a shared folder would get the recording, readable by that user; a
    // second name of the file would get it too): the recording is a new
    // file, 0600, put in place by a rename. The rename replaces a link
    // itself, never what it points to; a link, FIFO or folder there is
    // refused all the same, and so is another user's file.
    struct stat there = {};
    if (::lstat(local.constData(), &there) == 0) {
        if (S_ISDIR(there.st_mode))
            return cannotWrite(EISDIR);
        if (!S_ISREG(there.st_mode))
            return refused(
                Start::NotRegularFile, QStringLiteral("The recording '%1' is not a regular file.").arg(path));
        if (there.st_uid != ::geteuid())
            return refused(Start::OtherUsersFile,
                QStringLiteral("The recording '%1' belongs to another user; it is not replaced.").arg(path));
    } else if (errno != ENOENT) {
        return cannotWrite(errno);
    }
    const QFileInfo target(path);
    QByteArray fresh
        = QFile::encodeName(target.path() + QStringLiteral("/.") + target.fileName()) + QByteArrayLiteral(".XXXXXX");
    const int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
    if (fd < 0)
        return cannotWrite(errno);
    if (::rename(fresh.constData(), local.constData()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(fresh.constData());
        return cannotWrite(error);
    }
    const bool keepSecrets = secrets == Secrets::Kept;
    auto *recorder = new Recorder;
    recorder->fd = fd;
    recorder->path = path;
    recorder->keepSecrets = keepSecrets;
    recorder->commandLine = commandLine;
    recorder->hidapiVersion = hidapiVersion.isEmpty() ? QString::fromLatin1(hid_version_str()) : hidapiVersion;
    recorder->started = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    recorder->origin = std::chrono::steady_clock::now();
    // Every block is made and touched now: none is allocated while reports flow.
    recorder->spare.resize(MaxBlocks);
    for (std::string &block : recorder->spare) {
        block.resize(FlushBytes + 4096);
        block.clear();
    }
    recorder->buffer.reserve(FlushBytes + 4096);
    recorder->writer = std::thread([recorder] { recorder->writeBlocks(); });
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(stopAtExit); });
    current.store(recorder, std::memory_order_release);
    FLOG_INFO() << "Recorder: recording the dongle's reports to" << path << (keepSecrets ? "with secrets" : "");
    return {};
}

Recorder::Stop Recorder::stop()
{
    Recorder *recorder = current.exchange(nullptr, std::memory_order_acq_rel);
    if (!recorder)
        return {};
    {
        std::lock_guard<std::mutex> lock(recorder->mutex);
        if (!recorder->headerWritten)
            recorder->writeHeader("null");
        recorder->handOver();
        recorder->stopping = true;
        recorder->blocksChanged.notify_all();
    }
    recorder->writer.join();
    ::close(recorder->fd);
    recorder->fd = -1;
    // A hook that loaded the pointer before the exchange may still be running:
    // the recorder is kept (and stays reachable) rather than freed under it.
    static auto *retired = new std::vector<Recorder *>;
    retired->push_back(recorder);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    Stop ended;
    if (!recorder->failure.isEmpty()) {
        ended.problem = Stop::CutShort;
        ended.message = recorder->failure;
    }
    return ended;
}

Recorder::~Recorder()
{
    if (fd >= 0)
        ::close(fd);
}

void Recorder::setTime(long long t)
{
    std::lock_guard<std::mutex> lock(mutex);
    fixedTime = t;
}

void Recorder::setStartTime(const QDateTime &utc)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!headerWritten)
        started = utc.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

long long Recorder::micros() const
{
    if (fixedTime >= 0)
        return fixedTime;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count();
}

void Recorder::writeHeader(const std::string &dongle)
{
    std::string h = "{\"format\":\"";
    h += FormatName;
    h += "\",\"formatVersion\":" + std::to_string(FormatVersion);
    h += ",\"toolVersion\":\"" FLUX_VERSION "\"";
    h += ",\"hidapiVersion\":" + quoted(hidapiVersion);
    h += ",\"commandLine\":[";
    for (int i = 0; i < commandLine.size(); ++i)
        h += (i ? "," : "") + quoted(commandLine.at(i));
    h += "],\"secretsKept\":";
    h += keepSecrets ? "true" : "false";
    h += ",\"started\":\"" + started + "\"";
    h += ",\"dongle\":" + dongle + "}\n";
    // The lines that came before the first open (failed opens) follow it.
    buffer.insert(0, h);
    headerWritten = true;
}

void Recorder::lineStart(const char *kind, const char *name)
{
    buffer += "{\"t\":";
    buffer += std::to_string(micros());
    buffer += kind;
    buffer += name;
    buffer += '"';
}

void Recorder::lineEnd()
{
    buffer += "}\n";
    if (buffer.size() < FlushBytes)
        return;
    // Reports before any open (a link opened before the recording started)
    // must not pile up in memory: the header goes out without a dongle.
    if (!headerWritten)
        writeHeader("null");
    handOver();
}

void Recorder::handOver()
{
    if (!headerWritten || buffer.empty())
        return;
    if (failed) {
        buffer.clear();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
    // A disk slower than the dongle holds the dongle back rather than memory growing.
    blocksChanged.wait(lock, [this] { return !spare.empty() || failed; });
    lock.release();
    if (failed) {
        buffer.clear();
        return;
    }
    blocks.push_back(std::move(buffer));
    buffer = std::move(spare.back());
    spare.pop_back();
    blocksChanged.notify_all();
}

void Recorder::writeBlocks()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        blocksChanged.wait(lock, [this] { return !blocks.empty() || stopping; });
        if (blocks.empty())
            return;
        std::string block = std::move(blocks.front());
        blocks.pop_front();
        lock.unlock();
        bool ok = true;
        int error = 0;
        for (size_t done = 0; done < block.size();) {
            const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
        lock.lock();
        if (!ok && !failed) {
            failed = true;
            blocks.clear();
            // Said by the program that recorded, once it has stopped the recording.
            failure = QStringLiteral("The recording '%1' could not be written and stops short: %2.")
                          .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        }
        block.clear();
        spare.push_back(std::move(block));
        blocksChanged.notify_all();
    }
}

void Recorder::appendReport(const char *direction, const unsigned char *data, int length, Bytes bytes)
{
    // Trailing zero bytes are left out of the hex; "len" keeps the full size.
    int used = length;
    while (used > 0 && data[used - 1] == 0)
        --used;
    lineStart(",\"dir\":\"", direction);
    buffer += ",\"len\":";
    buffer += std::to_string(length);
    buffer += ",\"hex\":\"";
    appendHex(buffer, data, used);
    buffer += '"';
    if (bytes == Bytes::Masked)
        buffer += ",\"masked\":true";
}

void Recorder::opened(hid_device *device, const hid_device_info &entry)
{
    opened(identityOf(device, entry));
}

void Recorder::opened(const RecordedDongle &identity)
{
    const std::string dongle = dongleObject(identity);
    std::lock_guard<std::mutex> lock(mutex);
    if (!headerWritten)
        writeHeader(dongle);
    lastWasAbsent = false;
    lineStart(",\"event\":\"", "open");
    buffer += ",\"dongle\":" + dongle;
    lineEnd();
}

void Recorder::absent()
{
    std::lock_guard<std::mutex> lock(mutex);
    // One line for a run of failed opens: the time the dongle was first missed.
    if (lastWasAbsent)
        return;
    lastWasAbsent = true;
    lineStart(",\"event\":\"", "absent");
    lineEnd();
}

void Recorder::closed()
{
    std::lock_guard<std::mutex> lock(mutex);
    lineStart(",\"event\":\"", "close");
    lineEnd();
    // A pass of the worker ends with the close: what it did goes to the disk.
    handOver();
}

void Recorder::wrote(const unsigned char *data, int length, int result)
{
    if (!data || length <= 0)
        return;
    const QByteArray masked = keepSecrets ? QByteArray() : maskReportSecrets(data, length);
    // The line is built under the lock, so that the time stamps grow in the
    // file's order.
    std::lock_guard<std::mutex> lock(mutex);
    if (masked.isEmpty())
        appendReport("out", data, length, Bytes::AsSent);
    else
        appendReport("out", reinterpret_cast<const unsigned char *>(masked.constData()), length, Bytes::Masked);
    buffer += ",\"result\":";
    buffer += std::to_string(result);
    lineEnd();
}

void Recorder::read(const unsigned char *data, int result, int timeoutMs)
{
    const QByteArray masked = result > 0 && data && !keepSecrets ? maskReportSecrets(data, result) : QByteArray();
    std::lock_guard<std::mutex> lock(mutex);
    if (result > 0 && data) {
        if (masked.isEmpty())
            appendReport("in", data, result, Bytes::AsSent);
        else
            appendReport("in", reinterpret_cast<const unsigned char *>(masked.constData()), result, Bytes::Masked);
    } else {
        lineStart(",\"event\":\"", result == 0 ? "timeout" : "readError");
        buffer += ",\"result\":" + std::to_string(result) + ",\"limitMs\":" + std::to_string(timeoutMs);
    }
    lineEnd();
}
