#include "AdbDevices.h"

#include <QRegularExpression>
#include <QStringList>

QVector<AdbDevice> parseAdbDevices(const QString &output)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QVector<AdbDevice> devices;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('*'))
            || trimmed.startsWith(QLatin1String("List of devices")))
            continue;
        const QStringList words = trimmed.split(blanks, Qt::SkipEmptyParts);
        if (words.size() < 2)
            continue;
        AdbDevice device;
        device.serial = words.at(0);
        // The state may be two words ("no permissions"); the qualifiers that
        // follow have the form key:value.
        int i = 1;
        QStringList state;
        while (i < words.size() && !words.at(i).contains(QLatin1Char(':')))
            state << words.at(i++);
        device.state = state.join(QLatin1Char(' '));
        for (; i < words.size(); ++i) {
            if (words.at(i).startsWith(QLatin1String("usb:")))
                device.usbPort = words.at(i).mid(4);
        }
        if (!device.state.isEmpty())
            devices.append(device);
    }
    return devices;
}

AdbLookup adbDeviceAtPort(const QVector<AdbDevice> &devices, const QString &usbPort)
{
    AdbLookup lookup;
    if (usbPort.isEmpty())
        return lookup;
    for (const AdbDevice &device : devices) {
        if (device.usbPort != usbPort)
            continue;
        if (lookup.match == AdbMatch::Found) {
            lookup.match = AdbMatch::SeveralAtPort;
            lookup.device = AdbDevice();
            return lookup;
        }
        lookup.match = AdbMatch::Found;
        lookup.device = device;
    }
    return lookup;
}

QString adbDevicesText(const QVector<AdbDevice> &devices)
{
    if (devices.isEmpty())
        return QStringLiteral("no device");
    QStringList items;
    for (const AdbDevice &device : devices)
        items << (device.usbPort.isEmpty() ? device.serial
                                           : QStringLiteral("%1 at usb:%2").arg(device.serial, device.usbPort));
    return items.join(QStringLiteral(", "));
}
