// upgrade --watch, the bench station, through the real simulated
// fluxmender-cli on the shared simulated bus: dongles plugged one after
// another, one that already runs the version, one upgraded earlier coming
// back, one unplugged mid-transfer and plugged back, one waiting for its bus
// when the run is stopped, and what one or two interrupts do to a transfer in
// flight.

#include "FleetRig.h"
#include "TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

namespace {

constexpr qint64 PackageBytes = 300 * 1000;
// One report per 20 ms: about six seconds of transfer, long enough to be
// interrupted in the middle.
constexpr int SlowPaceUs = 20000;

} // namespace

class UpgradeWatchTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aMorningAtTheBench();
    void interruptAndTheTransferInFlight_data();
    void interruptAndTheTransferInFlight();
    void watchRefusesWhatDoesNotGo_data();
    void watchRefusesWhatDoesNotGo();

private:
    // The one "finished" step of the dongle at `device` after `count` earlier ones.
    QJsonObject finishedAt(const QString &device, int count = 1);

    FleetRig rig;
};

void UpgradeWatchTest::init()
{
    QString error;
    QVERIFY2(rig.setUp(&error), qPrintable(error));
}

void UpgradeWatchTest::cleanup()
{
    rig.tearDown();
}

QJsonObject UpgradeWatchTest::finishedAt(const QString &device, int count)
{
    if (!rig.waitFor([&](const QList<QJsonObject> &) {
            return rig.stepsNamed(QStringLiteral("finished"), device).size() >= count;
        }))
        return {};
    return rig.stepsNamed(QStringLiteral("finished"), device).at(count - 1);
}

