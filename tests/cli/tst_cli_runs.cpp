// fluxmender-cli as a process among others: started without its standard
// descriptors, started when every log file is taken, and killed in the middle
// of a factory reset (its adb child and its folder of secrets must not
// outlive it for good).

#include "CliTestCase.h"

#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Whether the process is gone: ended, or a zombie nobody has reaped yet.
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The reset folders in the data folder of the CLI.
QStringList resetFolders(const QString &data)
{
    return QDir(data).entryList({ QStringLiteral("reset-*") }, QDir::Dirs | QDir::Hidden);
}

} // namespace

class CliRunsTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void startedWithoutStandardDescriptors_data();
    void startedWithoutStandardDescriptors();
    void everyLogFileTaken();
    void killedDuringAReset();
    void liveResetKeepsItsFolder();

private:
    QString cliData() const { return path(QStringLiteral("data/Fluxmender")); }
};

void CliRunsTest::startedWithoutStandardDescriptors_data()
{
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("standard input closed") << QList<int> { 0 };
    QTest::newRow("standard output closed") << QList<int> { 1 };
    QTest::newRow("standard error closed") << QList<int> { 2 };
    QTest::newRow("all three closed") << QList<int> { 0, 1, 2 };
}

// A descriptor the CLI was started without is /dev/null: neither Qt's event
// descriptor nor anything else takes its number and gets the output (with
// standard output closed the result went into the event descriptor, and the
// event loop spun at full speed).
void CliRunsTest::startedWithoutStandardDescriptors()
{
    QFETCH(QList<int>, closed);
    QString line = QStringLiteral("exec \"$0\" --json --wait 3 info");
    for (const int fd : closed)
        line += QStringLiteral(" %1>&-").arg(fd);
    struct rusage before = {};
    QCOMPARE(::getrusage(RUSAGE_CHILDREN, &before), 0);
    QProcess cli;
    QVERIFY(startIn(&cli, { QStringLiteral("/bin/sh"), QStringLiteral("-c"), line, QStringLiteral(FLUX_CLI_SIM) }, {},
        QProcessEnvironment()));
    // Waiting for a dongle that never comes: its descriptors are all set up.
    const qint64 pid = cli.processId();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(cliData() + QStringLiteral("/fluxmender-cli.txt")), 10000);
    for (const int fd : closed)
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)), QStringLiteral("/dev/null"));
    const Run result = cliprocess::finish(cli, RunMs);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    // It waited, rather than spun, through its three seconds: a spinning loop
    // takes about as much processor time as it waits.
    struct rusage after = {};
    QCOMPARE(::getrusage(RUSAGE_CHILDREN, &after), 0);
    const double cpuSeconds
        = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec)
        + double(after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_stime.tv_usec)
            / 1e6;
    QVERIFY2(cpuSeconds < 1.0, qPrintable(QStringLiteral("%1 s of processor time").arg(cpuSeconds)));
    if (!closed.contains(1))
        QCOMPARE(json(result).value("exitCode").toInt(), 3);
}

