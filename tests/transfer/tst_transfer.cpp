// The firmware transfer against the simulated dongle: the frames it writes,
// its progress, every failure code from its fault, and the dongle's own check
// that what it received matches the digest it was given.

#include "CommandPacket.h"
#include "FluxLog.h"
#include "HidDevice.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "UpdateThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <memory>
#include <thread>

#include <sys/stat.h>

using Progress = QList<QPair<qint64, qint64>>;
// Test data columns hold their values as QVariants, so the list has to be a metatype. Each pair is
// (total bytes, bytes sent so far), in the order the progress signal passes them.
Q_DECLARE_METATYPE(Progress)

namespace {

using testfiles::patternBytes;
using testfiles::writeFile;

// These bare names are used for the files in the update folder and in the end frames; the begin
// and upgrade frames carry them with /tmp/ in front.
const QString packageName = QStringLiteral("rk1126_update.7z");
const QString descriptionName = QStringLiteral("rk1126.ini");

// Reads four bytes as a signed little-endian number, whatever the host's byte order and the
// offset's alignment. There is no bounds check: offset + 4 must lie within the report.
qint32 word(const QByteArray &report, int offset)
{
    return qFromLittleEndian<qint32>(report.constData() + offset);
}

// One written report as a line: "begin /tmp/x", "data 976", "end x", "upgrade /tmp/x".
QString describe(const QByteArray &report)
{
    // Clamped so that a wrong length field still gives a readable line: -5 is shown as 0 and 2000
    // as 976, and the cut never goes past one frame's payload.
    const int length = qBound(0, word(report, 36), FRAME_PAYLOAD_MAX);
    const QByteArray payload = report.mid(FRAME_HEADER_SIZE, length);
    switch (word(report, 4)) {
    case COMMAND_WRITE_FILE_BEGIN:
        return QStringLiteral("begin ") + QString::fromUtf8(payload);
    case COMMAND_WRITE_FILE_DATA:
        return QStringLiteral("data %1").arg(length);
    case COMMAND_WRITE_FILE_END:
        return QStringLiteral("end ") + QString::fromUtf8(payload);
    case COMMAND_UPGRADE:
        return QStringLiteral("upgrade ") + QString::fromUtf8(payload);
    default:
        // An unexpected command becomes a line of its own, so it shows up in the list comparison
        // instead of being dropped.
        return QStringLiteral("command 0x%1").arg(word(report, 4), 0, 16);
    }
}

// Keeps the order of writing, so one comparison of string lists checks the kind, number and
// sequence of the frames at once.
QStringList describeAll(const QList<QByteArray> &reports)
{
    QStringList lines;
    for (const QByteArray &report : reports)
        lines << describe(report);
    return lines;
}

// Every frame is a whole report of zeros apart from its fields and payload.
void verifyFrameLayout(const QByteArray &report)
{
    // The size comes first because the reads below rely on a whole report. A failed check returns
    // from this helper only; the test is marked failed, but its caller goes on.
    QCOMPARE(report.size(), FRAME_SIZE);
    QCOMPARE(word(report, 0), REPORT_ID);
    const int command = word(report, 4);
    // The word at offset 8 is the one field whose value depends on the command: -1 in an upgrade
    // request, 0 in the file frames.
    QCOMPARE(word(report, 8), command == COMMAND_UPGRADE ? -1 : 0);
    for (int offset = 12; offset < 36; offset += 4)
        QCOMPARE(word(report, offset), 0);
    const int length = word(report, 36);
    // The range must hold before the length is used below to find where the payload ends.
    QVERIFY(length >= 0 && length <= FRAME_PAYLOAD_MAX);
    QCOMPARE(word(report, 40), 0);
    QCOMPARE(word(report, 44), 0);
    // Everything after the declared payload must be zero. For "data 40" that is the rest of the
    // frame from FRAME_HEADER_SIZE + 40; for a full 976 bytes nothing is left to count.
    const QByteArray rest = report.mid(FRAME_HEADER_SIZE + length);
    QCOMPARE(rest.count('\0'), rest.size());
}

// Turns the recorded signal arguments into the form of the expected column: argument 0 is the
// total, argument 1 the bytes sent.
Progress progressOf(const QSignalSpy &spy)
{
    Progress list;
    for (const QList<QVariant> &args : spy)
        list << qMakePair(args.at(0).value<qint64>(), args.at(1).value<qint64>());
    return list;
}

} // namespace

