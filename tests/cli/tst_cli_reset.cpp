// fluxmender-cli reset through the fake adb: the result, a flooding or slow
// adb, the failures that are never reported as a success, the one dongle of
// several that adb acts on, and the question before anything is erased.

#include "CliTestCase.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class CliResetTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void reset();
    void resetLastCommandTimesOut();
    void resetUnderAFloodingAdb();
    void resetFailures_data();
    void resetFailures();
    void resetOnTheChosenDongle_data();
    void resetOnTheChosenDongle();
    void resetOfTheOnlyDongle_data();
    void resetOfTheOnlyDongle();
    void resetWithoutAHidDongle_data();
    void resetWithoutAHidDongle();
    void resetAsksFirst_data();
    void resetAsksFirst();
    void resetNeedsYesWithoutATerminal_data();
    void resetNeedsYesWithoutATerminal();

private:
    // Each adb run recorded by the fake adb: its arguments.
    QList<QStringList> adbRuns() const;
};

QList<QStringList> CliResetTest::adbRuns() const
{
    QList<QStringList> runs;
    for (const QByteArray &line : testfiles::readFile(path(QStringLiteral("adb-calls.txt"))).split('\n')) {
        if (!line.startsWith("run\t"))
            continue;
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        runs << fields.mid(2); // after "run" and the working folder
    }
    return runs;
}

void CliResetTest::reset()
{
    // No dongle on the HID link: the reset runs through adb alone.
    const Run text = run({ QStringLiteral("reset"), QStringLiteral("--yes") });
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(!text.out.contains("<br>"), text.out.constData());
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QStringLiteral("Reset userdata result:"));
    QVERIFY2(lines.last().startsWith("ssid="), qPrintable(lines.last()));
    // The defaults reached the simulated dongle's folders.
    QVERIFY(QFile::exists(path(QStringLiteral("adb-root/userdata/screencast/parieddevice.conf"))));
    QVERIFY(QFile::exists(path(QStringLiteral("adb-root/userdata/wifi/wpa_supplicant.config"))));

    const Run structured = run({ QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--json") });
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject object = json(structured);
    QVERIFY(!object.value("result").toString().contains("<br>"));
    QVERIFY(object.value("lines").toArray().last().toString().startsWith("ssid="));
}

void CliResetTest::resetLastCommandTimesOut()
{
    QProcessEnvironment slow;
    slow.insert(QStringLiteral("FAKE_ADB_SLOW_CALL"), QStringLiteral("7"));
    slow.insert(QStringLiteral("FAKE_ADB_SLEEP_MS"), QStringLiteral("3000"));
    slow.insert(QStringLiteral("FLUX_SIM_ADB_TIMEOUT_MS"), QStringLiteral("300"));
    const Run result = run({ QStringLiteral("reset"), QStringLiteral("--yes") }, {}, slow);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains("factory reset failed"), result.err.constData());
}

// 20 MB from every adb run: the result (and the log line) keep a bounded
// part of each, marked as cut, and the reset still reads its answers.
void CliResetTest::resetUnderAFloodingAdb()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("FAKE_ADB_SPAM_BYTES"), QStringLiteral("20000000"));
    const Run structured
        = run({ QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--json") }, {}, environment);
    QCOMPARE(structured.exitCode, 0);
    QVERIFY2(structured.out.size() < 4 * 1024 * 1024, qPrintable(QString::number(structured.out.size())));
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("ok").toBool(), true);
    QVERIFY(object.value("lines").toArray().last().toString().startsWith("ssid="));
    const QFileInfo log(path(QStringLiteral("data/Fluxmender/fluxmender-cli.txt")));
    QVERIFY(log.exists());
    QVERIFY2(log.size() < 4 * 1024 * 1024, qPrintable(QString::number(log.size())));
}

// Nothing was reset: exit 1 and "ok":false with the reason, never a success
// line with nothing after it.
void CliResetTest::resetFailures_data()
{
    QTest::addColumn<QVariantMap>("adb"); // environment of the fake adb
    QTest::addColumn<QString>("reason");
    QTest::newRow("no dongle reachable through adb")
        << QVariantMap { { "FAKE_ADB_ROOT", "" } } << "adb: no devices/emulators found";
    QTest::newRow("the pushes time out") << QVariantMap { { "FAKE_ADB_SLOW_ON", "push" },
        { "FAKE_ADB_SLEEP_MS", "3000" }, { "FLUX_SIM_ADB_TIMEOUT_MS", "300" } }
                                         << "adb did not finish in time";
    QTest::newRow("the read-back does not show the pushed settings")
        << QVariantMap { { "FAKE_ADB_SILENT", "1" } } << "the dongle does not show the new network settings";
    // adb is only recommended by the package: where it is looked for, nothing is.
    QTest::newRow("adb is not installed") << QVariantMap { { "FLUX_SIM_ADB_PROGRAM", "/nonexistent/adb" } }
                                          << "adb is not installed (install the adb package)";
}

