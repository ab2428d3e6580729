// A disk that fills up, and folders that cannot be made, while the tool
// stages a package, stores the dongle's log and writes its own log. Root is
// not stopped by permissions, so a full disk is played by a file-size limit
// (RLIMIT_FSIZE with SIGXFSZ ignored: writes past the limit fail with EFBIG),
// and a folder is blocked by a plain file standing at its path.

#include "Destination.h"
#include "FluxLog.h"
#include "Logger.h"
#include "Protocol.h"
#include "WorkerRig.h"

#include <QDesktopServices>
#include <QSettings>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Lowers the soft file-size limit for its lifetime; the hard limit stays, so
// the old soft limit can be put back.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ok = ::getrlimit(RLIMIT_FSIZE, &saved) == 0;
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        ok = ok && ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    void lift()
    {
        if (ok)
            ::setrlimit(RLIMIT_FSIZE, &saved);
        ok = false;
    }
    bool ok = false;

private:
    rlimit saved {};
};

} // namespace

class DiskFullTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void staging_data();
    void staging();
    void stagingIntoABlockedFolder();
    void logZip_data();
    void logZip();
    void toolLogResumesWhenSpaceIsBack();

private:
    rig::FolderOpener opener;
};

void DiskFullTest::initTestCase()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "openUrl");
}

void DiskFullTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void DiskFullTest::staging_data()
{
    QTest::addColumn<int>("packageBytes");
    QTest::addColumn<int>("limit");
    QTest::newRow("no room for the package") << 200000 << 65536;
    QTest::newRow("room for half the package") << 200000 << 100000;
    QTest::newRow("room for the package but not its description") << 40 << 60;
}

void DiskFullTest::staging()
{
    QFETCH(int, packageBytes);
    QFETCH(int, limit);

    rig::Home home;
    QVERIFY(home.valid);
    const QString chosen = home.filePath(QStringLiteral("chosen.7z"));
    const QByteArray package = rig::packageBytes(packageBytes);
    QVERIFY(rig::writeFile(chosen, package));
    // An earlier staging the new one must not leave half replaced.
    const QByteArray older = rig::packageBytes(300000, 5);
    QVERIFY(rig::stage(home.filePath(QStringLiteral("older.7z")), older));
    const QByteArray olderDescription = rig::readFile(rig::stagedDescription());

    StagingResult staged;
    {
        FileSizeLimit full { rlim_t(limit) };
        QVERIFY(full.ok);
        staged = Staging::stage(chosen, updateFolder());
    }
    QVERIFY(!staged.ok());
    QCOMPARE(staged.error, StagingResult::WriteFailed);
    // The earlier staging stays whole, package and description, and no
    // half-written file is left beside it.
    QCOMPARE(rig::readFile(rig::stagedPackage()), older);
    QCOMPARE(rig::readFile(rig::stagedDescription()), olderDescription);
    QCOMPARE(QDir(updateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

    // With room again the same staging goes through and the dongle takes it.
    QVERIFY(rig::stage(chosen, package));
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    worker->updateOTAState(STATUS_DONGLE_UPDATE_START, testfiles::windowPackage());
    QTRY_COMPARE(worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_UPDATE_FW_SUCCESS }));
    QCOMPARE(dongle->receivedFile(rig::packageTarget).md5Hex, rig::md5Hex(package));
}

void DiskFullTest::stagingIntoABlockedFolder()
{
    rig::Home home;
    QVERIFY(home.valid);
    const QString chosen = home.filePath(QStringLiteral("chosen.7z"));
    QVERIFY(rig::writeFile(chosen, rig::packageBytes(5000)));
    const QString blocked = dataFolder() + QStringLiteral("/update");
    QVERIFY(rig::writeFile(blocked, "a file where the update folder belongs"));

    const StagingResult staged = Staging::stage(chosen, updateFolder());
    QCOMPARE(staged.error, StagingResult::FolderUntrusted);
    QVERIFY(!writeUpdateIni(staged.package.md5).ok());
    QVERIFY(QFileInfo(blocked).isFile());
    QCOMPARE(rig::readFile(blocked), QByteArray("a file where the update folder belongs"));
}

