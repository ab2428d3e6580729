#include "DongleChoice.h"

#include "HidNode.h"

namespace {

// The USB port the dongle at `devicePath` is plugged into ("1-1.2"), as the
// HID layer tells it; empty where it does not know.
QString usbPortOf(const QString &devicePath)
{
    const UsbLocation location = hidUsbLocation(devicePath);
    return location.known() ? location.port : QString();
}

} // namespace

DongleChoice choiceOf(const DongleInterface &item, const QList<DongleInterface> &all)
{
    return DongleChoice { item.path, item.serialNumber, usbPortOf(item.path), donglePaths(all).size() == 1 };
}

QString findChosen(const DongleChoice &choice, const QList<DongleInterface> &interfaces)
{
    if (!choice.usbSerial.isEmpty()) {
        QString found;
        for (const DongleInterface &item : interfaces) {
            if (item.serialNumber != choice.usbSerial)
                continue;
            if (item.path == choice.path)
                return item.path;
            if (found.isEmpty())
                found = item.path;
        }
        return found;
    }
    if (!choice.portPath.isEmpty()) {
        for (const DongleInterface &item : interfaces)
            if (usbPortOf(item.path) == choice.portPath)
                return item.path;
        return {};
    }
    const QStringList paths = donglePaths(interfaces);
    if (paths.contains(choice.path))
        return choice.path;
    return choice.alone && paths.size() == 1 ? paths.first() : QString();
}