// The worker's thread is not started here. The tests call transferFirmware() directly, so the
// exchange runs on the test's own thread, and the dongle's records and the progress signals are
// complete when the call returns. Each test gets a new home, dongle and worker; only the log file
// is shared by all of them.
class TransferTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void encodedFrameCoversEveryByte_data();
    void encodedFrameCoversEveryByte();
    void framesAndProgress_data();
    void framesAndProgress();
    void largePackageFrames_data();
    void largePackageFrames();
    void packageArrivingInPieces();
    void failureCodes_data();
    void failureCodes();
    void readErrorEndsTransfer();
    void dongleChecksWhatItReceived_data();
    void dongleChecksWhatItReceived();
    void logLines_data();
    void logLines();
    void totalBeyondTwoGiB();

private:
    // The name is appended without a separator, so updateFolder() has to end with one. The path is
    // built on each call because init() sets up a new home for every test.
    QString stagedPackage() const { return updateFolder() + packageName; }
    QString stagedDescription() const { return updateFolder() + descriptionName; }
    void openDongle();

    std::unique_ptr<TestHome> home;
    // Shared with the simulated bus. Holding a reference here keeps the records readable after a
    // test has made the dongle vanish.
    std::shared_ptr<sim::Dongle> dongle;
    std::unique_ptr<UpdateThread> worker;
    // Lives as long as the test object, unlike the home: the log destination is added once and
    // writes here through all tests.
    QTemporaryDir logFolder;
    QString logPath;
};

// Runs once for the whole class. Adding the log destination in init() instead would add another
// one per test, and logLines() compares exact lists of lines.
void TransferTest::initTestCase()
{
    qRegisterMetaType<Progress>();
    QVERIFY(logFolder.isValid());
    // A real log file: the log lines are part of what the transfer promises.
    logPath = logFolder.filePath(QStringLiteral("transfer.txt"));
    // logLines() looks for lines of level DEBUG, so the level has to let them through.
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);
    // Without rotation the file only grows, which logLines() needs: it remembers a size and later
    // reads from that offset.
    FluxLog::Logger::instance().addDestination(
        FluxLog::createFileDestination(logPath, FluxLog::RotationDisabled, 0, 0));
}

// The home has to exist before the update folder is made in it, and the bus is emptied before the
// new dongle is plugged, so that openDevice() finds only this one.
void TransferTest::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY(home->isValid());
    // The tests put files into it by hand, as a staging would.
    QVERIFY(ensureUpdateFolder().ok());
    sim::Bus::instance().reset();
    dongle = sim::Bus::instance().plug(sim::Interface());
    worker = std::make_unique<UpdateThread>();
}

// HidDevice is a single instance that outlives the test, so it is closed first, while the dongle
// is still there; otherwise an open device would carry over into the next test. The home goes
// last, after everything that may use its files.
void TransferTest::cleanup()
{
    HidDevice::instance()->closeDevice();
    worker.reset();
    sim::Bus::instance().reset();
    dongle.reset();
    home.reset();
}

// Called by the tests themselves and not by init(), since a test prepares its files first and one
// opens no device at all. Zero means opened.
void TransferTest::openDongle()
{
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
}

// "copied" is the number of payload bytes expected in the frame: the length limited to 0..976, or
// 0 when there is no payload pointer.
void TransferTest::encodedFrameCoversEveryByte_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("withPayload");
    QTest::addColumn<int>("copied");

    QTest::newRow("full chunk") << 976 << true << 976;
    QTest::newRow("one byte") << 1 << true << 1;
    QTest::newRow("no payload") << 0 << false << 0;
    // The length field still says 20, but with a null payload nothing may be read, so the payload
    // area has to be zero.
    QTest::newRow("length declared without bytes") << 20 << false << 0;
    // The field carries the number as given, in this row -5 and in the next 2000; only the copying
    // is limited, to 0 and 976 bytes.
    QTest::newRow("negative length") << -5 << true << 0;
    QTest::newRow("more than a frame holds") << 2000 << true << 976;
}

