// The factory reset through adb, run against the fake adb program and a
// folder that plays the dongle's file system.

#include "LogCollector.h"
#include "ResetFolder.h"
#include "RunFolder.h"
#include "StatusCodes.h"
#include "TestFiles.h"
#include "UpdateThread.h"
#include "WorkerRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// One run of the fake adb as its invocation log records it.
struct Invocation
{
    QString folder; // working folder
    QStringList arguments; // adb command word and arguments
    QString program; // the path adb was started by
    int folderMode = -1; // mode bits of the working folder
    QMap<QString, int> fileModes; // files in the working folder and their mode bits
};

QVector<Invocation> invocations(const QString &logPath)
{
    QVector<Invocation> runs;
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char('\t'));
        if (fields.at(0) == QLatin1String("run") && fields.size() >= 2) {
            runs.append({ fields.at(1), fields.mid(2), {}, -1, {} });
        } else if (fields.at(0) == QLatin1String("program") && fields.size() == 2 && !runs.isEmpty()) {
            runs.last().program = fields.at(1);
        } else if (fields.at(0) == QLatin1String("dir") && fields.size() == 2 && !runs.isEmpty()) {
            runs.last().folderMode = fields.at(1).toInt(nullptr, 8);
        } else if (fields.at(0) == QLatin1String("file") && fields.size() == 3 && !runs.isEmpty()) {
            runs.last().fileModes.insert(fields.at(1), fields.at(2).toInt(nullptr, 8));
        }
    }
    return runs;
}

QByteArray resource(const QString &name)
{
    QFile file(QStringLiteral(":/res/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QString pushLine(const QString &name)
{
    return QStringLiteral("/%1: 1 file pushed, 0 skipped. 0.1 MB/s (%2 bytes in 0.001s)\n")
        .arg(name)
        .arg(resource(name).size());
}

// The ssid lines of the default Wi-Fi configuration, as the dongle's grep prints them.
QString ssidLines()
{
    QString lines;
    for (const QByteArray &line : resource(QStringLiteral("wpa_supplicant.config")).split('\n'))
        if (line.contains("ssid"))
            lines += QString::fromUtf8(line) + QLatin1Char('\n');
    return lines;
}

const char *const knobs[] = { "FAKE_ADB_SILENT", "FAKE_ADB_STDERR", "FAKE_ADB_SPAM_BYTES", "FAKE_ADB_SLEEP_MS",
    "FAKE_ADB_SLOW_ON", "FAKE_ADB_SLOW_CALL", "FAKE_ADB_DAEMON_DOWN", "FAKE_ADB_PUSH_DROP" };

} // namespace

class TestReset : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandsInOrderFromAPrivateFolder();
    void silentAdbIsNoSuccess();
    void timeOuts_data();
    void timeOuts();
    void missingProgramFails();
    void systemAdbByAbsolutePath();
    void filesPrivateAndGoneAfterASecond();
    void overlappingResetsKeepTheirFiles();
    void hugeOutputIsBounded();
    void resetThroughTheLoopWithoutDongle();
    void stopKillsARunningAdb();
    void failureReasonIsTheErrorLine_data();
    void failureReasonIsTheErrorLine();
    void readBackMustShowEveryPushedLine();
    void onlyAbandonedFoldersAreRemoved();

private:
    // Runs one reset on this thread; true when it announced itself exactly once.
    bool runDongleReset(UpdateThread &worker, QString *result);

    QScopedPointer<QTemporaryDir> dongleRoot;
    QString adbLog;
};

void TestReset::initTestCase()
{
    LogCollector::install();
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
    QVERIFY(QFileInfo(QStringLiteral(FAKE_ADB_PATH)).isExecutable());
    QVERIFY(!resource(QStringLiteral("reset-usr-data.bat")).isEmpty());
}

void TestReset::init()
{
    dongleRoot.reset(new QTemporaryDir);
    QVERIFY(dongleRoot->isValid());
    const QDir root(dongleRoot->path());
    QVERIFY(root.mkpath(QStringLiteral("userdata/wifi")));
    QFile audio(root.filePath(QStringLiteral("userdata/pcmaudio.pcm")));
    QVERIFY(audio.open(QIODevice::WriteOnly));
    audio.write("pcm");
    audio.close();
    QFile wifi(root.filePath(QStringLiteral("userdata/wifi/wpa_supplicant.config")));
    QVERIFY(wifi.open(QIODevice::WriteOnly));
    wifi.write("network={\nssid=\"someone-else\"\n}");
    wifi.close();

    adbLog = root.filePath(QStringLiteral("adb-invocations.txt"));
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(dongleRoot->path()));
    qputenv("FAKE_ADB_LOG", QFile::encodeName(adbLog));
    for (const char *knob : knobs)
        qunsetenv(knob);
    LogCollector::install().clear();
}

