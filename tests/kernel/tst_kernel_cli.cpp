// The real fluxmender-cli (the real hidapi-hidraw) against the simulated
// dongle served as a USB device by the kernel's gadget: enumeration, the
// identity query, the choice by USB serial, an upgrade with the dongle's
// restart (a real disconnect) and its digest check, a package whose digest
// the dongle finds wrong, the log, the pairing information, and the kernel's
// own failures: a dongle that never answers, one pulled out in the middle of
// a transfer, none at all. Runs inside the test machine (vm-run.sh);
// elsewhere it is skipped.

#include "CliOptions.h"
#include "HidDevice.h"
#include "KernelRig.h"
#include "Protocol.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace kernelrig;

namespace {

constexpr int PackageBytes = 976 * 40 + 17;
// usbhid sends an output report with usb_interrupt_msg and its 5 s bound
// (USB_CTRL_SET_TIMEOUT); the kernel then kills the transfer and the write
// fails with ETIMEDOUT.
constexpr int KernelWriteBoundMs = 5000;
// What the kernel takes beyond that on a software CPU, with room.
constexpr int KernelWriteSlackMs = 2500;
// f_hid queues this many output reports before it stops taking more.
constexpr int GadgetQueuedReports = 4;

QJsonObject jsonOf(const ToolRun &run)
{
    return QJsonDocument::fromJson(run.out).object();
}

QByteArray described(const ToolRun &run)
{
    return QByteArray("exit ") + QByteArray::number(run.exitCode) + " after " + QByteArray::number(run.elapsedMs)
        + " ms\nstdout: " + run.out + "\nstderr: " + run.err;
}

} // namespace

class KernelCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noDongle();
    void listShowsTheKernelDevice();
    void info();
    void serialChoosesByTheUsbSerial_data();
    void serialChoosesByTheUsbSerial();
    void upgradeWithRestart();
    void upgradeWithAWrongDigest();
    void upgradeBackOnAnotherNode_data();
    void upgradeBackOnAnotherNode();
    void getLog();
    void pairInfo();
    void dongleThatNeverAnswers();
    void pulledOutDuringTheTransfer();
    void timedWriteToADongleThatStoppedReading();
    void upgradeToADongleThatStopsReading();

private:
    ToolRun cli(const QStringList &arguments, int timeoutMs = 90000)
    {
        return runTool(QStringLiteral(FLUX_CLI), arguments, home->environment(), timeoutMs);
    }

    std::unique_ptr<ToolHome> home;
};

void KernelCliTest::initTestCase()
{
    if (!insideMachine())
        QSKIP("runs inside the test machine: ctest -L kernel");
    const QString problem = prepareMachine();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    home = std::make_unique<ToolHome>();
    QVERIFY(home->isValid());
}

void KernelCliTest::noDongle()
{
    const ToolRun run
        = cli({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("1"), QStringLiteral("info") });
    QCOMPARE(run.exitCode, EXIT_NO_DONGLE);
    QCOMPARE(
        jsonOf(run).value(QStringLiteral("error")).toString(), QStringLiteral("No dongle was found within 1 second."));
}

void KernelCliTest::listShowsTheKernelDevice()
{
    ServedDongle served;
    QVERIFY2(served.start(dongle()), qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("list") });
    QVERIFY2(run.exitCode == EXIT_OK, described(run));
    const QJsonArray interfaces = jsonOf(run).value(QStringLiteral("interfaces")).toArray();
    QCOMPARE(interfaces.size(), 1);
    const QJsonObject entry = interfaces.first().toObject();
    QVERIFY2(served.node().startsWith(QLatin1String("/dev/hidraw")), qPrintable(served.node()));
    QCOMPARE(entry.value(QStringLiteral("path")).toString(), served.node());
    QCOMPARE(entry.value(QStringLiteral("vendorId")).toInt(), 0x2207);
    QCOMPARE(entry.value(QStringLiteral("productId")).toInt(), 0xE706);
    QCOMPARE(entry.value(QStringLiteral("usagePage")).toInt(), 0xFF00);
    QCOMPARE(entry.value(QStringLiteral("usage")).toInt(), 1);
    QCOMPARE(entry.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("KSN-1"));
    QCOMPARE(entry.value(QStringLiteral("identity")).toInt(), 2);
    QVERIFY(entry.value(QStringLiteral("opened")).toBool());
    QCOMPARE(entry.value(QStringLiteral("dongle")).toObject().value(QStringLiteral("firmwareVersion")).toString(),
        QStringLiteral("V1.0.0"));
}

