// fluxmender-cli and text from outside: file names that are not UTF-8 or hold
// a line break, device texts that would forge a line of the output, USB
// descriptors with values that are no characters, and adb's output, which is
// shown as adb printed it.

#include "CliTestCase.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A printf(1) format that prints `bytes`, for a shell that passes them on as
// they are (QProcess would convert an argument's text).
QString printfFormat(const QByteArray &bytes)
{
    QString format;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F && c != '\'' && c != '\\' && c != '%')
            format += QLatin1Char(c);
        else
            format += QStringLiteral("\\%1").arg(u, 3, 8, QLatin1Char('0'));
    }
    return format;
}

// Writes `content` as the file named by `name` (bytes) in `folder`.
bool writeByName(const QString &folder, const QByteArray &name, const QByteArray &content)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

} // namespace

class CliOutsideTextTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void packageNamesAreBytes_data();
    void packageNamesAreBytes();
    void otherFileNamesMustBeUtf8_data();
    void otherFileNamesMustBeUtf8();
    void deviceTextForgesNoLine_data();
    void deviceTextForgesNoLine();
    void usbSerialIsWellFormed();
    void resetResultAsAdbPrintedIt();

private:
    // Runs the CLI with `arguments` (their texts) and then the bytes `last`.
    Run runWithBytes(const QStringList &arguments, const QByteArray &last, const QJsonArray &dongles);
};

Run CliOutsideTextTest::runWithBytes(const QStringList &arguments, const QByteArray &last, const QJsonArray &dongles)
{
    QString line = QStringLiteral("exec \"$0\"");
    for (const QString &argument : arguments)
        line += QStringLiteral(" '%1'").arg(argument);
    line += QStringLiteral(" \"$(printf '%1')\"").arg(printfFormat(last));
    return runIn({ QStringLiteral("/bin/sh"), QStringLiteral("-c"), line, QStringLiteral(FLUX_CLI_SIM) }, dongles, {});
}

void CliOutsideTextTest::packageNamesAreBytes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown"); // in a line of text
    QTest::addColumn<QString>("inJson"); // JSON escapes a line feed itself, not a stray byte
    QTest::newRow("a name that is not UTF-8") << QByteArray("fw\xff.7z") << "fw\\xff.7z"
                                              << "fw\\xff.7z";
    QTest::newRow("a name with a line feed") << QByteArray("fw\n1.7z") << "fw\\x0a1.7z"
                                             << "fw\n1.7z";
    QTest::newRow("a character cut short after a whole one")
        << QByteArray("fw-\xc3\xa9\xc3.7z") << QStringLiteral("fw-\u00e9\\xc3.7z")
        << QStringLiteral("fw-\u00e9\\xc3.7z");
    QTest::newRow("an overlong slash") << QByteArray("fw\xc0\xaf.7z") << "fw\\xc0\\xaf.7z"
                                       << "fw\\xc0\\xaf.7z";
}