void TestReset::cleanup()
{
    for (const char *knob : knobs)
        qunsetenv(knob);
    UpdateThread::setAdbTimeoutMs(0);
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
    // Let the background clean-ups of this test finish before the next one.
    for (const Invocation &run : invocations(adbLog))
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(run.folder), 5000);
}

bool TestReset::runDongleReset(UpdateThread &worker, QString *result)
{
    QSignalSpy status(&worker, &UpdateThread::statusChanged);
    worker.requestResetUserData();
    worker.resetUserData();
    *result = worker.getResetResult();
    return status.count() == 1 && status.at(0).at(0).toInt() == STATUS_RESET_USERDATA_RESULT;
}

void TestReset::commandsInOrderFromAPrivateFolder()
{
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));

    const QVector<Invocation> runs = invocations(adbLog);
    QCOMPARE(runs.size(), 8);
    const QString folder = runs.at(0).folder;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY2(folder.startsWith(dataFolder + QLatin1Char('/')), qPrintable(folder));
    QVERIFY(folder != QCoreApplication::applicationDirPath());

    const QVector<QStringList> expected {
        { "shell", "rm", "-f", "/userdata/pcmaudio.pcm" },
        { "shell", "sync" },
        { "push", folder + "/parieddevice.conf", "/userdata/screencast/" },
        { "push", folder + "/wpa_supplicant.config", "/userdata/wifi/" },
        { "shell", "chmod", "755", "/userdata/screencast/parieddevice.conf" },
        { "shell", "chmod", "755", "/userdata/wifi/wpa_supplicant.config" },
        { "shell", "sync" },
        { "shell", "cat", "/userdata/wifi/wpa_supplicant.config", "|", "grep ssid" },
    };
    for (int i = 0; i < runs.size(); ++i) {
        QCOMPARE(runs.at(i).arguments, expected.at(i));
        QCOMPARE(runs.at(i).folder, folder);
    }

    // What the dongle holds afterwards.
    const QDir root(dongleRoot->path());
    QVERIFY(!root.exists(QStringLiteral("userdata/pcmaudio.pcm")));
    for (const QString &path : { QStringLiteral("userdata/screencast/parieddevice.conf"),
             QStringLiteral("userdata/wifi/wpa_supplicant.config") }) {
        QFile pushed(root.filePath(path));
        QVERIFY(pushed.open(QIODevice::ReadOnly));
        QCOMPARE(pushed.readAll(), resource(QFileInfo(path).fileName()));
        QCOMPARE(modeOf(pushed.fileName()), 0755);
    }

    // The push reports lose the folder's path; the read-back is appended as printed.
    QCOMPARE(result, pushLine("parieddevice.conf") + pushLine("wpa_supplicant.config") + ssidLines());
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::Succeeded);
    QCOMPARE(worker.getResetError(), QString());
    QVERIFY(!result.contains(folder));
    QVERIFY(LogCollector::install().contains(
        QStringLiteral("Output:  \"%1\" ").arg(ssidLines().replace('\n', "\\n").replace('"', "\\\""))));
}

