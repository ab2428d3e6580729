// The exchanges of the command protocol: frames written without an answer,
// and a request answered by a result frame.

#include "UpdateThread.h"

#include "FluxLog.h"
#include "Protocol.h"
#include "desktop_cast_socket.h"

// Sends commands to the dongle, either without waiting for an answer or reading on until a result
// frame arrives. The text form of writeCmdStream passes through the byte form, which opens a
// socket for that single call and hands it to the form that builds and sends the packet.
// requestCmdResult sends and reads on one socket of its own.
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
    // A negative count becomes 0, and one above FRAME_PAYLOAD_MAX is cut to that maximum.
    packet.length = qBound(0, count, FRAME_PAYLOAD_MAX);
    if (socket.sendPacket(packet) < 0) {
        FLOG_ERROR() << command << " writeCmdStream send failed";
        return -1;
    }
    return 0;
}

int UpdateThread::writeCmdStream(int command, const QString &text)
{
    // Kept in a named variable because the packet holds a bare pointer into these bytes until the
    // send returns.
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
        // The wait applies to each frame, not to the whole exchange; frames with other replies are
        // skipped.
        if (socket.receivePacket(packet, STREAM_READ_MS) <= 0) {
            FLOG_ERROR() << " ReadCmdStream read error";
            return RESULT_READ_FAILED;
        }
        if (packet.reply == REPLY_RESULT_OK || packet.reply == REPLY_RESULT_ERROR)
            break;
    }
    FLOG_DEBUG() << "the return packet cmd is ::" << QString::number(packet.reply);
    return packet.reply == REPLY_RESULT_ERROR ? REPLY_RESULT_ERROR : 0;
}
