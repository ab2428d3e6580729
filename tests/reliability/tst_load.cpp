// Many plug and unplug cycles and many upgrades in a row against the running
// worker loop: the status sequence stays exact, nothing is left open, every
// package arrives whole and memory stays flat.
//
// Built twice: the quick suite runs a few dozen cycles (LOAD_CYCLES,
// LOAD_UPGRADES) and only reports memory; the load run does a thousand
// cycles and a hundred upgrades and holds memory to a bound.
// Cycles are driven from the worker's own thread, the moment it reports a
// status, so each one costs only the loop's two pauses.

#include "Destination.h"
#include "Logger.h"
#include "Protocol.h"
#include "WorkerRig.h"

#include <QtTest>

#include <atomic>

#include <unistd.h>

#ifndef LOAD_CYCLES
#define LOAD_CYCLES 25
#endif
#ifndef LOAD_UPGRADES
#define LOAD_UPGRADES 10
#endif
// Memory is judged only in the load run, built without sanitizers: their
// allocators hold on to freed memory by design.
#ifndef LOAD_CHECK_MEMORY
#define LOAD_CHECK_MEMORY 0
#endif

namespace {

// Resident memory in KiB.
qint64 residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Counts the log lines whose items are one of a few messages, without keeping
// any line: a collector would itself grow with the cycles.
class LineCounter : public FluxLog::Destination
{
public:
    static LineCounter &install()
    {
        static LineCounter *counter = [] {
            auto *c = new LineCounter;
            FluxLog::Logger::instance().setLevel(FluxLog::Trace);
            FluxLog::Logger::instance().addDestination(FluxLog::DestinationPtr(c, [](FluxLog::Destination *) {}));
            return c;
        }();
        return *counter;
    }
    void write(const QString &line, FluxLog::Level) override
    {
        // Level text, blank, time, blank: then the items.
        const QStringRef items = line.midRef(30);
        for (int i = 0; i < watched.size(); ++i)
            if (items == watched.at(i))
                counts[i].fetch_add(1);
    }
    bool isValid() override { return true; }
    // Lines with exactly these items, written once the logger has flushed.
    int count(const QString &message)
    {
        FluxLog::Logger::instance().flush(5000);
        const int i = watched.indexOf(message);
        return i < 0 ? -1 : counts[i].load();
    }

private:
    const QStringList watched { QStringLiteral(" emit statuscode  1 "), QStringLiteral(" emit statuscode  2 "),
        QStringLiteral("update errorCode  0 ") };
    std::atomic_int counts[3] {};
};

} // namespace

class LoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void plugCycles();
    void upgradesInARow();
};

void LoadTest::initTestCase()
{
    LineCounter::install();
}

void LoadTest::plugCycles()
{
    const int cycles = LOAD_CYCLES;
    rig::Home home;
    QVERIFY(home.valid);
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setRecording(false); // command codes are still kept
    rig::Worker worker;

    // Runs on the worker thread inside its status emission: the next change
    // of the bus is made at once, so the very next pass sees it.
    std::atomic_int connections { 0 };
    std::atomic<qint64> memoryAfterWarmUp { -1 };
    const int warmUp = qMin(50, cycles / 2);
    connect(
        worker.thread, &UpdateThread::statusChanged, worker.thread,
        [&](int status) {
            if (status == STATUS_DONGLE_CONNECTED) {
                if (++connections == warmUp)
                    memoryAfterWarmUp = residentKiB();
                sim::Bus::instance().unplug(dongle);
            } else if (status == STATUS_DONGLE_DISCONNECTED && connections < cycles) {
                sim::Bus::instance().plug(sim::Interface(), dongle);
            }
        },
        Qt::DirectConnection);

    sim::Bus::instance().plug(sim::Interface(), dongle);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses.size(), 2 * cycles, cycles * 2000);
    QVERIFY(worker.stop());
    const qint64 memoryAtEnd = residentKiB();

    QList<int> expected;
    for (int i = 0; i < cycles; ++i)
        expected << STATUS_DONGLE_CONNECTED << STATUS_DONGLE_DISCONNECTED;
    QCOMPARE(worker.statuses, expected);
    QCOMPARE(sim::Bus::instance().openHandles(), 0);
    // The identity was asked for on every connection, once.
    QCOMPARE(dongle->commands().count(COMMAND_READ_HARDWARE_INFO), cycles);
    QCOMPARE(dongle->commands().count(COMMAND_GET_SN), cycles);
    QCOMPARE(LineCounter::install().count(QStringLiteral(" emit statuscode  2 ")), cycles);
    QCOMPARE(LineCounter::install().count(QStringLiteral(" emit statuscode  1 ")), cycles);
    // Flat: after the warm-up nothing grows with the cycles but the
    // simulator's list of command codes (4 bytes a report, 3 reports a cycle).
    QVERIFY(memoryAfterWarmUp > 0 && memoryAtEnd > 0);
    const qint64 growth = memoryAtEnd - memoryAfterWarmUp;
    qInfo("resident memory after %d cycles: %lld KiB, after %d: %lld KiB", warmUp, qint64(memoryAfterWarmUp), cycles,
        memoryAtEnd);
    if (LOAD_CHECK_MEMORY)
        QVERIFY2(growth < 2048, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
}

