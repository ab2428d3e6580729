// The dongle pulled out at every stage of an upgrade and of a log retrieval,
// with the real worker loop running: the user gets one clear failure, the
// disconnection after it, and once the dongle is back a retry delivers
// everything, byte for byte.

#include "LogCollector.h"
#include "Protocol.h"
#include "WorkerRig.h"

#include <QDesktopServices>
#include <QtTest>

namespace {
// Six package frames (five full, one of 100 bytes), then the description.
constexpr qint64 packageSize = 5 * 976 + 100;
} // namespace

class UnplugTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void duringUpgrade_data();
    void duringUpgrade();
    void duringLogRetrieval_data();
    void duringLogRetrieval();

private:
    rig::FolderOpener opener;
};

void UnplugTest::initTestCase()
{
    LogCollector::install();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "openUrl");
}

void UnplugTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void UnplugTest::duringUpgrade_data()
{
    // Reports the upgrade writes: 1 package begin, 2-7 its data, 8 its end,
    // 9 description begin, 10 its data, 11 its end, 12 the upgrade command.
    // The dongle goes right after accepting `acceptedFrames` of them; 0 means
    // it went during the connection's identity queries, before the transfer.
    QTest::addColumn<int>("acceptedFrames");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("before the package's begin") << 0 << RESULT_WRITE_BEGIN_FAILED;
    QTest::newRow("after the package's begin") << 1 << RESULT_WRITE_DATA_FAILED;
    QTest::newRow("in the middle of the package's data") << 3 << RESULT_WRITE_DATA_FAILED;
    QTest::newRow("at the package's end command") << 7 << RESULT_WRITE_END_FAILED;
    QTest::newRow("at the description's begin") << 8 << RESULT_WRITE_BEGIN_FAILED;
    QTest::newRow("at the description's data") << 9 << RESULT_WRITE_DATA_FAILED;
    QTest::newRow("at the description's end command") << 10 << RESULT_WRITE_END_FAILED;
    QTest::newRow("at the upgrade command") << 11 << RESULT_SEND_FAILED;
    QTest::newRow("waiting for the upgrade answer") << 12 << RESULT_READ_FAILED;
}

void UnplugTest::duringUpgrade()
{
    QFETCH(int, acceptedFrames);
    QFETCH(int, errorCode);

    rig::Home home;
    QVERIFY(home.valid);
    LogCollector::install().clear();
    const QByteArray package = rig::packageBytes(packageSize);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), package));

    auto dongle = std::make_shared<sim::Dongle>();
    rig::Worker worker;
    if (acceptedFrames == 0) {
        // Asked for while the dongle is away; it leaves again during the
        // three identity queries of its arrival (the last one is accepted).
        worker.start();
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START);
        dongle->unplugAfterFrames(3);
        sim::Bus::instance().plug(sim::Interface(), dongle);
    } else {
        sim::Bus::instance().plug(sim::Interface(), dongle);
        worker.start();
        QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
        dongle->clearRecords();
        dongle->unplugAfterFrames(acceptedFrames);
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START);
    }

    // One failure, forced through, then the disconnection; never a success.
    QTRY_COMPARE(
        worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL, STATUS_DONGLE_DISCONNECTED }));
    QCOMPARE(worker->getErrorCode(), errorCode);
    QVERIFY(LogCollector::install().contains(QStringLiteral("update errorCode  %1 ").arg(errorCode)));
    // With the answer lost the dongle may well have taken the upgrade; the
    // tool cannot know and must not claim it.
    const int acceptedBefore = acceptedFrames == 12 ? 1 : 0;
    QCOMPARE(dongle->upgradesAccepted(), acceptedBefore);
    // The progress shown never runs ahead of what the dongle took in.
    qint64 accepted = 0;
    for (const sim::ReceivedFile &file : dongle->receivedFiles())
        accepted += file.size;
    QCOMPARE(worker.progress.isEmpty() ? 0 : worker.progress.last().second, accepted);
    QVERIFY(!dongle->receivedFile(rig::packageTarget).complete || acceptedFrames >= 8);

    // Back again: the user retries and the whole package arrives.
    dongle->clearFaults();
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_COMPARE(worker.statuses.size(), 4);
    QCOMPARE(worker.statuses.last(), STATUS_DONGLE_CONNECTED);
    worker->updateOTAState(RESULT_UPDATE_FW_RETRY);
    QTRY_COMPARE(worker.statuses.size(), 5);
    QCOMPARE(worker.statuses.last(), STATUS_UPDATE_FW_SUCCESS);
    QCOMPARE(worker->getErrorCode(), 0);
    const sim::ReceivedFile received = dongle->receivedFile(rig::packageTarget);
    QVERIFY(received.complete);
    QCOMPARE(received.size, packageSize);
    QCOMPARE(received.md5Hex, rig::md5Hex(package));
    QCOMPARE(dongle->upgradesAccepted(), acceptedBefore + 1);
    QCOMPARE(worker.progress.last().first, worker.progress.last().second);
    QVERIFY(worker.stop());
    QVERIFY(LogCollector::install().contains(QStringLiteral("quit ")));
}