void TestReset::silentAdbIsNoSuccess()
{
    // Every run exits 0 but nothing comes back: the dongle shows no settings.
    qputenv("FAKE_ADB_SILENT", "1");
    qputenv("FAKE_ADB_STDERR", "adb: no devices/emulators found");
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));
    QCOMPARE(result, QString());
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::SettingsNotShown);
    QCOMPARE(invocations(adbLog).size(), 8);
    QCOMPARE(LogCollector::install().levelOf(QStringLiteral("output is null ")), QStringLiteral("WARN "));
}

void TestReset::timeOuts_data()
{
    QTest::addColumn<int>("slowCall");
    QTest::addColumn<int>("runs");

    // The reset stops at the run that did not end: nothing after it runs
    // against a dongle that did not take that step.
    QTest::newRow("the last script line times out") << 7 << 7;
    QTest::newRow("an earlier line times out") << 3 << 3;
    QTest::newRow("the read-back times out") << 8 << 8;
}

void TestReset::timeOuts()
{
    QFETCH(int, slowCall);
    QFETCH(int, runs);

    UpdateThread::setAdbTimeoutMs(400);
    qputenv("FAKE_ADB_SLEEP_MS", "20000");
    qputenv("FAKE_ADB_SLOW_CALL", QByteArray::number(slowCall));
    qputenv("FAKE_ADB_STDERR", "error: device still authorizing");
    UpdateThread worker;
    QString actual;
    QVERIFY(runDongleReset(worker, &actual));
    QCOMPARE(actual, QString());
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::AdbTimedOut);
    QCOMPARE(invocations(adbLog).size(), runs);
    QVERIFY(LogCollector::install().contains(QStringLiteral("adb result:  0 ")));
}

void TestReset::missingProgramFails()
{
    UpdateThread::setAdbProgramSource(dongleRoot->filePath(QStringLiteral("no-such-adb")));
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));
    QCOMPARE(result, QString());
    // Named as missing (adb is only recommended), not as failing to start.
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::AdbMissing);
    QCOMPARE(invocations(adbLog).size(), 0);

    const AdbResult unstarted = worker.runAdb(QStringLiteral("shell"), { QStringLiteral("sync") });
    QVERIFY(!unstarted.finished);
    QVERIFY(unstarted.output.isEmpty());
}

void TestReset::systemAdbByAbsolutePath()
{
    // No adb is carried in the resources: the reset runs the system program
    // found at configure time, by its absolute path.
    for (const QString &name : { QStringLiteral("adb"), QStringLiteral("adb.exe") })
        QVERIFY2(!QFile::exists(QStringLiteral(":/res/") + name), qPrintable(name));
    UpdateThread::setAdbProgramSource(QString());
    const QString configured = QStringLiteral(CONFIGURED_ADB);
    if (configured.isEmpty() || configured.endsWith(QLatin1String("NOTFOUND"))) {
        QCOMPARE(UpdateThread::adbProgramSource(), QString());
    } else {
        QCOMPARE(UpdateThread::adbProgramSource(), QFileInfo(configured).absoluteFilePath());
        QVERIFY(QFileInfo(UpdateThread::adbProgramSource()).isAbsolute());
    }
}

void TestReset::filesPrivateAndGoneAfterASecond()
{
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));
    QVERIFY(!result.isEmpty());
    const QVector<Invocation> runs = invocations(adbLog);
    QCOMPARE(runs.size(), 8);
    for (const Invocation &run : runs) {
        QCOMPARE(run.folderMode, 0700);
        // Only the reset's own files are extracted; adb is never copied in.
        for (const QString &name : { QStringLiteral("parieddevice.conf"), QStringLiteral("wpa_supplicant.config"),
                 QStringLiteral("reset-usr-data.bat"), RunFolder::lockName() })
            QCOMPARE(run.fileModes.value(name, -1), 0600);
        // Beside them only the lock that marks the folder as this reset's.
        QCOMPARE(run.fileModes.size(), 4);
        // The configured adb, run by its absolute path.
        QCOMPARE(run.program, QStringLiteral(FAKE_ADB_PATH));
    }
    // Nothing lands beside the executable.
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/reset-usr-data.bat")));

    const QString folder = runs.at(0).folder;
    QVERIFY(QFileInfo::exists(folder));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 5000);
}