void LoadTest::upgradesInARow()
{
    const int upgrades = LOAD_UPGRADES;
    rig::Home home;
    QVERIFY(home.valid);
    const QByteArray package = rig::packageBytes(10 * 976 + 11);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), package));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setPairInfo(R"({"ssid":"net"})");
    // The simulator keeps a record per received file; only the first bytes (enough for the description) and the digest.
    dongle->setRecording(false);
    dongle->setFileMemoryLimit(256);
    rig::Worker worker;

    // Each upgrade is followed in its pass by a pairing read, asked for when
    // the last chunk has gone out: its status is never suppressed, so it marks
    // the end of the pass, and the next upgrade is asked for from there (the
    // loop has cleared the upgrade request by then).
    std::atomic_int requested { 0 };
    std::atomic<qint64> memoryAfterFirst { -1 };
    const auto request = [&] {
        ++requested;
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    };
    connect(
        worker.thread, &UpdateThread::updateDongleProcess, worker.thread,
        [&](qint64 total, qint64 sent) {
            if (sent == total)
                worker->requestPairInfo();
        },
        Qt::DirectConnection);
    connect(
        worker.thread, &UpdateThread::statusChanged, worker.thread,
        [&](int status) {
            if (status == STATUS_PAIR_INFO_RESULT && requested < upgrades) {
                if (requested == 1)
                    memoryAfterFirst = residentKiB();
                request();
            }
        },
        Qt::DirectConnection);

    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    request();
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses.size(), 2 + upgrades, upgrades * 3000);
    QVERIFY(worker.stop());
    const qint64 memoryAtEnd = residentKiB();

    // One success, then suppressed as a repeat; the pairing status every time.
    QList<int> expected { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_SUCCESS };
    for (int i = 0; i < upgrades; ++i)
        expected << STATUS_PAIR_INFO_RESULT;
    QCOMPARE(worker.statuses, expected);
    QCOMPARE(dongle->upgradesAccepted(), upgrades);
    QCOMPARE(LineCounter::install().count(QStringLiteral("update errorCode  0 ")), upgrades);
    const QList<sim::ReceivedFile> files = dongle->receivedFiles();
    QCOMPARE(files.size(), 2 * upgrades);
    for (const sim::ReceivedFile &file : files) {
        QVERIFY(file.complete);
        if (file.target == rig::packageTarget)
            QCOMPARE(file.md5Hex, rig::md5Hex(package));
    }
    QCOMPARE(worker.progress.size(), upgrades * 12);
    QCOMPARE(worker->getPairInfo(), QStringLiteral("ssid:net"));
    qInfo("resident memory after the first upgrade: %lld KiB, after %d: %lld KiB", qint64(memoryAfterFirst), upgrades,
        memoryAtEnd);
    if (LOAD_CHECK_MEMORY)
        QVERIFY2(memoryAtEnd - memoryAfterFirst < 2048,
            qPrintable(QStringLiteral("grew by %1 KiB").arg(memoryAtEnd - memoryAfterFirst)));
}

QTEST_GUILESS_MAIN(LoadTest)
#include "tst_load.moc"
