// fluxmender-cli reset through the fake adb: the result, a flooding or slow
// adb, and the failures that are never reported as a success.

#include "CliTestCase.h"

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
};

void CliResetTest::reset()
{
    // No dongle on the HID link: the reset runs through adb alone.
    const Run text = run({ QStringLiteral("reset") });
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(!text.out.contains("<br>"), text.out.constData());
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QStringLiteral("Reset userdata result:"));
    QVERIFY2(lines.last().startsWith("ssid="), qPrintable(lines.last()));
    // The defaults reached the simulated dongle's folders.
    QVERIFY(QFile::exists(path(QStringLiteral("adb-root/userdata/screencast/parieddevice.conf"))));
    QVERIFY(QFile::exists(path(QStringLiteral("adb-root/userdata/wifi/wpa_supplicant.config"))));

    const Run structured = run({ QStringLiteral("reset"), QStringLiteral("--json") });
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
    const Run result = run({ QStringLiteral("reset") }, {}, slow);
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
    const Run structured = run({ QStringLiteral("reset"), QStringLiteral("--json") }, {}, environment);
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

    const Run text = run({ QStringLiteral("reset") }, {}, environment);
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.out.isEmpty(), text.out.constData());
    QCOMPARE(QString::fromUtf8(text.err), QStringLiteral("fluxmender-cli: The factory reset failed: %1\n").arg(reason));

    const Run structured = run({ QStringLiteral("reset"), QStringLiteral("--json") }, {}, environment);
    QCOMPARE(structured.exitCode, 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("exitCode").toInt(), 1);
    QCOMPARE(object.value("reason").toString(), reason);
    QVERIFY(!object.contains("result"));
}

QTEST_GUILESS_MAIN(CliResetTest)
#include "tst_cli_reset.moc"
