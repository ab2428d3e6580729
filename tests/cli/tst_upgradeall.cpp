// upgrade --all through the real simulated fluxmender-cli and its children on
// the shared simulated bus: what a terminal and a script see of each dongle,
// the order of the results, which endings of a child fail the run, and the
// exit code of a run cut short by a signal.

#include "FleetRig.h"
#include "TestFiles.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <cerrno>
#include <csignal>

namespace {

// 300000 bytes are 0.286 MiB, which the terminal rounds to the "0.3 MiB" that the checks below
// look for.
constexpr qint64 PackageBytes = 300 * 1000;

} // namespace

// One rig serves all cases, but init() and cleanup() set it up and tear it down around each data
// row, so dongles and output do not carry over.
class UpgradeAllTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void terminalShowsEachDongleWithRealSizes();
    void terminalShowsADongleWaitingForItsBus();
    void jsonProgressNamesEachDongle();
    void resultsInPathOrderWithTheSameKeys();
    void childThatFailsFailsTheRun_data();
    void childThatFailsFailsTheRun();
    void signalEndsWithItsExitCode_data();
    void signalEndsWithItsExitCode();

private:
    FleetRig rig;
};

void UpgradeAllTest::init()
{
    QString error;
    QVERIFY2(rig.setUp(&error), qPrintable(error));
}

void UpgradeAllTest::cleanup()
{
    // Also runs when a failed check has left the test early, so the cases need no teardown of
    // their own.
    rig.tearDown();
}

