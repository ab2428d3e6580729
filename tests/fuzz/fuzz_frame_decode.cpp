// Any report the dongle (or something pretending to be it) may send must be
// decoded without reading outside the report, and the packet must describe
// only bytes that arrived.
#include "CommandPacket.h"
#include "Protocol.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // As receivePacket does: a zero-filled 1024-byte buffer, the read result.
    unsigned char frame[FRAME_SIZE] = {};
    const int received = static_cast<int>(size > FRAME_SIZE ? FRAME_SIZE : size);
    std::memcpy(frame, data, static_cast<std::size_t>(received));

    CommandPacket packet;
    const bool taken = decodeFrame(frame, received, packet);
    if (taken != (received >= FRAME_MIN_REPLY))
        std::abort();
    if (!taken && (packet.reply != 0 || packet.length != 0 || packet.payload))
        std::abort();
    if (packet.length > 0) {
        if (!packet.payload || packet.length > FRAME_PAYLOAD_MAX || packet.length > received - FRAME_HEADER_SIZE)
            std::abort();
        if (std::memcmp(packet.payload, frame + FRAME_HEADER_SIZE, static_cast<std::size_t>(packet.length)) != 0)
            std::abort();
    } else if (packet.payload) {
        std::abort();
    }

    // Encoding the decoded packet again gives the same header words.
    unsigned char again[FRAME_SIZE];
    encodeFrame(packet, again);
    if (taken && std::memcmp(again, frame, 36) != 0)
        std::abort();
    CommandPacket copy = packet;
    packet.clear();
    if (copy.length > 0
        && std::memcmp(copy.payload, frame + FRAME_HEADER_SIZE, static_cast<std::size_t>(copy.length)) != 0)
        std::abort();
    return 0;
}
