// fluxmender-cli with several dongles on the bus: choosing one, refusing to
// guess, the inventory list, and upgrading them all.

#include "CliTestCase.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QtTest>

#include <cerrno>

namespace {

// Two dongles told apart by path, USB serial and their own serial number.
QJsonArray twoDongles()
{
    // The three identifiers of a dongle differ from each other and from those of the other dongle,
    // so a choice can match in one way only. The own serial numbers are given in lower case, while
    // the tests expect the CLI to report them in upper case: aa11 comes back as AA11. The order
    // matters too, since sim-a is what a run that merely took the first dongle would pick.
    return { dongle({ { "path", "sim-a" }, { "serial", "USB-A" }, { "serialNumber", "aa11" } }),
        dongle({ { "path", "sim-b" }, { "serial", "USB-B" }, { "serialNumber", "bb22" } }) };
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, and once where there
// is none. A scenario describes its bus as a JSON array, runs the CLI on it and compares exit
// code, output and error text. Where both forms are checked, the JSON and text runs get the same
// bus, so the two must agree on the outcome.
class CliSeveralDonglesTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void choosingADongle_data();
    void choosingADongle();
    void serialIsMatchedWhole_data();
    void serialIsMatchedWhole();
    void severalDonglesAndNoChoice_data();
    void severalDonglesAndNoChoice();
    void listIsAnInventory();

    void upgradeAll();
    void upgradeAllCountsEveryFailure_data();
    void upgradeAllCountsEveryFailure();
    void upgradeAllOnATerminal();
};

void CliSeveralDonglesTest::choosingADongle_data()
{
    // The column names and types must match the QFETCH lines of the test exactly, or Qt Test
    // aborts the run.
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("serialNumber"); // of the dongle that answered
    // Picks the second dongle on the bus, so falling back to the first one would answer AA11 and
    // fail the row.
    QTest::newRow("by path") << QStringList { "--device", "sim-b" } << 0 << "BB22";
    QTest::newRow("by USB serial") << QStringList { "--serial", "USB-A" } << 0 << "AA11";
    QTest::newRow("by the dongle's own serial number") << QStringList { "--serial", "bb22" } << 0 << "BB22";
    // The dongle is set up with aa11; together with the row above, this shows that the case of an
    // own serial number makes no difference.
    QTest::newRow("own serial number in another case") << QStringList { "--serial", "AA11" } << 0 << "AA11";
    // Nothing matches, so the run gives up once its wait is over and ends with 3. The empty serial
    // number stands for a result that names no dongle.
    QTest::newRow("path that is not attached") << QStringList { "--device", "sim-z" } << 3 << "";
    QTest::newRow("serial nobody has") << QStringList { "--serial", "cc33" } << 3 << "";
}

void CliSeveralDonglesTest::choosingADongle()
{
    QFETCH(QStringList, choice);
    QFETCH(int, exitCode);
    QFETCH(QString, serialNumber);
    // The one second of --wait limits how long the rows without a matching dongle take.
    const Run result
        = run(QStringList { QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("1"), "info" } + choice,
            twoDongles());
    QCOMPARE(result.exitCode, exitCode);
    const QJsonObject object = json(result);
    QCOMPARE(object.value("command").toString(), QStringLiteral("info"));
    // A missing key reads as an empty string, so in the failing rows this checks that no dongle's
    // serial number is reported.
    QCOMPARE(object.value("serialNumber").toString(), serialNumber);
    // The last word of the choice is the value asked for, such as sim-z or cc33; the error has to
    // repeat it so that the user sees what was not found.
    if (exitCode != 0)
        QVERIFY2(
            object.value("error").toString().contains(choice.last()), qPrintable(object.value("error").toString()));
}

void CliSeveralDonglesTest::serialIsMatchedWhole_data()
{
    QTest::addColumn<bool>("bothAttached"); // else only USB-10
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("serialNumber"); // of the dongle that answered
    // USB-10 stands first on the bus and also begins with USB-1. A prefix match would stop there
    // and report X10 instead of Y1.
    QTest::newRow("a USB serial that begins another one") << true << "USB-1" << 0 << "Y1";
    QTest::newRow("the longer USB serial") << true << "USB-10" << 0 << "X10";
    // With USB-10 alone attached there is no exact match to hide a loose one, so the right outcome
    // is "not found", exit 3, even though one dongle comes close.
    QTest::newRow("a USB serial that only begins the one attached") << false << "USB-1" << 3 << "";
    QTest::newRow("a USB serial that only ends the one attached") << false << "SB-10" << 3 << "";
    // The same rule for the dongle's own serial number: x1 must not reach x10.
    QTest::newRow("an own serial number that only begins the one attached") << false << "x1" << 3 << "";
}

// --serial names one dongle, whole: never the first one whose serial merely
// begins (or ends) with it.
void CliSeveralDonglesTest::serialIsMatchedWhole()
{
    QFETCH(bool, bothAttached);
    QFETCH(QString, serial);
    QFETCH(int, exitCode);
    QFETCH(QString, serialNumber);
    // The longer one first, where a prefix match would stop.
    QJsonArray bus { dongle({ { "path", "sim-x" }, { "serial", "USB-10" }, { "serialNumber", "x10" } }) };
    // Appended after USB-10, never before it, or the first row could pass with a prefix match.
    if (bothAttached)
        bus.append(dongle({ { "path", "sim-y" }, { "serial", "USB-1" }, { "serialNumber", "y1" } }));
    const Run result = run({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("1"),
                               QStringLiteral("info"), QStringLiteral("--serial"), serial },
        bus);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(json(result).value("serialNumber").toString(), serialNumber);
}

void CliSeveralDonglesTest::severalDonglesAndNoChoice_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("info") << "info";
    QTest::newRow("get-log") << "get-log";
    QTest::newRow("pair-info") << "pair-info";
    QTest::newRow("upgrade") << "upgrade";
}

