// The dongle pulled out at every stage of an upgrade and of a log retrieval,
// with the real worker loop running: the user gets one clear failure, the
// disconnection after it, and once the dongle is back a retry delivers
// everything, byte for byte. Requests made as the dongle leaves fail with
// it, and a new dongle never shows the identity of the one before.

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
    void requestsOfADepartedDongle_data();
    void requestsOfADepartedDongle();
    void swappedDongleShowsNoEarlierIdentity_data();
    void swappedDongleShowsNoEarlierIdentity();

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
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
        dongle->unplugAfterFrames(3);
        sim::Bus::instance().plug(sim::Interface(), dongle);
    } else {
        sim::Bus::instance().plug(sim::Interface(), dongle);
        worker.start();
        QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
        dongle->clearRecords();
        dongle->unplugAfterFrames(acceptedFrames);
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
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
    worker->updateOTAState(RESULT_UPDATE_FW_RETRY, testfiles::windowPackage());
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
    QTest::newRow("before the request is written") << 0 << -1;
    QTest::newRow("right after the request") << 1 << -1;
    QTest::newRow("after the first chunk") << -1 << 1;
    QTest::newRow("after the second chunk") << -1 << 2;
    QTest::newRow("before the end frame") << -1 << 3;
}

void UnplugTest::duringLogRetrieval()
{
    QFETCH(int, acceptedFrames);
    QFETCH(int, breakAfterChunks);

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
    // The earlier log stays byte for byte, and no half-written file is left beside it.
    QCOMPARE(rig::readFile(home.logZip()), older);
    QCOMPARE(QDir(QFileInfo(home.logZip()).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("log.zip") });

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

void UnplugTest::requestsOfADepartedDongle_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("failure"); // the status that reports it
    QTest::addColumn<int>("command"); // what the next dongle must never be sent
    QTest::newRow("upgrade") << QStringLiteral("upgrade") << STATUS_UPDATE_FW_FAIL << COMMAND_WRITE_FILE_BEGIN;
    QTest::newRow("log") << QStringLiteral("log") << STATUS_GET_LOG_FAIL << COMMAND_GET_LOG;
    QTest::newRow("pairing") << QStringLiteral("pairing") << STATUS_PAIR_INFO_RESULT << COMMAND_USB_READ_PAIR_INFO;
}

void UnplugTest::requestsOfADepartedDongle()
{
    QFETCH(QString, request);
    QFETCH(int, failure);
    QFETCH(int, command);

    rig::Home home;
    QVERIFY(home.valid);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), rig::packageBytes(packageSize)));
    auto first = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    // Asked for just after the dongle left, before the loop has seen it go
    // (as a press in the window's last 200 ms of "connected" is).
    sim::Bus::instance().unplug(first);
    if (request == QLatin1String("upgrade"))
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    else if (request == QLatin1String("log"))
        worker->sendGetLog();
    else
        worker->requestPairInfo();

    // The request fails with the dongle it was meant for...
    QTRY_COMPARE(worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, failure, STATUS_DONGLE_DISCONNECTED }));
    if (request == QLatin1String("log"))
        QCOMPARE(worker.logSaves, QList<bool> { false });
    if (request == QLatin1String("pairing"))
        QCOMPARE(worker->getPairInfo(), QString());

    // ...and is never served to the next one.
    auto next = sim::Bus::instance().plug(sim::Interface());
    QTRY_COMPARE(worker.statuses.size(), 4);
    const int opens = sim::Bus::instance().openCount();
    QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 3);
    QVERIFY(!next->commands().contains(command));
    QCOMPARE(next->upgradeRequests(), 0);
    QVERIFY(worker.stop());
}

void UnplugTest::swappedDongleShowsNoEarlierIdentity_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("the queries cannot be sent") << QStringLiteral("refuse");
    QTest::newRow("every answer has the wrong reply code") << QStringLiteral("wrong reply");
    QTest::newRow("a one-line hardware answer, empty texts") << QStringLiteral("one line");
}

void UnplugTest::swappedDongleShowsNoEarlierIdentity()
{
    QFETCH(QString, fault);

    rig::Home home;
    QVERIFY(home.valid);
    auto first = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    QCOMPARE(worker->getFirmwareVersion(), QStringLiteral("V1.0.0"));
    QVERIFY(!worker->getIdText().isEmpty());
    sim::Bus::instance().unplug(first);
    QTRY_COMPARE(worker.statuses.size(), 2);

    auto second = std::make_shared<sim::Dongle>();
    if (fault == QLatin1String("refuse")) {
        second->setRefuseWrites(true);
    } else if (fault == QLatin1String("wrong reply")) {
        for (int command : { COMMAND_READ_HARDWARE_INFO, COMMAND_GET_SN, COMMAND_GET_MCU_FW })
            second->setReplyCode(command, REPLY_PAIR_INFO);
    } else {
        second->setHardwareInfoRaw("one line only");
        second->setSerialNumber(QByteArray());
        second->setMcuVersion(QByteArray());
    }
    sim::Bus::instance().plug(sim::Interface(), second);
    QTRY_COMPARE(worker.statuses.size(), 3);
    QCOMPARE(worker.statuses.last(), STATUS_DONGLE_CONNECTED);
    // Nothing of the first dongle is shown for the second.
    QCOMPARE(worker->getFirmwareVersion(), QString());
    QCOMPARE(worker->getIdText(), QString());
    QCOMPARE(worker->getMcuVersionText(), QString());
    QVERIFY(worker.stop());
}

QTEST_GUILESS_MAIN(UnplugTest)
#include "tst_unplug.moc"
