#pragma once

// Private to the simdongle library: what the in-process bus (SimLocalBus.cpp,
// SimHidApi.cpp) and the shared bus (SimBus.cpp) need of each other.

#include "SimDongle.h"

#include <hidapi.h>

#include <string>

namespace sim {

namespace detail {
hid_device_info *makeInfo(const Interface &iface);
// Writes made on this thread are recorded as this process's (0: the own pid).
void setWriterPid(qint64 pid);
// The handle turns dead: writes and reads return -1, a waiting read wakes.
void killHandle(hid_device *dev);
void setGlobalError(const std::wstring &text);

// True when this process reaches its dongles over the shared bus: its
// environment names a bus socket and it does not serve a bus itself.
// Decided once, at the first call.
bool remoteActive();
// Makes this process the owner of its dongles for good. False when it is
// already a client of a shared bus.
bool claimLocalBus();
} // namespace detail

// The hidapi calls of a client process, forwarded to the serving process.
// Handles are the client's own objects behind the opaque hid_device pointer.
namespace remote {
hid_device_info *enumerate(unsigned short vendorId, unsigned short productId);
hid_device *open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber);
hid_device *openPath(const char *path);
int write(hid_device *dev, const unsigned char *data, size_t length);
int readTimeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds);
int setNonblocking(hid_device *dev, int nonblock);
bool nonblocking(hid_device *dev);
void close(hid_device *dev);
Interface interfaceOf(hid_device *dev);
hid_device_info *deviceInfo(hid_device *dev);
const wchar_t *error(hid_device *dev);
// The owner's node file of the interface at `path` (hidDeviceNode).
QByteArray node(const QByteArray &path);
} // namespace remote

} // namespace sim