// Past the last numbered log file a run keeps no log, and says so once.
void CliRunsTest::everyLogFileTaken()
{
    QVERIFY(QDir().mkpath(cliData()));
    QVERIFY(QFile::setPermissions(cliData(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QList<int> held;
    for (int slot = 1; slot <= 16; ++slot) {
        const QString name = slot == 1 ? QStringLiteral("fluxmender-cli.txt.lock")
                                       : QStringLiteral("fluxmender-cli-%1.txt.lock").arg(slot);
        const int fd
            = ::open(QFile::encodeName(cliData() + QLatin1Char('/') + name).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        held << fd;
    }
    const QString sentence = QStringLiteral(
        "fluxmender-cli: All 16 log files in %1 (fluxmender-cli.txt to fluxmender-cli-16.txt) are in use by other "
        "runs; this run keeps no log.\n")
                                 .arg(cliData());
    const Run text = run({ QStringLiteral("info") }, { dongle() });
    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("info") }, { dongle() });
    const Run quiet = run({ QStringLiteral("-q"), QStringLiteral("info") }, { dongle() });
    for (const int fd : held)
        ::close(fd);
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(QString::fromUtf8(text.err), sentence);
    QVERIFY(text.out.startsWith("Firmware version: V1.0.0\n"));
    QCOMPARE(structured.exitCode, 0);
    QCOMPARE(QString::fromUtf8(structured.err), sentence);
    QCOMPARE(json(structured).value("ok").toBool(), true);
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY(quiet.err.isEmpty());
    QCOMPARE(QDir(cliData()).entryList({ QStringLiteral("*.txt") }, QDir::Files), QStringList());

    // With a file free again, the run logs to it and says nothing of it.
    const Run later = run({ QStringLiteral("info") }, { dongle() });
    QCOMPARE(later.exitCode, 0);
    QVERIFY(later.err.isEmpty());
    QVERIFY(QFileInfo::exists(cliData() + QStringLiteral("/fluxmender-cli.txt")));
}

// SIGKILL in the middle of a reset: the adb it was running ends with it, and
// the next start of the CLI removes the folder with the network's secrets.
void CliRunsTest::killedDuringAReset()
{
    const QString pids = path(QStringLiteral("adb-pids.txt"));
    QProcessEnvironment slow;
    slow.insert(QStringLiteral("FAKE_ADB_SLEEP_MS"), QStringLiteral("60000"));
    slow.insert(QStringLiteral("FAKE_ADB_SLOW_ON"), QStringLiteral("push"));
    slow.insert(QStringLiteral("FAKE_ADB_PID_FILE"), pids);
    QProcess cli;
    QVERIFY(
        startIn(&cli, { QStringLiteral(FLUX_CLI_SIM), QStringLiteral("reset"), QStringLiteral("--yes") }, {}, slow));
    // The third adb run is the first push, which hangs.
    QTRY_COMPARE_WITH_TIMEOUT(testfiles::readFile(pids).count('\n'), 3, 20000);
    const qint64 adb = testfiles::readFile(pids).split('\n').at(2).toLongLong();
    QVERIFY(adb > 0 && !processEnded(adb));
    const QStringList folders = resetFolders(cliData());
    QCOMPARE(folders.size(), 1);
    const QString folder = cliData() + QLatin1Char('/') + folders.first();
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/wpa_supplicant.config")));

    ::kill(pid_t(cli.processId()), SIGKILL);
    QVERIFY(cli.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(adb), 10000);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/wpa_supplicant.config")));

    // Any later start, whatever its command, clears it away.
    const Run next = run({ QStringLiteral("list") });
    QCOMPARE(next.exitCode, 0);
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(resetFolders(cliData()), QStringList());
}

// A reset under way holds its folder: another run starting meanwhile leaves it.
void CliRunsTest::liveResetKeepsItsFolder()
{
    const QString pids = path(QStringLiteral("adb-pids.txt"));
    QProcessEnvironment slow;
    slow.insert(QStringLiteral("FAKE_ADB_SLEEP_MS"), QStringLiteral("60000"));
    slow.insert(QStringLiteral("FAKE_ADB_SLOW_ON"), QStringLiteral("push"));
    slow.insert(QStringLiteral("FAKE_ADB_PID_FILE"), pids);
    QProcess cli;
    QVERIFY(
        startIn(&cli, { QStringLiteral(FLUX_CLI_SIM), QStringLiteral("reset"), QStringLiteral("--yes") }, {}, slow));
    QTRY_COMPARE_WITH_TIMEOUT(testfiles::readFile(pids).count('\n'), 3, 20000);
    const QStringList folders = resetFolders(cliData());
    QCOMPARE(folders.size(), 1);

    const Run other = run({ QStringLiteral("list") });
    QCOMPARE(other.exitCode, 0);
    QCOMPARE(resetFolders(cliData()), folders);
    QVERIFY(
        QFileInfo::exists(cliData() + QLatin1Char('/') + folders.first() + QStringLiteral("/wpa_supplicant.config")));

    // Stopped, it removes its folder itself.
    ::kill(pid_t(cli.processId()), SIGTERM);
    const Run ended = cliprocess::finish(cli, RunMs);
    QCOMPARE(ended.exitCode, 128 + SIGTERM);
    QCOMPARE(resetFolders(cliData()), QStringList());
}

QTEST_GUILESS_MAIN(CliRunsTest)
#include "tst_cli_runs.moc"
