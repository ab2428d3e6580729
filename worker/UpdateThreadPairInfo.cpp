#include "UpdateThread.h"

#include "FluxLog.h"
#include "PairInfoText.h"
#include "Protocol.h"
#include "StatusCodes.h"
#include "desktop_cast_socket.h"

namespace {
constexpr int pairInfoWriteMs = 4000;
constexpr int pairInfoReadMs = QUERY_READ_MS;
} // namespace

int UpdateThread::readPairInfo()
{
    const auto finish = [this](const QString &text, int result) {
        {
            std::lock_guard<std::mutex> lock(textMutex);
            pairInfo = text;
        }
        emitResult(DongleStatus::PairInfoResult);
        return result;
    };

    desktop_cast_socket socket;
    CommandPacket request;
    request.reportId = REPORT_ID;
    request.command = COMMAND_USB_READ_PAIR_INFO;
    if (socket.sendPacketTimeout(request, pairInfoWriteMs) < 0) {
        FLOG_ERROR() << " COMMAND_USB_READ_PAIR_INFO send failed";
        return finish(QString(), -1);
    }

    CommandPacket reply;
    if (socket.receivePacket(reply, pairInfoReadMs) <= 0) {
        FLOG_ERROR() << "COMMAND_USB_READ_PAIR_INFO read error";
    }
    // A failed read leaves the packet cleared, which fails the test below.
    if (reply.reply != REPLY_PAIR_INFO || reply.length <= 0 || !reply.payload)
        return finish(QString(), -1);

    // JSON is UTF-8; the text is built from the parsed members, so values keep
    // their blanks, commas, quotes and braces.
    const QByteArray payload = reply.text();
    const PairInfoText text = PairInfoText::fromReply(payload);
    FLOG_DEBUG() << "COMMAND_USB_READ_PAIR_INFO content " << text.loggedReply << " usebytes " << reply.length;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        pairInfo = text.lines;
    }
    FLOG_INFO() << "paring info: " << text.loggedJson;
    emitResult(DongleStatus::PairInfoResult);
    return 0;
}

QString UpdateThread::getPairInfo()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return pairInfo;
}