void TransferTest::encodedFrameCoversEveryByte()
{
    QFETCH(int, length);
    QFETCH(bool, withPayload);
    QFETCH(int, copied);

    // The frame buffer of a send is not cleared beforehand: whatever it held
    // must not leak into the report.
    const QByteArray payload = patternBytes(2000);
    // The fields not set here keep the defaults of CommandPacket.
    CommandPacket packet;
    packet.reportId = REPORT_ID;
    packet.command = COMMAND_WRITE_FILE_DATA;
    packet.length = length;
    packet.payload = withPayload ? reinterpret_cast<const unsigned char *>(payload.constData()) : nullptr;
    QByteArray frame(FRAME_SIZE, char(0xAA));
    encodeFrame(packet, reinterpret_cast<unsigned char *>(frame.data()));

    QCOMPARE(word(frame, 0), REPORT_ID);
    QCOMPARE(word(frame, 4), COMMAND_WRITE_FILE_DATA);
    QCOMPARE(word(frame, 36), length);
    QByteArray expected(FRAME_SIZE, '\0');
    // The first 40 bytes are taken over from the frame, so the comparison below judges what
    // follows the length field: the rest of the header, the payload and the zero fill.
    expected.replace(0, 40, frame.left(40));
    // Replaces as many bytes as it inserts, so the expected frame keeps its size. With copied = 0
    // it changes nothing.
    expected.replace(FRAME_HEADER_SIZE, copied, payload.left(copied));
    QCOMPARE(frame.toHex(), expected.toHex());
}

void TransferTest::framesAndProgress_data()
{
    QTest::addColumn<int>("packageSize");
    QTest::addColumn<int>("descriptionSize");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<Progress>("progress");

    // The total is 976 + 40 = 1016. Progress is reported per data frame and not for begin, end or
    // upgrade, hence two entries: 976, then 1016.
    QTest::newRow("package of one full frame, description of 40")
        << 976 << 40
        << QStringList { "begin /tmp/rk1126_update.7z", "data 976", "end rk1126_update.7z", "begin /tmp/rk1126.ini",
               "data 40", "end rk1126.ini", "upgrade /tmp/rk1126.ini" }
        << Progress { { 1016, 976 }, { 1016, 1016 } };
    // 977 bytes make a full frame and a second one holding a single byte, so the progress has
    // three steps: 976, 977, and 977 + 40 = 1017.
    QTest::newRow("package one byte over a frame")
        << 977 << 40
        << QStringList { "begin /tmp/rk1126_update.7z", "data 976", "data 1", "end rk1126_update.7z",
               "begin /tmp/rk1126.ini", "data 40", "end rk1126.ini", "upgrade /tmp/rk1126.ini" }
        << Progress { { 1017, 976 }, { 1017, 977 }, { 1017, 1017 } };
    // An empty file still gets its begin and end but no data frame, so the only progress entry
    // comes from the description.
    QTest::newRow("empty package") << 0 << 40
                                   << QStringList { "begin /tmp/rk1126_update.7z", "end rk1126_update.7z",
                                          "begin /tmp/rk1126.ini", "data 40", "end rk1126.ini",
                                          "upgrade /tmp/rk1126.ini" }
                                   << Progress { { 40, 40 } };
    // The package has 3 * 976 + 500 = 3428 bytes, the total is 3428 + 77 = 3505, and the
    // description continues the count where the package stopped.
    QTest::newRow("package of several frames")
        << 3 * 976 + 500 << 77
        << QStringList { "begin /tmp/rk1126_update.7z", "data 976", "data 976", "data 976", "data 500",
               "end rk1126_update.7z", "begin /tmp/rk1126.ini", "data 77", "end rk1126.ini", "upgrade /tmp/rk1126.ini" }
        << Progress { { 3505, 976 }, { 3505, 1952 }, { 3505, 2928 }, { 3505, 3428 }, { 3505, 3505 } };
}