void DiskFullTest::logZip_data()
{
    QTest::addColumn<int>("limit"); // 0: no limit
    QTest::addColumn<bool>("blockFolder"); // a file stands where the log folder belongs
    QTest::newRow("no room for the first chunk") << 500 << false;
    QTest::newRow("room for part of the log") << 40000 << false;
    QTest::newRow("log folder blocked by a file") << 0 << true;
}

void DiskFullTest::logZip()
{
    QFETCH(int, limit);
    QFETCH(bool, blockFolder);

    rig::Home home;
    QVERIFY(home.valid);
    const QString folder = QFileInfo(home.logZip()).path();
    // An earlier, good log that a failed retrieval must leave as it is.
    const QByteArray older = rig::patternBytes(20000, 3);
    if (blockFolder) {
        QVERIFY(rig::writeFile(folder, "in the way"));
    } else {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(rig::writeFile(home.logZip(), older));
    }
    const QByteArray log = rig::patternBytes(100 * 976 + 7, 11);
    auto dongle = sim::Bus::instance().plug(sim::Interface());
    dongle->setLog(log);
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });
    const int opened = opener.count();

    {
        std::unique_ptr<FileSizeLimit> full;
        if (limit > 0) {
            full = std::make_unique<FileSizeLimit>(rlim_t(limit));
            QVERIFY(full->ok);
        }
        worker->sendGetLog();
        // A log that could not be stored is reported as a failure, never as saved.
        QTRY_COMPARE(worker.logSaves, QList<bool> { false });
        QCOMPARE(worker.statuses, (QList<int> { STATUS_DONGLE_CONNECTED, STATUS_GET_LOG_FAIL }));
    }
    QCOMPARE(opener.count(), opened);
    if (!blockFolder)
        QCOMPARE(rig::readFile(home.logZip()), older);
    // The stream was read to its end: the next exchange finds no leftovers.
    dongle->setPairInfo(R"({"ssid":"net"})");
    worker->requestPairInfo();
    QTRY_COMPARE(worker.statuses.size(), 3);
    QCOMPARE(worker->getPairInfo(), QStringLiteral("ssid:net"));

    if (blockFolder) {
        QCOMPARE(rig::readFile(folder), QByteArray("in the way"));
        QVERIFY(QFile::remove(folder));
    }
    // With room again the log arrives whole.
    worker->sendGetLog();
    QTRY_COMPARE(worker.logSaves, (QList<bool> { false, true }));
    QCOMPARE(rig::readFile(home.logZip()), log);
    QCOMPARE(opener.count(), opened + 1);
}

void DiskFullTest::toolLogResumesWhenSpaceIsBack()
{
    rig::Home home;
    QVERIFY(home.valid);
    const QString path = home.filePath(QStringLiteral("Fluxmender.txt"));
    FluxLog::Logger &logger = FluxLog::Logger::instance();
    logger.setLevel(FluxLog::Trace);
    // The logger keeps its destinations to the end of the process; this one
    // writes into a folder that goes with the test, which is fine afterwards.
    FluxLog::DestinationPtr file = FluxLog::createFileDestination(path, FluxLog::RotationEnabled, 10485760, 2);
    logger.addDestination(file);

    FLOG_INFO() << "before the disk filled";
    QVERIFY(logger.flush(5000));
    const qint64 before = QFileInfo(path).size();
    QVERIFY(before > 0);
    {
        FileSizeLimit full { rlim_t(before + 100) };
        QVERIFY(full.ok);
        for (int i = 0; i < 200; ++i)
            FLOG_INFO() << "while the disk is full" << i;
        QVERIFY(logger.flush(5000));
    }
    FLOG_INFO() << "after space came back";
    QVERIFY(logger.flush(5000));

    const QList<QByteArray> lines = rig::readFile(path).split('\n');
    QVERIFY(lines.size() >= 2);
    QVERIFY(lines.first().contains("before the disk filled"));
    // Lines that met the full disk may be lost, or cut at the limit; the
    // first one after it is whole, on a line of its own, and the last.
    QByteArray last = lines.at(lines.size() - 1);
    if (last.isEmpty())
        last = lines.at(lines.size() - 2);
    QVERIFY2(last.endsWith("after space came back "), last.constData());
    QVERIFY(last.startsWith("INFO "));
}

QTEST_GUILESS_MAIN(DiskFullTest)
#include "tst_diskfull.moc"
