#include "UpdateThread.h"

#include "DongleLock.h"
#include "FluxLog.h"
#include "HardwareInfoText.h"
#include "HidDevice.h"
#include "Protocol.h"
#include "StatusCodes.h"
#include "desktop_cast_socket.h"

#include <QFile>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include <sys/stat.h>

namespace {

constexpr int ResultWaitMs = 80000;
constexpr int QueryWriteMs = 3000;
constexpr int QueryReadMs = 2000;
constexpr int PassPauseMs = 200;
// How long the window keeps to the dongle it upgraded while that one
// restarts: as long as the command line waits for a restart by default.
constexpr auto FollowAfterUpgrade = std::chrono::seconds(120);

// A request packet whose payload borrows `utf8` (none when it is empty).
CommandPacket requestPacket(int command, const QByteArray &utf8, int reply)
{
    CommandPacket packet;
    packet.reportId = REPORT_ID;
    packet.command = command;
    packet.reply = reply;
    if (!utf8.isEmpty()) {
        packet.payload = reinterpret_cast<const unsigned char *>(utf8.constData());
        packet.length = qMin(utf8.size(), FRAME_PAYLOAD_MAX);
    }
    return packet;
}

} // namespace

UpdateThread::UpdateThread()
    : device(HidDevice::instance())
{
}

UpdateThread::~UpdateThread()
{
    // The loop uses this object's members: it must end before they go.
    if (running.load(std::memory_order_acquire))
        stopThread(5000);
}

void UpdateThread::interruptWaits(bool interrupt)
{
    device->abortWaits(interrupt);
}

void UpdateThread::run()
{
    bool announced = false;
    // The dongle's lock: a new one each pass, or (keepConversation) the one
    // taken first, kept while the dongle keeps its path.
    std::unique_ptr<DongleLock> conversation;
    QByteArray conversationPath;
    while (keepRunning()) {
        if (resetUserDataRequested)
            resetUserData(); // clears the request before it announces the result
        if (device->openDevice() != 0) {
            // The upgraded dongle did not come back in time, or left again.
            if (follow == Follow::Back
                || (follow == Follow::AwaitingReturn && std::chrono::steady_clock::now() >= followUntil))
                stopFollowing();
            noteOpenFailures();
            // Cleared before the pause, so that a request the window makes
            // from here on is refused there, and one it made just before is
            // dropped below rather than served to the next dongle.
            connected = false;
            pause(PassPauseMs);
            if (announced) {
                dropRequests();
                emitStatus(STATUS_DONGLE_DISCONNECTED, false);
                announced = false;
            }
            continue;
        }
        connected = true;
        noteOpenFailures();
        // The connection query and every operation hold the dongle's lock;
        // a pass with nothing to say to the dongle takes none.
        const QByteArray path = device->devicePath();
        if (!conversation || !keepConversation || path != conversationPath) {
            conversation = std::make_unique<DongleLock>(path);
            conversationPath = path;
        }
        const bool work = !announced || upgradeRequested || logRequested || pairInfoRequested;
        if (work && !conversation->isLocked() && !holdConversation(*conversation)) {
            pause(PassPauseMs);
            device->closeDevice();
            continue;
        }
        if (!announced) {
            if (follow == Follow::AwaitingReturn)
                follow = Follow::Back;
            // A query that fails must not leave an earlier dongle's identity
            // to be shown for this one.
            {
                std::lock_guard<std::mutex> lock(textMutex);
                firmwareVersion.clear();
                macAddress.clear();
                serialNumber.clear();
                mcuVersion.clear();
            }
            getDongleHardwareInfo();
            announced = true;
            emitStatus(STATUS_DONGLE_CONNECTED, false);
        }
        // A request that came in after the lock was looked at waits for the next pass.
        if (upgradeRequested && conversation->isLocked()) {
            FLOG_DEBUG() << " tellDongle needUpdate ";
            errorCode = transferFirmware();
            FLOG_DEBUG() << "update errorCode " << int(errorCode);
            if (errorCode == 0) {
                followAfterUpgrade();
                emitStatus(STATUS_UPDATE_FW_SUCCESS, false);
            } else
                emitStatus(STATUS_UPDATE_FW_FAIL, true);
            upgradeRequested = false;
        }
        if (logRequested && conversation->isLocked()) {
            getLog();
            logRequested = false;
        }
        if (pairInfoRequested && conversation->isLocked()) {
            readPairInfo();
            pairInfoRequested = false;
        }
        if (!keepConversation)
            conversation->unlock();
        pause(PassPauseMs);
        device->closeDevice();
    }
    FLOG_INFO() << "quit";
}