void TransferTest::framesAndProgress()
{
    QFETCH(int, packageSize);
    QFETCH(int, descriptionSize);
    QFETCH(QStringList, frames);
    QFETCH(Progress, progress);

    const QByteArray package = patternBytes(packageSize);
    const QByteArray description = patternBytes(descriptionSize, 7);
    QVERIFY(writeFile(stagedPackage(), package));
    QVERIFY(writeFile(stagedDescription(), description));
    // The description is a plain pattern and names no digest, so the answer is fixed here.
    // dongleChecksWhatItReceived() leaves the dongle to its own check.
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    openDongle();

    // Has to be connected before the transfer starts, or the first progress signals would be
    // missed.
    QSignalSpy spy(worker.get(), &UpdateThread::updateDongleProcess);
    QCOMPARE(worker->transferFirmware(testfiles::windowPackage()), 0);

    const QList<QByteArray> reports = dongle->writtenReports();
    QCOMPARE(describeAll(reports), frames);
    for (const QByteArray &report : reports)
        verifyFrameLayout(report);
    QCOMPARE(progressOf(spy), progress);

    // The dongle got both files whole, under the names it was told.
    const sim::ReceivedFile received = dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z"));
    QVERIFY(received.complete);
    QCOMPARE(received.bytes, package);
    // The end frame carries the bare name, while the begin frame carried the path under /tmp, by
    // which the received file is looked up.
    QCOMPARE(received.endName, packageName);
    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126.ini")).bytes, description);
    QCOMPARE(dongle->upgradeRequests(), 1);
}

void TransferTest::largePackageFrames_data()
{
    QTest::addColumn<int>("packageSize");

    // Sizes around the boundaries of the reads behind the transfer, which
    // must not show in the frames.
    QTest::newRow("256 full frames") << 976 * 256;
    // 249857 bytes: 256 full frames and a 257th with a single byte.
    QTest::newRow("one byte past 256 frames") << 976 * 256 + 1;
    // 499711 bytes: 512 frames, the last one holding 975 bytes.
    QTest::newRow("one byte short of 512 frames") << 976 * 512 - 1;
    // 1048576 + 4321 = 1052897 bytes: 1078 full frames and a last one of 769 bytes.
    QTest::newRow("a mebibyte and a bit") << (1 << 20) + 4321;
}

void TransferTest::largePackageFrames()
{
    QFETCH(int, packageSize);

    const QByteArray package = patternBytes(packageSize);
    const QByteArray description = patternBytes(77, 7);
    QVERIFY(writeFile(stagedPackage(), package));
    QVERIFY(writeFile(stagedDescription(), description));
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    openDongle();

    QSignalSpy spy(worker.get(), &UpdateThread::updateDongleProcess);
    QCOMPARE(worker->transferFirmware(testfiles::windowPackage()), 0);

    // Every data frame of the package full but its last, in order, with the
    // progress counting each one.
    const int packageFrames = (packageSize + FRAME_PAYLOAD_MAX - 1) / FRAME_PAYLOAD_MAX;
    const QList<QByteArray> reports = dongle->writtenReports();
    // Besides the data frames of the package there are its begin and end (2), the description's
    // begin, single data frame and end (3), and the upgrade request (1).
    QCOMPARE(reports.size(), packageFrames + 2 + 3 + 1);
    const qint64 total = packageSize + description.size();
    const Progress progress = progressOf(spy);
    // One entry per data frame of the package and one for the description, whose 77 bytes fit into
    // a single frame.
    QCOMPARE(progress.size(), packageFrames + 1);
    QByteArray joined;
    for (int i = 0; i < packageFrames; ++i) {
        // Report 0 is the begin command, so data frame i is report 1 + i.
        const QByteArray &report = reports.at(1 + i);
        // The last frame takes the remainder: for 249857 bytes, 249857 - 256 * 976 = 1.
        const int expectedLength = i + 1 < packageFrames ? FRAME_PAYLOAD_MAX : packageSize - i * FRAME_PAYLOAD_MAX;
        QCOMPARE(describe(report), QStringLiteral("data %1").arg(expectedLength));
        verifyFrameLayout(report);
        joined += report.mid(FRAME_HEADER_SIZE, expectedLength);
        QCOMPARE(progress.at(i), qMakePair(total, qint64(i) * FRAME_PAYLOAD_MAX + expectedLength));
    }
    // Joined from the raw reports, so the order and content on the wire are checked apart from the
    // dongle's own assembly further down.
    QCOMPARE(joined, package);
    QCOMPARE(describe(reports.at(packageFrames + 1)), QStringLiteral("end rk1126_update.7z"));
    QCOMPARE(progress.last(), qMakePair(total, total));
    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).bytes, package);
    QCOMPARE(dongle->upgradesAccepted(), 1);
}

