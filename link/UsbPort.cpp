#include "UsbPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

std::atomic<UsbPortResolver> portResolver { nullptr };

} // namespace

bool isUsbPortPath(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]+-[0-9]+(\\.[0-9]+)*$"));
    return form.match(text).hasMatch();
}

QString usbPortOfSysfsFolder(const QString &folder)
{
    QString path = QFileInfo(folder).canonicalFilePath();
    // A USB device's folder holds these two; its interfaces' and the HID
    // device's folders below it do not. The root hub ("usb1") holds them too,
    // but has no port: a device straight on it is "1-4".
    while (!path.isEmpty() && path != QLatin1String("/")) {
        const QDir dir(path);
        if (dir.exists(QStringLiteral("busnum")) && dir.exists(QStringLiteral("devpath")))
            return isUsbPortPath(dir.dirName()) ? dir.dirName() : QString();
        path = QFileInfo(path).path();
    }
    return {};
}

QString usbPortOf(const QString &devicePath)
{
    if (const UsbPortResolver resolver = portResolver.load())
        return resolver(devicePath);
    // hidapi's hidraw paths are device nodes; their numbers lead to the
    // device's folder in sysfs whatever the node is called.
    struct stat node = {};
    if (::stat(QFile::encodeName(devicePath).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
        return {};
    return usbPortOfSysfsFolder(
        QStringLiteral("/sys/dev/char/%1:%2").arg(major(node.st_rdev)).arg(minor(node.st_rdev)));
}

void setUsbPortResolver(UsbPortResolver resolver)
{
    portResolver = resolver;
}