bool UpdateThread::holdConversation(DongleLock &lock)
{
    if (!lock.tryLock()) {
        const QString holder = lock.holder();
        std::lock_guard<std::mutex> textLock(textMutex);
        if (holder != dongleHolder) {
            FLOG_INFO() << "dongle busy, held by " << holder;
            dongleHolder = holder;
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> textLock(textMutex);
        dongleHolder.clear();
    }
    // Replies to another process's exchange may wait in this handle's queue;
    // hidraw keeps at most 64 unread reports, so a dongle still streaming
    // past that cannot hold the drain.
    unsigned char stale[1024];
    for (int i = 0; i < 64 && device->readReport(stale, int(sizeof stale), 0) > 0; ++i) { }
    return true;
}

void UpdateThread::followAfterUpgrade()
{
    // A dongle chosen by the caller (the command line's) is followed already.
    if (!device->selection().dongle.isEmpty())
        return;
    // Its restart may bring it back on another node, after another dongle
    // has come: the window keeps to this one until it is back and leaves
    // again, or does not come back in time.
    device->select({ device->openDongle(), HidDevice::Following::TheDongle });
    follow = Follow::AwaitingReturn;
    followUntil = std::chrono::steady_clock::now() + FollowAfterUpgrade;
}

void UpdateThread::stopFollowing()
{
    device->select({});
    follow = Follow::None;
}

QString UpdateThread::getDongleHolder()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return dongleHolder;
}

void UpdateThread::dropRequests()
{
    if (upgradeRequested.exchange(false)) {
        FLOG_INFO() << "UpdateThread::dropRequests"
                    << " upgrade";
        // Nothing was sent: the failure the transfer gives when the dongle is
        // gone before the package's begin.
        errorCode = RESULT_WRITE_BEGIN_FAILED;
        emitStatus(STATUS_UPDATE_FW_FAIL, true);
    }
    if (logRequested.exchange(false)) {
        FLOG_INFO() << "UpdateThread::dropRequests"
                    << " log";
        emitStatus(STATUS_GET_LOG_FAIL, false);
        emit signalLogSaveStatus(false);
    }
    if (pairInfoRequested.exchange(false)) {
        FLOG_INFO() << "UpdateThread::dropRequests"
                    << " pairing information";
        {
            std::lock_guard<std::mutex> lock(textMutex);
            pairInfo.clear();
        }
        emit statusChanged(STATUS_PAIR_INFO_RESULT);
    }
}

void UpdateThread::noteOpenFailures()
{
    const QList<HidOpenFailure> failures = device->openFailures();
    if (failures.isEmpty()) {
        if (!refusedPath.isEmpty()) {
            refusedPath.clear();
            emit dongleOpenRefusalEnded();
        }
        return;
    }
    const HidOpenFailure &first = failures.first();
    if (first.path == refusedPath)
        return;
    refusedPath = first.path;
    FLOG_WARN() << "UpdateThread::noteOpenFailures"
                << " dongle cannot be opened " << first.path << " errno " << first.error << " " << first.message;
    emit dongleOpenRefused(first.error, first.message);
}

void UpdateThread::emitStatus(int code, bool force)
{
    if (code == lastStatus && !force)
        return;
    FLOG_INFO() << " emit statuscode " << code;
    emit statusChanged(code);
    lastStatus = code;
}

void UpdateThread::updateOTAState(int state)
{
    FLOG_DEBUG() << "UpdateThread::updateOTAState"
                 << " state " << state;
    if (state == STATUS_DONGLE_UPDATE_START || state == RESULT_UPDATE_FW_RETRY)
        upgradeRequested = true;
}

QString UpdateThread::getFirmwareVersion()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return firmwareVersion;
}

QString UpdateThread::getIdText()
{
    std::lock_guard<std::mutex> lock(textMutex);
    QString text;
    if (!serialNumber.isEmpty())
        text += QStringLiteral("SN(") + serialNumber.toUpper() + QStringLiteral(")/");
    if (!macAddress.isEmpty())
        text += QStringLiteral("MAC(") + macAddress.toUpper() + QStringLiteral(")");
    return text;
}

