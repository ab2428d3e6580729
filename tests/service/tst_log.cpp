// Collecting the dongle's log into "log.zip", against the simulated dongle.

#include "FluxLog.h"
#include "HidDevice.h"
#include "LogCollector.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "StatusCodes.h"
#include "TestHome.h"
#include "UpdateThread.h"
#include "UrlRecorder.h"
#include "WorkerRelay.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) % 251);
    return bytes;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void retrieval_data();
    void retrieval();
    void laterShorterLogReplacesTheFile();
    void unstorableLogIsAFailure_data();
    void unstorableLogIsAFailure();
    void twoFailuresGiveOneStatus();
    void largeLogThroughTheStream();
    void retrievalThroughTheLoop();

private:
    // In the data folder, whatever the working directory.
    QString logFolder() const
    {
        return home->dataPath() + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral("/log");
    }
    QString logFile() const { return logFolder() + QStringLiteral("/log.zip"); }

    UrlRecorder opener;
    std::shared_ptr<sim::Dongle> dongle;
    std::unique_ptr<TestHome> home;
};

void TestLog::initTestCase()
{
    LogCollector::install();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "openUrl");
}

void TestLog::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestLog::init()
{
    sim::Bus::instance().reset();
    dongle = sim::Bus::instance().plug(sim::Interface());
    // The log folder is in the data folder, whatever the working directory.
    home = std::make_unique<TestHome>(TestHome::Data | TestHome::WorkingDirectory);
    QVERIFY(home->isValid());
    opener.clear();
    LogCollector::install().clear();
}

void TestLog::cleanup()
{
    HidDevice::instance()->closeDevice();
    home.reset();
    dongle.reset();
    sim::Bus::instance().reset();
}

void TestLog::retrieval_data()
{
    QTest::addColumn<int>("logSize");
    QTest::addColumn<QVector<int>>("frameSizes");
    QTest::addColumn<int>("breakAfter"); // data frames before the stream breaks; -1: no break
    QTest::addColumn<bool>("refuse"); // the dongle refuses the request
    QTest::addColumn<int>("fileSize"); // -1: no file
    QTest::addColumn<bool>("saved");

    QTest::newRow("three frames of 976, 976 and 10 bytes")
        << 1962 << QVector<int> { 976, 976, 10 } << -1 << false << 1962 << true;
    QTest::newRow("end frame first gives an empty file") << 0 << QVector<int> {} << -1 << false << 0 << true;
    // What a frame that declares no data stood for is unknown: no log is stored.
    QTest::newRow("data frames without payload fail the retrieval")
        << 30 << QVector<int> { 0, 10, 0, 20 } << -1 << false << -1 << false;
    QTest::newRow("stream breaks after two frames: no partial file")
        << 5000 << QVector<int> {} << 2 << false << -1 << false;
    QTest::newRow("request refused: no file") << 5000 << QVector<int> {} << -1 << true << -1 << false;
}

void TestLog::retrieval()
{
    QFETCH(int, logSize);
    QFETCH(QVector<int>, frameSizes);
    QFETCH(int, breakAfter);
    QFETCH(bool, refuse);
    QFETCH(int, fileSize);
    QFETCH(bool, saved);

    const QByteArray log = pattern(logSize, 7);
    dongle->setLog(log);
    dongle->setLogFrameSizes(frameSizes);
    if (breakAfter >= 0)
        dongle->breakLogStreamAfter(breakAfter, sim::BreakMode::Unplug);
    dongle->setRefuseWrites(refuse);
    QCOMPARE(HidDevice::instance()->openDevice(), 0);

    UpdateThread worker;
    QSignalSpy status(&worker, &UpdateThread::statusChanged);
    QSignalSpy savedSpy(&worker, &UpdateThread::signalLogSaveStatus);
    QCOMPARE(worker.getLog(), saved);

    QCOMPARE(savedSpy.count(), 1);
    QCOMPARE(savedSpy.at(0).at(0).toBool(), saved);
    if (saved) {
        QCOMPARE(status.count(), 0);
        QCOMPARE(opener.urls(), QList<QUrl> { QUrl::fromLocalFile(logFolder()) });
        QVERIFY(LogCollector::install().contains(QStringLiteral("total byte:  %1 ").arg(logSize)));
    } else {
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toInt(), STATUS_GET_LOG_FAIL);
        QVERIFY(opener.urls().isEmpty());
    }
    QCOMPARE(QFileInfo::exists(logFile()), fileSize >= 0);
    if (fileSize >= 0)
        QCOMPARE(fileBytes(logFile()), log.left(fileSize));
}

void TestLog::laterShorterLogReplacesTheFile()
{
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
    UpdateThread worker;
    dongle->setLog(pattern(5000, 1));
    QVERIFY(worker.getLog());
    QCOMPARE(QFileInfo(logFile()).size(), 5000);
    dongle->setLog(pattern(2000, 2));
    QVERIFY(worker.getLog());
    QCOMPARE(fileBytes(logFile()), pattern(2000, 2));
}