void UnplugTest::duringLogRetrieval_data()
{
    // The log comes in three data frames (976, 976, 10 bytes) and an end frame.
    QTest::addColumn<int>("acceptedFrames"); // as for the upgrade; -1: not by frame count
    QTest::addColumn<int>("breakAfterChunks"); // -1: the stream does not break by itself
    QTest::addColumn<int>("keptBytes"); // what "log.zip" holds afterwards; -1: the older file
    QTest::newRow("before the request is written") << 0 << -1 << -1;
    QTest::newRow("right after the request") << 1 << -1 << 0;
    QTest::newRow("after the first chunk") << -1 << 1 << 976;
    QTest::newRow("after the second chunk") << -1 << 2 << 1952;
    QTest::newRow("before the end frame") << -1 << 3 << 1962;
}

void UnplugTest::duringLogRetrieval()
{
    QFETCH(int, acceptedFrames);
    QFETCH(int, breakAfterChunks);
    QFETCH(int, keptBytes);

    rig::Home home;
    QVERIFY(home.valid);
    const QByteArray older("the log of an earlier retrieval");
    QVERIFY(QDir().mkpath(QFileInfo(home.logZip()).path()));
    QVERIFY(rig::writeFile(home.logZip(), older));
    const int openedBefore = opener.count();

    const QByteArray log = rig::patternBytes(1962, 77);
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setLog(log);
    dongle->setLogFrameSizes({ 976, 976, 10 });
    rig::Worker worker;
    if (acceptedFrames == 0) {
        worker.start();
        worker->sendGetLog();
        dongle->unplugAfterFrames(3);
        sim::Bus::instance().plug(sim::Interface(), dongle);
    } else {
        sim::Bus::instance().plug(sim::Interface(), dongle);
        worker.start();
        QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
        if (acceptedFrames > 0)
            dongle->unplugAfterFrames(acceptedFrames);
        if (breakAfterChunks >= 0)
            dongle->breakLogStreamAfter(breakAfterChunks, sim::BreakMode::Unplug);
        worker->sendGetLog();
    }

    QTRY_COMPARE(
        worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_GET_LOG_FAIL, STATUS_DONGLE_DISCONNECTED }));
    QCOMPARE(worker.logSaves, QList<bool> { false });
    QCOMPARE(opener.count(), openedBefore);
    const QByteArray kept = rig::readFile(home.logZip());
    if (keptBytes < 0)
        QCOMPARE(kept, older);
    else
        QCOMPARE(kept, log.left(keptBytes));

    // Back again: the next retrieval replaces the partial file with the whole log.
    dongle->clearFaults();
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_COMPARE(worker.statuses.size(), 4);
    worker->sendGetLog();
    QTRY_COMPARE(worker.logSaves, (QList<bool> { false, true }));
    QCOMPARE(rig::readFile(home.logZip()), log);
    QCOMPARE(opener.count(), openedBefore + 1);
    QCOMPARE(worker.statuses,
        (QList<int> {
            STATUS_DONGLE_CONNECTED, STATUS_GET_LOG_FAIL, STATUS_DONGLE_DISCONNECTED, STATUS_DONGLE_CONNECTED }));
}

QTEST_GUILESS_MAIN(UnplugTest)
#include "tst_unplug.moc"