void KernelCliTest::info()
{
    ServedDongle served;
    QVERIFY2(served.start(dongle()), qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("info") });
    QVERIFY2(run.exitCode == EXIT_OK, described(run));
    const QJsonObject info = jsonOf(run);
    QCOMPARE(info.value(QStringLiteral("firmwareVersion")).toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(info.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("AB12"));
    QCOMPARE(info.value(QStringLiteral("macAddress")).toString(), QStringLiteral("AA:BB:CC:DD:EE:01"));
    QCOMPARE(info.value(QStringLiteral("mcuVersion")).toString(), QStringLiteral("MCU-7"));
}

// Two dongles on two controllers; one USB serial is a prefix of the other.
void KernelCliTest::serialChoosesByTheUsbSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("mac");
    QTest::newRow("the serial that is a prefix of the other") << "KSN-A"
                                                              << "AA:BB:CC:DD:EE:0A";
    QTest::newRow("the longer serial") << "KSN-AB"
                                       << "AA:BB:CC:DD:EE:0B";
}

void KernelCliTest::serialChoosesByTheUsbSerial()
{
    QFETCH(QString, serial);
    QFETCH(QString, mac);
    ServedDongle first;
    ServedDongle second;
    QVERIFY2(first.start(dongle({ { "serial", "KSN-A" }, { "mac", "aa:bb:cc:dd:ee:0a" } }), {}, 0),
        qPrintable(first.output()));
    QVERIFY2(second.start(dongle({ { "serial", "KSN-AB" }, { "mac", "aa:bb:cc:dd:ee:0b" } }), {}, 1),
        qPrintable(second.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("--serial"), serial, QStringLiteral("info") });
    QVERIFY2(run.exitCode == EXIT_OK, described(run));
    QCOMPARE(jsonOf(run).value(QStringLiteral("macAddress")).toString(), mac);
}

void KernelCliTest::upgradeWithRestart()
{
    QTemporaryDir scratch;
    const QByteArray package = testfiles::packageBytes(PackageBytes);
    const QString packagePath = scratch.filePath(QStringLiteral("firmware.7z"));
    QVERIFY(testfiles::writeFile(packagePath, package));
    ServedDongle served;
    const QJsonObject restart { { QStringLiteral("goneAfterMs"), 300 }, { QStringLiteral("backAfterMs"), 1000 },
        { QStringLiteral("version"), QStringLiteral("V2.0.0") } };
    QVERIFY2(served.start(dongle({ { "upgrade", "check" }, { "restart", restart.toVariantMap() } }),
                 qEnvironmentVariable("FLUX_KERNEL_PLANT") == QLatin1String("wrong-md5")
                     ? QStringList { QStringLiteral("--corrupt-data-frame"), QStringLiteral("3") }
                     : QStringList {}),
        qPrintable(served.output()));
    const int numberBefore = usbDeviceNumber(served.node());
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("upgrade"), packagePath });
    QVERIFY2(run.exitCode == EXIT_OK, described(run));
    const QJsonObject result = jsonOf(run);
    QCOMPARE(result.value(QStringLiteral("previousVersion")).toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(result.value(QStringLiteral("firmwareVersion")).toString(), QStringLiteral("V2.0.0"));
    // A real disconnect: the gadget left and came back with a new number.
    QCOMPARE(served.linesStartingWith(QStringLiteral("unbound")), 1);
    QCOMPARE(served.linesStartingWith(QStringLiteral("bound ")), 2);
    QVERIFY2(usbDeviceNumber(served.node()) != numberBefore,
        qPrintable(QStringLiteral("device %1 before and after").arg(numberBefore)));
    const QJsonObject state = served.stop();
    QCOMPARE(state.value(QStringLiteral("upgradesAccepted")).toInt(), 1);
    QJsonObject sent;
    for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
        if (file.toObject().value(QStringLiteral("target")).toString().endsWith(QLatin1String("rk1126_update.7z")))
            sent = file.toObject();
    QCOMPARE(sent.value(QStringLiteral("md5")).toString().toLatin1(), testfiles::md5Hex(package));
}

