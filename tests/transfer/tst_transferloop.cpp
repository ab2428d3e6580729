// The firmware transfer as the running worker loop serves it: the status codes
// the window receives around a failed, retried and interrupted upgrade.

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
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

using testfiles::md5Hex;
using testfiles::patternBytes;
using testfiles::writeFile;

const QString packageTarget = QStringLiteral("/tmp/rk1126_update.7z");

} // namespace

class TransferLoopTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void unplugMidTransfer();
    void retryStartsFromFirstByte();
    void stopDuringTransferEndsIt();

private:
    // Stages a package the way the window does; returns its bytes.
    QByteArray stage(qint64 size);
    void startWorker();

    std::unique_ptr<TestHome> home;
    std::shared_ptr<sim::Dongle> dongle;
    UpdateThread *worker = nullptr;
    // Filled on the test's thread through queued connections.
    QList<int> statuses;
    int progressSignals = 0;
};

void TransferLoopTest::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY(home->isValid());
    // The tests put files into it by hand, as a staging would.
    QVERIFY(ensureUpdateFolder().ok());
    statuses.clear();
    progressSignals = 0;
    sim::Bus::instance().reset();
    dongle = sim::Bus::instance().plug(sim::Interface());
}

void TransferLoopTest::cleanup()
{
    if (worker) {
        QVERIFY(worker->stopThread(5000));
        delete worker;
        worker = nullptr;
    }
    sim::Bus::instance().reset();
    dongle.reset();
    home.reset();
}

QByteArray TransferLoopTest::stage(qint64 size)
{
    const QByteArray package = testfiles::packageBytes(size);
    if (!testfiles::stagePackage(home->filePath(QStringLiteral("chosen.7z")), package))
        return {};
    return package;
}

void TransferLoopTest::startWorker()
{
    worker = new UpdateThread;
    // Queued onto this thread: the lists are only touched here.
    connect(worker, &UpdateThread::statusChanged, this, [this](int status) { statuses << status; });
    connect(worker, &UpdateThread::updateDongleProcess, this, [this](qint64, qint64) { ++progressSignals; });
    worker->startThread();
    QTRY_COMPARE(statuses, QList<int> { STATUS_DONGLE_CONNECTED });
}

void TransferLoopTest::unplugMidTransfer()
{
    const QByteArray package = stage(20 * 976);
    QVERIFY(!package.isEmpty());
    startWorker();

    // Begin and four data frames get through, then the dongle is gone.
    dongle->unplugAfterFrames(5);
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());

    QTRY_COMPARE(statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL, STATUS_DONGLE_DISCONNECTED }));
    QCOMPARE(worker->getErrorCode(), RESULT_WRITE_DATA_FAILED);
    QCOMPARE(progressSignals, 4);
    const sim::ReceivedFile received = dongle->receivedFile(packageTarget);
    QCOMPARE(received.dataFrames, 4);
    QVERIFY(!received.complete);
    QCOMPARE(dongle->upgradeRequests(), 0);
}

void TransferLoopTest::retryStartsFromFirstByte()
{
    const qint64 size = 10 * 976 + 100;
    const QByteArray package = stage(size);
    QVERIFY(!package.isEmpty());
    startWorker();

    // The first attempt is refused by the dongle.
    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Error);
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    QTRY_COMPARE(statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL }));
    QCOMPARE(worker->getErrorCode(), int(REPLY_RESULT_ERROR));

    dongle->setUpgradeAnswer(sim::UpgradeAnswer::Check);
    dongle->clearRecords();
    worker->updateOTAState(RESULT_UPDATE_FW_RETRY, testfiles::windowPackage());
    QTRY_COMPARE(statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL, STATUS_UPDATE_FW_SUCCESS }));
    QCOMPARE(worker->getErrorCode(), 0);

    // The retry sent everything again, starting with the package's first byte.
    const QList<QByteArray> reports = dongle->writtenReports();
    QVERIFY(reports.size() >= 2);
    QCOMPARE(qFromLittleEndian<qint32>(reports.at(0).constData() + 4), COMMAND_WRITE_FILE_BEGIN);
    QCOMPARE(qFromLittleEndian<qint32>(reports.at(1).constData() + 4), COMMAND_WRITE_FILE_DATA);
    QCOMPARE(reports.at(1).mid(FRAME_HEADER_SIZE, FRAME_PAYLOAD_MAX), package.left(FRAME_PAYLOAD_MAX));
    const sim::ReceivedFile received = dongle->receivedFile(packageTarget);
    QCOMPARE(received.size, size);
    QCOMPARE(received.dataFrames, 11);
    QCOMPARE(received.md5Hex, md5Hex(package));
    QCOMPARE(dongle->upgradesAccepted(), 1);
}

void TransferLoopTest::stopDuringTransferEndsIt()
{
    // A package that would take the slowed dongle well over a minute to take in.
    const qint64 size = qint64(64) << 20;
    QFile package(updateFolder() + QStringLiteral("rk1126_update.7z"));
    QVERIFY(package.open(QIODevice::WriteOnly));
    QVERIFY(package.resize(size));
    package.close();
    QVERIFY(writeUpdateIni(QStringLiteral("0cc175b9c0f1b6a831c399e269772661")).ok());
    dongle->setRecording(false);
    dongle->setLatencyUs(1000);
    startWorker();

    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    QTRY_VERIFY(progressSignals > 0);
    // The bound is what quitting the tool allows; the transfer alone would
    // need minutes.
    QVERIFY(worker->stopThread(3000));
    QCOMPARE(worker->getErrorCode(), RESULT_WRITE_DATA_FAILED);
    QVERIFY(dongle->writeCount() < size / FRAME_PAYLOAD_MAX);
    QVERIFY(!dongle->receivedFile(packageTarget).complete);
    QCOMPARE(dongle->upgradeRequests(), 0);
    QTRY_COMPARE(statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_FAIL }));
}

QTEST_GUILESS_MAIN(TransferLoopTest)
#include "tst_transferloop.moc"
