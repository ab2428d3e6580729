// The factory reset through the running worker loop with an adb that is
// missing, hangs past its bound or floods its output, while a dongle sits on
// the HID link: every reset ends with its result, the loop goes on serving
// the dongle, no child is left behind and the next reset works.

#include "LogCollector.h"
#include "WorkerRig.h"

#include <QtTest>

#include <unistd.h>

namespace {
const char *const knobs[] = { "FAKE_ADB_SILENT", "FAKE_ADB_STDERR", "FAKE_ADB_SPAM_BYTES", "FAKE_ADB_SLEEP_MS",
    "FAKE_ADB_SLOW_ON", "FAKE_ADB_SLOW_CALL" };

// Children of this process that are still around (zombies included): the
// processes whose parent is this one, from /proc.
int childProcesses()
{
    int count = 0;
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self)
            ++count;
    }
    return count;
}
} // namespace

class AdbFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void faultyAdb_data();
    void faultyAdb();
};

void AdbFaultsTest::initTestCase()
{
    LogCollector::install();
    QVERIFY(QFileInfo(QStringLiteral(FAKE_ADB_PATH)).isExecutable());
}

void AdbFaultsTest::cleanup()
{
    for (const char *knob : knobs)
        qunsetenv(knob);
    UpdateThread::setAdbTimeoutMs(0);
    UpdateThread::setAdbProgramSource(QString());
}

void AdbFaultsTest::faultyAdb_data()
{
    QTest::addColumn<QString>("program"); // empty: the fake adb
    QTest::addColumn<QByteArray>("knob");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<int>("outcome"); // ResetOutcome
    QTest::addColumn<QString>("error"); // adb's first error line, as the window shows it

    const int notStarted = int(ResetOutcome::AdbNotStarted);
    const int timedOut = int(ResetOutcome::AdbTimedOut);
    QTest::newRow("adb missing") << QStringLiteral("/nonexistent/adb") << QByteArray() << QByteArray() << 0
                                 << int(ResetOutcome::AdbMissing) << QString();
    QTest::newRow("adb not a program") << QStringLiteral("/etc/hostname") << QByteArray() << QByteArray() << 0
                                       << notStarted << QString();
    QTest::newRow("adb hanging past its bound")
        << QString() << QByteArray("FAKE_ADB_SLEEP_MS") << QByteArray("60000") << 300 << timedOut << QString();
    QTest::newRow("adb hanging on the last line only")
        << QString() << QByteArray("FAKE_ADB_SLOW_CALL") << QByteArray("7") << 300 << timedOut << QString();
    QTest::newRow("both pushes timing out")
        << QString() << QByteArray("FAKE_ADB_SLOW_ON") << QByteArray("push") << 300 << timedOut << QString();
    QTest::newRow("adb printing megabytes") << QString() << QByteArray("FAKE_ADB_SPAM_BYTES") << QByteArray("2000000")
                                            << 0 << int(ResetOutcome::Succeeded) << QString();
    QTest::newRow("adb reporting no device on standard error")
        << QString() << QByteArray("FAKE_ADB_ROOT") << QByteArray() << 0 << int(ResetOutcome::AdbFailed)
        << QStringLiteral("adb: no devices/emulators found");
    QTest::newRow("adb printing nothing: the read-back shows no settings")
        << QString() << QByteArray("FAKE_ADB_SILENT") << QByteArray("1") << 0 << int(ResetOutcome::SettingsNotShown)
        << QString();
}

void AdbFaultsTest::faultyAdb()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, knob);
    QFETCH(QByteArray, value);
    QFETCH(int, boundMs);
    QFETCH(int, outcome);
    QFETCH(QString, error);

    rig::Home home;
    QVERIFY(home.valid);
    const QString root = home.filePath(QStringLiteral("dongle-root"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/userdata/wifi")));
    QVERIFY(rig::writeFile(
        root + QStringLiteral("/userdata/wifi/wpa_supplicant.config"), "network={\nssid=\"old-net\"\n}"));
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(root));
    UpdateThread::setAdbProgramSource(program.isEmpty() ? QStringLiteral(FAKE_ADB_PATH) : program);
    UpdateThread::setAdbTimeoutMs(boundMs);
    if (knob == "FAKE_ADB_SLOW_CALL" || knob == "FAKE_ADB_SLOW_ON") {
        qputenv("FAKE_ADB_SLEEP_MS", "60000");
        qputenv("FAKE_ADB_LOG", QFile::encodeName(home.filePath(QStringLiteral("adb-calls.txt"))));
    }
    if (knob == "FAKE_ADB_ROOT")
        qunsetenv("FAKE_ADB_ROOT");
    else if (!knob.isEmpty())
        qputenv(knob.constData(), value);

    auto dongle = sim::Bus::instance().plug(sim::Interface());
    rig::Worker worker;
    worker.start();
    QTRY_COMPARE(worker.statuses, QList<int> { STATUS_DONGLE_CONNECTED });

    worker->requestResetUserData();
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses.size(), 2, 20000);
    QCOMPARE(worker.statuses.last(), STATUS_RESET_USERDATA_RESULT);
    const QString result = worker->getResetResult();
    // Only a reset the dongle shows is a success; anything else is a failure
    // with its reason and no result text.
    QCOMPARE(int(worker->getResetOutcome()), outcome);
    QCOMPARE(worker->getResetError(), error);
    QCOMPARE(result.isEmpty(), outcome != int(ResetOutcome::Succeeded));
    if (knob == "FAKE_ADB_SPAM_BYTES") {
        // Each run keeps 64 KiB of its 2 MB, the cut marked; the answers after
        // the filler (pushes, read-back) are still there, and so are the log lines.
        QVERIFY2(result.size() <= 8 * (UpdateThread::adbOutputLimit + 100), qPrintable(QString::number(result.size())));
        QCOMPARE(result.count(UpdateThread::adbOutputCutMark), 8);
        QVERIFY(result.contains(QStringLiteral("/wpa_supplicant.config: 1 file pushed")));
        QVERIFY2(result.right(200).contains(QStringLiteral("\nscan_ssid=1")), qPrintable(result.right(80)));
        for (const QString &line : LogCollector::install().lines())
            QVERIFY2(line.size() < 3 * UpdateThread::adbOutputLimit, qPrintable(QString::number(line.size())));
    }

    // The loop is still serving the dongle after the reset.
    const int opens = sim::Bus::instance().openCount();
    QTRY_VERIFY(sim::Bus::instance().openCount() >= opens + 2);
    QVERIFY(worker->isConnected());

    // A sound adb afterwards: the reset goes through and the files are pushed.
    for (const char *k : knobs)
        qunsetenv(k);
    qputenv("FAKE_ADB_ROOT", QFile::encodeName(root));
    UpdateThread::setAdbProgramSource(QStringLiteral(FAKE_ADB_PATH));
    UpdateThread::setAdbTimeoutMs(0);
    worker->requestResetUserData();
    QTRY_COMPARE_WITH_TIMEOUT(worker.statuses.size(), 3, 20000);
    QCOMPARE(worker->getResetOutcome(), ResetOutcome::Succeeded);
    QVERIFY(!worker->getResetResult().isEmpty());
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/userdata/screencast/parieddevice.conf")));
    QVERIFY(worker.stop());
    // Every adb child was waited for: none is left running or unreaped.
    QTRY_COMPARE(childProcesses(), 0);
}

QTEST_GUILESS_MAIN(AdbFaultsTest)
#include "tst_adbfaults.moc"
