// Captures of the tool's own traffic on a real kernel: tcpdump on the usbmon
// interface of the gadget's bus while the real fluxmender-cli runs info,
// get-log and an upgrade (with its restart), each capture converted by
// fluxmender-usbmon and replayed against the command line's test build
// (replay-recording, as tests/recordings does): the replay gives the live
// run's output and exit code. The converted recordings are left in
// FLUX_KERNEL_CAPTURE_DIR (the upgrade's is the one checked in under
// tests/recordings/). Runs inside the test machine (vm-run.sh); elsewhere it
// is skipped.

#include "KernelRig.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace kernelrig;

namespace {

constexpr int CaptureStartMs = 20000;
constexpr int PackageBytes = 976 * 12 + 300;

QString normalised(QString text, const QString &work)
{
    return text.replace(QDir(work).canonicalPath(), QStringLiteral("@WORK@")).replace(work, QStringLiteral("@WORK@"));
}

int busNumber(const QString &hidrawNode)
{
    const QString hid = QFileInfo(QStringLiteral("/sys/class/hidraw/%1/device").arg(QFileInfo(hidrawNode).fileName()))
                            .canonicalFilePath();
    return testfiles::readFile(hid + QStringLiteral("/../../busnum")).trimmed().toInt();
}

int outgoingReports(const QString &recording)
{
    int count = 0;
    for (const QByteArray &line : testfiles::readFile(recording).split('\n'))
        if (QJsonDocument::fromJson(line).object().value(QStringLiteral("dir")).toString() == QLatin1String("out"))
            ++count;
    return count;
}

// The dongle paths the recording's "open" events name, each once, in order.
QStringList openedPaths(const QString &recording)
{
    QStringList paths;
    for (const QByteArray &line : testfiles::readFile(recording).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() != QLatin1String("open"))
            continue;
        const QString path = event.value(QStringLiteral("dongle")).toObject().value(QStringLiteral("path")).toString();
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

} // namespace

class KernelCapturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void captureConvertReplay_data();
    void captureConvertReplay();
    void recordedUpgradeBackOnAnotherNode();

private:
    // The expected result of a replay: the live run's exit code and output,
    // its folder written @WORK@.
    static bool writeExpect(const QString &path, const ToolRun &run, const QString &work);
    static ToolRun replay(const QString &recording, const QString &expect);
};

bool KernelCapturesTest::writeExpect(const QString &path, const ToolRun &run, const QString &work)
{
    const QJsonObject expected { { QStringLiteral("exitCode"), run.exitCode },
        { QStringLiteral("stdout"), normalised(QString::fromUtf8(run.out), work) } };
    return testfiles::writeFile(path, QJsonDocument(expected).toJson());
}

ToolRun KernelCapturesTest::replay(const QString &recording, const QString &expect)
{
    return runTool(QStringLiteral(FLUX_REPLAY),
        { QStringLiteral("--cli"), QStringLiteral(FLUX_CLI_SIM), QStringLiteral("--recording"), recording,
            QStringLiteral("--expect"), expect },
        QProcessEnvironment::systemEnvironment(), 150000);
}

void KernelCapturesTest::initTestCase()
{
    if (!insideMachine())
        QSKIP("runs inside the test machine: ctest -L kernel");
    const QString problem = prepareMachine();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(QDir().mkpath(QStringLiteral(FLUX_KERNEL_CAPTURE_DIR)));
}

void KernelCapturesTest::captureConvertReplay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments"); // @WORK@: the run's folder
    QTest::newRow("info") << "info" << QStringList { "--json", "info" };
    QTest::newRow("get-log") << "get-log" << QStringList { "--json", "get-log", "--output", "@WORK@/log.zip" };
    QTest::newRow("an upgrade with the restart")
        << "upgrade" << QStringList { "--json", "--restart-wait", "30", "upgrade", "@WORK@/firmware.7z" };
}