void CliSeveralDonglesTest::severalDonglesAndNoChoice()
{
    QFETCH(QString, command);
    QStringList arguments { command };
    // An upgrade needs its package argument; with it given, the ambiguous choice of dongle is what
    // remains to be refused.
    if (command == QLatin1String("upgrade"))
        arguments << writePackage(bytesOfSize(2000));

    // The refusal is a single line on standard error that names both paths and both options for
    // choosing, and standard output stays empty so that a script reading it gets no half result.
    const Run text = run(arguments, twoDongles());
    QCOMPARE(text.exitCode, 2);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(text.err.count('\n'), 1);
    for (const char *words : { "sim-a", "sim-b", "--device", "--serial" })
        QVERIFY2(text.err.contains(words), text.err.constData());

    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, twoDongles());
    QCOMPARE(structured.exitCode, 2);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), command);
    // The comparison depends on order: the paths have to come in the order of the bus.
    QCOMPARE(object.value("dongles").toArray(), QJsonArray({ "sim-a", "sim-b" }));
    // Neither dongle was asked anything.
    QVERIFY(commandsSent().isEmpty());
}

void CliSeveralDonglesTest::listIsAnInventory()
{
    // One dongle that answers and one whose opening fails with EACCES, so a single listing has to
    // show both kinds.
    const QJsonArray bus {
        dongle({ { "path", "sim-a" }, { "serial", "USB-A" }, { "serialNumber", "aa11" }, { "version", "V1.2.3" } }),
        dongle({ { "path", "/dev/hidraw9" }, { "openError", "EACCES" } })
    };
    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("list") }, bus);
    // A dongle that cannot be opened is a finding of the inventory, not a failure of the command,
    // so the exit code stays 0.
    QCOMPARE(structured.exitCode, 0);
    const QJsonArray interfaces = json(structured).value("interfaces").toArray();
    QCOMPARE(interfaces.size(), 2);
    const QJsonObject opened = interfaces.at(0).toObject();
    QCOMPARE(opened.value("opened").toBool(), true);
    // The interface's USB serial and the dongle's own serial number have a
    // name each.
    QCOMPARE(opened.value("usbSerial").toString(), QStringLiteral("USB-A"));
    // The older key stays for scripts, with the same value.
    QCOMPARE(opened.value("serialNumber").toString(), QStringLiteral("USB-A"));
    const QJsonObject identity = opened.value("dongle").toObject();
    QCOMPARE(identity.value("firmwareVersion").toString(), QStringLiteral("V1.2.3"));
    QCOMPARE(identity.value("mcuVersion").toString(), QStringLiteral("MCU-7"));
    QCOMPARE(identity.value("serialNumber").toString(), QStringLiteral("AA11"));
    QCOMPARE(identity.value("macAddress").toString(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
    const QJsonObject refused = interfaces.at(1).toObject();
    // The default of true makes a missing key fail here; with the usual default of false it would
    // pass unnoticed.
    QCOMPARE(refused.value("opened").toBool(true), false);
    QCOMPARE(refused.value("reason").toString(), QStringLiteral("permission denied"));
    QVERIFY2(refused.value("detail").toString().contains("Permission denied"),
        qPrintable(refused.value("detail").toString()));
    QCOMPARE(refused.value("errno").toInt(), EACCES);

    const Run text = run({ QStringLiteral("list") }, bus);
    QCOMPARE(text.exitCode, 0);
    // The output ends with a newline, which would otherwise add an empty last entry to the count.
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines.at(0).contains("firmware V1.2.3  MCU MCU-7  SN AA11  MAC AA:BB:CC:DD:EE:FF"), qPrintable(lines.at(0)));
    QVERIFY2(
        lines.at(1).contains("cannot be opened") && lines.at(1).contains("Permission denied"), qPrintable(lines.at(1)));

    // A dongle that cannot be opened is never marked as the one opened.
    const Run alone = run({ QStringLiteral("list") }, { bus.at(1) });
    QCOMPARE(alone.exitCode, 0);
    QVERIFY2(!alone.out.contains("<- opened"), alone.out.constData());
    QVERIFY(alone.out.contains("cannot be opened"));
}