void UpgradeWatchTest::aMorningAtTheBench()
{
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    const QString report = rig.path(QStringLiteral("bench.jsonl"));
    rig.startCli({ QStringLiteral("--progress"), QStringLiteral("json"), QStringLiteral("--report"), report,
        QStringLiteral("--per-bus"), QStringLiteral("1"), QStringLiteral("upgrade"), QStringLiteral("--watch"),
        package });
    QVERIFY(rig.waitForStep(QStringLiteral("watching")));

    // The first dongle of the day is upgraded; the version it got is the target.
    auto first = rig.plug(QStringLiteral("/dev/hidraw0"), "D-FIRST");
    QJsonObject step = finishedAt(QStringLiteral("/dev/hidraw0"));
    QCOMPARE(step.value("result").toString(), QStringLiteral("upgraded"));
    QCOMPARE(step.value("firmwareVersion").toString(), QStringLiteral("V2.0.0"));

    // One that already runs that version is left alone.
    auto current = rig.plug(QStringLiteral("/dev/hidraw1"), "D-CURRENT");
    current->setHardwareInfo("aa:bb:cc:dd:ee:01", "V2.0.0");
    step = finishedAt(QStringLiteral("/dev/hidraw1"));
    QCOMPARE(step.value("result").toString(), QStringLiteral("skipped"));
    QVERIFY2(step.value("reason").toString().contains("already runs firmware V2.0.0"),
        qPrintable(step.value("reason").toString()));

    // One pulled out in the middle of its transfer fails...
    auto pulled = rig.plug(QStringLiteral("/dev/hidraw2"), "D-PULLED", 1, 500);
    pulled->unplugAfterFrames(100);
    step = finishedAt(QStringLiteral("/dev/hidraw2"));
    QCOMPARE(step.value("result").toString(), QStringLiteral("failed"));
    QVERIFY2(step.value("reason").toString().contains("broke off"), qPrintable(step.value("reason").toString()));

    // ... and the first one, back on another port with its old firmware
    // (a dongle rolled back), is not upgraded twice by one run.
    QVERIFY(sim::Bus::instance().unplug(QStringLiteral("/dev/hidraw0")));
    first->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.0.0");
    sim::Interface elsewhere;
    elsewhere.path = QStringLiteral("/dev/hidraw3");
    elsewhere.usbPort = QStringLiteral("1-3");
    sim::Bus::instance().plug(elsewhere, first);
    step = finishedAt(QStringLiteral("/dev/hidraw3"));
    QCOMPARE(step.value("result").toString(), QStringLiteral("skipped"));
    QVERIFY2(step.value("reason").toString().contains("upgraded earlier in this run"),
        qPrintable(step.value("reason").toString()));
    QCOMPARE(first->upgradesAccepted(), 1);

    // The pulled one, plugged back, is tried again.
    pulled->clearFaults();
    sim::Interface again;
    again.path = QStringLiteral("/dev/hidraw2");
    sim::Bus::instance().plug(again, pulled);
    step = finishedAt(QStringLiteral("/dev/hidraw2"), 2);
    QCOMPARE(step.value("result").toString(), QStringLiteral("upgraded"));
    QCOMPARE(pulled->upgradesAccepted(), 1);

    // Stopped while one dongle sends and another waits for the bus: the
    // transfer finishes, the waiting one is not started.
    auto slow = rig.plug(QStringLiteral("/dev/hidraw4"), "D-SLOW", 1, SlowPaceUs);
    QVERIFY(rig.waitForStep(QStringLiteral("transfer"), QStringLiteral("/dev/hidraw4")));
    auto waiting = rig.plug(QStringLiteral("/dev/hidraw5"), "D-WAITING");
    QVERIFY(rig.waitForStep(QStringLiteral("queued"), QStringLiteral("/dev/hidraw5")));
    rig.signal(SIGINT);
    QCOMPARE(rig.finish(), 1); // the pulled dongle's first try failed
    QCOMPARE(finishedAt(QStringLiteral("/dev/hidraw4")).value("result").toString(), QStringLiteral("upgraded"));
    QCOMPARE(finishedAt(QStringLiteral("/dev/hidraw5")).value("result").toString(), QStringLiteral("not started"));
    QCOMPARE(slow->upgradesAccepted(), 1);
    QCOMPARE(slow->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex,
        testfiles::md5Hex(testfiles::readFile(package)));
    QCOMPARE(waiting->upgradeRequests(), 0);
    QVERIFY(waiting->receivedFiles().isEmpty());
    QCOMPARE(current->upgradeRequests(), 0);
    QVERIFY(current->receivedFiles().isEmpty());

    // One line per dongle as it finished: clock time, serial number, versions, result, duration.
    const QString out = QString::fromUtf8(rig.out());
    const QStringList expected {
        QStringLiteral(R"(^\d\d:\d\d:\d\d  D-FIRST  V1\.0\.0 -> V2\.0\.0  upgraded  \d+\.\d s  /dev/hidraw0$)"),
        QStringLiteral(
            R"(^\d\d:\d\d:\d\d  D-CURRENT  V2\.0\.0 -> V2\.0\.0  skipped  \d+\.\d s  /dev/hidraw1: It already runs firmware V2\.0\.0\.$)"),
        QStringLiteral(
            R"(^\d\d:\d\d:\d\d  D-PULLED  V1\.0\.0 -> unknown  failed  \d+\.\d s  /dev/hidraw2: The upgrade failed: .*broke off.*$)"),
        QStringLiteral(
            R"(^\d\d:\d\d:\d\d  D-FIRST  V1\.0\.0 -> V1\.0\.0  skipped  \d+\.\d s  /dev/hidraw3: It was upgraded earlier in this run\.$)"),
        QStringLiteral(R"(^\d\d:\d\d:\d\d  D-PULLED  V1\.0\.0 -> V2\.0\.0  upgraded  \d+\.\d s  /dev/hidraw2$)"),
        QStringLiteral(R"(^\d\d:\d\d:\d\d  D-SLOW  V1\.0\.0 -> V2\.0\.0  upgraded  \d+\.\d s  /dev/hidraw4$)"),
        QStringLiteral(
            R"(^Upgraded 3, failed 1, skipped 2\. 1 dongle\(s\) waiting for room on their bus were not started\.$)"),
    };
    int from = 0;
    for (const QString &pattern : expected) {
        const QRegularExpressionMatch match
            = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(out, from);
        QVERIFY2(match.hasMatch(), qPrintable(pattern + QStringLiteral("\nin:\n") + out.mid(from)));
        from = match.capturedEnd();
    }
    QVERIFY2(rig.errorText().contains("failed on 1 of the 4 dongles this run started: D-PULLED at /dev/hidraw2"),
        rig.errorText().constData());

    // The report: a line per dongle, in the order they finished, readable by its owner only.
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QFileInfo(report).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 8); // seven lines and the empty rest after the last line end
    QCOMPARE(lines.last(), QByteArray());
    // The waiting one finished (as not started) at the interrupt, before the transfer in flight.
    const QStringList results { "upgraded", "skipped", "failed", "skipped", "upgraded", "not started", "upgraded" };
    const QStringList serials { "D-FIRST", "D-CURRENT", "D-PULLED", "D-FIRST", "D-PULLED", "D-WAITING", "D-SLOW" };
    const QString md5 = QString::fromLatin1(testfiles::md5Hex(testfiles::readFile(package)));
    for (int i = 0; i < results.size(); ++i) {
        QJsonParseError error {};
        const QJsonObject line = QJsonDocument::fromJson(lines.at(i), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, lines.at(i).constData());
        QCOMPARE(line.value("result").toString(), results.at(i));
        QCOMPARE(line.value("serialNumber").toString(), serials.at(i));
        QCOMPARE(line.value("packageMd5").toString(), md5);
        QCOMPARE(line.value("bus").toInt(), 1);
        QVERIFY(QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs).isValid());
        for (const char *key : { "device", "usbPath", "previousVersion", "firmwareVersion", "reason", "seconds" })
            QVERIFY2(line.contains(QLatin1String(key)), key);
    }
    const QJsonObject firstLine = QJsonDocument::fromJson(lines.at(0)).object();
    QCOMPARE(firstLine.value("previousVersion").toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(firstLine.value("firmwareVersion").toString(), QStringLiteral("V2.0.0"));
    QCOMPARE(firstLine.value("usbPath").toString(), QStringLiteral("1-0"));
    QVERIFY(firstLine.value("seconds").toDouble() > 0);
    QCOMPARE(QJsonDocument::fromJson(lines.at(3)).object().value("usbPath").toString(), QStringLiteral("1-3"));
    QVERIFY(QJsonDocument::fromJson(lines.at(2)).object().value("reason").toString().contains("broke off"));
    QCOMPARE(rig.leftStagingFolders(), QStringList());
}

