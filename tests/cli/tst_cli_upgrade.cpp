// fluxmender-cli upgrade of one dongle: the transfer end to end, its output
// as text, JSON, a terminal's bar, progress lines and quiet, and its failures.

#include "CliTestCase.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

class CliUpgradeTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void upgradeEndToEnd();
    void upgradeJson();
    void upgradeOnATerminalDrawsABar_data();
    void upgradeOnATerminalDrawsABar();
    void upgradeFailures_data();
    void upgradeFailures();
    void upgradeWithoutReturn_data();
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
    // The result alone on standard output, so that `> file` keeps just that;
    // what the run does on the way goes to standard error.
    QCOMPARE(QString::fromUtf8(result.out), QStringLiteral("The dongle is back and runs firmware V2.0.0.\n"));

    const QStringList lines = QString::fromUtf8(result.err).split('\n', Qt::SkipEmptyParts);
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
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("100%")) + 1),
        QStringList({ QStringLiteral("The dongle accepted the package; waiting for it to restart."),
            QStringLiteral("The dongle restarted; waiting for it to come back.") }));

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

void CliUpgradeTest::upgradeOnATerminalDrawsABar_data()
{
    QTest::addColumn<QString>("width"); // how the terminal's width is told
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("amountShown"); // the first to go when the bar would be narrow
    QTest::newRow("a terminal of 50 columns") << "stty cols 50;" << 50 << false;
    QTest::newRow("a terminal of 132 columns") << "stty cols 132;" << 132 << true;
    QTest::newRow("a terminal that tells no width, COLUMNS=60") << "stty cols 0; COLUMNS=60" << 60 << true;
    QTest::newRow("neither: the classic 80 columns") << "stty cols 0; unset COLUMNS;" << 80 << true;
}

void CliUpgradeTest::upgradeOnATerminalDrawsABar()
{
    QFETCH(QString, width);
    QFETCH(int, columns);
    QFETCH(bool, amountShown);
    // script(1) gives the CLI a terminal; its standard output goes to a file,
    // so that what the terminal shows is the status and the progress alone.
    // A paced dongle, so that the bar is drawn several times with a speed.
    const QString package = writePackage(bytesOfSize(300000));
    const QString results = path(QStringLiteral("results.txt"));
    const QString command = QStringLiteral("%1 '%2' --wait 20 upgrade '%3' > '%4'")
                                .arg(width, QStringLiteral(FLUX_CLI_SIM), package, results);
    const Run result = runIn({ QStringLiteral("script"), QStringLiteral("-qec"), command, QStringLiteral("/dev/null") },
        { dongle({ { "restart", quickRestart("V2.0.0").toVariantMap() }, { "paceUs", 2000 } }) }, {});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(testfiles::readFile(results), QByteArray("The dongle is back and runs firmware V2.0.0.\n"));

    // Each drawing: back to the line's start, the line cleared, the bar.
    const QStringList drawings = QString::fromUtf8(result.out).split(QStringLiteral("\r\x1b[K")).mid(1);
    QVERIFY2(drawings.size() >= 3, result.out.constData());
    // The amount sent is the first to go on a narrow terminal.
    const QRegularExpression bar(QStringLiteral(R"(^\[(#*)(-*)\] +(\d+)%(  [\d.]+ of 0\.3 MiB)?  )"
                                                R"((-- KiB/s|[\d.]+ (?:B|KiB|MiB)/s)  (--:--|\d+:\d\d) left$)"));
    bool speedShown = false;
    QRegularExpressionMatch match;
    for (const QString &drawing : drawings) {
        const QString line = drawing.section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
        // As wide as the terminal lets it be, and not one column more.
        QCOMPARE(line.size(), columns - 1);
        match = bar.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QCOMPARE(!match.captured(4).isEmpty(), amountShown);
        speedShown = speedShown || !match.captured(5).startsWith(QLatin1String("--"));
    }
    QVERIFY2(speedShown, result.out.constData());
    // The last drawing: full, and nothing left to wait for.
    QCOMPARE(match.captured(3), QStringLiteral("100"));
    QVERIFY(match.captured(2).isEmpty());
    QCOMPARE(match.captured(6), QStringLiteral("0:00"));
    QVERIFY(!result.out.contains("\n100%"));
}

