#pragma once

#include "CommandPacket.h"

#include <QObject>

class HidDevice;

// Frames command packets into reports and moves them through the HidDevice.
// Lives for one exchange; destroying it leaves the dongle open.
class desktop_cast_socket : public QObject
{
    Q_OBJECT
public:
    explicit desktop_cast_socket(QObject *parent = nullptr);
    ~desktop_cast_socket() override;

    // Result of writeReport: negative when the frame could not be written.
    [[nodiscard]] int sendPacket(const CommandPacket &packet);
    // Result of writeReportTimeout.
    [[nodiscard]] int sendPacketTimeout(const CommandPacket &packet, int timeoutMs);
    // Clears `packet`, reads one report and fills the packet from it. Bytes
    // read; 0 when nothing arrived within the limit; negative on a read error.
    // Reads shorter than 44 bytes leave the packet cleared.
    [[nodiscard]] int receivePacket(CommandPacket &packet, int timeoutMs);

    HidDevice *device;
};
