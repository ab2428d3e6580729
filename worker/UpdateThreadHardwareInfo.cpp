// The hardware query of each connection: three questions, each row of the
// table saying where its answer goes.

#include "UpdateThread.h"

#include "FluxLog.h"
#include "HardwareInfoText.h"
#include "Protocol.h"
#include "desktop_cast_socket.h"

#include <memory>

namespace {

// Asks the dongle for its hardware information, serial number and MCU version over one socket,
// driven by a table with one row per question. Accepted answers are stored in the worker's text
// fields under textMutex, and the getters below read them under the same mutex. Which questions
// got a frame back is recorded separately in IdentityAnswers, whose missing() turns the gaps into
// a phrase.
constexpr int QueryWriteMs = 3000;
constexpr int QueryReadMs = QUERY_READ_MS;

} // namespace

// Returns 0 when all three answers were accepted and 1 otherwise. A failed question does not stop
// the ones after it.
int UpdateThread::getDongleHardwareInfo()
{
    // One row a question; a row says where its answer goes: the texts its
    // read failure empties, the flag that notes that some answer came, and
    // what takes its answer's text (false: the answer does not do).
    struct Query
    {
        int command;
        int reply;
        const char *sendFailed;
        const char *readError;
        int errorNumber;
        QString UpdateThread::*texts[2]; // the texts it fills (the second may be none)
        bool IdentityAnswers::*answered;
        // A plain function pointer, so the lambdas below capture nothing and reach the object
        // through worker. That lets one static table serve every call.
        bool (*take)(UpdateThread &worker, const QString &text, int length);
    };
    static const Query queries[] = {
        { COMMAND_READ_HARDWARE_INFO, REPLY_HARDWARE_INFO, " COMMAND_READ_HARDWARE_INFO send failed",
            "COMMAND_READ_HARDWARE_INFO read error", -6, { &UpdateThread::macAddress, &UpdateThread::firmwareVersion },
            &IdentityAnswers::hardware,
            [](UpdateThread &worker, const QString &text, int length) {
                FLOG_DEBUG() << "COMMAND_READ_HARDWARE_INFO content " << text << " usebytes " << length;
                QString mac;
                QString version;
                // Parsed into locals first, so a text that does not parse leaves both stored
                // fields as they were.
                if (!parseHardwareInfo(text, &mac, &version))
                    return false;
                {
                    // Both fields change under one lock, so a reader holding it cannot see a new
                    // address beside an old version.
                    std::lock_guard<std::mutex> lock(worker.textMutex);
                    worker.macAddress = mac;
                    worker.firmwareVersion = version;
                }
                FLOG_DEBUG() << "Dongle Mac: " << mac;
                FLOG_DEBUG() << "Dongle Fireware version: " << version;
                return true;
            } },
        { COMMAND_GET_SN, REPLY_GET_SN, " COMMAND_GET_SN send failed", "COMMAND_GET_SN read error", 609,
            { &UpdateThread::serialNumber, nullptr }, &IdentityAnswers::serialNumber,
            [](UpdateThread &worker, const QString &text, int length) {
                FLOG_DEBUG() << "COMMAND_GET_SN content " << text << " usebytes " << length;
                {
                    std::lock_guard<std::mutex> lock(worker.textMutex);
                    worker.serialNumber = text.toUpper();
                }
                FLOG_INFO() << "dongle sn: " << text;
                return true;
            } },
        { COMMAND_GET_MCU_FW, REPLY_GET_MCU_FW, " COMMAND_GET_MCU_FW send failed", "COMMAND_GET_MCU_FW read error", 769,
            { &UpdateThread::mcuVersion, nullptr }, &IdentityAnswers::mcuVersion,
            [](UpdateThread &worker, const QString &text, int length) {
                FLOG_DEBUG() << "COMMAND_GET_MCU_FW content " << text << " usebytes " << length;
                {
                    std::lock_guard<std::mutex> lock(worker.textMutex);
                    worker.mcuVersion = text.toUpper();
                }
                FLOG_INFO() << "mcu FW sn: " << text;
                return true;
            } },
    };

    auto socket = std::make_unique<desktop_cast_socket>();
    bool allAnswered = true;
    // Filled locally and stored under the lock after the loop, so a reader holding textMutex does
    // not see a half-filled set.
    IdentityAnswers answers;
    for (const Query &query : queries) {
        CommandPacket packet;
        packet.reportId = REPORT_ID;
        packet.command = query.command;
        // A failed send leaves the stored texts alone, unlike a failed read, which clears them.
        if (socket->sendPacketTimeout(packet, QueryWriteMs) < 0) {
            FLOG_ERROR() << query.sendFailed;
            allAnswered = false;
            continue;
        }
        if (socket->receivePacket(packet, QueryReadMs) <= 0) {
            FLOG_ERROR() << query.readError;
            FLOG_ERROR() << "ERROR CODE: " << query.errorNumber;
            std::lock_guard<std::mutex> lock(textMutex);
            for (QString UpdateThread::*text : query.texts)
                if (text)
                    (this->*text).clear();
            allAnswered = false;
            continue;
        }
        // Set before the answer is checked: a frame with the wrong reply or an empty payload still
        // counts as answered, though the method then returns 1.
        answers.*query.answered = true;
        const QByteArray payload = packet.text();
        // The order matters: take runs last, so a frame of another kind or without text never
        // reaches the stored fields.
        if (packet.reply != query.reply || payload.isEmpty()
            || !query.take(*this, QString::fromLatin1(payload), packet.length))
            allAnswered = false;
    }
    {
        std::lock_guard<std::mutex> lock(textMutex);
        identityAnswers = answers;
    }
    return allAnswered ? 0 : 1;
}

// With nothing missing the result is empty; with the last two missing it is "the serial number and
// the MCU version". With all three, a comma parts the first two and "and" precedes the last.
QString IdentityAnswers::missing() const
{
    QStringList names;
    if (!hardware)
        names << QStringLiteral("the MAC address and firmware version");
    if (!serialNumber)
        names << QStringLiteral("the serial number");
    if (!mcuVersion)
        names << QStringLiteral("the MCU version");
    // value(0) gives an empty string for an empty list, so takeLast below always has a name to
    // take.
    if (names.size() <= 1)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString UpdateThread::getFirmwareVersion()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return firmwareVersion;
}

// A serial of ab12 and an address of 0a1b give "SN(AB12)/MAC(0A1B)"; an empty field drops its
// part, and the slash belongs to the serial's part.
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

// The separator is part of the result, so it can be appended to other text as it is; an unknown
// version adds nothing.
QString UpdateThread::getMcuVersionText()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return mcuVersion.isEmpty() ? QString() : QStringLiteral(", MCU FW version - ") + mcuVersion;
}