QString UpdateThread::getMcuVersionText()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return mcuVersion.isEmpty() ? QString() : QStringLiteral(", MCU FW version - ") + mcuVersion;
}

QString UpdateThread::getPairInfo()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return pairInfo;
}

QString UpdateThread::getResetResult()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return resetResult;
}

int UpdateThread::getDongleHardwareInfo()
{
    struct Query
    {
        int command;
        int reply;
        const char *sendFailed;
        const char *readError;
        int errorNumber;
    };
    static const Query queries[] = {
        { COMMAND_READ_HARDWARE_INFO, REPLY_HARDWARE_INFO, " COMMAND_READ_HARDWARE_INFO send failed",
            "COMMAND_READ_HARDWARE_INFO read error", -6 },
        { COMMAND_GET_SN, REPLY_GET_SN, " COMMAND_GET_SN send failed", "COMMAND_GET_SN read error", 609 },
        { COMMAND_GET_MCU_FW, REPLY_GET_MCU_FW, " COMMAND_GET_MCU_FW send failed", "COMMAND_GET_MCU_FW read error",
            769 },
    };

    auto socket = std::make_unique<desktop_cast_socket>();
    bool allAnswered = true;
    for (const Query &query : queries) {
        CommandPacket packet;
        packet.reportId = REPORT_ID;
        packet.command = query.command;
        if (socket->sendPacketTimeout(packet, QueryWriteMs) < 0) {
            FLOG_ERROR() << query.sendFailed;
            allAnswered = false;
            continue;
        }
        if (socket->receivePacket(packet, QueryReadMs) <= 0) {
            FLOG_ERROR() << query.readError;
            FLOG_ERROR() << "ERROR CODE: " << query.errorNumber;
            std::lock_guard<std::mutex> lock(textMutex);
            if (query.command == COMMAND_READ_HARDWARE_INFO) {
                macAddress.clear();
                firmwareVersion.clear();
            } else if (query.command == COMMAND_GET_SN) {
                serialNumber.clear();
            } else {
                mcuVersion.clear();
            }
            allAnswered = false;
            continue;
        }
        const QByteArray payload = packet.text();
        if (packet.reply != query.reply || payload.isEmpty()) {
            allAnswered = false;
            continue;
        }
        const QString text = QString::fromLatin1(payload);
        if (query.command == COMMAND_READ_HARDWARE_INFO) {
            FLOG_DEBUG() << "COMMAND_READ_HARDWARE_INFO content " << text << " usebytes " << packet.length;
            QString mac;
            QString version;
            if (!parseHardwareInfo(text, &mac, &version)) {
                allAnswered = false;
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(textMutex);
                macAddress = mac;
                firmwareVersion = version;
            }
            FLOG_DEBUG() << "Dongle Mac: " << mac;
            FLOG_DEBUG() << "Dongle Fireware version: " << version;
        } else if (query.command == COMMAND_GET_SN) {
            FLOG_DEBUG() << "COMMAND_GET_SN content " << text << " usebytes " << packet.length;
            {
                std::lock_guard<std::mutex> lock(textMutex);
                serialNumber = text.toUpper();
            }
            FLOG_INFO() << "dongle sn: " << text;
        } else {
            FLOG_DEBUG() << "COMMAND_GET_MCU_FW content " << text << " usebytes " << packet.length;
            {
                std::lock_guard<std::mutex> lock(textMutex);
                mcuVersion = text.toUpper();
            }
            FLOG_INFO() << "mcu FW sn: " << text;
        }
    }
    return allAnswered ? 0 : 1;
}

int UpdateThread::writeCmdStream(int command, const unsigned char *bytes, int count)
{
    desktop_cast_socket socket;
    return writeCmdStream(socket, command, bytes, count);
}

int UpdateThread::writeCmdStream(desktop_cast_socket &socket, int command, const unsigned char *bytes, int count)
{
    CommandPacket packet;
    packet.reportId = REPORT_ID;
    packet.command = command;
    packet.payload = bytes;
    packet.length = qBound(0, count, FRAME_PAYLOAD_MAX);
    if (socket.sendPacket(packet) < 0) {
        FLOG_ERROR() << command << " writeCmdStream send failed";
        return -1;
    }
    return 0;
}