void UpgradeWatchTest::interruptAndTheTransferInFlight_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("accepted");
    QTest::newRow("one interrupt: the transfer finishes, every dongle started succeeded") << SIGINT << 1 << 0 << 1;
    QTest::newRow("one SIGTERM: the same") << SIGTERM << 1 << 0 << 1;
    QTest::newRow("a second interrupt: the transfer is cut off") << SIGINT << 2 << 130 << 0;
    QTest::newRow("a second SIGTERM: the same, with its own exit code") << SIGTERM << 2 << 143 << 0;
}

void UpgradeWatchTest::interruptAndTheTransferInFlight()
{
    QFETCH(int, signalNumber);
    QFETCH(int, count);
    QFETCH(int, exitCode);
    QFETCH(int, accepted);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    rig.startCli({ QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json"),
        QStringLiteral("upgrade"), QStringLiteral("--watch"), package });
    QVERIFY(rig.waitForStep(QStringLiteral("watching")));
    auto dongle = rig.plug(QStringLiteral("/dev/hidraw0"), "D-0", 1, SlowPaceUs);
    QVERIFY(rig.waitForStep(QStringLiteral("transfer"), QStringLiteral("/dev/hidraw0")));
    rig.signal(signalNumber);
    QVERIFY(rig.waitForStep(QStringLiteral("stopping")));
    QCOMPARE(rig.stepsNamed(QStringLiteral("stopping")).first().value("inFlight").toInt(), 1);
    if (count == 2)
        rig.signal(signalNumber);
    QCOMPARE(rig.finish(), exitCode);
    QCOMPARE(dongle->upgradesAccepted(), accepted);
    const QJsonObject result = rig.result();
    QCOMPARE(result.value("watch").toBool(), true);
    QCOMPARE(result.value("upgraded").toInt(), accepted);
    QCOMPARE(result.value("results").toArray().size(), 1);
    QCOMPARE(rig.leftStagingFolders(), QStringList());
    QVERIFY(sim::Bus::instance().waitForOpenHandles(0, 10000));
}

void UpgradeWatchTest::watchRefusesWhatDoesNotGo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("with --all") << QStringList { "upgrade", "--all", "--watch", "fw.7z" } << "not both";
    QTest::newRow("with --device") << QStringList { "--device", "/dev/hidraw0", "upgrade", "--watch", "fw.7z" }
                                   << "does not go with --device";
    QTest::newRow("with another command") << QStringList { "info", "--watch" } << "belongs to upgrade only";
    QTest::newRow("a report without --all or --watch")
        << QStringList { "--report", "r.jsonl", "upgrade", "fw.7z" } << "belongs to upgrade --all or --watch";
    QTest::newRow("no transfer per bus") << QStringList { "--per-bus", "0", "upgrade", "--watch", "fw.7z" }
                                         << "from 1 to 127";
    QTest::newRow("one more than a bus holds")
        << QStringList { "--per-bus", "128", "upgrade", "--watch", "fw.7z" } << "from 1 to 127";
}

void UpgradeWatchTest::watchRefusesWhatDoesNotGo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, sentence);
    rig.startCli(QStringList { QStringLiteral("--json") } + arguments);
    QCOMPARE(rig.finish(), 2);
    QVERIFY2(
        rig.result().value("error").toString().contains(sentence), qPrintable(rig.result().value("error").toString()));
}

QTEST_GUILESS_MAIN(UpgradeWatchTest)
#include "tst_upgradewatch.moc"