void TransferTest::packageArrivingInPieces()
{
    // A staged package that is a pipe hands out at most what the pipe holds
    // per read, far less than the transfer asks for: the short reads must not
    // show as short frames.
    QVERIFY(::mkfifo(QFile::encodeName(stagedPackage()).constData(), 0600) == 0);
    QVERIFY(writeFile(stagedDescription(), patternBytes(40, 7)));
    // 300017 bytes give 307 full frames and a last one of 385 bytes.
    const QByteArray package = patternBytes(300 * 1000 + 17);
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    openDongle();

    // Opening a pipe for writing blocks until someone opens it for reading. The reader is the
    // transfer on the test's thread, so the writing needs a thread of its own.
    std::thread writer([this, &package] {
        QFile pipe(stagedPackage());
        if (pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            // Pieces of 1000 bytes do not line up with frames of 976, so frames have to be put
            // together across piece boundaries. Unbuffered mode passes the pieces on without QFile
            // gathering them.
            for (int at = 0; at < package.size(); at += 1000)
                pipe.write(package.constData() + at, std::min(1000, package.size() - at));
        }
    });
    // The result is kept and compared only after the join. A failing QCOMPARE returns at once, and
    // destroying a thread that is still joinable ends the whole program.
    const int result = worker->transferFirmware(testfiles::windowPackage());
    writer.join();
    QCOMPARE(result, 0);

    const QList<QByteArray> reports = dongle->writtenReports();
    const int packageFrames = (package.size() + FRAME_PAYLOAD_MAX - 1) / FRAME_PAYLOAD_MAX;
    QCOMPARE(reports.size(), packageFrames + 2 + 3 + 1);
    // The last frame is left out because it holds only the remaining 385 bytes.
    for (int i = 0; i + 1 < packageFrames; ++i)
        QCOMPARE(describe(reports.at(1 + i)), QStringLiteral("data 976"));
    QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).bytes, package);
}

// "fault" is a keyword that failureCodes() turns into missing files or dongle settings; "frames"
// lists what the dongle must have recorded by the time the transfer gives up.
void TransferTest::failureCodes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("frames");

    const QStringList package { "begin /tmp/rk1126_update.7z", "data 976", "end rk1126_update.7z" };
    const QStringList both = package + QStringList { "begin /tmp/rk1126.ini", "data 40", "end rk1126.ini" };

    QTest::newRow("package missing") << "no package" << RESULT_OPEN_FILE_FAILED << QStringList();
    // The description is opened only after the package has been sent completely, so its absence
    // shows up after three frames.
    QTest::newRow("description missing: package sent, no upgrade asked")
        << "no description" << RESULT_OPEN_FILE_FAILED << package;
    QTest::newRow("begin command refused") << "refuse writes" << RESULT_WRITE_BEGIN_FAILED << QStringList();
    // The number is how many frames get through. In full the order is begin, data, end for the
    // package (1 to 3), the same for the description (4 to 6), then the upgrade request (7). After
    // 1 it is therefore the data frame that fails.
    QTest::newRow("dongle gone before a data frame")
        << "unplug after 1" << RESULT_WRITE_DATA_FAILED << QStringList { "begin /tmp/rk1126_update.7z" };
    QTest::newRow("dongle gone before the package's end command: description not opened")
        << "unplug after 2" << RESULT_WRITE_END_FAILED << QStringList { "begin /tmp/rk1126_update.7z", "data 976" };
    QTest::newRow("dongle gone before the description's begin")
        << "unplug after 3" << RESULT_WRITE_BEGIN_FAILED << package;
    // Six frames cover both files, so the seventh, the upgrade request, is the one that cannot be
    // written.
    QTest::newRow("upgrade request cannot be sent") << "unplug after 6" << RESULT_SEND_FAILED << both;
    // In this row the request itself goes out and is recorded; the failure lies in reading the
    // answer.
    QTest::newRow("no answer to the upgrade request")
        << "silent" << RESULT_READ_FAILED << both + QStringList { "upgrade /tmp/rk1126.ini" };
    // The dongle's own reply code is handed through as the result of the transfer.
    QTest::newRow("dongle refuses the upgrade")
        << "refuse upgrade" << REPLY_RESULT_ERROR << both + QStringList { "upgrade /tmp/rk1126.ini" };
}