void CliUpgradeTest::upgradeFailures_data()
{
    QTest::addColumn<QVariantMap>("fault");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorWords");
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("meaningWords"); // what the code stands for
    QTest::newRow("dongle refuses the package")
        << QVariantMap { { "upgrade", "error" } } << 523 << "refused the package"
        << "REPLY_RESULT_ERROR"
        << "answered the upgrade command with REPLY_RESULT_ERROR";
    QTest::newRow("dongle pulled out during the transfer")
        // three identity queries, the begin and two data frames
        << QVariantMap { { "unplugAfterFrames", 6 } } << 3 << "broke off"
        << "RESULT_WRITE_DATA_FAILED"
        << "a frame of the package could not be written";
    QTest::newRow("dongle does not answer the upgrade command")
        << QVariantMap { { "silent", true } } << 6 << "did not answer"
        << "RESULT_READ_FAILED"
        << "no answer came";
}

void CliUpgradeTest::upgradeFailures()
{
    QFETCH(QVariantMap, fault);
    QFETCH(int, errorCode);
    QFETCH(QString, errorWords);
    QFETCH(QString, errorName);
    QFETCH(QString, meaningWords);
    const QString package = writePackage(bytesOfSize(8000));

    const Run text = run(
        { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"), package }, { dongle(fault) });
    QCOMPARE(text.exitCode, 1);
    QVERIFY(text.out.isEmpty());
    // One sentence, the last line: what went wrong, the code, what it means.
    const QStringList lines = QString::fromUtf8(text.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(QStringLiteral("fluxmender-cli: ")).size(), 1);
    const QString sentence = lines.last();
    QVERIFY2(sentence.startsWith(QStringLiteral("fluxmender-cli: The upgrade failed: ")), qPrintable(sentence));
    QVERIFY2(sentence.contains(errorWords), qPrintable(sentence));
    QVERIFY2(sentence.contains(QStringLiteral("(error %1)").arg(errorCode)), qPrintable(sentence));
    QVERIFY2(sentence.contains(meaningWords), qPrintable(sentence));
    QVERIFY2(sentence.endsWith(QLatin1Char('.')) && !sentence.endsWith(QLatin1String("..")), qPrintable(sentence));

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20"),
                                   QStringLiteral("upgrade"), package },
        { dongle(fault) });
    QCOMPARE(structured.exitCode, 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("errorCode").toInt(), errorCode);
    QCOMPARE(object.value("exitCode").toInt(), 1);
    QCOMPARE(object.value("errorName").toString(), errorName);
    QVERIFY(object.value("errorMeaning").toString().contains(meaningWords));
    // A clause without brackets, for a line that names several dongles.
    const QString reason = object.value("reason").toString();
    QVERIFY2(reason.contains(errorWords) && reason.endsWith(QStringLiteral(", error %1").arg(errorCode)),
        qPrintable(reason));
    QVERIFY(!reason.contains('(') && !reason.contains('.'));
}

void CliUpgradeTest::upgradeWithoutReturn_data()
{
    QTest::addColumn<QVariantMap>("restart"); // empty: it never restarts
    QTest::addColumn<QString>("lastStatus");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("the dongle never restarts")
        << QVariantMap() << "The dongle accepted the package; waiting for it to restart."
        << "The dongle accepted the package but did not restart within 1 second.";
    QTest::newRow("the dongle restarts and never comes back")
        << QVariantMap { { "goneAfterMs", 100 }, { "backAfterMs", -1 } }
        << "The dongle restarted; waiting for it to come back."
        << "The dongle restarted but did not come back within 1 second.";
}

void CliUpgradeTest::upgradeWithoutReturn()
{
    QFETCH(QVariantMap, restart);
    QFETCH(QString, lastStatus);
    QFETCH(QString, sentence);
    // Accepted, but the dongle is not back within the restart wait: its own
    // exit code, not the one of "no dongle"; and a sentence that does not
    // contradict what the run said before it.
    const QString package = writePackage(bytesOfSize(1000));
    const QVariantMap fields = restart.isEmpty() ? QVariantMap() : QVariantMap { { "restart", restart } };
    const Run result
        = run({ QStringLiteral("--restart-wait"), QStringLiteral("1"), QStringLiteral("upgrade"), package },
            { dongle(fields) });
    QCOMPARE(result.exitCode, 5);
    QVERIFY(result.out.isEmpty());
    const QStringList lines = QString::fromUtf8(result.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.at(lines.size() - 2), lastStatus);
    QCOMPARE(lines.last(), QStringLiteral("fluxmender-cli: ") + sentence);

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--restart-wait"), QStringLiteral("1"),
                                   QStringLiteral("upgrade"), package },
        { dongle(fields) });
    QCOMPARE(structured.exitCode, 5);
    QCOMPARE(json(structured).value("restarted").toBool(), !restart.isEmpty());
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
