/*
 * Each call moves one packet as one FRAME_SIZE report through the shared HidDevice, using a frame
 * buffer on the stack, so nothing carries over from one call to the next.
 */
#include "desktop_cast_socket.h"

#include "HidDevice.h"
#include "Protocol.h"

#include <array>

desktop_cast_socket::desktop_cast_socket(QObject *parent)
    : QObject(parent)
    , device(HidDevice::instance())
{
}

desktop_cast_socket::~desktop_cast_socket() = default;

int desktop_cast_socket::sendPacket(const CommandPacket &packet)
{
    std::array<unsigned char, FRAME_SIZE> frame;
    encodeFrame(packet, frame.data());
    return device->writeReport(frame.data(), FRAME_SIZE);
}

int desktop_cast_socket::sendPacketTimeout(const CommandPacket &packet, int timeoutMs)
{
    std::array<unsigned char, FRAME_SIZE> frame;
    encodeFrame(packet, frame.data());
    return device->writeReportTimeout(frame.data(), FRAME_SIZE, timeoutMs);
}

int desktop_cast_socket::receivePacket(CommandPacket &packet, int timeoutMs)
{
    packet.clear();
    std::array<unsigned char, FRAME_SIZE> buffer {};
    const int n = device->readReport(buffer.data(), FRAME_SIZE, timeoutMs);
    // A timeout (0) or an error (negative) skips decoding, so a reused packet stays cleared and
    // never shows its old contents as a reply.
    if (n > 0)
        decodeFrame(buffer.data(), n, packet);
    return n;
}