void TransferTest::failureCodes()
{
    QFETCH(QString, fault);
    QFETCH(int, expected);
    QFETCH(QStringList, frames);

    // 976 and 40 bytes make one data frame per file, which the frame counts in the "unplug after"
    // rows rely on.
    if (fault != QLatin1String("no package"))
        QVERIFY(writeFile(stagedPackage(), patternBytes(976)));
    if (fault != QLatin1String("no description"))
        QVERIFY(writeFile(stagedDescription(), patternBytes(40, 7)));
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    openDongle();

    // Set after the device is opened, so that the fault meets the transfer and not the opening.
    // For "unplug after 3" the number is what follows the 13 characters of the prefix.
    if (fault == QLatin1String("refuse writes"))
        dongle->setRefuseWrites(true);
    else if (fault.startsWith(QLatin1String("unplug after ")))
        dongle->unplugAfterFrames(fault.midRef(13).toInt());
    else if (fault == QLatin1String("silent"))
        dongle->setSilent(true);
    else if (fault == QLatin1String("refuse upgrade"))
        dongle->setUpgradeAnswer(sim::UpgradeAnswer::Error);

    QCOMPARE(worker->transferFirmware(testfiles::windowPackage()), expected);
    QCOMPARE(describeAll(dongle->writtenReports()), frames);
    // Rows that end before the upgrade frame must leave the dongle without any request to flash.
    if (!frames.contains(QStringLiteral("upgrade /tmp/rk1126.ini")))
        QCOMPARE(dongle->upgradeRequests(), 0);
}

void TransferTest::readErrorEndsTransfer()
{
    // A staged package that opens but fails on its first read: reading the
    // start of our own address space gives EIO, for root as well.
    if (!QFile(QStringLiteral("/proc/self/mem")).open(QIODevice::ReadOnly))
        QSKIP("/proc/self/mem is not available here");
    // The link takes the place of the staged package, so the transfer opens it under the usual
    // path and fails only when it reads.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), stagedPackage()));
    QVERIFY(writeFile(stagedDescription(), patternBytes(40, 7)));
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
    openDongle();

    QSignalSpy spy(worker.get(), &UpdateThread::updateDongleProcess);
    // A read error is reported with the same code as a file that cannot be opened.
    QCOMPARE(worker->transferFirmware(testfiles::windowPackage()), RESULT_OPEN_FILE_FAILED);
    // The dongle must not be told that a truncated package is complete.
    QCOMPARE(describeAll(dongle->writtenReports()), QStringList { "begin /tmp/rk1126_update.7z" });
    QVERIFY(!dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).complete);
    QCOMPARE(dongle->upgradeRequests(), 0);
    // Progress follows data frames, and none was sent.
    QCOMPARE(spy.count(), 0);
}

void TransferTest::dongleChecksWhatItReceived_data()
{
    QTest::addColumn<int>("packageSize");
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<int>("expected");

    QTest::newRow("intact package is accepted") << 50000 << QString() << 0;
    // A 7z signature is six bytes long, so the package has nothing behind it.
    QTest::newRow("smallest package (its signature alone) is accepted") << 6 << QString() << 0;
    // 7808 bytes fill eight frames exactly; there is no short last frame.
    QTest::newRow("package of exact frames is accepted") << 976 * 8 << QString() << 0;
    QTest::newRow("staged copy corrupted after its digest was taken")
        << 50000 << QStringLiteral("flip a byte") << int(REPLY_RESULT_ERROR);
    QTest::newRow("staged copy cut short after its digest was taken")
        << 50000 << QStringLiteral("truncate") << int(REPLY_RESULT_ERROR);
    QTest::newRow("description names another digest")
        << 50000 << QStringLiteral("other digest") << int(REPLY_RESULT_ERROR);
}

