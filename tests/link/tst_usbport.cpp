// The USB port of a HID device: read from a sysfs tree laid out as the kernel
// lays out a hidraw node's (made in a temporary folder), and from this
// machine's own sysfs where it has something to show.

#include "UsbPort.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class UsbPortTest : public QObject
{
    Q_OBJECT

private slots:
    void portPathForm_data();
    void portPathForm();
    void portOfASysfsFolder_data();
    void portOfASysfsFolder();
    void portOfARealNode();
    void resolverAnswersInsteadOfSysfs();
};

void UsbPortTest::portPathForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isPort");
    QTest::newRow("a port of the root hub") << "1-4" << true;
    QTest::newRow("a port behind two hubs") << "3-1.4.2" << true;
    QTest::newRow("a bus number of two digits") << "12-10" << true;
    QTest::newRow("the root hub itself") << "usb1" << false;
    QTest::newRow("an interface of a device") << "1-4:1.0" << false;
    QTest::newRow("a bus without a port") << "1-" << false;
    QTest::newRow("a letter among the ports") << "1-4.a" << false;
    QTest::newRow("a trailing dot") << "1-4." << false;
    QTest::newRow("nothing") << "" << false;
}

void UsbPortTest::portPathForm()
{
    QFETCH(QString, text);
    QFETCH(bool, isPort);
    QCOMPARE(isUsbPortPath(text), isPort);
}

// Folders from the device's up: a HID device under a USB interface under a
// USB device (busnum and devpath) under the root hub, as /sys/devices has it.
void UsbPortTest::portOfASysfsFolder_data()
{
    QTest::addColumn<QString>("chain"); // folders from sysfs's root down; "*" marks a USB device
    QTest::addColumn<QString>("port");
    QTest::newRow("a dongle behind a hub")
        << "pci0000:00/0000:00:14.0/*usb1/*1-4/*1-4.2/1-4.2:1.0/0003:2207:E706.0004/hidraw/hidraw3"
        << "1-4.2";
    QTest::newRow("a dongle on a port of the root hub")
        << "pci0000:00/0000:00:14.0/*usb3/*3-1/3-1:1.1/0003:2207:E706.0009/hidraw/hidraw0"
        << "3-1";
    // The nearest USB device is the answer, not the hub above it.
    QTest::newRow("the hub above is not taken") << "*usb1/*1-4/*1-4.1/1-4.1:1.0/0003:04A5:A800.0002/hidraw/hidraw1"
                                                << "1-4.1";
    QTest::newRow("a HID device on no USB bus") << "virtual/misc/uhid/0003:2207:E706.0001/hidraw/hidraw2"
                                                << "";
    QTest::newRow("only the root hub above") << "*usb2/2-0:1.0/0003:2207:E706.0001/hidraw/hidraw5"
                                             << "";
}

void UsbPortTest::portOfASysfsFolder()
{
    QFETCH(QString, chain);
    QFETCH(QString, port);
    QTemporaryDir sysfs;
    QVERIFY(sysfs.isValid());
    QString folder = sysfs.path() + QStringLiteral("/devices");
    for (QString name : chain.split(QLatin1Char('/'))) {
        const bool usbDevice = name.startsWith(QLatin1Char('*'));
        if (usbDevice)
            name.remove(0, 1);
        folder += QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        if (usbDevice) {
            QVERIFY(!testfiles::placeFile(folder + QStringLiteral("/busnum"), "1\n").isEmpty());
            QVERIFY(!testfiles::placeFile(folder + QStringLiteral("/devpath"), "4\n").isEmpty());
        }
    }
    QCOMPARE(usbPortOfSysfsFolder(folder), port);
    // Reached through a link, as /sys/dev/char/MAJOR:MINOR reaches it.
    const QString link = sysfs.filePath(QStringLiteral("by-number"));
    QVERIFY(QFile::link(folder, link));
    QCOMPARE(usbPortOfSysfsFolder(link), port);
}

void UsbPortTest::portOfARealNode()
{
    // /dev/null is a character device whose sysfs folder is on no USB bus.
    if (!QFileInfo::exists(QStringLiteral("/sys/dev/char")))
        QSKIP("no sysfs on this machine");
    QCOMPARE(usbPortOf(QStringLiteral("/dev/null")), QString());
    QCOMPARE(usbPortOf(QStringLiteral("/dev/no-such-node")), QString());
    QCOMPARE(usbPortOf(QStringLiteral("/etc/hostname")), QString()); // not a device node
    const QStringList nodes
        = QDir(QStringLiteral("/sys/class/hidraw")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (nodes.isEmpty())
        QSKIP("no hidraw node on this machine to read a USB port from");
    for (const QString &node : nodes) {
        const QString port = usbPortOf(QStringLiteral("/dev/") + node);
        QVERIFY2(port.isEmpty() || isUsbPortPath(port), qPrintable(node + QStringLiteral(": ") + port));
    }
}

QString answeredPort(const QString &path)
{
    return path == QLatin1String("sim-7") ? QStringLiteral("2-3") : QString();
}

void UsbPortTest::resolverAnswersInsteadOfSysfs()
{
    setUsbPortResolver(&answeredPort);
    QCOMPARE(usbPortOf(QStringLiteral("sim-7")), QStringLiteral("2-3"));
    QCOMPARE(usbPortOf(QStringLiteral("/dev/null")), QString());
    setUsbPortResolver(nullptr);
    QCOMPARE(usbPortOf(QStringLiteral("sim-7")), QString());
}

QTEST_GUILESS_MAIN(UsbPortTest)
#include "tst_usbport.moc"
