#pragma once

#include <QByteArray>

#include <cstdint>

// One command or reply of the dongle protocol, carried in one 1024-byte report.
struct CommandPacket
{
    int reportId = 0;
    int command = 0;
    int reply = 0;
    int reserved[6] = {};
    int length = 0;
    // In a request: borrowed from the caller, valid until the send returns.
    // In a reply: points into `owned`, released by clear() or destruction.
    const unsigned char *payload = nullptr;

    CommandPacket() = default;
    // A copy of a reply owns its own payload; a copy of a request borrows the same bytes.
    CommandPacket(const CommandPacket &other);
    CommandPacket &operator=(const CommandPacket &other);

    // Every field 0, no payload.
    void clear();
    // Makes the packet own a copy of `count` bytes as its payload.
    void takePayload(const unsigned char *bytes, int count);
    // The payload as device text: it ends at its first NUL, since a declared
    // length may run past the text into the frame's zero fill.
    QByteArray text() const;

private:
    QByteArray owned;
};

// A 32-bit field of a frame's header, little-endian: the one codec of the
// tool's side of the protocol (the frames, the recorder's masking).
int frameWord(const unsigned char *at);
void putFrameWord(unsigned char *at, int value);

// A request packet whose payload borrows `utf8` (none when it is empty, at
// most one frame's room of it), with the given reply field.
CommandPacket requestPacket(int command, const QByteArray &utf8, int reply);

// Writes the 1024-byte frame of `packet` (little-endian, zero fill); at most
// 976 payload bytes are copied.
void encodeFrame(const CommandPacket &packet, unsigned char *frame);

// Fills `packet` from the first `received` bytes of a report held in `frame`
// (1024 bytes, zero beyond what was received). Reports shorter than 44 bytes
// leave the packet cleared. A declared length beyond the bytes present (frame
// room 976, or what was received) is cut to the bytes present; a length of
// zero or less gives no payload. Returns whether the header was taken.
bool decodeFrame(const unsigned char *frame, int received, CommandPacket &packet);
