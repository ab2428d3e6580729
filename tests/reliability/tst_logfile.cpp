// The retrieved dongle log and its file, with the real worker loop running: a
// retrieval that does not reach its end frame, or a file in the log's place
// that is not a regular file, never costs the user the log they already had,
// never writes through a link, and never holds the worker from the next
// request.

#include "LogCollector.h"
#include "Protocol.h"
#include "WorkerRig.h"

#include <QDesktopServices>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
const QByteArray older = rig::patternBytes(20000, 9); // the good log of an earlier retrieval
} // namespace

class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void streamEndings_data();
    void streamEndings();
    void oddTargets_data();
    void oddTargets();
    void framesWithoutData_data();
    void framesWithoutData();
    void sizeCapBoundary_data();
    void sizeCapBoundary();

private:
    // Runs one retrieval that must fail, then checks that the worker goes on
    // to a pairing read on the same dongle.
    void failsAndGoesOn(rig::Worker &worker, sim::Dongle &dongle);

    rig::FolderOpener opener;
};

void LogFileTest::initTestCase()
{
    LogCollector::install();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "openUrl");
}

void LogFileTest::cleanup()
{
    UpdateThread::setLogSizeCap(0);
}

void LogFileTest::failsAndGoesOn(rig::Worker &worker, sim::Dongle &dongle)
{
    const int opened = opener.count();
    worker->sendGetLog();
    QTRY_COMPARE_WITH_TIMEOUT(worker.logSaves, QList<bool> { false }, 20000);
    QCOMPARE(worker.statuses.last(), STATUS_GET_LOG_FAIL);
    QCOMPARE(opener.count(), opened);
    dongle.clearFaults();
    dongle.setPairInfo(R"({"ssid":"net"})");
    worker->requestPairInfo();
    QTRY_VERIFY(worker.statuses.contains(STATUS_PAIR_INFO_RESULT));
    QCOMPARE(worker->getPairInfo(), QStringLiteral("ssid:net"));
}

void LogFileTest::streamEndings_data()
{
    QTest::addColumn<QString>("stream");
    QTest::newRow("the dongle leaves after two frames") << QStringLiteral("unplug");
    QTest::newRow("the dongle goes quiet after two frames") << QStringLiteral("quiet");
    QTest::newRow("a stream that never ends stops at the size cap") << QStringLiteral("endless");
    QTest::newRow("nothing but empty frames") << QStringLiteral("empty frames");
}

void LogFileTest::streamEndings()
{
    QFETCH(QString, stream);

    rig::Home home;
    QVERIFY(home.valid);
    QVERIFY(QDir().mkpath(QFileInfo(home.logZip()).path()));
    QVERIFY(rig::writeFile(home.logZip(), older));

    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setLog(rig::patternBytes(20 * 976, 4));
    if (stream == QLatin1String("unplug")) {
        dongle->breakLogStreamAfter(2, sim::BreakMode::Unplug);
    } else if (stream == QLatin1String("quiet")) {
        dongle->breakLogStreamAfter(2, sim::BreakMode::Silence);
    } else if (stream == QLatin1String("endless")) {
        // A terabyte would take hours; the cap ends it after 256 KiB.
        UpdateThread::setLogSizeCap(256 * 1024);
        dongle->setGeneratedLog(qint64(1) << 40);
    } else {
        dongle->setLogFrameSizes(QVector<int>(5000, 0));
    }
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    if (stream == QLatin1String("unplug")) {
        worker->sendGetLog();
        QTRY_COMPARE(worker.logSaves, QList<bool> { false });
        QTRY_COMPARE(worker.statuses.last(), STATUS_DONGLE_DISCONNECTED);
    } else {
        failsAndGoesOn(worker, *dongle);
    }
    if (stream == QLatin1String("endless"))
        QVERIFY(LogCollector::install().contains(
            QStringLiteral("UpdateThread::requestCmdFile  the log passed its size cap of  262144  bytes ")));
    // The earlier log is left byte for byte, and nothing half-written beside it.
    QCOMPARE(rig::readFile(home.logZip()), older);
    QCOMPARE(QDir(QFileInfo(home.logZip()).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("log.zip") });
    QVERIFY(worker.stop());
}

void LogFileTest::oddTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("a link to another file") << QStringLiteral("link");
    QTest::newRow("a link that leads nowhere") << QStringLiteral("dangling link");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("a device node") << QStringLiteral("device");
}