void TestReset::overlappingResetsKeepTheirFiles()
{
    // The second reset's first adb run lasts past the first reset's clean-up.
    qputenv("FAKE_ADB_SLEEP_MS", "1500");
    qputenv("FAKE_ADB_SLOW_CALL", "9");
    UpdateThread worker;
    QString first;
    QString second;
    QVERIFY(runDongleReset(worker, &first));
    QVERIFY(runDongleReset(worker, &second));
    QVERIFY(!first.isEmpty());
    QCOMPARE(second, first);

    const QVector<Invocation> runs = invocations(adbLog);
    QCOMPARE(runs.size(), 16);
    QVERIFY(runs.at(0).folder != runs.at(8).folder);
    QCOMPARE(runs.at(15).fileModes.size(), 4); // the three files and the folder's lock
}

void TestReset::hugeOutputIsBounded()
{
    const int spam = 1 << 20;
    qputenv("FAKE_ADB_SPAM_BYTES", QByteArray::number(spam));
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));
    // 64 KiB of each run's megabyte: its start and its end, the cut marked.
    QVERIFY2(result.size() <= 8 * (UpdateThread::adbOutputLimit + 100), qPrintable(QString::number(result.size())));
    QCOMPARE(result.count(UpdateThread::adbOutputCutMark), 8);
    QVERIFY(result.endsWith(ssidLines()));
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::Succeeded);
}

void TestReset::resetThroughTheLoopWithoutDongle()
{
    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    worker.requestResetUserData();
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 10000);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_RESET_USERDATA_RESULT);
    QVERIFY(!worker.getResetResult().isEmpty());
    QCOMPARE(invocations(adbLog).size(), 8);
    QVERIFY(worker.stopThread(5000));
}

void TestReset::stopKillsARunningAdb()
{
    qputenv("FAKE_ADB_SLEEP_MS", "60000");
    qputenv("FAKE_ADB_SLOW_CALL", "1");
    UpdateThread worker;
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    worker.requestResetUserData();
    QTRY_COMPARE_WITH_TIMEOUT(invocations(adbLog).size(), 1, 10000);

    // A 60 s adb must not hold the quitting tool.
    QVERIFY(worker.stopThread(5000));
    QCOMPARE(invocations(adbLog).size(), 1);
    QTRY_COMPARE(status.count(), 1);
    QCOMPARE(worker.getResetResult(), QString());
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::Stopped);
}

void TestReset::failureReasonIsTheErrorLine_data()
{
    QTest::addColumn<QByteArray>("notices"); // printed on standard error before adb's own complaint
    QTest::addColumn<QString>("reason");
    QTest::newRow("adb finds no device") << QByteArray() << QStringLiteral("adb: no devices/emulators found");
    // The first reset after adb's server was down: the server's start-up
    // notices come first on standard error, and are no error.
    QTest::newRow("adb starts its server, then finds no device")
        << QByteArray("server") << QStringLiteral("adb: no devices/emulators found");
    QTest::newRow("adb's server does not start")
        << QByteArray("* daemon not running; starting now at tcp:5037\n* failed to start daemon")
        << QStringLiteral("* failed to start daemon");
}

