// A dongle that answers late, twice, or with frames left over from something
// else, against the running worker loop: the exchanges skip what is not
// theirs, a leftover frame can cost a query its answer but never puts a wrong
// text on the screen, and the next pass starts clean.

#include "LogCollector.h"
#include "Protocol.h"
#include "WorkerRig.h"

#include <QDesktopServices>
#include <QtTest>

using Reports = QList<QByteArray>;
Q_DECLARE_METATYPE(Reports)

namespace {

const QByteArray pairJson = R"({"ssid":"net","password":"12345678","countryCode":"CN","dev_ipAddr":"10.0.0.1"})";
const QString pairText = QStringLiteral("dev_ipAddr:10.0.0.1\npassword:12345678\nssid:net");

// Frames another exchange could have left behind, and reports too short to carry a header.
QByteArray strayFrame(int reply, const QByteArray &payload = {})
{
    return sim::Dongle::frame(reply, payload);
}

} // namespace

class RepliesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void upgradeAnswer_data();
    void upgradeAnswer();
    void logStream_data();
    void logStream();
    void identity_data();
    void identity();
    void pairing_data();
    void pairing();
    void duplicateAnswerFailsOnlyTheNextQuery();

private:
    rig::FolderOpener opener;
};

void RepliesTest::initTestCase()
{
    LogCollector::install();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "openUrl");
}

void RepliesTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void RepliesTest::upgradeAnswer_data()
{
    QTest::addColumn<int>("latencyUs");
    QTest::addColumn<int>("answers");
    QTest::addColumn<Reports>("stray");
    QTest::newRow("every answer a quarter second late") << 250000 << 1 << Reports {};
    QTest::newRow("the upgrade answered twice") << 0 << 2 << Reports {};
    QTest::newRow("stray frames before the answer")
        << 0 << 1
        << Reports { strayFrame(REPLY_FILE_DATA, "chunk"), strayFrame(REPLY_HARDWARE_INFO, "aa\r\nV9\r\n"),
               strayFrame(REPLY_FILE_END), strayFrame(0) };
    QTest::newRow("short reports before the answer")
        << 0 << 1 << Reports { QByteArray(43, '\x12'), QByteArray(1, '\x12'), strayFrame(REPLY_RESULT_OK).left(43) };
}

void RepliesTest::upgradeAnswer()
{
    QFETCH(int, latencyUs);
    QFETCH(int, answers);
    QFETCH(Reports, stray);

    rig::Home home;
    QVERIFY(home.valid);
    const QByteArray package = rig::packageBytes(900);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), package));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    dongle->setLatencyUs(latencyUs);
    dongle->setAnswerCount(COMMAND_UPGRADE, answers);
    // Nothing else answers during a transfer, so these come right before the upgrade's answer.
    for (const QByteArray &report : stray)
        dongle->queueBeforeNextAnswer(report);
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    QTRY_COMPARE_WITH_TIMEOUT(
        worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_SUCCESS }), 15000);
    QCOMPARE(worker->getErrorCode(), 0);
    QCOMPARE(dongle->receivedFile(rig::packageTarget).md5Hex, rig::md5Hex(package));
    QCOMPARE(dongle->upgradesAccepted(), 1);
}

void RepliesTest::logStream_data()
{
    QTest::addColumn<int>("latencyUs");
    QTest::addColumn<Reports>("stray");
    QTest::newRow("every frame a fifth of a second late") << 200000 << Reports {};
    QTest::newRow("stray answers of other commands before the stream")
        << 0
        << Reports { strayFrame(REPLY_RESULT_OK), strayFrame(REPLY_HARDWARE_INFO, "aa\r\nV9\r\n"),
               strayFrame(REPLY_GET_SN, "SN"), strayFrame(REPLY_PAIR_INFO, "{}") };
    QTest::newRow("short reports before the stream") << 0 << Reports { QByteArray(43, '\x36'), QByteArray(5, '\0') };
}

void RepliesTest::logStream()
{
    QFETCH(int, latencyUs);
    QFETCH(Reports, stray);

    rig::Home home;
    QVERIFY(home.valid);
    const QByteArray log = rig::patternBytes(3 * 976 + 5, 99);
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setLog(log);
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    dongle->setLatencyUs(latencyUs);
    for (const QByteArray &report : stray)
        dongle->queueBeforeNextAnswer(report);
    worker->sendGetLog();
    QTRY_COMPARE_WITH_TIMEOUT(worker.logSaves, QList<bool> { true }, 15000);
    QCOMPARE(rig::readFile(home.logZip()), log);
    QCOMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
}

