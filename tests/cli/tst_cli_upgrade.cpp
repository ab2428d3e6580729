// fluxmender-cli upgrade of one dongle: the transfer end to end, its output
// as text, JSON, a terminal's bar, progress lines and quiet, and its failures.

#include "CliTestCase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

class CliUpgradeTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void upgradeEndToEnd();
    void upgradeJson();
    void upgradeOnATerminalDrawsABar();
    void upgradeFailures_data();
    void upgradeFailures();
    void upgradeWithoutReturn();
    void upgradeFollowsTheDongleToAnotherPath_data();
    void upgradeFollowsTheDongleToAnotherPath();

    void progressAsJsonLines();
    void quietPrintsOnlyErrors();
};

void CliUpgradeTest::upgradeEndToEnd()
{
    const QByteArray content = bytesOfSize(5000);
    const QString package = writePackage(content);
    // Away long enough for the worker's 200 ms passes to notice, even on a busy machine.
    const QJsonObject restart { { "goneAfterMs", 100 }, { "backAfterMs", 1500 }, { "version", "V2.0.0" } };
    const Run result = run({ QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"), package },
        { dongle({ { "restart", restart.toVariantMap() }, { "storeFolder", path(QStringLiteral("received")) } }) });
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.err.isEmpty());

    const QStringList lines = QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 5);
    QCOMPARE(lines.first(), QStringLiteral("Sending fw.7z to the dongle (firmware V1.0.0)."));
    // Plain percentage lines, rising, ending at 100.
    int previous = -1;
    QStringList percentages;
    for (const QString &line : lines) {
        if (!line.endsWith('%'))
            continue;
        percentages << line;
        const int value = line.chopped(1).toInt();
        QVERIFY2(value > previous, qPrintable(line));
        previous = value;
    }
    QVERIFY(percentages.size() >= 2);
    QCOMPARE(percentages.last(), QStringLiteral("100%"));
    QCOMPARE(lines.last(), QStringLiteral("The dongle is back and runs firmware V2.0.0."));

    // Staged as the window stages it, but in a private folder of the run
    // (gone at its end, the window's update folder untouched), and received intact.
    const QDir data(path(QStringLiteral("data/Fluxmender")));
    QCOMPARE(data.entryList({ QStringLiteral("cli-upgrade-*") }, QDir::AllEntries | QDir::Hidden), QStringList());
    QVERIFY(!QFileInfo::exists(data.filePath(QStringLiteral("update/rk1126_update.7z"))));
    QSettings ini(path(QStringLiteral("received/tmp/rk1126.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value("Processor").toString(), QStringLiteral("rk1126"));
    QCOMPARE(ini.value("rk1126_update.7z").toString(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    QFile received(path(QStringLiteral("received/tmp/rk1126_update.7z")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), content);
    QVERIFY(commandsSent().contains(QStringLiteral("0x100d")));
}

void CliUpgradeTest::upgradeJson()
{
    const QString package = writePackage(bytesOfSize(3000));
    const QJsonObject restart { { "goneAfterMs", 100 }, { "backAfterMs", 1500 }, { "version", "V3.1.4" } };
    const Run result = run({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20"),
                               QStringLiteral("upgrade"), package },
        { dongle({ { "restart", restart.toVariantMap() } }) });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out.count('\n'), 1); // no progress in JSON mode
    const QJsonObject object = json(result);
    QCOMPARE(object.value("ok").toBool(), true);
    QCOMPARE(object.value("previousVersion").toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(object.value("firmwareVersion").toString(), QStringLiteral("V3.1.4"));
    QCOMPARE(object.value("package").toString(), package);
    // The package and its description: "[General]", "Processor=rk1126" and the digest line.
    const qint64 iniSize = 10 + 17 + 17 + 32 + 1;
    QCOMPARE(qint64(object.value("bytesSent").toDouble()), 3000 + iniSize);
}

void CliUpgradeTest::upgradeOnATerminalDrawsABar()
{
    // script(1) gives the CLI a terminal as its standard output.
    const QString package = writePackage(bytesOfSize(20000));
    const QJsonObject restart { { "goneAfterMs", 100 }, { "backAfterMs", 1500 }, { "version", "V2.0.0" } };
    const QString command = QStringLiteral("'%1' --wait 20 upgrade '%2'").arg(QStringLiteral(FLUX_CLI_SIM), package);
    const Run result = runIn({ QStringLiteral("script"), QStringLiteral("-qec"), command, QStringLiteral("/dev/null") },
        { dongle({ { "restart", restart.toVariantMap() } }) }, {});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("\r[########################################] 100%"), result.out.constData());
    QVERIFY(!result.out.contains("\n100%"));
    QVERIFY(result.out.contains("runs firmware V2.0.0."));
}

void CliUpgradeTest::upgradeFailures_data()
{
    QTest::addColumn<QVariantMap>("fault");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("dongle refuses the package")
        << QVariantMap { { "upgrade", "error" } } << 523 << "refused the package";
    QTest::newRow("dongle pulled out during the transfer")
        // three identity queries, the begin and two data frames
        << QVariantMap { { "unplugAfterFrames", 6 } } << 3 << "broke off";
    QTest::newRow("dongle does not answer the upgrade command")
        << QVariantMap { { "silent", true } } << 6 << "did not answer";
}

void CliUpgradeTest::upgradeFailures()
{
    QFETCH(QVariantMap, fault);
    QFETCH(int, errorCode);
    QFETCH(QString, errorWords);
    const QString package = writePackage(bytesOfSize(8000));

    const Run text = run(
        { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"), package }, { dongle(fault) });
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.err.contains(errorWords.toUtf8()), text.err.constData());
    QVERIFY2(text.err.contains(QStringLiteral("(error %1)").arg(errorCode).toUtf8()), text.err.constData());
    QCOMPARE(text.err.count('\n'), 1);

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20"),
                                   QStringLiteral("upgrade"), package },
        { dongle(fault) });
    QCOMPARE(structured.exitCode, 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("errorCode").toInt(), errorCode);
    QCOMPARE(object.value("exitCode").toInt(), 1);
}

void CliUpgradeTest::upgradeWithoutReturn()
{
    // Accepted, but the dongle never restarts within the restart wait: its
    // own exit code, not the one of "no dongle".
    const QString package = writePackage(bytesOfSize(1000));
    const Run result = run(
        { QStringLiteral("--restart-wait"), QStringLiteral("1"), QStringLiteral("upgrade"), package }, { dongle() });
    QCOMPARE(result.exitCode, 5);
    QVERIFY(result.out.contains("accepted the package"));
    QVERIFY2(result.err.contains("did not restart and come back within 1 second"), result.err.constData());
}

void CliUpgradeTest::progressAsJsonLines()
{
    // A slower dongle, so that the transfer lasts long enough to be sampled.
    const QString package = writePackage(bytesOfSize(200000));
    QElapsedTimer timer;
    timer.start();
    const Run result = run({ QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json"),
                               QStringLiteral("upgrade"), package },
        { dongle({ { "restart", quickRestart("V2.0.0").toVariantMap() }, { "latencyUs", 4000 } }) });
    const double seconds = timer.elapsed() / 1000.0;
    QCOMPARE(result.exitCode, 0);
    // Standard output keeps its single object.
    QCOMPARE(result.out.count('\n'), 1);
    QCOMPARE(json(result).value("ok").toBool(), true);

    QStringList steps;
    QList<int> percents;
    for (const QByteArray &line : result.err.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonObject step = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        QCOMPARE(step.value("command").toString(), QStringLiteral("upgrade"));
        steps << step.value("step").toString();
        if (steps.last() == QLatin1String("transfer"))
            percents << step.value("percent").toInt();
    }
    QCOMPARE(steps.first(), QStringLiteral("waiting"));
    QCOMPARE(steps.mid(steps.lastIndexOf("transfer") + 1), QStringList({ "accepted", "restarting", "back" }));
    QVERIFY2(percents.size() >= 2, qPrintable(steps.join(' ')));
    QCOMPARE(percents.last(), 100);
    for (int i = 1; i < percents.size(); ++i)
        QVERIFY(percents.at(i) >= percents.at(i - 1));
    // At most ten a second, plus the last.
    QVERIFY2(percents.size() <= 10 * seconds + 2,
        qPrintable(QStringLiteral("%1 in %2 s").arg(percents.size()).arg(seconds)));
}

void CliUpgradeTest::quietPrintsOnlyErrors()
{
    const QString package = writePackage(bytesOfSize(3000));
    const Run fine = run({ QStringLiteral("-q"), QStringLiteral("upgrade"), package },
        { dongle({ { "restart", quickRestart("V2.0.0").toVariantMap() } }) });
    QCOMPARE(fine.exitCode, 0);
    QVERIFY2(fine.out.isEmpty(), fine.out.constData());
    QVERIFY(fine.err.isEmpty());

    const Run failed = run(
        { QStringLiteral("--quiet"), QStringLiteral("upgrade"), package }, { dongle({ { "upgrade", "error" } }) });
    QCOMPARE(failed.exitCode, 1);
    QVERIFY(failed.out.isEmpty());
    QVERIFY(failed.err.contains("refused the package"));
}

// The restart brings the dongle back at another path (another device took
// the node it left): the command follows it by its USB serial, else by the
// USB port it is plugged into, else as the only dongle; beside another dongle
// with neither to tell them apart it cannot, and does not take a guess.
void CliUpgradeTest::upgradeFollowsTheDongleToAnotherPath_data()
{
    QTest::addColumn<QString>("usbSerial");
    QTest::addColumn<QString>("usbPort");
    QTest::addColumn<bool>("another");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("known by its USB serial, beside another dongle") << "S1"
                                                                    << "" << true << 0;
    QTest::newRow("no USB serial, known by its USB port, beside another dongle") << ""
                                                                                 << "1-3" << true << 0;
    QTest::newRow("no USB serial, the only dongle") << ""
                                                    << "" << false << 0;
    QTest::newRow("no USB serial, beside another dongle") << ""
                                                          << "" << true << 5;
}

void CliUpgradeTest::upgradeFollowsTheDongleToAnotherPath()
{
    QFETCH(QString, usbSerial);
    QFETCH(QString, usbPort);
    QFETCH(bool, another);
    QFETCH(int, exitCode);
    const QString package = writePackage(bytesOfSize(3000));
    QJsonObject restart = quickRestart("V2.0.0");
    restart.insert(QStringLiteral("path"), QStringLiteral("sim-9"));
    QJsonArray dongles { dongle(
        { { "serial", usbSerial }, { "usbPort", usbPort }, { "restart", restart.toVariantMap() } }) };
    if (another)
        dongles.append(dongle({ { "path", "sim-2" }, { "serial", "" }, { "usbPort", usbPort.isEmpty() ? "" : "1-4" },
            { "mac", "aa:bb:cc:dd:ee:02" } }));
    const Run result
        = run({ QStringLiteral("--json"), QStringLiteral("--device"), QStringLiteral("sim-1"),
                  QStringLiteral("--restart-wait"), QStringLiteral("3"), QStringLiteral("upgrade"), package },
            dongles);
    QVERIFY2(result.exitCode == exitCode, result.out.constData());
    if (exitCode == 0)
        QCOMPARE(json(result).value("firmwareVersion").toString(), QStringLiteral("V2.0.0"));
}

QTEST_GUILESS_MAIN(CliUpgradeTest)
#include "tst_cli_upgrade.moc"