void UpgradeAllTest::terminalShowsEachDongleWithRealSizes()
{
    // The last argument slows the transfer down. At 4000 a package of this size takes about 1.2 s,
    // so 1000 gives about 0.3 s, enough for the progress to be drawn on the way.
    rig.plug(QStringLiteral("/dev/hidraw0"), "D-A", 1, 1000);
    rig.plug(QStringLiteral("/dev/hidraw1"), "D-B", 1, 1000);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    rig.startCliOnTerminal({ QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    QCOMPARE(rig.finish(), 0);
    const QString shown = QString::fromUtf8(rig.out());
    // Each dongle's line shows the package's size, during the transfer and at its end.
    for (const QString &path : { QStringLiteral("/dev/hidraw0"), QStringLiteral("/dev/hidraw1") }) {
        // The percentage can only match from 1 to 99, so neither the empty bar at the start nor
        // the full one at the end passes for a transfer under way. The path is escaped so that it
        // matches literally.
        const QRegularExpression during(QRegularExpression::escape(path)
            + QStringLiteral(R"(  \[[#-]{20}\] +([1-9]|[1-9][0-9])%  0\.[0-3] of 0\.3 MiB  SN D-[AB]  sending)"));
        QVERIFY2(during.match(shown).hasMatch(), qPrintable(shown));
        QVERIFY2(
            shown.contains(path + QStringLiteral("  [####################] 100%  0.3 of 0.3 MiB")), qPrintable(shown));
    }
    // A total of 0.0 would mean that a line was drawn before the package's size was known.
    QVERIFY2(!shown.contains(QStringLiteral("of 0.0 MiB")), qPrintable(shown));
}

void UpgradeAllTest::terminalShowsADongleWaitingForItsBus()
{
    // One transfer at a time on bus 1: the second dongle there waits its turn
    // in view, the one on bus 2 does not.
    rig.plug(QStringLiteral("/dev/hidraw0"), "D-A", 1, 1000);
    rig.plug(QStringLiteral("/dev/hidraw1"), "D-B", 1, 1000);
    rig.plug(QStringLiteral("/dev/hidraw2"), "D-C", 2, 1000);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    rig.startCliOnTerminal({ QStringLiteral("--per-bus"), QStringLiteral("1"), QStringLiteral("upgrade"),
        QStringLiteral("--all"), package });
    QCOMPARE(rig.finish(), 0);
    const QString shown = QString::fromUtf8(rig.out());
    // Either dongle on bus 1 may be the one that waits, hence [01]. The space after the last 1
    // keeps a number such as 10 from matching.
    const QRegularExpression waiting(QStringLiteral(R"(/dev/hidraw[01]  waiting for room on bus 1 \(1 )"));
    QVERIFY2(waiting.match(shown).hasMatch(), qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("/dev/hidraw2  waiting for room")), qPrintable(shown));
    // Waiting only delays a dongle: all three end with a full bar.
    for (const QString &path :
        { QStringLiteral("/dev/hidraw0"), QStringLiteral("/dev/hidraw1"), QStringLiteral("/dev/hidraw2") })
        QVERIFY2(
            shown.contains(path + QStringLiteral("  [####################] 100%  0.3 of 0.3 MiB")), qPrintable(shown));
}

void UpgradeAllTest::jsonProgressNamesEachDongle()
{
    // Maps each device path to its serial, so the loops below can check that a step names the
    // right dongle and not another one running at the same time.
    const QMap<QString, QString> serials { { QStringLiteral("/dev/hidraw0"), QStringLiteral("D-A") },
        { QStringLiteral("/dev/hidraw1"), QStringLiteral("D-B") },
        { QStringLiteral("/dev/hidraw2"), QStringLiteral("D-C") } };
    for (auto it = serials.begin(); it != serials.end(); ++it)
        rig.plug(it.key(), it.value().toLatin1(), 1, 500);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    rig.startCli({ QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json"),
        QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    QCOMPARE(rig.finish(), 0);
    for (auto it = serials.begin(); it != serials.end(); ++it) {
        const QList<QJsonObject> transfer = rig.stepsNamed(QStringLiteral("transfer"), it.key());
        // A single step could be just the final one; two or more show progress on the way.
        QVERIFY2(transfer.size() >= 2, qPrintable(it.key()));
        // Starts below zero so that a first step with 0 bytes sent passes. Equal neighbours are
        // allowed, a step backwards is not.
        double previous = -1;
        for (const QJsonObject &step : transfer) {
            QCOMPARE(step.value("serialNumber").toString(), it.value());
            QCOMPARE(step.value("command").toString(), QStringLiteral("upgrade"));
            // Bytes, not percentages: the whole package and its description.
            QVERIFY(step.value("total").toDouble() > PackageBytes);
            QVERIFY(step.value("sent").toDouble() >= previous);
            previous = step.value("sent").toDouble();
        }
        QCOMPARE(transfer.last().value("percent").toInt(), 100);
        // The last step has to reach the total in bytes as well, since a rounded percentage could
        // say 100 a little early.
        QCOMPARE(transfer.last().value("sent").toDouble(), transfer.last().value("total").toDouble());
        const QList<QJsonObject> finished = rig.stepsNamed(QStringLiteral("finished"), it.key());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().value("result").toString(), QStringLiteral("upgraded"));
        QCOMPARE(finished.first().value("serialNumber").toString(), it.value());
        QCOMPARE(finished.first().value("firmwareVersion").toString(), QStringLiteral("V2.0.0"));
        // Each dongle is reported back from its restart exactly once.
        QCOMPARE(rig.stepsNamed(QStringLiteral("back"), it.key()).size(), 1);
    }
    QCOMPARE(rig.result().value("results").toArray().size(), 3);
}

void UpgradeAllTest::resultsInPathOrderWithTheSameKeys()
{
    // Plugged (and so enumerated) out of order; "hidraw1" is a prefix of "hidraw10".
    rig.plug(QStringLiteral("/dev/hidraw10"), "D-10");
    // This dongle opens and then refuses, while hidraw3 below cannot be opened at all. The two
    // failures differ in what is known about the dongle by then.
    rig.plug(QStringLiteral("/dev/hidraw2"), "D-2")->setUpgradeAnswer(sim::UpgradeAnswer::Error);
    rig.plug(QStringLiteral("/dev/hidraw1"), "D-1");
    rig.plug(QStringLiteral("/dev/hidraw3"), "D-3")->setOpenError(EACCES);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    rig.startCli({ QStringLiteral("--json"), QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    QCOMPARE(rig.finish(), 1);
    const QJsonArray results = rig.result().value("results").toArray();
    QStringList order;
    for (const QJsonValue &value : results)
        order << value.toObject().value("device").toString();
    // Sorting the paths as plain text would give 1, 10, 2, 3, and the order of plugging is 10, 2,
    // 1, 3. Only comparing the numbers as numbers gives 1, 2, 3, 10.
    QCOMPARE(order,
        QStringList({ QStringLiteral("/dev/hidraw1"), QStringLiteral("/dev/hidraw2"), QStringLiteral("/dev/hidraw3"),
            QStringLiteral("/dev/hidraw10") }));
    // A failure has the keys a success has.
    const QJsonObject success = results.at(0).toObject();
    for (const QJsonValue &value : results) {
        const QJsonObject each = value.toObject();
        // A script can read these keys without first asking whether the upgrade succeeded.
        for (const char *key : { "package", "previousVersion", "device", "exitCode", "ok", "serialNumber" })
            QVERIFY2(each.contains(QLatin1String(key)), key);
        QCOMPARE(each.value("package").toString(), success.value("package").toString());
    }
    QCOMPARE(success.value("previousVersion").toString(), QStringLiteral("V1.0.0"));
    const QJsonObject refused = results.at(1).toObject();
    // The default of true makes a missing key fail the check instead of passing as false.
    QCOMPARE(refused.value("ok").toBool(true), false);
    // The dongle was opened before it refused, so its version is known.
    QCOMPARE(refused.value("previousVersion").toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(refused.value("serialNumber").toString(), QStringLiteral("D-2"));
    const QJsonObject unopened = results.at(2).toObject();
    QCOMPARE(unopened.value("exitCode").toInt(), 4);
    // The version is unknown here, yet the key has to hold an empty string: a missing key or a
    // null would give "missing" and fail.
    QCOMPARE(unopened.value("previousVersion").toString(QStringLiteral("missing")), QString());
}

void UpgradeAllTest::childThatFailsFailsTheRun_data()
{
    QTest::addColumn<QString>("fault");
    // The child's own code, found in its entry of the results. The run itself ends with 1 in all
    // three rows.
    QTest::addColumn<int>("childExit");
    QTest::newRow("the dongle refuses the package") << "refuses" << 1;
    QTest::newRow("the dongle cannot be opened") << "unopened" << 4;
    QTest::newRow("the dongle does not come back from its restart") << "gone" << 5;
}

void UpgradeAllTest::childThatFailsFailsTheRun()
{
    QFETCH(QString, fault);
    QFETCH(int, childExit);
    rig.plug(QStringLiteral("/dev/hidraw0"), "D-GOOD");
    auto bad = rig.plug(QStringLiteral("/dev/hidraw1"), "D-BAD");
    // The faults strike at different stages: when the upgrade is answered, when the device is
    // opened, and after the upgrade was accepted. The -1 in the last branch goes with the row
    // whose dongle stays away.
    if (fault == QLatin1String("refuses"))
        bad->setUpgradeAnswer(sim::UpgradeAnswer::Error);
    else if (fault == QLatin1String("unopened"))
        bad->setOpenError(EACCES);
    else
        bad->setRestartAfterUpgrade(50, -1, "V2.0.0");
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    // The short restart wait is for the "gone" row, which would otherwise sit out the default wait
    // for a dongle that does not return.
    rig.startCli({ QStringLiteral("--json"), QStringLiteral("--restart-wait"), QStringLiteral("1"),
        QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    QCOMPARE(rig.finish(), 1);
    const QJsonObject result = rig.result();
    QCOMPARE(result.value("ok").toBool(true), false);
    // Only the start is compared, because the reason after the path differs from row to row.
    QVERIFY2(result.value("error").toString().startsWith("The upgrade failed on 1 of 2 dongles: /dev/hidraw1: "),
        qPrintable(result.value("error").toString()));
    const QJsonArray results = result.value("results").toArray();
    QCOMPARE(results.size(), 2);
    // The good dongle is upgraded in every row: its neighbour's failure does not stop it.
    QCOMPARE(results.at(0).toObject().value("result").toString(), QStringLiteral("upgraded"));
    QCOMPARE(results.at(1).toObject().value("exitCode").toInt(), childExit);
    QCOMPARE(results.at(1).toObject().value("result").toString(), QStringLiteral("failed"));
}

void UpgradeAllTest::signalEndsWithItsExitCode_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void UpgradeAllTest::signalEndsWithItsExitCode()
{
    QFETCH(int, signal);
    // Several seconds of transfer each: the signal comes mid-transfer.
    auto a = rig.plug(QStringLiteral("/dev/hidraw0"), "D-A", 1, 20000);
    // Five times the pace that takes about 1.2 s gives about 6 s. The dongles are kept in
    // variables so that their counters can be read after the run.
    auto b = rig.plug(QStringLiteral("/dev/hidraw1"), "D-B", 1, 20000);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    rig.startCli({ QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json"),
        QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    // Both transfers must have begun before the signal goes out. Otherwise a child might be ended
    // before it had anything to clean up, and the checks below would show little.
    QVERIFY(rig.waitForStep(QStringLiteral("transfer"), QStringLiteral("/dev/hidraw0")));
    QVERIFY(rig.waitForStep(QStringLiteral("transfer"), QStringLiteral("/dev/hidraw1")));
    rig.signal(signal);
    // That is 130 for SIGINT (2) and 143 for SIGTERM (15).
    QCOMPARE(rig.finish(), 128 + signal);
    const QJsonObject result = rig.result();
    QCOMPARE(result.value("exitCode").toInt(), 128 + signal);
    QVERIFY2(result.value("error").toString().contains("interrupted"), qPrintable(result.value("error").toString()));
    // The children were ended as a signal ends a command: each cleaned up after itself.
    const QJsonArray results = result.value("results").toArray();
    QCOMPARE(results.size(), 2);
    // The children end with 143 in both rows, even when the run itself got SIGINT.
    for (const QJsonValue &value : results)
        QCOMPARE(value.toObject().value("exitCode").toInt(), 128 + SIGTERM);
    QCOMPARE(rig.leftStagingFolders(), QStringList());
    // Waits, with a limit, for the last handle to close instead of expecting it to be closed the
    // moment the run ends.
    QVERIFY(sim::Bus::instance().waitForOpenHandles(0, 10000));
    // The upgrade command follows the files, so a transfer cut short must not have sent it. A sum
    // of 0 means that neither dongle saw one.
    QCOMPARE(a->upgradeRequests() + b->upgradeRequests(), 0);
}

QTEST_GUILESS_MAIN(UpgradeAllTest)
#include "tst_upgradeall.moc"