int UpdateThread::writeCmdStream(int command, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return writeCmdStream(command, reinterpret_cast<const unsigned char *>(utf8.constData()), utf8.size());
}

int UpdateThread::requestCmdResult(int command, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    CommandPacket packet = requestPacket(command, utf8, -1);
    desktop_cast_socket socket;
    if (socket.sendPacket(packet) < 0) {
        FLOG_ERROR() << command << " writeCmdStream send failed";
        return RESULT_SEND_FAILED;
    }
    for (;;) {
        if (socket.receivePacket(packet, ResultWaitMs) <= 0) {
            FLOG_ERROR() << " ReadCmdStream read error";
            return RESULT_READ_FAILED;
        }
        if (packet.reply == REPLY_RESULT_OK || packet.reply == REPLY_RESULT_ERROR)
            break;
    }
    FLOG_DEBUG() << "the return packet cmd is ::" << QString::number(packet.reply);
    return packet.reply == REPLY_RESULT_ERROR ? REPLY_RESULT_ERROR : 0;
}

namespace {

std::atomic<qint64> logSizeCap { UpdateThread::defaultLogSizeCap };

// Frames that are neither log data nor its end (answers to other commands, or
// empty data frames) tolerated in one stream; a dongle that sends nothing else
// must not hold the worker.
constexpr int strayFrameLimit = 1024;

// True when `path` may become the log file: nothing there yet, or a regular
// file. Never a link (it would be followed), a folder, a FIFO or a device.
bool acceptableLogTarget(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

} // namespace

void UpdateThread::setLogSizeCap(qint64 bytes)
{
    logSizeCap = bytes > 0 ? bytes : defaultLogSizeCap;
}

qint64 UpdateThread::logSizeCapBytes()
{
    return logSizeCap;
}

int UpdateThread::requestCmdFile(int command, const QString &localPath, const QString &text, bool *fileSaved)
{
    if (fileSaved)
        *fileSaved = false;

    const QByteArray utf8 = text.toUtf8();
    CommandPacket packet = requestPacket(command, utf8, 0);
    desktop_cast_socket socket;
    if (socket.sendPacket(packet) < 0) {
        FLOG_ERROR() << command << " writeCmdStream send failed";
        return RESULT_SEND_FAILED;
    }
    FLOG_DEBUG() << "send get log success";

    // Written beside the target and put in its place only once the end frame
    // has arrived: a stream that breaks leaves the previous file as it was.
    // A target that cannot be written only loses the chunks; the exchange
    // still runs to its end, so no stale frames are left for the next one.
    QSaveFile file(localPath);
    bool saved = acceptableLogTarget(localPath);
    if (!saved) {
        FLOG_ERROR() << "UpdateThread::requestCmdFile"
                     << " not a regular file: " << localPath;
    }
    saved = saved && file.open(QIODevice::WriteOnly);
    const qint64 cap = logSizeCapBytes();
    qint64 received = 0;
    int strays = 0;
    for (;;) {
        FLOG_DEBUG() << "start read packet";
        if (socket.receivePacket(packet, ResultWaitMs) <= 0) {
            FLOG_ERROR() << "ReadCmdStream read error";
            return RESULT_FILE_READ_FAILED;
        }
        FLOG_INFO() << "the return packet cmd is ::" << QString::number(packet.reply);
        if (packet.reply == REPLY_FILE_END)
            break;
        if (packet.reply == REPLY_FILE_DATA && packet.length >= 1) {
            if (saved && file.write(reinterpret_cast<const char *>(packet.payload), packet.length) != packet.length)
                saved = false;
            received += packet.length;
            if (received > cap) {
                FLOG_ERROR() << "UpdateThread::requestCmdFile"
                             << " the log passed its size cap of " << cap << " bytes";
                return RESULT_FILE_READ_FAILED;
            }
        } else if (++strays > strayFrameLimit) {
            FLOG_ERROR() << "UpdateThread::requestCmdFile"
                         << " too many frames that are not the log";
            return RESULT_FILE_READ_FAILED;
        }
    }
    FLOG_DEBUG() << "total byte: " << received;
    saved = saved && file.commit();
    if (fileSaved)
        *fileSaved = saved;
    return REPLY_FILE_END;
}
