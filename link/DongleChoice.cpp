#include "DongleChoice.h"

#include <QDir>
#include <QFileInfo>

DongleChoice choiceOf(const DongleInterface &item, const QList<DongleInterface> &all)
{
    return DongleChoice { item.path, item.serialNumber, usbPortPath(item.path), donglePaths(all).size() == 1 };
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
            if (usbPortPath(item.path) == choice.portPath)
                return item.path;
        return {};
    }
    const QStringList paths = donglePaths(interfaces);
    if (paths.contains(choice.path))
        return choice.path;
    return choice.alone && paths.size() == 1 ? paths.first() : QString();
}

QString usbPortPath(const QString &devicePath)
{
#ifdef Q_OS_LINUX
    // /sys/class/hidraw/hidrawN/device is the HID device; the USB device is
    // the first folder above it that has a bus number and a port path.
    if (!devicePath.startsWith(QLatin1String("/dev/hidraw")))
        return {};
    QString folder = QFileInfo(QStringLiteral("/sys/class/hidraw/%1/device").arg(QFileInfo(devicePath).fileName()))
                         .canonicalFilePath();
    for (; folder.startsWith(QLatin1String("/sys/devices/")); folder = QFileInfo(folder).path()) {
        if (QFileInfo::exists(folder + QStringLiteral("/busnum"))
            && QFileInfo::exists(folder + QStringLiteral("/devpath")))
            return QFileInfo(folder).fileName();
    }
    return {};
#else
    Q_UNUSED(devicePath)
    return {};
#endif
}