// A byte of a data frame changed on the way: the dongle's digest of the file
// does not match the package's, it refuses the package, and the command says
// so at once, the dongle left where it was.
void KernelCliTest::upgradeWithAWrongDigest()
{
    QTemporaryDir scratch;
    const QString packagePath = scratch.filePath(QStringLiteral("firmware.7z"));
    QVERIFY(testfiles::writeFile(packagePath, testfiles::packageBytes(PackageBytes)));
    ServedDongle served;
    QVERIFY2(served.start(
                 dongle({ { "upgrade", "check" } }), { QStringLiteral("--corrupt-data-frame"), QStringLiteral("3") }),
        qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("upgrade"), packagePath });
    QCOMPARE(run.exitCode, EXIT_FAILED);
    QCOMPARE(jsonOf(run).value(QStringLiteral("reason")).toString(),
        QStringLiteral("the dongle refused the package, error 523"));
    QVERIFY2(run.elapsedMs < KernelWriteBoundMs, described(run));
    QCOMPARE(served.linesStartingWith(QStringLiteral("unbound")), 0);
    QCOMPARE(served.stop().value(QStringLiteral("upgradesAccepted")).toInt(), 0);
}

// While the dongle restarts, the node it left is not free for it: another
// HID device takes it, or the command's own lock on the dongle still holds
// it (hidraw gives a node's number again only after its last handle
// closed). It comes back on another one, and the upgrade follows it there:
// by its USB serial, or without one by its USB port (another dongle beside
// it, so that it is not the only one).
void KernelCliTest::upgradeBackOnAnotherNode_data()
{
    QTest::addColumn<QString>("usbSerial");
    QTest::newRow("a dongle with a USB serial") << "KSN-1";
    QTest::newRow("a dongle without a USB serial, beside another") << "";
}

void KernelCliTest::upgradeBackOnAnotherNode()
{
    QFETCH(QString, usbSerial);
    QTemporaryDir scratch;
    const QString packagePath = scratch.filePath(QStringLiteral("firmware.7z"));
    QVERIFY(testfiles::writeFile(packagePath, testfiles::packageBytes(PackageBytes)));
    ServedDongle served;
    const QJsonObject restart { { QStringLiteral("goneAfterMs"), 300 }, { QStringLiteral("backAfterMs"), 1000 },
        { QStringLiteral("version"), QStringLiteral("V2.0.0") } };
    QVERIFY2(served.start(dongle({ { "serial", usbSerial }, { "restart", restart.toVariantMap() } }),
                 { QStringLiteral("--occupy-freed-node"), QStringLiteral("other") }),
        qPrintable(served.output()));
    ServedDongle beside;
    if (usbSerial.isEmpty())
        QVERIFY2(beside.start(dongle({ { "serial", "" }, { "mac", "aa:bb:cc:dd:ee:02" } }), {}, 1),
            qPrintable(beside.output()));
    const QString nodeBefore = served.node();
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("--device"), nodeBefore,
        QStringLiteral("--restart-wait"), QStringLiteral("30"), QStringLiteral("upgrade"), packagePath });
    QVERIFY2(run.exitCode == EXIT_OK, described(run) + "\n" + served.output().toLocal8Bit());
    QCOMPARE(jsonOf(run).value(QStringLiteral("firmwareVersion")).toString(), QStringLiteral("V2.0.0"));
    QCOMPARE(served.timesNodeWasTaken(nodeBefore), 1);
    QVERIFY2(served.node() != nodeBefore, qPrintable(served.output()));
}

void KernelCliTest::getLog()
{
    QByteArray log;
    for (int i = 0; i < 300; ++i)
        log += "line " + QByteArray::number(i) + " of the dongle's log\n";
    ServedDongle served;
    QVERIFY2(served.start(dongle({ { "log", QString::fromLatin1(log) } })), qPrintable(served.output()));
    QTemporaryDir out;
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("get-log"), QStringLiteral("--output"),
        out.filePath(QStringLiteral("log.zip")) });
    QVERIFY2(run.exitCode == EXIT_OK, described(run));
    QCOMPARE(testfiles::readFile(out.filePath(QStringLiteral("log.zip"))), log);
}

