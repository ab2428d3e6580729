// Where a hidraw node sits on USB, read from a sysfs tree laid out as the
// kernel lays it out (class links into the device tree, the HID device below
// the USB interface below the USB device), and from this machine's own sysfs
// where it has hidraw nodes.
#include "UsbLocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A device folder under <root>/devices with the hidraw node `name` below its
// HID device, the class link to it, and "busnum" in the USB device's folder
// when `usbDevice` is given (a path inside `devicePath`).
bool addNode(const QString &root, const QString &devicePath, const QString &usbDevice, const QString &name, int bus)
{
    const QString hid = root + QStringLiteral("/devices/") + devicePath;
    const QString node = hid + QStringLiteral("/hidraw/") + name;
    if (!QDir().mkpath(node) || !QDir().mkpath(root + QStringLiteral("/class/hidraw")))
        return false;
    // As the kernel has them: <node>/device -> the HID device, the class entry -> <node>.
    if (!QFile::link(QStringLiteral("../../../") + QDir(hid).dirName(), node + QStringLiteral("/device")))
        return false;
    if (!QFile::link(QStringLiteral("../../devices/") + devicePath + QStringLiteral("/hidraw/") + name,
            root + QStringLiteral("/class/hidraw/") + name))
        return false;
    if (usbDevice.isEmpty())
        return true;
    QFile busnum(root + QStringLiteral("/devices/") + usbDevice + QStringLiteral("/busnum"));
    return busnum.open(QIODevice::WriteOnly) && busnum.write(QByteArray::number(bus) + '\n') > 0;
}

} // namespace

class TestUsbLocation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fromTheTree_data();
    void fromTheTree();
    void fromThisMachine();

private:
    QTemporaryDir sysfs;
};

void TestUsbLocation::initTestCase()
{
    const QString root = sysfs.path();
    // The root hub is a USB device too, with its own busnum: the nearest one counts.
    QVERIFY(addNode(root, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:2207:E706.0001",
        "pci0000:00/0000:00:14.0/usb1", "hidraw3", 1));
    QFile port(root + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/busnum");
    QVERIFY(port.open(QIODevice::WriteOnly) && port.write("1\n") == 2);
    port.close();
    QVERIFY(addNode(root, "pci0000:00/0000:00:1d.0/usb3/3-1/3-1.4/3-1.4:1.0/0003:04A5:A800.0002",
        "pci0000:00/0000:00:1d.0/usb3/3-1/3-1.4", "hidraw10", 3));
    QVERIFY(addNode(root, "virtual/misc/uhid/0003:2207:E706.0003", QString(), "hidraw7", 0));
}

void TestUsbLocation::fromTheTree_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("problem");
    QTest::addColumn<int>("bus");
    QTest::addColumn<QString>("port");
    QTest::newRow("a dongle on a port of the root hub")
        << "/dev/hidraw3" << int(UsbLocation::Problem::None) << 1 << "1-2";
    QTest::newRow("a dongle behind a hub on bus 3")
        << "/dev/hidraw10" << int(UsbLocation::Problem::None) << 3 << "3-1.4";
    QTest::newRow("a uhid device has no USB parent")
        << "/dev/hidraw7" << int(UsbLocation::Problem::NoUsbParent) << 0 << "";
    QTest::newRow("hidraw1 is not hidraw10") << "/dev/hidraw1" << int(UsbLocation::Problem::NotInSysfs) << 0 << "";
    QTest::newRow("not a hidraw node") << "/dev/sda" << int(UsbLocation::Problem::NotHidraw) << 0 << "";
    QTest::newRow("a hidraw name with more after it")
        << "/dev/hidraw3x" << int(UsbLocation::Problem::NotHidraw) << 0 << "";
}

void TestUsbLocation::fromTheTree()
{
    QFETCH(QString, path);
    QFETCH(int, problem);
    QFETCH(int, bus);
    QFETCH(QString, port);
    const UsbLocation location = usbLocationOf(path, sysfs.path());
    QCOMPARE(int(location.problem), problem);
    QCOMPARE(location.bus, bus);
    QCOMPARE(location.port, port);
    QCOMPARE(location.message.isEmpty(), location.known());
    if (!location.known())
        QVERIFY2(location.message.contains(QFileInfo(path).fileName()), qPrintable(location.message));
}

void TestUsbLocation::fromThisMachine()
{
    const QStringList nodes = QDir(QStringLiteral("/sys/class/hidraw")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (nodes.isEmpty())
        QSKIP("this machine has no hidraw node: only the tree above was read");
    for (const QString &node : nodes) {
        const UsbLocation location = usbLocationOf(QStringLiteral("/dev/") + node);
        // Every node is on USB or says why not; a USB one has its bus in its name.
        QVERIFY2(
            location.known() || location.problem == UsbLocation::Problem::NoUsbParent, qPrintable(location.message));
        if (location.known())
            QVERIFY2(
                location.port.startsWith(QString::number(location.bus) + QLatin1Char('-')), qPrintable(location.port));
    }
}

QTEST_GUILESS_MAIN(TestUsbLocation)
#include "tst_usblocation.moc"