void CliResetTest::resetFailures()
{
    QFETCH(QVariantMap, adb);
    QFETCH(QString, reason);
    QProcessEnvironment environment;
    for (auto it = adb.constBegin(); it != adb.constEnd(); ++it)
        environment.insert(it.key(), it.value().toString());

    const Run text = run({ QStringLiteral("reset"), QStringLiteral("--yes") }, {}, environment);
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.out.isEmpty(), text.out.constData());
    QCOMPARE(QString::fromUtf8(text.err), QStringLiteral("fluxmender-cli: The factory reset failed: %1\n").arg(reason));

    const Run structured
        = run({ QStringLiteral("reset"), QStringLiteral("--yes"), QStringLiteral("--json") }, {}, environment);
    QCOMPARE(structured.exitCode, 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("exitCode").toInt(), 1);
    QCOMPARE(object.value("reason").toString(), reason);
    QVERIFY(!object.contains("result"));
}

// Three dongles on the HID link, three devices in adb's list, one USB port
// each: the reset acts on the chosen dongle's device alone, named with -s in
// every adb run, or on none.
void CliResetTest::resetOnTheChosenDongle_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<QString>("adbDevices"); // FAKE_ADB_DEVICES
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("resetSerial"); // the adb device reset; empty: none
    QTest::addColumn<QString>("errorWords");
    const QString three = QStringLiteral("AAA@1-1,BBB@1-4.2,CCC@1-4");
    QTest::newRow("by path") << QStringList { "--device", "sim-b" } << three << 0 << "BBB"
                             << "";
    QTest::newRow("by USB serial") << QStringList { "--serial", "USB-C" } << three << 0 << "CCC"
                                   << "";
    QTest::newRow("by the dongle's own serial number") << QStringList { "--serial", "aa11" } << three << 0 << "AAA"
                                                       << "";
    // 1-4 is a prefix of 1-4.2: the port is matched whole.
    QTest::newRow("a port that is a prefix of another's")
        << QStringList { "--device", "sim-c" } << QStringLiteral("BBB@1-4.2,CCC@1-4") << 0 << "CCC"
        << "";
    QTest::newRow("none chosen: refused before adb runs") << QStringList() << three << 2 << ""
                                                          << "3 dongles are attached (sim-a, sim-b, sim-c); choose one";
    QTest::newRow("adb does not list the chosen dongle")
        << QStringList { "--device", "sim-b" } << QStringLiteral("AAA@1-1,CCC@1-4") << 1 << ""
        << "adb lists no device at USB port 1-4.2 (it lists AAA at usb:1-1, CCC at usb:1-4)";
    QTest::newRow("two of adb's devices at the chosen port")
        << QStringList { "--device", "sim-a" } << QStringLiteral("AAA@1-1,ZZZ@1-1") << 1 << ""
        << "adb lists more than one device at USB port 1-1";
    QTest::newRow("the chosen dongle is not attached")
        << QStringList { "--device", "sim-z", "--wait", "0.3" } << three << 3 << ""
        << "No dongle at sim-z";
}

