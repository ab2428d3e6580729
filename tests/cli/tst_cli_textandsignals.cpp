// fluxmender-cli against hostile text and signals: control characters from
// the dongle escaped, and a clean end on a signal or a closed output.

#include "CliTestCase.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class CliTextAndSignalsTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void controlCharactersAreEscaped_data();
    void controlCharactersAreEscaped();
    void endsCleanly_data();
    void endsCleanly();
};

void CliTextAndSignalsTest::controlCharactersAreEscaped_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("raw"); // as the result carries it
    QTest::addColumn<QString>("shown"); // as the text output shows it
    const QString red = QStringLiteral("V1\x1b[31mred");
    const QString title = QStringLiteral("ab\x1b]0;owned\x07"
                                         "cd");
    QTest::newRow("colour sequence in the firmware version")
        << "info" << QVariantMap { { "version", red } } << red << "V1\\x1b[31mred";
    QTest::newRow("title sequence in the serial number")
        << "info" << QVariantMap { { "serialNumber", title } } << title.toUpper() << "AB\\x1b]0;OWNED\\x07CD";
    QTest::newRow("8-bit CSI in a pairing value")
        << "pair-info" << QVariantMap { { "pairInfo", QStringLiteral("{\"ssid\":\"a\\u009b2Jb\"}") } }
        << QStringLiteral("a\u009b2Jb") << "ssid:a\\x9b2Jb";
    QTest::newRow("carriage return in the MCU version")
        << "info" << QVariantMap { { "mcuVersion", QStringLiteral("mcu\rx") } } << QStringLiteral("MCU\rX")
        << "MCU\\x0dX";
    QTest::newRow("escape in a pairing value")
        << "pair-info" << QVariantMap { { "pairInfo", QStringLiteral("{\"ssid\":\"net\\u001b[2Jx\"}") } }
        << QStringLiteral("net\x1b[2Jx") << "ssid:net\\x1b[2Jx";
}

void CliTextAndSignalsTest::controlCharactersAreEscaped()
{
    QFETCH(QString, command);
    QFETCH(QVariantMap, fields);
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    const QJsonArray bus { dongle(fields) };

    const Run text = run({ command }, bus);
    QCOMPARE(text.exitCode, 0);
    const QString printed = QString::fromUtf8(text.out);
    for (const QChar c : printed)
        QVERIFY2((c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F)) || c == '\n',
            text.out.toPercentEncoding().constData());
    QVERIFY2(printed.contains(shown), text.out.constData());

    // JSON carries the text as it came; its own escaping keeps the terminal safe.
    const Run structured = run({ QStringLiteral("--json"), command }, bus);
    QCOMPARE(structured.exitCode, 0);
    QVERIFY(!structured.out.contains('\x1b'));
    const QJsonObject object = json(structured);
    QStringList values;
    for (const QJsonValue &value : object)
        values << value.toString();
    for (const QJsonValue &value : object.value("settings").toObject())
        values << value.toString();
    QVERIFY2(values.contains(raw), structured.out.constData());
}

void CliTextAndSignalsTest::endsCleanly_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal"); // 0: standard output closed by its reader
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("SIGTERM during a transfer") << "upgrade" << SIGTERM << 143 << "interrupted (SIGTERM)";
    QTest::newRow("SIGINT during a transfer") << "upgrade" << SIGINT << 130 << "interrupted (SIGINT)";
    QTest::newRow("SIGHUP during a transfer") << "upgrade" << SIGHUP << 129 << "interrupted (SIGHUP)";
    QTest::newRow("SIGHUP during a factory reset") << "reset" << SIGHUP << 129 << "interrupted (SIGHUP)";
    QTest::newRow("SIGTERM while a log arrives") << "get-log" << SIGTERM << 143 << "interrupted (SIGTERM)";
    QTest::newRow("reader of standard output gone during a transfer")
        << "upgrade" << 0 << 1 << "Standard output was closed";
}

void CliTextAndSignalsTest::endsCleanly()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, sentence);

    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("tmp")));
    const QString kept = path(QStringLiteral("kept.zip"));
    QFile old(kept);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier log");
    old.close();

    QStringList arguments { QStringLiteral("--progress"), QStringLiteral("json"), command };
    if (command == QLatin1String("upgrade"))
        arguments << writePackage(bytesOfSize(400000));
    if (command == QLatin1String("get-log"))
        arguments << QStringLiteral("--output") << kept;
    if (command == QLatin1String("reset"))
        arguments << QStringLiteral("--yes");
    // Slow enough that the signal lands in the middle.
    const QJsonArray bus { dongle({ { "latencyUs", 20000 }, { "logSize", 2000000 } }) };
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    extra.insert(QStringLiteral("FAKE_ADB_SLOW_CALL"), QStringLiteral("1"));
    extra.insert(QStringLiteral("FAKE_ADB_SLEEP_MS"), QStringLiteral("20000"));

    Run result;
    QProcess process;
    // The reader of standard output: the test's own pipe, or a shell's reader
    // that leaves when told (as a `| head -1` leaves once it has its line).
    const QString leave = path(QStringLiteral("reader-leaves"));
    const QString reader = QStringLiteral("'%1' %2 | { until [ -e '%3' ]; do sleep 0.05; done; }")
                               .arg(QStringLiteral(FLUX_CLI_SIM), arguments.join(QLatin1Char(' ')), leave);
    const QStringList program = signal == 0 ? QStringList { QStringLiteral("bash"), QStringLiteral("-o"),
        QStringLiteral("pipefail"), QStringLiteral("-c"), reader }
                                            : QStringList { QStringLiteral(FLUX_CLI_SIM) } + arguments;
    QVERIFY(startIn(&process, program, bus, extra));
    // Under way: the transfer sends, the log arrives, adb runs.
    QByteArray err;
    const QString adbLog = path(QStringLiteral("adb-calls.txt"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += process.readAllStandardError();
            if (command == QLatin1String("reset"))
                return QFileInfo(adbLog).size() > 0;
            if (command == QLatin1String("get-log"))
                return commandsSent().contains(QStringLiteral("0x0306"));
            return err.contains("\"transfer\"");
        },
        20000));
    QTest::qWait(300);
    if (signal == 0) {
        // The results come only at the end, so the run must notice the
        // closed pipe by itself.
        QVERIFY(!testfiles::placeFile(leave, QByteArray()).isEmpty());
    } else {
        ::kill(pid_t(process.processId()), signal);
    }
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = err + process.readAllStandardError();
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(sentence.toUtf8()), result.err.constData());

    // Nothing of the run is left behind: no scratch folder, no reset folder.
    QCOMPARE(QDir(path(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    QCOMPARE(QDir(path(QStringLiteral("data/Fluxmender")))
                 .entryList({ QStringLiteral("reset-*") }, QDir::AllEntries | QDir::Hidden),
        QStringList());
    // An interrupted fetch leaves the earlier file as it was.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier log"));
}

QTEST_GUILESS_MAIN(CliTextAndSignalsTest)
#include "tst_cli_textandsignals.moc"