void CliSeveralDonglesTest::upgradeAll()
{
    const QString package = writePackage(bytesOfSize(6000));
    const QVariantMap restart = quickRestart("V2.0.0").toVariantMap();
    // The dongle that refuses sits in the middle: sim-c succeeding after it shows that one failure
    // does not stop the others from being upgraded.
    const QJsonArray bus { dongle({ { "path", "sim-a" }, { "restart", restart } }),
        dongle({ { "path", "sim-b" }, { "restart", restart }, { "upgrade", "error" } }),
        dongle({ { "path", "sim-c" }, { "restart", restart } }) };

    const Run structured
        = run({ QStringLiteral("--json"), QStringLiteral("upgrade"), QStringLiteral("--all"), package }, bus);
    QCOMPARE(structured.exitCode, 1);
    // However many dongles take part, standard output carries one JSON object on one line, with
    // the outcomes gathered in its results.
    QCOMPARE(structured.out.count('\n'), 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), QStringLiteral("upgrade"));
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("error").toString(),
        QStringLiteral("The upgrade failed on 1 of 3 dongles: sim-b: the dongle refused the package, error 523."));
    // Keyed by device, so the order of the results does not matter. A result without an exit code
    // is stored as -1 and fails the comparison below, rather than passing for a success.
    QMap<QString, int> exitCodes;
    for (const QJsonValue &value : object.value("results").toArray()) {
        const QJsonObject each = value.toObject();
        exitCodes.insert(each.value("device").toString(), each.value("exitCode").toInt(-1));
        if (each.value("exitCode").toInt() == 0)
            QCOMPARE(each.value("firmwareVersion").toString(), QStringLiteral("V2.0.0"));
    }
    QCOMPARE(exitCodes, (QMap<QString, int> { { "sim-a", 0 }, { "sim-b", 1 }, { "sim-c", 0 } }));

    // All of them fine: exit 0, a line per dongle.
    QJsonArray fine = bus;
    // Writing to the copy leaves the original array alone, so the bus with the refusing sim-b is
    // still there for the mixed case further down.
    fine[1] = dongle({ { "path", "sim-b" }, { "restart", restart } });
    const Run text = run({ QStringLiteral("upgrade"), QStringLiteral("--all"), package }, fine);
    QCOMPARE(text.exitCode, 0);
    for (const char *path : { "sim-a: upgraded", "sim-b: upgraded", "sim-c: upgraded" })
        QVERIFY2(text.out.contains(path), text.out.constData());
    // What it is doing is status, for standard error; the results alone are output.
    QVERIFY2(text.out.count('\n') == 3, text.out.constData());
    QVERIFY2(text.err.contains("Upgrading 3 dongle(s) with fw.7z."), text.err.constData());

    // Two kinds of failure in one summary: each a clause, one full stop at
    // the end, no sentence in brackets inside another.
    QJsonArray twoFail = bus;
    // Started from the first bus, so sim-b still refuses. Without a restart entry sim-c takes the
    // package and then never restarts, and the wait of 4 seconds given below is the number that
    // the error sentence repeats.
    twoFail[2] = dongle({ { "path", "sim-c" } });
    const Run mixed = run({ QStringLiteral("--json"), QStringLiteral("--restart-wait"), QStringLiteral("4"),
                              QStringLiteral("upgrade"), QStringLiteral("--all"), package },
        twoFail);
    QCOMPARE(mixed.exitCode, 1);
    QCOMPARE(json(mixed).value("error").toString(),
        QStringLiteral("The upgrade failed on 2 of 3 dongles: sim-b: the dongle refused the package, error 523; "
                       "sim-c: the dongle accepted the package but did not restart within 4 seconds."));

    // --all does not go with a choice of one dongle.
    QCOMPARE(run({ QStringLiteral("upgrade"), QStringLiteral("--all"), QStringLiteral("--device"),
                     QStringLiteral("sim-a"), package },
                 fine)
                 .exitCode,
        2);
}