void LogFileTest::oddTargets()
{
    QFETCH(QString, target);

    rig::Home home;
    QVERIFY(home.valid);
    const QString path = home.logZip();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere.txt"));
    const QString nowhere = home.filePath(QStringLiteral("nowhere.txt"));
    if (target == QLatin1String("link")) {
        QVERIFY(rig::writeFile(elsewhere, older));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (target == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(nowhere, path));
    } else if (target == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (target == QLatin1String("device")) {
        // A null device of the test's own, never the system's.
        if (::geteuid() != 0)
            QSKIP("only root makes device nodes");
        QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }

    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setLog(rig::patternBytes(3 * 976, 6));
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    failsAndGoesOn(worker, *dongle);

    // What stood there stands there still; nothing was written through a link.
    struct stat st
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    if (target.contains(QLatin1String("link")))
        QVERIFY(S_ISLNK(st.st_mode));
    else if (target == QLatin1String("folder"))
        QVERIFY(S_ISDIR(st.st_mode));
    else if (target == QLatin1String("device"))
        QVERIFY(S_ISCHR(st.st_mode));
    else
        QVERIFY(S_ISFIFO(st.st_mode));
    if (target == QLatin1String("link"))
        QCOMPARE(rig::readFile(elsewhere), older);
    QVERIFY(!QFileInfo::exists(nowhere));
    QVERIFY(worker.stop());
}

void LogFileTest::framesWithoutData_data()
{
    QTest::addColumn<QVector<int>>("frameSizes"); // payload sizes of the stream's own data frames
    QTest::addColumn<QList<int>>("strayLengths"); // data frames declaring these lengths come first
    QTest::addColumn<QByteArray>("strayPayload"); // what those frames carry regardless
    QTest::newRow("every data frame declares a negative length")
        << QVector<int>() << QList<int> { -5, -5, -5 } << QByteArray("log bytes");
    QTest::newRow("every data frame declares length zero over its payload")
        << QVector<int>() << QList<int> { 0, 0 } << QByteArray("log bytes");
    QTest::newRow("one data frame of length zero among the log's")
        << QVector<int> { 976, 0, 976 } << QList<int>() << QByteArray();
    QTest::newRow("one data frame of negative length before the log")
        << QVector<int>() << QList<int> { -1 } << QByteArray();
}

// Data frames that declare no data are not a log: the retrieval fails, says
// why, and the earlier log stays; the stream is still read to its end.
void LogFileTest::framesWithoutData()
{
    QFETCH(QVector<int>, frameSizes);
    QFETCH(QList<int>, strayLengths);
    QFETCH(QByteArray, strayPayload);

    rig::Home home;
    QVERIFY(home.valid);
    QVERIFY(QDir().mkpath(QFileInfo(home.logZip()).path()));
    QVERIFY(rig::writeFile(home.logZip(), older));

    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setLog(frameSizes.isEmpty() ? QByteArray() : rig::patternBytes(2 * 976, 5));
    dongle->setLogFrameSizes(frameSizes);
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    // Queued once the identity queries are answered: they go out before the stream.
    for (const int length : strayLengths)
        dongle->queueBeforeNextAnswer(sim::Dongle::frame(REPLY_FILE_DATA, strayPayload, length));
    failsAndGoesOn(worker, *dongle);
    QVERIFY2(worker->getLogFailure().contains(QLatin1String("declare no data")), qPrintable(worker->getLogFailure()));
    QCOMPARE(rig::readFile(home.logZip()), older);
    QCOMPARE(QDir(QFileInfo(home.logZip()).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("log.zip") });
    QVERIFY(worker.stop());
}

void LogFileTest::sizeCapBoundary_data()
{
    QTest::addColumn<int>("overCap"); // bytes of log beyond the cap
    QTest::newRow("a log of exactly the cap is saved") << 0;
    QTest::newRow("one byte more is refused") << 1;
}

void LogFileTest::sizeCapBoundary()
{
    QFETCH(int, overCap);
    // Ten full frames; one byte more comes in a frame of its own.
    const qint64 cap = 10 * 976;
    UpdateThread::setLogSizeCap(cap);

    rig::Home home;
    QVERIFY(home.valid);
    QVERIFY(QDir().mkpath(QFileInfo(home.logZip()).path()));
    QVERIFY(rig::writeFile(home.logZip(), older));
    const QByteArray log = rig::patternBytes(int(cap) + overCap, 8);
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setLog(log);
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    if (overCap == 0) {
        worker->sendGetLog();
        QTRY_COMPARE_WITH_TIMEOUT(worker.logSaves, QList<bool> { true }, 20000);
        QCOMPARE(rig::readFile(home.logZip()), log);
    } else {
        failsAndGoesOn(worker, *dongle);
        QVERIFY2(worker->getLogFailure().contains(QLatin1String("size cap of 9760 bytes")),
            qPrintable(worker->getLogFailure()));
        QCOMPARE(rig::readFile(home.logZip()), older);
    }
    QVERIFY(worker.stop());
}

QTEST_GUILESS_MAIN(LogFileTest)
#include "tst_logfile.moc"