void CliResetTest::resetOnTheChosenDongle()
{
    QFETCH(QStringList, choice);
    QFETCH(QString, adbDevices);
    QFETCH(int, exitCode);
    QFETCH(QString, resetSerial);
    QFETCH(QString, errorWords);
    const QJsonArray bus {
        dongle({ { "path", "sim-a" }, { "serial", "USB-A" }, { "serialNumber", "aa11" }, { "usbPort", "1-1" } }),
        dongle({ { "path", "sim-b" }, { "serial", "USB-B" }, { "serialNumber", "bb22" }, { "usbPort", "1-4.2" } }),
        dongle({ { "path", "sim-c" }, { "serial", "USB-C" }, { "serialNumber", "cc33" }, { "usbPort", "1-4" } })
    };
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("FAKE_ADB_DEVICES"), adbDevices);

    const Run result = run(QStringList { QStringLiteral("--json"), QStringLiteral("--yes") } + choice
            + QStringList { QStringLiteral("reset") },
        bus, environment);
    QCOMPARE(result.exitCode, exitCode);
    const QJsonObject object = json(result);
    QCOMPARE(object.value("ok").toBool(), exitCode == 0);
    if (!errorWords.isEmpty())
        QVERIFY2(object.value("error").toString().contains(errorWords), qPrintable(object.value("error").toString()));

    // Only the chosen device's folders got the defaults.
    for (const QString &serial : { QStringLiteral("AAA"), QStringLiteral("BBB"), QStringLiteral("CCC") }) {
        const bool pushed
            = QFile::exists(path(QStringLiteral("adb-root/%1/userdata/wifi/wpa_supplicant.config").arg(serial)));
        QVERIFY2(pushed == (serial == resetSerial), qPrintable(serial));
    }
    const QList<QStringList> runs = adbRuns();
    if (resetSerial.isEmpty()) {
        // At most the look at adb's list; nothing that changes a device.
        for (const QStringList &arguments : runs)
            QCOMPARE(arguments, QStringList({ "devices", "-l" }));
        return;
    }
    QCOMPARE(object.value("usbPort").toString().isEmpty(), false);
    // adb's list first, then every run of the reset on that device alone.
    QVERIFY(runs.size() >= 9);
    QCOMPARE(runs.first(), QStringList({ "devices", "-l" }));
    for (const QStringList &arguments : runs.mid(1))
        QCOMPARE(arguments.mid(0, 2), QStringList({ "-s", resetSerial }));
    // The script's commands themselves are those of the window's reset.
    QCOMPARE(runs.at(1).mid(2), QStringList({ "shell", "rm", "-f", "/userdata/pcmaudio.pcm" }));
    QCOMPARE(
        runs.last().mid(2), QStringList({ "shell", "cat", "/userdata/wifi/wpa_supplicant.config", "|", "grep ssid" }));
}

// One dongle, none chosen: it is the one, and adb is pointed at it too, so
// that a phone plugged in beside it is never reset.
void CliResetTest::resetOfTheOnlyDongle_data()
{
    QTest::addColumn<QString>("adbDevices"); // FAKE_ADB_DEVICES; empty: the fake's one device at 1-1
    QTest::addColumn<QString>("resetSerial");
    QTest::newRow("adb sees the dongle alone") << ""
                                               << "FAKEADB0001";
    QTest::newRow("a phone beside it in adb's list") << "PHONE@3-1,DONGLE@1-1"
                                                     << "DONGLE";
}

void CliResetTest::resetOfTheOnlyDongle()
{
    QFETCH(QString, adbDevices);
    QFETCH(QString, resetSerial);
    QProcessEnvironment environment;
    if (!adbDevices.isEmpty())
        environment.insert(QStringLiteral("FAKE_ADB_DEVICES"), adbDevices);
    // The dongle sits at port 1-1, where the fake adb lists its own device.
    const Run result
        = run({ QStringLiteral("--yes"), QStringLiteral("reset") }, { dongle({ { "usbPort", "1-1" } }) }, environment);
    QCOMPARE(result.exitCode, 0);
    const QList<QStringList> runs = adbRuns();
    QVERIFY(runs.size() >= 9);
    QCOMPARE(runs.first(), QStringList({ "devices", "-l" }));
    for (const QStringList &arguments : runs.mid(1))
        QCOMPARE(arguments.mid(0, 2), QStringList({ "-s", resetSerial }));
    if (!adbDevices.isEmpty()) {
        QVERIFY(QFile::exists(path(QStringLiteral("adb-root/DONGLE/userdata/wifi/wpa_supplicant.config"))));
        QVERIFY(!QDir(path(QStringLiteral("adb-root/PHONE"))).exists());
    }
}

// No dongle on the HID link: adb acts on the one device it sees, as the
// window's reset does; with several it refuses, and the reset says so.
void CliResetTest::resetWithoutAHidDongle_data()
{
    QTest::addColumn<QString>("adbDevices"); // FAKE_ADB_DEVICES; empty: the fake's one device
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("one device in adb's list") << "" << 0 << "";
    QTest::newRow("two devices in adb's list")
        << "PHONE@3-1,DONGLE@1-1" << 1 << "The factory reset failed: error: more than one device/emulator";
}