void CliSeveralDonglesTest::upgradeAllCountsEveryFailure_data()
{
    QTest::addColumn<QVariantMap>("second"); // the second dongle's faults
    QTest::addColumn<int>("childExit");
    QTest::newRow("a dongle that cannot be opened, exit 4") << QVariantMap { { "openError", "EACCES" } } << 4;
    // It leaves the bus 100 ms into the restart, and the -1 means that it does not return.
    QTest::newRow("a dongle that does not come back, exit 5")
        << QVariantMap { { "restart", QVariantMap { { "goneAfterMs", 100 }, { "backAfterMs", -1 } } } } << 5;
}

// A child that ends with any code but 0 is a dongle not upgraded: those that
// say "not usable" (4) and "not back" (5) as much as a plain failure (1).
void CliSeveralDonglesTest::upgradeAllCountsEveryFailure()
{
    QFETCH(QVariantMap, second);
    QFETCH(int, childExit);
    const QString package = writePackage(bytesOfSize(6000));
    // The faults of the row are laid over the path, giving for example a sim-b with openError set.
    // The healthy sim-a beside it must still be upgraded.
    QVariantMap faulty { { "path", "sim-b" } };
    for (auto it = second.constBegin(); it != second.constEnd(); ++it)
        faulty.insert(it.key(), it.value());
    const QJsonArray bus { dongle({ { "path", "sim-a" }, { "restart", quickRestart("V2.0.0").toVariantMap() } }),
        dongle(faulty) };
    // Both waits are kept short because these faults never clear: the run has to sit out its time
    // limit before it can report them.
    const QStringList arguments { QStringLiteral("--wait"), QStringLiteral("2"), QStringLiteral("--restart-wait"),
        QStringLiteral("3"), QStringLiteral("upgrade"), QStringLiteral("--all"), package };

    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, bus);
    // The run as a whole ends with 1, whatever code the child ended with; the 4 or 5 is kept in
    // that dongle's own result, checked below.
    QCOMPARE(structured.exitCode, 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("ok").toBool(true), false);
    QVERIFY2(object.value("error").toString().contains("1 of 2 dongles: sim-b"),
        qPrintable(object.value("error").toString()));
    QMap<QString, int> exitCodes;
    for (const QJsonValue &value : object.value("results").toArray())
        exitCodes.insert(value.toObject().value("device").toString(), value.toObject().value("exitCode").toInt(-1));
    QCOMPARE(exitCodes, (QMap<QString, int> { { "sim-a", 0 }, { "sim-b", childExit } }));

    const Run text = run(arguments, bus);
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.out.contains("sim-a: upgraded"), text.out.constData());
    // Both halves are needed: a summary that printed a failure and a success for the same dongle
    // would satisfy the first alone.
    QVERIFY2(text.out.contains("sim-b: failed: ") && !text.out.contains("sim-b: upgraded"), text.out.constData());
}

void CliSeveralDonglesTest::upgradeAllOnATerminal()
{
    const QString package = writePackage(bytesOfSize(6000));
    const QVariantMap restart = quickRestart("V2.0.0").toVariantMap();
    const QJsonArray bus { dongle({ { "path", "sim-a" }, { "restart", restart } }),
        dongle({ { "path", "sim-b" }, { "restart", restart } }) };
    // The command passes through a shell, so both paths are quoted to survive spaces.
    const QString command = QStringLiteral("'%1' upgrade --all '%2'").arg(QStringLiteral(FLUX_CLI_SIM), package);
    const Run result
        = runIn({ QStringLiteral("script"), QStringLiteral("-qec"), command, QStringLiteral("/dev/null") }, bus, {});
    QCOMPARE(result.exitCode, 0);
    // One line per dongle, redrawn in place: the cursor goes back up two lines.
    QVERIFY2(result.out.contains("\x1b[2A"), result.out.constData());
    // Both bars have to reach the end: a redraw that lost one of the two lines would leave it
    // short of 100%.
    QVERIFY(result.out.contains("sim-a  [####################] 100%"));
    QVERIFY(result.out.contains("sim-b  [####################] 100%"));
}

// Provides main with a QCoreApplication, so the test needs no display. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CliSeveralDonglesTest)
#include "tst_cli_severaldongles.moc"
