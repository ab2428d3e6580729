#include "UsbLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The HID device sits below the USB interface, which sits below the USB
// device: two levels up on every kernel so far. A few more are allowed for a
// driver that puts a level in between; the walk never leaves sysfs.
constexpr int MostLevelsUp = 6;

// sysfs attribute files are small; "busnum" holds a decimal number and a line end.
constexpr qint64 AttributeBytes = 64;

UsbLocation notKnown(UsbLocation::Problem problem, const QString &message)
{
    UsbLocation location;
    location.problem = problem;
    location.message = message;
    return location;
}

} // namespace

UsbLocation usbLocationOf(const QString &devicePath, const QString &sysfs)
{
    static const QRegularExpression hidrawName(QStringLiteral("^hidraw[0-9]+$"));
    const QString name = QFileInfo(devicePath).fileName();
    if (!hidrawName.match(name).hasMatch())
        return notKnown(UsbLocation::Problem::NotHidraw,
            QStringLiteral("The path %1 does not name a hidraw node.").arg(devicePath));
    const QString root = QFileInfo(sysfs).canonicalFilePath();
    const QString device
        = QFileInfo(sysfs + QStringLiteral("/class/hidraw/") + name + QStringLiteral("/device")).canonicalFilePath();
    if (root.isEmpty() || device.isEmpty())
        return notKnown(UsbLocation::Problem::NotInSysfs,
            QStringLiteral("The kernel lists no hidraw node %1 in %2.").arg(name, sysfs));
    QDir folder(device);
    for (int level = 0; level <= MostLevelsUp; ++level) {
        // Only inside the kernel's device tree: a link out of it is not followed up.
        if (!folder.absolutePath().startsWith(root + QLatin1Char('/')))
            break;
        QFile busnum(folder.filePath(QStringLiteral("busnum")));
        if (busnum.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int bus = busnum.read(AttributeBytes).trimmed().toInt(&ok);
            if (ok && bus > 0) {
                UsbLocation location;
                location.bus = bus;
                location.port = folder.dirName();
                return location;
            }
        }
        if (!folder.cdUp())
            break;
    }
    return notKnown(
        UsbLocation::Problem::NoUsbParent, QStringLiteral("The hidraw node %1 has no USB device above it.").arg(name));
}
