// Finding, opening, reading and writing the dongle through the HID library
// (here the simulated bus).
#include "DongleChoice.h"
#include "HidDevice.h"
#include "SimDongle.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// One interface to plug into the simulated bus. The table rows fill it by position, with the usage
// page after the path, so a change in the order of the fields changes the meaning of the rows.
struct Plug
{
    unsigned short vendorId;
    unsigned short productId;
    unsigned short usage;
    const char *path;
    unsigned short usagePage;
};
using Plugs = QVector<Plug>;

// Runs `work` with file descriptor 1 sent into a temporary file; returns what
// was written there.
template <typename Work> QStringList captureStdout(Work work)
{
    QTemporaryFile capture;
    if (!capture.open())
        return { QStringLiteral("capture failed") };
    // Text still buffered from before must go to the real output now, or it would end up in the
    // capture.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(capture.handle(), 1);
    work();
    // The second flush has to come before descriptor 1 is put back; otherwise lines that `work`
    // left in the buffer would go to the real output and be missing from the result.
    std::fflush(stdout);
    dup2(saved, 1);
    // dup2 made descriptor 1 a copy again, so the saved one is closed; without this each call
    // would use up a descriptor.
    close(saved);
    // Writing through the duplicated descriptor moved the file position they share to the end, so
    // reading has to start over from 0.
    capture.seek(0);
    const QString text = QString::fromLatin1(capture.readAll());
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The lines a range scan prints, with product ids in decimal: 0xE706 gives 59142. The result is
// compared as a list, so order and repetitions count.
QStringList scanLines(const QVector<int> &productIds)
{
    QStringList lines;
    for (int id : productIds)
        lines << QStringLiteral("the hid_open_v2!cur_dev->product_id %1").arg(id);
    return lines;
}

} // namespace

// Lets the list travel through the QVariant cells of the data table. The macro specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Plugs)

class TestHidDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The bus is reset before the first instance() call, because the count of one is to show
        // that creating the singleton, and not asking for it again, initialises the library.
        sim::Bus::instance().reset();
        HidDevice *first = HidDevice::instance();
        QCOMPARE(HidDevice::instance(), first);
        QCOMPARE(sim::Bus::instance().initCount(), 1);
    }
    void init() { sim::Bus::instance().reset(); }
    void cleanup()
    {
        // The singleton outlives each test, so all that a test may leave on it is undone here: the
        // open handle, the aborted waits, which would end later reads at once, and the selected
        // dongle.
        HidDevice::instance()->closeDevice();
        HidDevice::instance()->abortWaits(false);
        HidDevice::instance()->select({});
    }

    // The rows fix the order of the rules: exact identities are looked for on the whole bus first,
    // then come the range scans, which print the product ids they look at. An empty scan list
    // therefore means that an exact rule matched or that nothing was plugged.
    void identitySelection_data()
    {
        QTest::addColumn<Plugs>("plugs");
        QTest::addColumn<QString>("opened"); // path, or empty for none
        QTest::addColumn<QVector<int>>("scanned"); // product ids printed by the range scans

        QTest::newRow("first exact identity") << Plugs { { 0x04A5, 0xA800, 1, "a", 0xFF00 } } << "a" << QVector<int> {};
        QTest::newRow("second exact identity")
            << Plugs { { 0x2207, 0xE706, 1, "a", 0xFF00 } } << "a" << QVector<int> {};
        // The same ids with usage 1 match the exact rule without a line; usage 2 falls through to
        // the scan, which prints the id and takes it.
        QTest::newRow("0x2207:0xE706 with usage 2 is taken by the range rule")
            << Plugs { { 0x2207, 0xE706, 2, "a", 0xFF00 } } << "a" << QVector<int> { 0xE706 };
        QTest::newRow("0x04A5:0xA804 is taken")
            << Plugs { { 0x04A5, 0xA804, 2, "a", 0xFF00 } } << "a" << QVector<int> { 0xA804 };
        // Together with the row above this sets the upper end of the range for 0x04A5 at 0xA804,
        // both ids being printed but one taken.
        QTest::newRow("0x04A5:0xA805 is not taken")
            << Plugs { { 0x04A5, 0xA805, 1, "a", 0xFF00 } } << "" << QVector<int> { 0xA805 };
        QTest::newRow("0x04E1:0x0009 is not taken")
            << Plugs { { 0x04E1, 0x0009, 1, "a", 0xFF00 } } << "" << QVector<int> { 9 };
        QTest::newRow("0x04E1:0x0007 is taken by the last rule")
            << Plugs { { 0x04E1, 0x0007, 5, "a", 0xFF00 } } << "a" << QVector<int> { 7 };
        QTest::newRow("lowest product id of a range")
            << Plugs { { 0x2207, 0xE606, 3, "a", 0xFF00 } } << "a" << QVector<int> { 0xE606 };
        // 0xE606 to 0xE7FF are the ends of the range for 0x2207; one below the lower end is
        // printed and passed over.
        QTest::newRow("just below a range")
            << Plugs { { 0x2207, 0xE605, 1, "a", 0xFF00 } } << "" << QVector<int> { 0xE605 };
        QTest::newRow("highest product id of a range")
            << Plugs { { 0x2207, 0xE7FF, 1, "a", 0xFF00 } } << "a" << QVector<int> { 0xE7FF };
        // The ids alone would match exactly, but the usage page is required by the range scan as
        // well. The id is still printed, so a printed line does not mean that the entry was
        // accepted.
        QTest::newRow("another usage page is never taken")
            << Plugs { { 0x04A5, 0xA800, 1, "a", 0xFF01 } } << "" << QVector<int> { 0xA800 };
        // Bus order decides between equal matches, and the scan stops there: 0xE701 is not
        // printed.
        QTest::newRow("two matching interfaces: the first is opened") << Plugs { { 0x2207, 0xE700, 1, "a", 0xFF00 },
            { 0x2207, 0xE701, 1, "b", 0xFF00 } } << "a" << QVector<int> { 0xE700 };
        QTest::newRow("exact rule before an earlier range match") << Plugs { { 0x2207, 0xE606, 2, "range", 0xFF00 },
            { 0x2207, 0xE706, 1, "exact", 0xFF00 } } << "exact" << QVector<int> {};
        // The first vendor's range is tried after the second vendor's exact identity, so the rules
        // do not run vendor by vendor.
        QTest::newRow("second exact rule before the range rule of the first vendor")
            << Plugs { { 0x04A5, 0xA801, 1, "range", 0xFF00 }, { 0x2207, 0xE706, 1, "exact", 0xFF00 } } << "exact"
            << QVector<int> {};
        // 0x1234 is outside the range, the second entry has the wrong usage page and the third is
        // opened. The fourth would match too but is not reached, hence three lines for four
        // entries.
        QTest::newRow("rejected entries are printed up to the opened one")
            << Plugs { { 0x2207, 0x1234, 1, "x", 0xFF00 }, { 0x2207, 0xE700, 1, "y", 0xFF01 },
                   { 0x2207, 0xE7FF, 2, "z", 0xFF00 }, { 0x2207, 0xE700, 1, "w", 0xFF00 } }
            << "z" << QVector<int> { 0x1234, 0xE700, 0xE7FF };
        // Each id appears once, so an entry is printed by the scan for its own vendor and not by
        // those for the others.
        QTest::newRow("every vendor scanned when nothing matches") << Plugs { { 0x2207, 0x0001, 1, "x", 0xFF00 },
            { 0x04A5, 0xB000, 1, "y", 0xFF00 }, { 0x04E1, 0x0010, 1, "z", 0xFF00 } }
                                                                   << "" << QVector<int> { 1, 0xB000, 0x10 };
        QTest::newRow("nothing plugged") << Plugs {} << "" << QVector<int> {};
    }
    void identitySelection()
    {
        QFETCH(Plugs, plugs);
        QFETCH(QString, opened);
        QFETCH(QVector<int>, scanned);

        // Keyed by path, so the paths within a row must differ. The dongles are kept to ask them
        // later which one got the write.
        QMap<QString, std::shared_ptr<sim::Dongle>> dongles;
        for (const Plug &p : plugs) {
            sim::Interface i;
            i.vendorId = p.vendorId;
            i.productId = p.productId;
            i.usage = p.usage;
            i.usagePage = p.usagePage;
            i.path = QString::fromLatin1(p.path);
            dongles[i.path] = sim::Bus::instance().plug(i);
        }
        HidDevice *device = HidDevice::instance();
        int result = 99;
        // The result is stored and compared after the capture ends. A check made inside would
        // print its failure into the temporary file and also turn up among the lines.
        const QStringList lines = captureStdout([&] { result = device->openDevice(); });
        QCOMPARE(lines, scanLines(scanned));
        QCOMPARE(result, opened.isEmpty() ? -1 : 0);
        QCOMPARE(device->isOpen(), !opened.isEmpty());
        if (opened.isEmpty())
            return;
        // The opened interface is the one whose dongle receives a write.
        const unsigned char report[1024] = { 0x12 };
        // The zero-filled report with id 0x12 is enough, as the dongles are asked for their write
        // counts and not for an answer.
        QVERIFY(device->writeReport(report, 1024) >= 0);
        for (auto it = dongles.cbegin(); it != dongles.cend(); ++it)
            QCOMPARE(it.value()->writeCount(), it.key() == opened ? 1 : 0);
    }

    void openFailuresAreKept_data()
    {
        QTest::addColumn<QString>("opened"); // path, or empty for none
        QTest::addColumn<QStringList>("failedPaths");
        QTest::addColumn<QList<int>>("failedIdentities");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        // One entry is expected for the node even though openDevice goes through several
        // identities.
        QTest::newRow("node without permission")
            << "" << QStringList { "refused" } << QList<int> { 2 } << EACCES << "Permission denied";
        QTest::newRow("node busy") << "" << QStringList { "refused" } << QList<int> { 2 } << EBUSY
                                   << "Device or resource busy";
        // The error is set here too, but opening another node succeeds, so the list must be empty;
        // the reason column is then not used.
        QTest::newRow("a refused node does not hide an openable one of a later identity")
            << "other" << QStringList {} << QList<int> {} << EACCES << "";
    }
    void openFailuresAreKept()
    {
        QFETCH(QString, opened);
        QFETCH(QStringList, failedPaths);
        QFETCH(QList<int>, failedIdentities);
        QFETCH(int, error);
        QFETCH(QString, reason);

        sim::Interface refused;
        refused.path = QStringLiteral("refused");
        sim::Bus::instance().plug(refused)->setOpenError(error);
        if (!opened.isEmpty()) {
            sim::Interface other;
            other.vendorId = 0x04E1;
            other.productId = 0x0007;
            other.path = opened;
            sim::Bus::instance().plug(other);
        }
        HidDevice *device = HidDevice::instance();
        // Taken as a base so that the check counts the enumerations of this one call.
        const int enumerations = sim::Bus::instance().enumerateCount();
        const int result = device->openDevice();
        // One enumeration per attempt, whatever the identities try.
        QCOMPARE(sim::Bus::instance().enumerateCount(), enumerations + 1);
        QCOMPARE(result, opened.isEmpty() ? -1 : 0);
        const QList<HidOpenFailure> failures = device->openFailures();
        QStringList paths;
        QList<int> identities;
        for (const HidOpenFailure &failure : failures) {
            paths << failure.path;
            identities << failure.identity;
            // With no failures this loop does not run; the two list comparisons after it are what
            // catches a missing or an extra entry.
            QCOMPARE(failure.error, error);
            QVERIFY2(failure.message.contains(reason) && failure.message.contains(failure.path),
                qPrintable(failure.message));
        }
        QCOMPARE(paths, failedPaths);
        QCOMPARE(identities, failedIdentities);

        // Once the node opens, the reason is gone.
        device->closeDevice();
        sim::Bus::instance().reset();
        sim::Bus::instance().plug({});
        QCOMPARE(device->openDevice(), 0);
        QVERIFY(device->openFailures().isEmpty());
    }

    // Both interfaces have the same ids, so without a selection the first on the bus would be
    // opened. The write counts show that the selected path wins.
    void selectedPathOnly()
    {
        sim::Interface first;
        first.path = QStringLiteral("first");
        auto firstDongle = sim::Bus::instance().plug(first);
        sim::Interface second;
        second.path = QStringLiteral("second");
        auto secondDongle = sim::Bus::instance().plug(second);
        HidDevice *device = HidDevice::instance();
        device->selectPath(QStringLiteral("second"));
        QCOMPARE(device->openDevice(), 0);
        const unsigned char report[1024] = { 0x12 };
        QVERIFY(device->writeReport(report, 1024) >= 0);
        QCOMPARE(firstDongle->writeCount(), 0);
        QCOMPARE(secondDongle->writeCount(), 1);
        device->closeDevice();
        // A selected path that is gone must give -1. Two fitting dongles are still plugged, and
        // falling back to one of them would talk to a device the caller did not choose.
        device->selectPath(QStringLiteral("absent"));
        QCOMPARE(device->openDevice(), -1);
        device->selectPath({});
    }

    // A dongle chosen to be followed, then unplugged: what is on the bus
    // when it is looked for again, and which path openDevice takes.
    void followsTheChosenDongle_data()
    {
        QTest::addColumn<QString>("usbSerial"); // of the chosen dongle, at "first"
        QTest::addColumn<QStringList>("besideAtChoice"); // "path=serial" of the others at the choice
        QTest::addColumn<QStringList>("afterwards"); // "path=serial" on the bus when it is looked for
        QTest::addColumn<QString>("opened"); // empty: none opened
        QTest::newRow("its USB serial, back at another path")
            << "S1" << QStringList() << QStringList { "back=S1" } << "back";
        // The serial number outranks the path: "first" now belongs to S2, so opening by path alone
        // would reach the wrong dongle.
        QTest::newRow("its USB serial elsewhere, another dongle at its old path")
            << "S1" << QStringList() << QStringList { "first=S2", "back=S1" } << "back";
        // The other one is listed first on the bus, so bus order does not settle the tie; the last
        // known path does.
        QTest::newRow("two with its USB serial: the one at its last path")
            << "S1" << QStringList() << QStringList { "other=S1", "first=S1" } << "first";
        QTest::newRow("a USB serial that its own begins with is not its own")
            << "S1" << QStringList() << QStringList { "back=S10" } << "";
        // With no serial number to compare, a dongle at a new path is accepted because it was
        // alone when chosen and is alone now.
        QTest::newRow("no USB serial, the only dongle then and now")
            << "" << QStringList() << QStringList { "back=" } << "back";
        // One dongle is left here as well, but there were two at the choice, so it may be the
        // other one. Opening nothing is the right result.
        QTest::newRow("no USB serial, one of two at the choice, the other left alone")
            << "" << QStringList { "second=" } << QStringList { "second=" } << "";
        // Without a serial number, the old path is enough to pick the dongle even though another
        // stands beside it.
        QTest::newRow("no USB serial, at its path again beside another")
            << "" << QStringList { "second=" } << QStringList { "second=", "first=" } << "first";
    }

    void followsTheChosenDongle()
    {
        QFETCH(QString, usbSerial);
        QFETCH(QStringList, besideAtChoice);
        QFETCH(QStringList, afterwards);
        QFETCH(QString, opened);
        // Splits "path=serial" at the equals sign; "back=" gives an empty serial number. The
        // returned pointer is dropped, since the bus keeps a plugged dongle by itself.
        const auto plug = [](const QString &item) {
            sim::Interface iface;
            iface.path = item.section(QLatin1Char('='), 0, 0);
            iface.serialNumber = item.section(QLatin1Char('='), 1);
            sim::Bus::instance().plug(iface);
        };
        // The chosen dongle is plugged before the others so that it comes first in the
        // enumeration, which is checked below before it is used as the choice.
        plug(QStringLiteral("first=") + usbSerial);
        for (const QString &item : besideAtChoice)
            plug(item);
        HidDevice *device = HidDevice::instance();
        const QList<DongleInterface> all = enumerateDongleInterfaces();
        QVERIFY(!all.isEmpty());
        QCOMPARE(all.first().path, QStringLiteral("first"));
        // The whole list goes into the choice along with the dongle, because whether others stood
        // beside it decides later if a dongle without a serial number may be followed to a new
        // path.
        device->select({ choiceOf(all.first(), all), HidDevice::Following::TheDongle });
        // Stands for unplugging: all the dongles go, and those of the "afterwards" list are new
        // ones.
        sim::Bus::instance().reset();
        for (const QString &item : afterwards)
            plug(item);
        const int result = device->openDevice();
        QCOMPARE(result, opened.isEmpty() ? -1 : 0);
        QCOMPARE(QString::fromLocal8Bit(device->devicePath()), opened);
        // Where it was found is where it is looked for next.
        QCOMPARE(device->selectedPath(), opened.isEmpty() ? QStringLiteral("first") : opened);
    }

    void closeTwiceAndReadAfterClose()
    {
        sim::Bus::instance().plug({});
        HidDevice *device = HidDevice::instance();
        QCOMPARE(device->openDevice(), 0);
        QCOMPARE(sim::Bus::instance().openHandles(), 1);
        QCOMPARE(device->closeDevice(), 0);
        // Closing again is allowed and reports success, but the library may be shut down just once
        // for the two calls.
        QCOMPARE(device->closeDevice(), 0);
        QCOMPARE(sim::Bus::instance().openHandles(), 0);
        QCOMPARE(sim::Bus::instance().exitCount(), 1);
        unsigned char buffer[1024];
        QElapsedTimer timer;
        timer.start();
        // On a closed device a read returns 0 at once instead of waiting out its 80000 ms. Writes
        // give 0 too, so 0 from a write means that nothing was sent, whereas a refused write gives
        // -1.
        QCOMPARE(device->readReport(buffer, 1024, 80000), 0);
        QVERIFY(timer.elapsed() < 1000);
        QCOMPARE(device->writeReport(buffer, 1024), 0);
        QCOMPARE(device->writeReportTimeout(buffer, 1024, 3000), 0);
    }

    void readAndWriteResults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("writeResult");
        QTest::addColumn<int>("readResult");
        QTest::addColumn<int>("readLimit");
        QTest::newRow("answered") << "" << 1024 << 1024 << 80000;
        // The request did not go out, so no answer can come and the read runs to its limit; the
        // short 250 ms keeps the row quick.
        QTest::newRow("write refused, nothing to read") << "refuse" << -1 << 0 << 250;
        // A read error is -1 and a timeout 0, which lets a caller tell a broken connection from a
        // dongle that just does not answer.
        QTest::newRow("read error") << "read error" << 1024 << -1 << 80000;
        QTest::newRow("silent dongle times out") << "silent" << 1024 << 0 << 80000;
        QTest::newRow("unplugged while open") << "unplug" << -1 << -1 << 80000;
    }
    void readAndWriteResults()
    {
        QFETCH(QString, fault);
        QFETCH(int, writeResult);
        QFETCH(int, readResult);
        QFETCH(int, readLimit);
        auto dongle = sim::Bus::instance().plug({});
        HidDevice *device = HidDevice::instance();
        QCOMPARE(device->openDevice(), 0);
        // The fault is set after the device is opened, so it strikes a handle in use and does not
        // make openDevice fail.
        if (fault == "refuse")
            dongle->setRefuseWrites(true);
        else if (fault == "read error")
            dongle->setReadError(true);
        else if (fault == "silent")
            dongle->setSilent(true);
        else if (fault == "unplug")
            sim::Bus::instance().unplug(dongle);
        // Bytes 4 and 5 hold the command 0x1011, lowest byte first; the report id is in byte 0.
        unsigned char frame[1024] = { 0x12, 0, 0, 0, 0x11, 0x10 }; // hardware query
        QCOMPARE(device->writeReportTimeout(frame, 1024, 3000), writeResult);
        unsigned char buffer[1024] = {};
        QCOMPARE(device->readReport(buffer, 1024, readLimit), readResult);
    }

    void readDeliversAtMostTheLength()
    {
        sim::Bus::instance().plug({});
        HidDevice *device = HidDevice::instance();
        QCOMPARE(device->openDevice(), 0);
        unsigned char frame[1024] = { 0x12, 0, 0, 0, 0x11, 0x10 };
        static_cast<void>(device->writeReport(frame, 1024)); // the answer below shows it went out
        unsigned char buffer[64] = {};
        // The answer is longer than the 40 bytes asked for. The buffer has 64 zeroed bytes, so
        // byte 40 shows whether the read wrote past its limit.
        QCOMPARE(device->readReport(buffer, 40, 2000), 40);
        QCOMPARE(buffer[40], static_cast<unsigned char>(0));
    }

    void abortEndsAWaitingRead()
    {
        sim::Bus::instance().plug({});
        HidDevice *device = HidDevice::instance();
        QCOMPARE(device->openDevice(), 0);
        int result = 99;
        QElapsedTimer timer;
        timer.start();
        std::thread reader([&] {
            unsigned char buffer[1024];
            result = device->readReport(buffer, 1024, 80000);
        });
        // Aborting before the reader is inside its wait would not test that a wait in progress is
        // ended, so the bus is asked until it counts one waiting read.
        QTRY_COMPARE(sim::Bus::instance().waitingReads(), 1);
        device->abortWaits(true);
        // The join comes before `result` is read, as the other thread writes it without a lock.
        reader.join();
        // An aborted read looks like a timeout, 0 and not -1. The time check tells the two apart:
        // under 2 seconds against a limit of 80.
        QCOMPARE(result, 0);
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestHidDevice)
#include "tst_hiddevice.moc"