// The package is the file the system named, however its name is made; the
// output shows the name escaped, on one line.
void CliOutsideTextTest::packageNamesAreBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(QString, inJson);
    const QByteArray content = bytesOfSize(4000);
    QVERIFY(writeByName(path(QStringLiteral("work")), name, content));
    const QJsonArray bus { dongle({ { "restart", quickRestart("V2.0.0").toVariantMap() },
        { "storeFolder", path(QStringLiteral("received")) } }) };

    const Run text
        = runWithBytes({ QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade") }, name, bus);
    QVERIFY2(text.exitCode == 0, text.err.constData());
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    // The step on standard error, the result on standard output.
    QCOMPARE(QString::fromUtf8(text.err).section(QLatin1Char('\n'), 0, 0),
        QStringLiteral("Sending %1 to the dongle (firmware V1.0.0).").arg(shown));
    QCOMPARE(lines.value(lines.size() - 1), QStringLiteral("The dongle is back and runs firmware V2.0.0."));
    QFile received(path(QStringLiteral("received/tmp/rk1126_update.7z")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), content);

    const Run structured = runWithBytes(
        { QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade") }, name,
        bus);
    QCOMPARE(structured.exitCode, 0);
    QVERIFY2(!structured.out.contains("\\ud"), structured.out.constData());
    QCOMPARE(json(structured).value("package").toString(), path(QStringLiteral("work/")) + inJson);

    // A name of that kind that names nothing is said to be missing as itself.
    const Run missing = runWithBytes({ QStringLiteral("upgrade") }, "gone-" + name, bus);
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(QString::fromUtf8(missing.err),
        QStringLiteral("fluxmender-cli: The package '%1' does not exist.\n")
            .arg(path(QStringLiteral("work/gone-")) + shown));
}

void CliOutsideTextTest::otherFileNamesMustBeUtf8_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("option");
    QTest::newRow("get-log --output") << QStringList { "get-log", "--output" } << "--output";
    QTest::newRow("--record") << QStringList { "info", "--record" } << "--record";
    QTest::newRow("upgrade --all --report") << QStringList { "upgrade", "--all", "fw.7z", "--report" } << "--report";
}

// Only the package is taken by its bytes: another file name that is not
// UTF-8 is refused before anything is written, never turned into another name.
void CliOutsideTextTest::otherFileNamesMustBeUtf8()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, option);
    const Run result = runWithBytes(arguments, "log\xfe.zip", { dongle({ { "logSize", 100 } }) });
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(QString::fromUtf8(result.err),
        QStringLiteral("fluxmender-cli: The file name 'log\\xfe.zip' given to %1 is not UTF-8; give one that is.\n")
            .arg(option));
    QVERIFY(commandsSent().isEmpty());
    QCOMPARE(QDir(path(QStringLiteral("work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

void CliOutsideTextTest::deviceTextForgesNoLine_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<int>("lines"); // of the text output
    QTest::addColumn<QString>("shown"); // in one of them
    QTest::newRow("a line feed in the serial number, info")
        << "info" << QVariantMap { { "serialNumber", "ab12\nFirmware version: V9.9.9" } } << 4
        << "Serial number:    AB12\\x0aFIRMWARE VERSION: V9.9.9";
    QTest::newRow("a carriage return and line feed in the serial number, info")
        << "info" << QVariantMap { { "serialNumber", "ab12\r\nMAC address:      00" } } << 4
        << "Serial number:    AB12\\x0d\\x0aMAC ADDRESS:      00";
    QTest::newRow("a line feed in the firmware version, info")
        << "info" << QVariantMap { { "version", "V1\nMCU version:      X" } } << 4
        << "Firmware version: V1\\x0aMCU version:      X";
    QTest::newRow("a line feed in the serial number, list")
        << "list" << QVariantMap { { "serialNumber", "ab12\nsim-2  2207:e706  usage ff00:0001" } } << 1
        << "SN AB12\\x0aSIM-2  2207:E706  USAGE FF00:0001  MAC";
    QTest::newRow("a line feed in the MCU version, list")
        << "list" << QVariantMap { { "mcuVersion", "m\nx" } } << 1 << "MCU M\\x0aX  SN";
}

void CliOutsideTextTest::deviceTextForgesNoLine()
{
    QFETCH(QString, command);
    QFETCH(QVariantMap, fields);
    QFETCH(int, lines);
    QFETCH(QString, shown);
    const Run text = run({ command }, { dongle(fields) });
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out.count('\n'), lines);
    QVERIFY2(QString::fromUtf8(text.out).contains(shown), text.out.constData());
}

// Values of a USB serial that are no characters reach JSON as U+FFFD, never
// as lone surrogates (which a strict reader refuses).
void CliOutsideTextTest::usbSerialIsWellFormed()
{
    const QJsonArray codes { 0x41, 0xD800, 0x110000, 0x42, 0xDFFF, 0x1F600 };
    QJsonObject entry = dongle();
    entry.insert(QStringLiteral("serialCodePoints"), codes);
    const Run result = run({ QStringLiteral("--json"), QStringLiteral("list") }, { entry });
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!result.out.contains("\\ud"), result.out.constData());
    const QString serial = json(result).value("interfaces").toArray().at(0).toObject().value("serialNumber").toString();
    QCOMPARE(serial, QStringLiteral("A\uFFFD\uFFFDB\uFFFD") + QString::fromUcs4(U"\U0001F600", 1));
}

// adb's output is shown as adb printed it: nothing taken as markup, nothing
// decoded, its control characters escaped in text.
void CliOutsideTextTest::resetResultAsAdbPrintedIt()
{
    QProcessEnvironment adb;
    adb.insert(QStringLiteral("FAKE_ADB_STDOUT"), QStringLiteral("<b>bold</b> &amp; &lt;x&gt; <br>\ttab"));
    const Run text = run({ QStringLiteral("--yes"), QStringLiteral("reset") }, {}, adb);
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = QString::fromUtf8(text.out).split('\n');
    QCOMPARE(lines.first(), QStringLiteral("Reset userdata result:"));
    QVERIFY2(lines.contains(QStringLiteral("<b>bold</b> &amp; &lt;x&gt; <br>\\x09tab")), text.out.constData());

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--yes"), QStringLiteral("reset") }, {}, adb);
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject object = json(structured);
    QVERIFY2(object.value("result").toString().startsWith(QStringLiteral("<b>bold</b> &amp; &lt;x&gt; <br>\ttab\n")),
        structured.out.constData());
    QVERIFY(object.value("lines").toArray().contains(QStringLiteral("<b>bold</b> &amp; &lt;x&gt; <br>\ttab")));
}

QTEST_GUILESS_MAIN(CliOutsideTextTest)
#include "tst_cli_outsidetext.moc"
