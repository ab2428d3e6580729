#include "HidDevice.h"

#include <hidapi.h>

// Placeholder until the link lands: never finds a dongle.
HidDevice *HidDevice::instance()
{
    static HidDevice device;
    return &device;
}
int HidDevice::openDevice() { return -1; }
int HidDevice::closeDevice() { return 0; }
int HidDevice::readReport(unsigned char *, int, int) { return 0; }
int HidDevice::writeReport(const unsigned char *, int) { return 0; }
int HidDevice::writeReportTimeout(const unsigned char *, int, int) { return 0; }
void HidDevice::abortWaits(bool abort) { aborted = abort; }