void TestReset::failureReasonIsTheErrorLine()
{
    QFETCH(QByteArray, notices);
    QFETCH(QString, reason);
    qputenv("FAKE_ADB_ROOT", QByteArray());
    if (notices == "server")
        qputenv("FAKE_ADB_DAEMON_DOWN", QFile::encodeName(dongleRoot->filePath(QStringLiteral("adb-server-runs"))));
    else if (!notices.isEmpty())
        qputenv("FAKE_ADB_STDERR", notices);
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));
    QCOMPARE(result, QString());
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::AdbFailed);
    QCOMPARE(worker.getResetError(), reason);
    QCOMPARE(invocations(adbLog).size(), 1);
}

void TestReset::readBackMustShowEveryPushedLine()
{
    // The dongle kept the network's name but not the line that has it scan
    // for that name: one of the two pushed ssid lines is not enough.
    qputenv("FAKE_ADB_PUSH_DROP", "scan_ssid");
    UpdateThread worker;
    QString result;
    QVERIFY(runDongleReset(worker, &result));
    QCOMPARE(result, QString());
    QCOMPARE(worker.getResetOutcome(), ResetOutcome::SettingsNotShown);
    QCOMPARE(invocations(adbLog).size(), 8);
    QFile shown(QDir(dongleRoot->path()).filePath(QStringLiteral("userdata/wifi/wpa_supplicant.config")));
    QVERIFY(shown.open(QIODevice::ReadOnly));
    const QByteArray kept = shown.readAll();
    QVERIFY(kept.contains("\nssid=") && !kept.contains("scan_ssid"));
}

// What a killed run leaves behind goes at the next start; what a live reset
// holds, or what this tool never makes, stays.
void TestReset::onlyAbandonedFoldersAreRemoved()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(QDir().mkpath(data));
    // A reset under way holds its folder (made first: a new reset folder
    // clears away the abandoned ones too).
    const ResetFolder live = ResetFolder::create();
    QVERIFY2(live.isValid(), qPrintable(live.folderCheck().message));
    const auto plant = [&data](const QString &name) {
        const QString folder = data + QLatin1Char('/') + name;
        QFile secret(folder + QStringLiteral("/wpa_supplicant.config"));
        return QDir().mkpath(folder) && secret.open(QIODevice::WriteOnly) && secret.write("psk=\"0000000000\"\n") > 0
            ? folder
            : QString();
    };
    // A killed run's folder, and one of a version that kept no lock in it.
    const QString killed = plant(QStringLiteral("reset-k1lled"));
    QVERIFY(!killed.isEmpty());
    QVERIFY(testfiles::writeFile(killed + QLatin1Char('/') + RunFolder::lockName(), QByteArray()));
    const QString older = plant(QStringLiteral("reset-0ldOne"));
    QVERIFY(!older.isEmpty());
    // Names this tool never makes, and a link to a folder elsewhere.
    const QString longer = plant(QStringLiteral("reset-planted"));
    const QString other = plant(QStringLiteral("resetAAAAAA"));
    QVERIFY(!longer.isEmpty() && !other.isEmpty());
    QTemporaryDir elsewhere;
    QFile::remove(data + QStringLiteral("/reset-L1nked")); // an earlier failed run's
    QVERIFY(QFile::link(elsewhere.path(), data + QStringLiteral("/reset-L1nked")));

    ResetFolder::removeAbandoned();
    QVERIFY(!QFileInfo::exists(killed));
    QVERIFY(!QFileInfo::exists(older));
    QVERIFY(QFileInfo::exists(live.path() + QLatin1Char('/') + RunFolder::lockName()));
    QVERIFY(QFileInfo::exists(longer + QStringLiteral("/wpa_supplicant.config")));
    QVERIFY(QFileInfo::exists(other + QStringLiteral("/wpa_supplicant.config")));
    QVERIFY(QFileInfo(data + QStringLiteral("/reset-L1nked")).isSymLink());
    QVERIFY(QDir(longer).removeRecursively() && QDir(other).removeRecursively());
    QVERIFY(QFile::remove(data + QStringLiteral("/reset-L1nked")));
}

QTEST_GUILESS_MAIN(TestReset)
#include "tst_reset.moc"