// No upgrade answer is set, so the dongle compares what it received with the digest in the
// description. The order matters: the digest is taken while staging, and only then is the staged
// copy or the digest changed.
void TransferTest::dongleChecksWhatItReceived()
{
    QFETCH(int, packageSize);
    QFETCH(QString, tamper);
    QFETCH(int, expected);

    // Staged the way the window stages: the digest is of the bytes staged.
    const QString chosen = home->filePath(QStringLiteral("chosen firmware.7z"));
    QVERIFY(writeFile(chosen, testfiles::packageBytes(packageSize)));
    const QString digest = Staging::stage(chosen, updateFolder()).package.md5;
    // An MD5 digest has 32 hex digits. The check also ensures that there is a first character to
    // replace below.
    QCOMPARE(digest.size(), 32);
    QString named = digest;
    // Replaces the first digit by one that is sure to differ: '0' becomes '1', anything else
    // becomes '0'. The text keeps its length and remains a valid hex digest.
    if (tamper == QLatin1String("other digest"))
        named[0] = QLatin1Char(digest.at(0) == QLatin1Char('0') ? '1' : '0');
    QVERIFY(writeUpdateIni(named).ok());

    QFile staged(stagedPackage());
    if (tamper == QLatin1String("flip a byte")) {
        QVERIFY(staged.open(QIODevice::ReadWrite));
        QVERIFY(staged.seek(packageSize / 2));
        char c = 0;
        QVERIFY(staged.getChar(&c));
        // Reading the character moved the position on by one, so it is set back to overwrite the
        // same byte.
        QVERIFY(staged.seek(packageSize / 2));
        // XOR with a value other than zero changes the byte whatever it was.
        QVERIFY(staged.putChar(char(c ^ 0x5a)));
        // Closing writes out the buffered byte before the transfer reads the file.
        staged.close();
    } else if (tamper == QLatin1String("truncate")) {
        QVERIFY(staged.resize(packageSize - 1));
    }

    openDongle();
    QCOMPARE(worker->transferFirmware(testfiles::windowPackage()), expected);
    // The request is made in every row: the transfer sends altered files as well, and it is the
    // dongle that turns them down.
    QCOMPARE(dongle->upgradeRequests(), 1);
    QCOMPARE(dongle->upgradesAccepted(), expected == 0 ? 1 : 0);
}

// The lines are compared literally, including the quotes and the space at the end of each.
void TransferTest::logLines_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("lines");

    // %1 stands for the update folder.
    const QStringList package { "the file total is: 1016 ", "path: \"%1rk1126_update.7z\" ",
        "dongle_temp_file \"/tmp/rk1126_update.7z\" ", "COMMAND_WRITE_FILE_BEGIN finish! " };
    const QStringList description { "path: \"%1rk1126.ini\" ", "dongle_temp_file \"/tmp/rk1126.ini\" ",
        "COMMAND_WRITE_FILE_BEGIN finish! " };

    QTest::newRow("both files sent, upgrade accepted") << QString() << package + description;
    QTest::newRow("upgrade refused") << "refuse upgrade"
                                     << package + description + QStringList { "COMMAND_UPGRADE file error  " };
    // A missing file adds nothing to the total, hence 976 and not 1016. Its path lines still
    // appear, since they are logged before the file is opened.
    QTest::newRow("description cannot be opened")
        << "no description"
        << QStringList { "the file total is: 976 ", "path: \"%1rk1126_update.7z\" ",
               "dongle_temp_file \"/tmp/rk1126_update.7z\" ", "COMMAND_WRITE_FILE_BEGIN finish! ",
               "path: \"%1rk1126.ini\" ", "dongle_temp_file \"/tmp/rk1126.ini\" ",
               "open file error :: \"%1rk1126.ini\" " };
    QTest::newRow("begin refused") << "refuse writes"
                                   << QStringList { "the file total is: 1016 ", "path: \"%1rk1126_update.7z\" ",
                                          "dongle_temp_file \"/tmp/rk1126_update.7z\" ",
                                          "name: \"%1rk1126_update.7z\" COMMAND_WRITE_FILE_BEGIN error " };
    QTest::newRow("data frame refused") << "unplug after 1"
                                        << QStringList { "the file total is: 1016 ", "path: \"%1rk1126_update.7z\" ",
                                               "dongle_temp_file \"/tmp/rk1126_update.7z\" ",
                                               "COMMAND_WRITE_FILE_BEGIN finish! ",
                                               "\"write file failed... 251rk1126_update.7z ret-1\" " };
}