void RepliesTest::identity_data()
{
    QTest::addColumn<int>("answers"); // to the hardware query
    QTest::addColumn<Reports>("stray");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("mcuText");
    // Each leftover shifts the answers by one: a query reads the one before
    // its own, whose reply code is not its own, and fails.
    QTest::newRow("all answered once") << 1 << Reports {} << QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)")
                                       << QStringLiteral("V1.0.0") << QStringLiteral(", MCU FW version - MCU-1");
    QTest::newRow("the hardware query answered twice")
        << 2 << Reports {} << QStringLiteral("MAC(AA:BB:CC:DD:EE:FF)") << QStringLiteral("V1.0.0") << QString();
    QTest::newRow("a stray frame before the first answer")
        << 1 << Reports { strayFrame(REPLY_FILE_END) } << QString() << QString() << QString();
    QTest::newRow("a short report before the first answer")
        << 1 << Reports { QByteArray(20, '\x12') } << QString() << QString() << QString();
}

void RepliesTest::identity()
{
    QFETCH(int, answers);
    QFETCH(Reports, stray);
    QFETCH(QString, idText);
    QFETCH(QString, version);
    QFETCH(QString, mcuText);

    rig::Home home;
    QVERIFY(home.valid);
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setAnswerCount(COMMAND_READ_HARDWARE_INFO, answers);
    for (const QByteArray &report : stray)
        dongle->queueBeforeNextAnswer(report);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    rig::Worker worker;
    worker.start();
    // Announced whatever the queries made of it, with no text taken from another answer.
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    QCOMPARE(worker->getIdText(), idText);
    QCOMPARE(worker->getFirmwareVersion(), version);
    QCOMPARE(worker->getMcuVersionText(), mcuText);

    // The next connection asks again on a clean link.
    dongle->clearFaults();
    sim::Bus::instance().unplug(dongle);
    QTRY_COMPARE(worker.statuses.size(), 2);
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_COMPARE(
        worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_DONGLE_DISCONNECTED, STATUS_DONGLE_CONNECTED }));
    QCOMPARE(worker->getIdText(), QStringLiteral("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"));
    QCOMPARE(worker->getFirmwareVersion(), QStringLiteral("V1.0.0"));
    QCOMPARE(worker->getMcuVersionText(), QStringLiteral(", MCU FW version - MCU-1"));
}

void RepliesTest::pairing_data()
{
    QTest::addColumn<int>("latencyUs");
    QTest::addColumn<int>("answers");
    QTest::addColumn<QString>("firstResult");
    QTest::newRow("answer a second late, within the read limit") << 1000000 << 1 << pairText;
    QTest::newRow("answer later than the read limit") << 2500000 << 1 << QString();
    QTest::newRow("answered twice") << 0 << 2 << pairText;
}

void RepliesTest::pairing()
{
    QFETCH(int, latencyUs);
    QFETCH(int, answers);
    QFETCH(QString, firstResult);

    rig::Home home;
    QVERIFY(home.valid);
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setPairInfo(pairJson);
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    dongle->setLatencyUs(latencyUs);
    dongle->setAnswerCount(COMMAND_USB_READ_PAIR_INFO, answers);
    worker->requestPairInfo();
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses.size(), 2, 15000);
    QCOMPARE(worker.statuses.last(), STATUS_PAIR_INFO_RESULT);
    QCOMPARE(worker->getPairInfo(), firstResult);

    // Whatever was left over went with the pass: the next read is right.
    dongle->clearFaults();
    worker->requestPairInfo();
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses.size(), 3, 15000);
    QCOMPARE(worker.statuses.last(), STATUS_PAIR_INFO_RESULT);
    QCOMPARE(worker->getPairInfo(), pairText);
}

void RepliesTest::duplicateAnswerFailsOnlyTheNextQuery()
{
    // An upgrade answered twice, with a pairing read asked for in the same
    // pass: the pairing read gets the leftover answer and reports a clear
    // failure; the read after it is right.
    rig::Home home;
    QVERIFY(home.valid);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("chosen.7z")), rig::packageBytes(500)));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setPairInfo(pairJson);
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    // Both asked for while the dongle is away, so that the pass that finds it
    // serves them together, in its fixed order.
    sim::Bus::instance().unplug(dongle);
    QTRY_COMPARE(worker.statuses.size(), 2);
    dongle->setAnswerCount(COMMAND_UPGRADE, 2);
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    worker->requestPairInfo();
    sim::Bus::instance().plug(sim::Interface(), dongle);
    QTRY_COMPARE(worker.statuses,
        (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_DONGLE_DISCONNECTED, STATUS_DONGLE_CONNECTED,
            STATUS_UPDATE_FW_SUCCESS, STATUS_PAIR_INFO_RESULT }));
    QCOMPARE(worker->getPairInfo(), QString());

    worker->requestPairInfo();
    QTRY_COMPARE(worker.statuses.size(), 6);
    QCOMPARE(worker->getPairInfo(), pairText);
}

QTEST_GUILESS_MAIN(RepliesTest)
#include "tst_replies.moc"
