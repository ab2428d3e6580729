#include "CommandPacket.h"

#include "Protocol.h"

#include <algorithm>
#include <cstring>

void putFrameWord(unsigned char *at, int value)
{
    const auto v = static_cast<std::uint32_t>(value);
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
    at[2] = static_cast<unsigned char>(v >> 16);
    at[3] = static_cast<unsigned char>(v >> 24);
}

int frameWord(const unsigned char *at)
{
    return static_cast<int>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8
        | static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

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

CommandPacket::CommandPacket(const CommandPacket &other)
{
    *this = other;
}

CommandPacket &CommandPacket::operator=(const CommandPacket &other)
{
    if (this == &other)
        return *this;
    reportId = other.reportId;
    command = other.command;
    reply = other.reply;
    std::copy(std::begin(other.reserved), std::end(other.reserved), std::begin(reserved));
    length = other.length;
    owned = other.owned;
    const bool ownsPayload
        = other.payload && other.payload == reinterpret_cast<const unsigned char *>(other.owned.constData());
    payload = ownsPayload ? reinterpret_cast<const unsigned char *>(owned.constData()) : other.payload;
    return *this;
}

void CommandPacket::clear()
{
    reportId = 0;
    command = 0;
    reply = 0;
    std::fill(std::begin(reserved), std::end(reserved), 0);
    length = 0;
    payload = nullptr;
    owned.clear();
}

void CommandPacket::takePayload(const unsigned char *bytes, int count)
{
    owned = QByteArray(reinterpret_cast<const char *>(bytes), count);
    payload = reinterpret_cast<const unsigned char *>(owned.constData());
}

QByteArray CommandPacket::text() const
{
    if (!payload || length <= 0)
        return QByteArray();
    const auto *begin = reinterpret_cast<const char *>(payload);
    const auto *nul = static_cast<const char *>(std::memchr(begin, '\0', static_cast<size_t>(length)));
    return QByteArray(begin, nul ? int(nul - begin) : length);
}

void encodeFrame(const CommandPacket &packet, unsigned char *frame)
{
    putFrameWord(frame + 0, packet.reportId);
    putFrameWord(frame + 4, packet.command);
    putFrameWord(frame + 8, packet.reply);
    for (int i = 0; i < 6; ++i)
        putFrameWord(frame + 12 + 4 * i, packet.reserved[i]);
    putFrameWord(frame + 36, packet.length);
    std::memset(frame + 40, 0, FRAME_HEADER_SIZE - 40);
    const int count = packet.payload ? std::max(0, std::min(packet.length, FRAME_PAYLOAD_MAX)) : 0;
    if (count > 0)
        std::memcpy(frame + FRAME_HEADER_SIZE, packet.payload, static_cast<size_t>(count));
    // Only what no field or payload covers is cleared: a full data frame
    // would otherwise be written twice over.
    std::memset(frame + FRAME_HEADER_SIZE + count, 0, static_cast<size_t>(FRAME_PAYLOAD_MAX - count));
}

bool decodeFrame(const unsigned char *frame, int received, CommandPacket &packet)
{
    packet.clear();
    if (received < FRAME_MIN_REPLY)
        return false;
    packet.reportId = frameWord(frame + 0);
    packet.command = frameWord(frame + 4);
    packet.reply = frameWord(frame + 8);
    for (int i = 0; i < 6; ++i)
        packet.reserved[i] = frameWord(frame + 12 + 4 * i);
    packet.length = frameWord(frame + 36);
    if (packet.length > 0) {
        // Never trust the declared length beyond what actually arrived.
        const int present = std::max(0, std::min(received, FRAME_SIZE) - FRAME_HEADER_SIZE);
        packet.length = std::min(packet.length, present);
        if (packet.length > 0)
            packet.takePayload(frame + FRAME_HEADER_SIZE, packet.length);
    }
    return true;
}