void TransferTest::logLines()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, lines);

    QVERIFY(writeFile(stagedPackage(), patternBytes(976)));
    if (fault != QLatin1String("no description"))
        QVERIFY(writeFile(stagedDescription(), patternBytes(40, 7)));
    dongle->setUpgradeAnswer(
        fault == QLatin1String("refuse upgrade") ? sim::UpgradeAnswer::Error : sim::UpgradeAnswer::Ok);
    openDongle();
    if (fault == QLatin1String("refuse writes"))
        dongle->setRefuseWrites(true);
    else if (fault == QLatin1String("unplug after 1"))
        dongle->unplugAfterFrames(1);

    // Lines still waiting from earlier tests have to reach the file before its size is taken, or
    // they would be counted as part of this transfer.
    QVERIFY(FluxLog::Logger::instance().flush(5000));
    const qint64 start = QFileInfo(logPath).size();
    static_cast<void>(worker->transferFirmware(testfiles::windowPackage())); // its log lines are what counts
    // Flushed again so that the last lines of the transfer are in the file before it is read.
    QVERIFY(FluxLog::Logger::instance().flush(5000));

    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.seek(start));
    // The transfer's own Debug lines, items only (level and time stripped).
    QStringList seen;
    for (const QString &line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // The level, time and padding take up the first 30 characters of a line. Lines about
        // return packets are skipped, so the expected lists cover only the sending side.
        if (line.startsWith(QLatin1String("DEBUG ")) && !line.contains(QLatin1String("the return packet cmd is")))
            seen << line.mid(30);
    }
    QStringList expected;
    // arg() is used only where there is a marker, because QString warns about an argument without
    // a place to go.
    for (const QString &line : lines)
        expected << (line.contains(QLatin1String("%1")) ? line.arg(updateFolder()) : line);
    QCOMPARE(seen, expected);
}

void TransferTest::totalBeyondTwoGiB()
{
    // A sparse 3 GiB package: takes no disk space, but its size needs 64 bits.
    const qint64 threeGiB = qint64(3) << 30;
    QFile package(stagedPackage());
    QVERIFY(package.open(QIODevice::WriteOnly));
    // Growing the file by resize() writes no data, which keeps it sparse.
    QVERIFY(package.resize(threeGiB));
    package.close();
    QVERIFY(writeFile(stagedDescription(), patternBytes(77, 7)));

    const QStringList files = UpdateThread::updateFileList(testfiles::windowPackage());
    // The package comes first; the transfer sends the files in the same order.
    QCOMPARE(files, QStringList({ stagedPackage(), stagedDescription() }));
    // 3221225472 + 77 = 3221225549, beyond the 2147483647 that a signed 32-bit number can hold.
    QCOMPARE(UpdateThread::totalFileSize(files), threeGiB + 77);

    // The progress signal carries the same 64-bit total: send one frame, then
    // let the dongle go.
    openDongle();
    // The begin command and one data frame get through, so the second data frame fails after a
    // single progress signal.
    dongle->unplugAfterFrames(2);
    QSignalSpy spy(worker.get(), &UpdateThread::updateDongleProcess);
    QCOMPARE(worker->transferFirmware(testfiles::windowPackage()), RESULT_WRITE_DATA_FAILED);
    QCOMPARE(progressOf(spy), Progress({ { threeGiB + 77, 976 } }));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TransferTest)
#include "tst_transfer.moc"