void KernelCliTest::pairInfo()
{
    ServedDongle served;
    QVERIFY2(served.start(dongle({ { "pairInfo", "{\"ssid\":\"KernelCast\",\"password\":\"hunter2\"}" } })),
        qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("pair-info") });
    QVERIFY2(run.exitCode == EXIT_OK, described(run));
    QVERIFY2(run.out.contains("KernelCast"), described(run));
}

void KernelCliTest::dongleThatNeverAnswers()
{
    ServedDongle served;
    QVERIFY2(served.start(dongle({ { "silent", true } })), qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("info") });
    QCOMPARE(run.exitCode, EXIT_FAILED);
    QVERIFY2(run.err.contains("did not report its identity"), described(run));
}

// The simulated dongle leaves after 20 more reports: the gadget is unbound
// under the tool's open node, and hidraw fails its writes.
void KernelCliTest::pulledOutDuringTheTransfer()
{
    QTemporaryDir scratch;
    const QString packagePath = scratch.filePath(QStringLiteral("firmware.7z"));
    QVERIFY(testfiles::writeFile(packagePath, testfiles::packageBytes(PackageBytes)));
    ServedDongle served;
    QVERIFY2(served.start(dongle({ { "unplugAfterFrames", 20 } })), qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("upgrade"), packagePath });
    QCOMPARE(run.exitCode, EXIT_FAILED);
    QVERIFY2(served.linesStartingWith(QStringLiteral("unbound")) == 1, qPrintable(served.output()));
    QCOMPARE(jsonOf(run).value(QStringLiteral("reason")).toString(),
        QStringLiteral("sending the package to the dongle broke off, error 3"));
}

// The gadget stops reading: it takes the reports its queue holds, then the
// host's interrupt transfers wait. A timed write cannot be cut short on
// hidraw (the kernel waits for the transfer uninterruptibly): the kernel's
// own bound ends it, with an error, and the write after it fares the same.
void KernelCliTest::timedWriteToADongleThatStoppedReading()
{
    ServedDongle served;
    QVERIFY2(served.start(dongle(), { QStringLiteral("--stop-reading-after"), QStringLiteral("0") }),
        qPrintable(served.output()));
    HidDevice *device = HidDevice::instance();
    device->selectPath(served.node());
    QCOMPARE(device->openDevice(), 0);
    unsigned char report[FRAME_SIZE] = { REPORT_ID };
    for (int i = 0; i < GadgetQueuedReports; ++i)
        QVERIFY(device->writeReportTimeout(report, FRAME_SIZE, 3000) >= 0);
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer clock;
        clock.start();
        const int result = device->writeReportTimeout(report, FRAME_SIZE, 3000);
        const qint64 took = clock.elapsed();
        qInfo("a write to the stalled dongle returned %d after %lld ms", result, static_cast<long long>(took));
        QVERIFY(result < 0);
        QVERIFY2(took < KernelWriteBoundMs + KernelWriteSlackMs, qPrintable(QString::number(took)));
    }
    device->closeDevice();
    device->selectPath({});
}

// The same mid-upgrade: the transfer fails with the tool's error after the
// kernel's bound, it does not hang.
void KernelCliTest::upgradeToADongleThatStopsReading()
{
    QTemporaryDir scratch;
    const QString packagePath = scratch.filePath(QStringLiteral("firmware.7z"));
    QVERIFY(testfiles::writeFile(packagePath, testfiles::packageBytes(PackageBytes)));
    ServedDongle served;
    QVERIFY2(served.start(dongle(), { QStringLiteral("--stop-reading-after"), QStringLiteral("10") }),
        qPrintable(served.output()));
    const ToolRun run = cli({ QStringLiteral("--json"), QStringLiteral("upgrade"), packagePath });
    QCOMPARE(run.exitCode, EXIT_FAILED);
    QCOMPARE(jsonOf(run).value(QStringLiteral("reason")).toString(),
        QStringLiteral("sending the package to the dongle broke off, error 3"));
    QVERIFY2(run.elapsedMs < 3 * (KernelWriteBoundMs + KernelWriteSlackMs), described(run));
}

QTEST_GUILESS_MAIN(KernelCliTest)
#include "tst_kernel_cli.moc"
