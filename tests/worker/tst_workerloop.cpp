// The worker loop on its own thread: connection status codes, upgrade
// results through the de-duplicating emitter, update states and stopping.
#include "HidDevice.h"
#include "LogCollector.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "UpdateThread.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// Drives a real UpdateThread against the simulated bus and checks what a window would see of it:
// the order of status codes, the texts read from the dongle and how quickly a stop returns. A test
// plugs and configures a dongle, calls start() and posts requests with updateOTAState(). The
// worker's signals reach statuses only while this thread runs its event loop, which the QTRY_
// macros and passes() do as they wait. The bus, the log collector, HidDevice and the staged files
// outlive a single test, so init() and cleanup() reset them around every test and data row.
class TestWorkerLoop : public QObject
{
    Q_OBJECT
    TestHome dataHome;
    LogCollector *log = nullptr;
    std::unique_ptr<UpdateThread> worker;
    QVector<int> statuses; // as delivered to this (the test's) thread

    // The signal is connected before the thread starts, so a status sent in the very first pass is
    // not lost. Dongle settings which that pass must already see have to be made before this call.
    void start()
    {
        worker = std::make_unique<UpdateThread>();
        // A receiver on this thread makes the delivery queued, as for the window.
        connect(worker.get(), &UpdateThread::statusChanged, this, [this](int s) { statuses << s; });
        worker->startThread();
    }
    // Waits for `count` more passes of the loop: a pass either opens the dongle
    // or scans for it with one enumeration.
    bool passes(int count)
    {
        const sim::Bus &bus = sim::Bus::instance();
        // Both targets start from the current counters, and reaching either one is enough. With 7
        // enumerations and 2 opens so far, passes(3) waits for 10 enumerations or 5 opens. Two
        // scans and one open meet neither target, so the wait can last longer than `count` passes
        // but does not end sooner.
        const int scans = bus.enumerateCount() + count;
        const int opens = bus.openCount() + count;
        return QTest::qWaitFor([&] { return bus.enumerateCount() >= scans || bus.openCount() >= opens; }, 10000);
    }
    int logCount(const QString &message) { return log->messages().count(message); }
    static void stageUpgrade()
    {
        QVERIFY(QDir().mkpath(dataFolder()));
        QVERIFY(testfiles::stagePackage(dataFolder() + QStringLiteral("/chosen.7z"), testfiles::packageBytes(3000)));
    }
    // A package left by an earlier row would turn an expected open failure into a real transfer.
    // If a file is missing, remove() just returns false, which is ignored.
    static void unstage()
    {
        QFile::remove(updateFolder() + QStringLiteral("rk1126_update.7z"));
        QFile::remove(updateFolder() + QStringLiteral("rk1126.ini"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dataHome.isValid());
        log = &LogCollector::install();
    }
    void init()
    {
        sim::Bus::instance().reset();
        statuses.clear();
        log->clear();
        unstage();
    }
    void cleanup()
    {
        // The thread stops before its object is destroyed, and the shared device is closed last,
        // when the loop can no longer be using it.
        if (worker)
            QVERIFY(worker->stopThread(3000));
        worker.reset();
        HidDevice::instance()->closeDevice();
    }

    void nothingUntilTheFirstConnection()
    {
        start();
        QVERIFY(passes(3));
        QVERIFY(statuses.isEmpty());
        QVERIFY(!worker->isConnected());
        auto dongle = sim::Bus::instance().plug({});
        QTRY_COMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        QVERIFY(worker->isConnected());
        // The hardware query ran before the announcement; its texts are ready.
        QCOMPARE(dongle->commands().mid(0, 3),
            (QVector<int> { COMMAND_READ_HARDWARE_INFO, COMMAND_GET_SN, COMMAND_GET_MCU_FW }));
        QCOMPARE(worker->getIdText(), QString("SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"));
        QCOMPARE(worker->getFirmwareVersion(), QString("V1.0.0"));
        // Further passes with the dongle still plugged must neither repeat the status nor query
        // the hardware again.
        QVERIFY(passes(2));
        QCOMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        QCOMPARE(dongle->commands().count(COMMAND_READ_HARDWARE_INFO), 1);
        QCOMPARE(log->levelOf(" emit statuscode  2 "), QString("INFO "));
    }

    void plugUnplugPlug()
    {
        auto dongle = sim::Bus::instance().plug({});
        start();
        QTRY_COMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        sim::Bus::instance().unplug(dongle);
        QTRY_COMPARE(statuses, (QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_DONGLE_DISCONNECTED }));
        QTRY_VERIFY(!worker->isConnected());
        // The same dongle object comes back with other texts. Its command list survives the
        // replug, so the count of 2 below means one query per connection, and V2.0.0 shows that
        // the second answer replaced the first.
        dongle->setHardwareInfo("11:22:33:44:55:66", "V2.0.0");
        sim::Bus::instance().plug({}, dongle);
        QTRY_COMPARE(
            statuses, (QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_DONGLE_DISCONNECTED, STATUS_DONGLE_CONNECTED }));
        QCOMPARE(dongle->commands().count(COMMAND_READ_HARDWARE_INFO), 2);
        QCOMPARE(worker->getFirmwareVersion(), QString("V2.0.0"));
    }

    void failedQueryStillAnnounces()
    {
        auto dongle = sim::Bus::instance().plug({});
        // Silenced before the worker starts, so even its first query goes unanswered.
        dongle->setSilent(true);
        start();
        QTRY_COMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        QCOMPARE(worker->getIdText(), QString());
        QCOMPARE(worker->getFirmwareVersion(), QString());
        QCOMPARE(worker->getMcuVersionText(), QString());
    }

    void upgradeResults_data()
    {
        QTest::addColumn<bool>("staged");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QVector<int>>("expected");
        // Nothing is staged, so the run ends at opening the package: the dongle's configured
        // answer plays no part and upgradeRequests() stays 0.
        QTest::newRow("two failed transfers are both reported")
            << false << int(sim::UpgradeAnswer::Check) << RESULT_OPEN_FILE_FAILED
            << QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL, STATUS_UPDATE_FW_FAIL };
        QTest::newRow("two refused upgrades are both reported")
            << true << int(sim::UpgradeAnswer::Error) << REPLY_RESULT_ERROR
            << QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL, STATUS_UPDATE_FW_FAIL };
        // Both runs end with code 0, but the second adds no status: the list stays at two entries
        // while upgradeRequests() reaches 2.
        QTest::newRow("two successes in a row give one success")
            << true << int(sim::UpgradeAnswer::Check) << 0
            << QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_SUCCESS };
    }
    void upgradeResults()
    {
        QFETCH(bool, staged);
        QFETCH(int, answer);
        QFETCH(int, errorCode);
        QFETCH(QVector<int>, expected);
        if (staged)
            stageUpgrade();
        auto dongle = sim::Bus::instance().plug({});
        dongle->setUpgradeAnswer(static_cast<sim::UpgradeAnswer>(answer));
        start();
        QTRY_COMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        // Finished runs are counted by this log line, because statuses cannot show the end of a
        // second success. Waiting for the first line before posting the retry keeps the two
        // requests separate runs.
        const QString done = QStringLiteral("update errorCode  %1 ").arg(errorCode);
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
        QTRY_COMPARE_WITH_TIMEOUT(logCount(done), 1, 10000);
        worker->updateOTAState(RESULT_UPDATE_FW_RETRY, testfiles::windowPackage());
        QTRY_COMPARE_WITH_TIMEOUT(logCount(done), 2, 10000);
        QTRY_COMPARE(statuses, expected);
        QCOMPARE(worker->getErrorCode(), errorCode);
        QCOMPARE(dongle->upgradeRequests(), staged ? 2 : 0);
        QCOMPARE(logCount(" tellDongle needUpdate  "), 2);
    }

    void restartAfterUpgradeIsANewConnection()
    {
        stageUpgrade();
        auto dongle = sim::Bus::instance().plug({});
        dongle->setRestartAfterUpgrade(50, 300, "V2.0.0");
        start();
        QTRY_COMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
        // The restart appears as a disconnect and a new connect after the success, so the
        // connected code is delivered a second time.
        QTRY_COMPARE_WITH_TIMEOUT(statuses,
            (QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_SUCCESS, STATUS_DONGLE_DISCONNECTED,
                STATUS_DONGLE_CONNECTED }),
            10000);
        QCOMPARE(worker->getFirmwareVersion(), QString("V2.0.0"));
        QCOMPARE(dongle->upgradesAccepted(), 1);
        const sim::ReceivedFile package = dongle->receivedFile("/tmp/rk1126_update.7z");
        // 3000 is the size stageUpgrade() staged. The dongle receives the package under the fixed
        // name, not as chosen.7z.
        QCOMPARE(package.size, qint64(3000));
        QCOMPARE(package.endName, QString("rk1126_update.7z"));
    }

    void updateStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("transfers");
        QTest::newRow("start") << STATUS_DONGLE_UPDATE_START << true;
        QTest::newRow("retry") << RESULT_UPDATE_FW_RETRY << true;
        QTest::newRow("success only logs") << STATUS_DONGLE_UPDATE_SUCCESS << false;
        QTest::newRow("failure only logs") << STATUS_DONGLE_UPDATE_FAIRL << false;
        QTest::newRow("cancel only logs") << RESULT_UPDATE_FW_CANCEL << false;
        QTest::newRow("dismiss only logs") << STATUS_DONGLE_DISMISS << false;
    }
    void updateStates()
    {
        QFETCH(int, state);
        QFETCH(bool, transfers);
        sim::Bus::instance().plug({});
        start();
        QTRY_COMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        worker->updateOTAState(state, testfiles::windowPackage());
        // Checked without waiting, so updateOTAState() has to log before it returns, not later
        // from the worker's loop.
        QCOMPARE(log->levelOf(QStringLiteral("UpdateThread::updateOTAState  state  %1 ").arg(state)), QString("DEBUG"));
        // With nothing staged, a transfer that starts gives itself away by its failure status. For
        // the other states, the loop gets three more passes in which a wrongly started transfer
        // would show.
        if (transfers) {
            QTRY_COMPARE(statuses, (QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL }));
        } else {
            QVERIFY(passes(3));
            QCOMPARE(logCount(" tellDongle needUpdate  "), 0);
            QCOMPARE(statuses, QVector<int> { STATUS_DONGLE_CONNECTED });
        }
    }

    void requestWhileAbsentRunsAfterConnecting()
    {
        start();
        // The request must outlast the passes without a dongle and run only after the connected
        // status. It then fails, as no package is staged.
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
        QVERIFY(passes(2));
        QVERIFY(statuses.isEmpty());
        sim::Bus::instance().plug({});
        QTRY_COMPARE(statuses, (QVector<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL }));
    }

    void stopEndsAWaitingRead()
    {
        stageUpgrade();
        auto dongle = sim::Bus::instance().plug({});
        dongle->setAnswerCount(COMMAND_UPGRADE, 0); // the 80 s wait for the answer begins
        start();
        worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
        QVERIFY(dongle->waitForCommand(COMMAND_UPGRADE, 1, 10000));
        // Seeing the command sent is not enough: the stop has to meet the worker inside the
        // blocked read, so timing begins once the bus counts one waiting read.
        QTRY_COMPARE(sim::Bus::instance().waitingReads(), 1);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(worker->stopThread(1000));
        // The bound is far below the 80 s wait, so meeting it means the read was cut short and did
        // not run to its own timeout.
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(log->levelOf("quit "), QString("INFO "));
        QVERIFY(!worker->keepRunning());
    }

    void stopWithoutADongle()
    {
        start();
        // One pass proves the loop is running, so the stop meets a live search for a dongle and
        // not a thread still starting.
        QVERIFY(passes(1));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(worker->stopThread(1000));
        QVERIFY(timer.elapsed() < 1500);
        // A second stop, as from a destructor, is harmless.
        QVERIFY(worker->stopThread(1000));
    }
};

QTEST_GUILESS_MAIN(TestWorkerLoop)
#include "tst_workerloop.moc"