void CliResetTest::resetWithoutAHidDongle()
{
    QFETCH(QString, adbDevices);
    QFETCH(int, exitCode);
    QFETCH(QString, errorWords);
    QProcessEnvironment environment;
    if (!adbDevices.isEmpty())
        environment.insert(QStringLiteral("FAKE_ADB_DEVICES"), adbDevices);
    const Run result = run({ QStringLiteral("--yes"), QStringLiteral("reset") }, {}, environment);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(errorWords.toUtf8()), result.err.constData());
    // Without a dongle to match, no -s and no look at the list.
    for (const QStringList &arguments : adbRuns())
        QVERIFY2(!arguments.contains("-s") && !arguments.contains("devices"), qPrintable(arguments.join(' ')));
}

// On a terminal the reset asks first (script(1) gives it one); only "y" or
// "yes" erases anything.
void CliResetTest::resetAsksFirst_data()
{
    QTest::addColumn<QByteArray>("typed"); // what the person types; closed afterwards when it ends without a line end
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("erased");
    QTest::newRow("yes") << QByteArray("y\n") << "" << 0 << true;
    QTest::newRow("YES in capitals") << QByteArray("YES\n") << "" << 0 << true;
    QTest::newRow("no") << QByteArray("n\n") << "" << 1 << false;
    QTest::newRow("just Enter: the default is no") << QByteArray("\n") << "" << 1 << false;
    QTest::newRow("a word that starts with y") << QByteArray("yesterday\n") << "" << 1 << false;
    QTest::newRow("end of input") << QByteArray() << "" << 1 << false;
    QTest::newRow("--yes: nothing asked") << QByteArray() << "--yes" << 0 << true;
}

void CliResetTest::resetAsksFirst()
{
    QFETCH(QByteArray, typed);
    QFETCH(QString, options);
    QFETCH(int, exitCode);
    QFETCH(bool, erased);
    const QString command = QStringLiteral("'%1' %2 reset").arg(QStringLiteral(FLUX_CLI_SIM), options);
    QProcess process;
    QVERIFY(
        startIn(&process, { QStringLiteral("script"), QStringLiteral("-qec"), command, QStringLiteral("/dev/null") },
            { dongle({ { "usbPort", "1-1" } }) }, {}));
    if (!typed.isEmpty())
        process.write(typed);
    if (!typed.endsWith('\n'))
        process.closeWriteChannel();
    const Run result = cliprocess::finish(process, RunMs);
    QCOMPARE(result.exitCode, exitCode);
    const QString shown = QString::fromUtf8(result.out);
    const QString question = QStringLiteral(
        "Factory reset erases the user settings of the dongle at sim-1, USB port 1-1. Continue? [y/N] ");
    QCOMPARE(shown.count(question), options.isEmpty() ? 1 : 0);
    QCOMPARE(QFile::exists(path(QStringLiteral("adb-root/userdata/wifi/wpa_supplicant.config"))), erased);
    QCOMPARE(adbRuns().isEmpty(), !erased);
    if (!erased)
        QVERIFY2(shown.contains("The factory reset was not started; nothing was erased."), qPrintable(shown));
}

// A script must state its intent: without a terminal, --yes or a usage error.
void CliResetTest::resetNeedsYesWithoutATerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("text") << QStringList { "reset" } << 2;
    QTest::newRow("JSON") << QStringList { "--json", "reset" } << 2;
    QTest::newRow("quiet") << QStringList { "-q", "reset" } << 2;
    QTest::newRow("--yes belongs to reset only") << QStringList { "--yes", "info" } << 2;
}

void CliResetTest::resetNeedsYesWithoutATerminal()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const Run result = run(arguments, { dongle() });
    QCOMPARE(result.exitCode, exitCode);
    const QString sentence = arguments.contains("reset")
        ? QStringLiteral("The factory reset erases the dongle's user settings; without a terminal to ask on, "
                         "confirm it with --yes.")
        : QStringLiteral("The option --yes belongs to reset only.");
    QCOMPARE(QString::fromUtf8(result.err), QStringLiteral("fluxmender-cli: %1\n").arg(sentence));
    if (arguments.contains("--json"))
        QCOMPARE(json(result).value("error").toString(), sentence);
    else
        QVERIFY(result.out.isEmpty());
    QVERIFY(adbRuns().isEmpty());
    QVERIFY(commandsSent().isEmpty());
}

QTEST_GUILESS_MAIN(CliResetTest)
#include "tst_cli_reset.moc"