void TestLog::unstorableLogIsAFailure_data()
{
    QTest::addColumn<QString>("blocker");
    // "file", "folder", "full": a link to a device that is always full, or
    // "link": a link to a folder elsewhere
    QTest::addColumn<QString>("kind");

    // Permissions do not stop root, so the way is blocked by the wrong kind of entry.
    QTest::newRow("a file where the log folder should be") << QStringLiteral("log") << QStringLiteral("file");
    QTest::newRow("a folder where log.zip should be") << QStringLiteral("log/log.zip") << QStringLiteral("folder");
    QTest::newRow("a link planted as the log folder") << QStringLiteral("log") << QStringLiteral("link");
    if (QFileInfo::exists(QStringLiteral("/dev/full")))
        QTest::newRow("log.zip on a full disk") << QStringLiteral("log/log.zip") << QStringLiteral("full");
}

void TestLog::unstorableLogIsAFailure()
{
    QFETCH(QString, blocker);
    QFETCH(QString, kind);

    // Blocked in the data folder, where the log goes.
    const QString path = QFileInfo(logFolder()).path() + QLatin1Char('/') + blocker;
    const QString elsewhere = home->workPath() + QStringLiteral("/elsewhere");
    if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    }

    dongle->setLog(pattern(3000, 3));
    dongle->setPairInfo(R"({"ssid":"after"})");
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
    UpdateThread worker;
    QSignalSpy status(&worker, &UpdateThread::statusChanged);
    QSignalSpy savedSpy(&worker, &UpdateThread::signalLogSaveStatus);
    QVERIFY(!worker.getLog());

    QCOMPARE(savedSpy.count(), 1);
    QCOMPARE(savedSpy.at(0).at(0).toBool(), false);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_GET_LOG_FAIL);
    QVERIFY(opener.urls().isEmpty());
    QVERIFY(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    if (blocker == QLatin1String("log")) {
        // No usable log folder to write into: the dongle is not even asked.
        QVERIFY(!dongle->commands().contains(COMMAND_GET_LOG));
    } else {
        // The whole stream was read: the count is complete and the next
        // exchange gets its own answer, not a leftover log frame.
        QVERIFY(LogCollector::install().contains(QStringLiteral("total byte:  3000 ")));
    }
    QCOMPARE(worker.readPairInfo(), 0);
    QCOMPARE(worker.getPairInfo(), QStringLiteral("ssid:after"));
}

void TestLog::twoFailuresGiveOneStatus()
{
    dongle->setLog(pattern(5000, 4));
    dongle->breakLogStreamAfter(1, sim::BreakMode::Silence);
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
    UpdateThread worker;
    QSignalSpy status(&worker, &UpdateThread::statusChanged);
    QSignalSpy savedSpy(&worker, &UpdateThread::signalLogSaveStatus);
    QVERIFY(!worker.getLog());
    QVERIFY(!worker.getLog());
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_GET_LOG_FAIL);
    QCOMPARE(savedSpy.count(), 2);
    QCOMPARE(savedSpy.at(1).at(0).toBool(), false);
}

void TestLog::largeLogThroughTheStream()
{
    const qint64 size = 64ll << 20;
    dongle->setGeneratedLog(size);
    dongle->setRecording(false);
    // Per-frame lines of 68 000 frames are not what this test is about.
    FluxLog::Logger::instance().setLevel(FluxLog::Warn);
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
    UpdateThread worker;
    const bool saved = worker.getLog();
    FluxLog::Logger::instance().setLevel(FluxLog::Trace);
    QVERIFY(saved);

    QFile file(logFile());
    QCOMPARE(file.size(), size);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Spot checks across the file, including both ends and a frame boundary.
    for (const qint64 at : { qint64(0), qint64(975), qint64(976), size / 2 + 13, size - 1 }) {
        QVERIFY(file.seek(at));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        QCOMPARE(byte, sim::Dongle::generatedLogByte(at));
    }
}

void TestLog::retrievalThroughTheLoop()
{
    dongle->setLog(pattern(2500, 5));
    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy savedSpy(&relay, &WorkerRelay::signalLogSaveStatus);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 10000); // connected
    worker.sendGetLog();
    QTRY_COMPARE_WITH_TIMEOUT(savedSpy.count(), 1, 10000);
    QCOMPARE(savedSpy.at(0).at(0).toBool(), true);
    QCOMPARE(opener.urls().size(), 1);
    QVERIFY(LogCollector::install().contains(QStringLiteral("UpdateThread::sendGetLog ")));
    QVERIFY(worker.stopThread(5000));
    // Served once: the flag was cleared after the retrieval.
    QCoreApplication::processEvents();
    QCOMPARE(savedSpy.count(), 1);
    QCOMPARE(fileBytes(logFile()), pattern(2500, 5));
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