void KernelCapturesTest::captureConvertReplay()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QTemporaryDir scratch;
    const QString work = scratch.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(testfiles::writeFile(work + QStringLiteral("/firmware.7z"), testfiles::packageBytes(PackageBytes)));
    QByteArray log;
    for (int i = 0; i < 40; ++i)
        log += "line " + QByteArray::number(i) + " of the log\n";
    const QJsonObject restart { { QStringLiteral("goneAfterMs"), 300 }, { QStringLiteral("backAfterMs"), 800 },
        { QStringLiteral("version"), QStringLiteral("V2.0.0") } };
    ServedDongle served;
    QVERIFY2(served.start(dongle(
                 { { "serial", "" }, { "log", QString::fromLatin1(log) }, { "restart", restart.toVariantMap() } })),
        qPrintable(served.output()));
    const int bus = busNumber(served.node());
    QVERIFY(bus > 0);
    QList<int> devices { usbDeviceNumber(served.node()) };

    // The capture runs around the live command, as a user would take it.
    const QString capture = scratch.filePath(name + QStringLiteral(".pcap"));
    QProcess tcpdump;
    tcpdump.setProcessChannelMode(QProcess::MergedChannels);
    tcpdump.start(QStringLiteral("tcpdump"),
        { QStringLiteral("-i"), QStringLiteral("usbmon%1").arg(bus), QStringLiteral("-s"), QStringLiteral("0"),
            QStringLiteral("-U"), QStringLiteral("-Z"), QStringLiteral("root"), QStringLiteral("-w"), capture });
    QVERIFY2(tcpdump.waitForStarted(CaptureStartMs), qPrintable(tcpdump.errorString()));
    QElapsedTimer waited;
    waited.start();
    QByteArray said;
    while (
        !said.contains("listening on") && waited.elapsed() < CaptureStartMs && tcpdump.state() == QProcess::Running) {
        tcpdump.waitForReadyRead(100);
        said += tcpdump.readAll();
    }
    QVERIFY2(said.contains("listening on"), said.constData());

    QStringList live = arguments;
    live.replaceInStrings(QStringLiteral("@WORK@"), work);
    ToolHome home;
    QProcessEnvironment env = home.environment();
    // The replay runs its command with the data and config folders in its
    // work folder: the live run does the same, so the outputs compare.
    env.insert(QStringLiteral("XDG_DATA_HOME"), work + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    const ToolRun run = runTool(QStringLiteral(FLUX_CLI), live, env);
    ::kill(pid_t(tcpdump.processId()), SIGINT);
    QVERIFY(tcpdump.waitForFinished(CaptureStartMs));
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    if (name == QLatin1String("upgrade"))
        devices << usbDeviceNumber(served.node());
    const QJsonObject state = served.stop();

    // Converted with the command line that ran.
    const QString recording = QStringLiteral(FLUX_KERNEL_CAPTURE_DIR "/%1-kernel.jsonl").arg(name);
    QStringList deviceList;
    for (int device : devices)
        deviceList << QString::number(device);
    QStringList recorded = arguments;
    recorded.replaceInStrings(QStringLiteral("@WORK@/"), QString());
    const ToolRun converted = runTool(QStringLiteral(FLUX_USBMON),
        { QStringLiteral("--bus"), QString::number(bus), QStringLiteral("--device"), deviceList.join(QLatin1Char(',')),
            QStringLiteral("--command"), recorded.join(QLatin1Char(' ')), capture, recording },
        QProcessEnvironment::systemEnvironment());
    QVERIFY2(converted.exitCode == 0, converted.out + converted.err);
    // Every report the dongle received is in the capture, once.
    QCOMPARE(outgoingReports(recording), state.value(QStringLiteral("writeCount")).toInt());
    // The dongle keeps the one path of its first device number across its
    // restart, as a node keeps its name for the live tool.
    QCOMPARE(openedPaths(recording), QStringList { QStringLiteral("usb:%1:%2").arg(bus).arg(devices.first()) });

    const QString expect = QStringLiteral(FLUX_KERNEL_CAPTURE_DIR "/%1-kernel.expect.json").arg(name);
    QVERIFY(writeExpect(expect, run, work));
    const ToolRun replayed = replay(recording, expect);
    QVERIFY2(replayed.exitCode == 0, replayed.out + replayed.err);
}

// The tool's own recording (--record) of an upgrade whose dongle comes back
// on another node, another device having taken the one it left: the
// recording names both nodes and the dongle's USB serial, and its replay
// follows the dongle as the live run did.
void KernelCapturesTest::recordedUpgradeBackOnAnotherNode()
{
    QTemporaryDir scratch;
    const QString work = scratch.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(testfiles::writeFile(work + QStringLiteral("/firmware.7z"), testfiles::packageBytes(PackageBytes)));
    const QJsonObject restart { { QStringLiteral("goneAfterMs"), 300 }, { QStringLiteral("backAfterMs"), 800 },
        { QStringLiteral("version"), QStringLiteral("V2.0.0") } };
    ServedDongle served;
    QVERIFY2(served.start(dongle({ { "restart", restart.toVariantMap() } }),
                 { QStringLiteral("--occupy-freed-node"), QStringLiteral("other") }),
        qPrintable(served.output()));
    const QString nodeBefore = served.node();
    ToolHome home;
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), work + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), work + QStringLiteral("/config"));
    const QString recording = scratch.filePath(QStringLiteral("upgrade.jsonl"));
    const ToolRun run = runTool(QStringLiteral(FLUX_CLI),
        { QStringLiteral("--record"), recording, QStringLiteral("--json"), QStringLiteral("--restart-wait"),
            QStringLiteral("30"), QStringLiteral("upgrade"), work + QStringLiteral("/firmware.7z") },
        env);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    QVERIFY(served.node() != nodeBefore);
    for (const QByteArray &line : testfiles::readFile(recording).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() == QLatin1String("open"))
            QCOMPARE(event.value(QStringLiteral("dongle")).toObject().value(QStringLiteral("serialNumber")).toString(),
                QStringLiteral("KSN-1"));
    }
    QCOMPARE(openedPaths(recording), QStringList({ nodeBefore, served.node() }));
    const QString expect = scratch.filePath(QStringLiteral("upgrade.expect.json"));
    QVERIFY(writeExpect(expect, run, work));
    const ToolRun replayed = replay(recording, expect);
    QVERIFY2(replayed.exitCode == 0, replayed.out + replayed.err);
}

QTEST_GUILESS_MAIN(KernelCapturesTest)
#include "tst_kernel_captures.moc"
