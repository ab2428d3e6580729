// fluxmender-cli finding a dongle and asking it: list, info and pair-info,
// a dongle that comes late, never, without answers or cannot be opened.

#include "CliTestCase.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

// Runs the command line against simulated dongles and checks how it finds, opens and questions
// them. Each test describes the bus as a JSON array, starts the program through run() or, for the
// terminal tests, runIn(), and compares exit code and output, often once as text and once with
// --json. The exit codes keep the outcomes apart: 0 for success, 1 for a dongle that was found but
// gave no usable answer, 3 for none within the wait, 4 for one that cannot be opened. Qt Test runs
// a _data slot before its namesake, which then runs once per row.
class CliInfoTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void listShowsMatchingInterfaces_data();
    void listShowsMatchingInterfaces();

    void infoText();
    void infoJsonIsTheOnlyOutput();
    void infoWaitsForALateDongle();
    void noDongleWithinTheWait_data();
    void noDongleWithinTheWait();
    void waitingIsToldOnATerminal_data();
    void waitingIsToldOnATerminal();
    void infoWithoutAnswers();
    void dongleFallsSilentAfterItsFirstAnswer_data();
    void dongleFallsSilentAfterItsFirstAnswer();
    void dongleThatCannotBeOpened_data();
    void dongleThatCannotBeOpened();

    void pairInfo();
    void pairInfoFailures_data();
    void pairInfoFailures();
};

// Each row gives a bus, the paths expected in the listing, the identity number of each in the same
// order, and the path expected to be marked as selected. The two lists must be equally long, since
// they are filled from the same entries.
void CliInfoTest::listShowsMatchingInterfaces_data()
{
    QTest::addColumn<QJsonArray>("dongles");
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<QList<int>>("expectedIdentities");
    QTest::addColumn<QString>("selectedPath");

    // The ids are passed as hex strings and the usage as a number. The usage page is left at the
    // default of dongle(), which the test expects to be listed as 0xff00.
    auto iface = [](const char *path, const char *vid, const char *pid, int usage) {
        return dongle({ { "path", path }, { "vendorId", vid }, { "productId", pid }, { "usage", usage } });
    };
    QTest::newRow("nothing plugged") << QJsonArray {} << QStringList {} << QList<int> {} << QString();
    // The same ids with usage 1 give identity 2 in the row with two equal interfaces below; usage
    // 2 alone moves this one to identity 3.
    QTest::newRow("vendor collection with usage 2 goes to the range rule")
        << QJsonArray { iface("a", "0x2207", "0xE706", 2) } << QStringList { "a" } << QList<int> { 3 } << "a";
    // 0xA804 is still inside the range and gets identity 4; 0xA805 is left out of the listing
    // altogether, so one path is expected from two interfaces.
    QTest::newRow("top of the second vendor's range is taken, one past it is not")
        << QJsonArray { iface("a", "0x04A5", "0xA804", 1), iface("b", "0x04A5", "0xA805", 1) } << QStringList { "a" }
        << QList<int> { 4 } << "a";
    // Usage 7 on the accepted interface shows that this range does not insist on usage 1. The
    // refused one stands first on the bus, so selection must skip it.
    QTest::newRow("third vendor outside its range is not taken")
        << QJsonArray { iface("a", "0x04E1", "0x0009", 1), iface("b", "0x04E1", "0x0008", 7) } << QStringList { "b" }
        << QList<int> { 5 } << "b";
    // The listing keeps the order of the bus, identities 3 then 1, while the selection goes to the
    // second entry. Order of listing and order of preference are separate things.
    QTest::newRow("an exact identity wins over an earlier range match")
        << QJsonArray { iface("range", "0x2207", "0xE606", 1), iface("exact", "0x04A5", "0xA800", 1) }
        << QStringList { "range", "exact" } << QList<int> { 3, 1 } << "exact";
    QTest::newRow("two interfaces of one identity: the first is opened")
        << QJsonArray { iface("first", "0x2207", "0xE706", 1), iface("second", "0x2207", "0xE706", 1) }
        << QStringList { "first", "second" } << QList<int> { 2, 2 } << "first";
    // The path and the usage page are the overrides here; the ids stay at their defaults, so the
    // page is what keeps the interface out.
    QTest::newRow("another usage page is not a dongle")
        << QJsonArray { dongle({ { "path", "kbd" }, { "usagePage", "0x0001" } }) } << QStringList {} << QList<int> {}
        << QString();
}

// The JSON run comes first because it supplies the ids that the text run is then checked against.
// Both runs get the same bus, so a listing that differs between the two forms fails here.
void CliInfoTest::listShowsMatchingInterfaces()
{
    QFETCH(QJsonArray, dongles);
    QFETCH(QStringList, expectedPaths);
    QFETCH(QList<int>, expectedIdentities);
    QFETCH(QString, selectedPath);

    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("list") }, dongles);
    QCOMPARE(structured.exitCode, 0);
    const QJsonArray interfaces = json(structured).value("interfaces").toArray();
    QStringList paths;
    QList<int> identities;
    QString selected;
    QStringList ids; // "2207:e706", as the text shows them
    for (const QJsonValue &value : interfaces) {
        const QJsonObject entry = value.toObject();
        // The recordings' form beside the old numbers: "0x" and four
        // lower-case digits, the same value.
        const QString vendorHex = entry.value("vendorIdHex").toString();
        const QString productHex = entry.value("productIdHex").toString();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^0x[0-9a-f]{4}$")).match(vendorHex).hasMatch(), qPrintable(vendorHex));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^0x[0-9a-f]{4}$")).match(productHex).hasMatch(), qPrintable(productHex));
        // mid(2) drops the "0x", so "0x2207" is read as 8711 and must equal the plain number. The
        // default of -1 makes an absent number fail, as no four hex digits give a negative value.
        QCOMPARE(vendorHex.mid(2).toInt(nullptr, 16), entry.value("vendorId").toInt(-1));
        QCOMPARE(productHex.mid(2).toInt(nullptr, 16), entry.value("productId").toInt(-1));
        QCOMPARE(entry.value("usagePageHex").toString(), QStringLiteral("0xff00"));
        // usageHex has no pattern check of its own. If both members were absent, the left side
        // would be 0 and the right side -1, so the comparison would still fail.
        QCOMPARE(entry.value("usageHex").toString().mid(2).toInt(nullptr, 16), entry.value("usage").toInt(-1));
        ids << vendorHex.mid(2) + QLatin1Char(':') + productHex.mid(2);
        paths << entry.value("path").toString();
        identities << entry.value("identity").toInt();
        // With no entry marked, selected stays empty, which is what the rows without a dongle
        // expect.
        if (entry.value("selected").toBool())
            selected = entry.value("path").toString();
    }
    // The lists are compared in order, so an interface listed out of turn fails as surely as a
    // missing one.
    QCOMPARE(paths, expectedPaths);
    QCOMPARE(identities, expectedIdentities);
    QCOMPARE(selected, selectedPath);

    const Run text = run({ QStringLiteral("list") }, dongles);
    QCOMPARE(text.exitCode, 0);
    // The newline that ends the output would otherwise add an empty last element and upset the
    // count of lines.
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    // An empty listing still prints one sentence. It has to be handled before the size check,
    // which would compare one line with no paths.
    if (expectedPaths.isEmpty()) {
        QCOMPARE(lines, QStringList { "No dongle interface found." });
        return;
    }
    QCOMPARE(lines.size(), expectedPaths.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Path, ids and the rest are set apart by two spaces, so the first line of the range row
        // begins with "a  2207:e706  ".
        QVERIFY2(lines.at(i).startsWith(expectedPaths.at(i) + "  " + ids.at(i) + "  "), qPrintable(lines.at(i)));
        // A command line opens none of several dongles unless one is chosen,
        // and the link's rule names are no words for its user.
        for (const char *internal : { "<- opened", "identity", "openExact", "hid_open_v2" })
            QVERIFY2(!lines.at(i).contains(QLatin1String(internal)), qPrintable(lines.at(i)));
        // The version can come only from the dongle's answer, so the listing has to question the
        // interfaces and not merely enumerate them.
        QVERIFY2(lines.at(i).contains(QLatin1String("firmware V1.0.0")), qPrintable(lines.at(i)));
    }
}

void CliInfoTest::infoText()
{
    const Run result = run({ QStringLiteral("info") }, { dongle() });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out),
        QStringLiteral("Firmware version: V1.0.0\n"
                       "MCU version:      MCU-7\n"
                       "Serial number:    AB12\n"
                       "MAC address:      AA:BB:CC:DD:EE:FF\n"));
    QVERIFY(result.err.isEmpty());
}

void CliInfoTest::infoJsonIsTheOnlyOutput()
{
    // Usage 2 is taken by the range rule, whose scan prints a line per
    // interface on the process's standard output: it must stay out of ours.
    const Run result = run({ QStringLiteral("info"), QStringLiteral("--json") }, { dongle({ { "usage", 2 } }) });
    QCOMPARE(result.exitCode, 0);
    // One newline in all means the object is written on a single line with nothing printed before
    // or after it on a line of its own.
    QCOMPARE(result.out.count('\n'), 1);
    const QJsonObject object = json(result);
    QCOMPARE(object.value("command").toString(), QStringLiteral("info"));
    QCOMPARE(object.value("ok").toBool(), true);
    // The default of -1 keeps a missing exitCode from passing as 0.
    QCOMPARE(object.value("exitCode").toInt(-1), 0);
    QCOMPARE(object.value("firmwareVersion").toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(object.value("mcuVersion").toString(), QStringLiteral("MCU-7"));
    QCOMPARE(object.value("serialNumber").toString(), QStringLiteral("AB12"));
    QCOMPARE(object.value("macAddress").toString(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
}

void CliInfoTest::infoWaitsForALateDongle()
{
    // The dongle appears after 700 ms, well inside the 20 seconds, so a slow machine does not turn
    // this into a timeout. Success shows that the bus is looked at again after a first search in
    // vain.
    const Run result = run({ QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("info") },
        { dongle({ { "plugAfterMs", 700 } }) });
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("Firmware version: V1.0.0"));
}

void CliInfoTest::noDongleWithinTheWait_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("info") << "info";
    QTest::newRow("get-log") << "get-log";
    QTest::newRow("pair-info") << "pair-info";
    QTest::newRow("upgrade") << "upgrade";
}

void CliInfoTest::noDongleWithinTheWait()
{
    QFETCH(QString, command);
    QStringList arguments { QStringLiteral("--wait"), QStringLiteral("0.4"), command };
    // upgrade takes a package file as its argument. A real file is supplied so that the missing
    // dongle, and not a missing package, decides the exit code.
    if (command == QLatin1String("upgrade"))
        arguments << writePackage(bytesOfSize(100));
    // A keyboard on the bus is no dongle.
    const QJsonArray bus { dongle({ { "usagePage", "0x0001" } }) };

    const Run text = run(arguments, bus);
    QCOMPARE(text.exitCode, 3);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(QString::fromUtf8(text.err), QStringLiteral("fluxmender-cli: No dongle was found within 0.4 seconds.\n"));

    // Here --json goes in front of the other options, while other tests put it after the command;
    // both places have to work.
    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, bus);
    QCOMPARE(structured.exitCode, 3);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), command);
    QCOMPARE(object.value("exitCode").toInt(), 3);
    // The default of true makes a missing "ok" fail, where a plain toBool() would read it as false
    // and pass.
    QCOMPARE(object.value("ok").toBool(true), false);
}

// The waiting line depends on where standard error goes, not standard output. The rows redirect
// one or the other, silence the program, or change when the dongle appears, and told is 0 or 1
// accordingly.
void CliInfoTest::waitingIsToldOnATerminal_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shellLine"); // %1 the program, %2 the command; run on a terminal by script(1)
    QTest::addColumn<QJsonArray>("dongles");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("told"); // how often the waiting line shows
    const QJsonArray none { dongle({ { "usagePage", "0x0001" } }) }; // a keyboard is no dongle
    QTest::newRow("info and no dongle") << "info"
                                        << "'%1' --wait 1 %2" << none << 3 << 1;
    QTest::newRow("upgrade and no dongle") << "upgrade"
                                           << "'%1' --wait 1 %2" << none << 3 << 1;
    QTest::newRow("standard output into a file: still told") << "info"
                                                             << "'%1' --wait 1 %2 > out.txt" << none << 3 << 1;
    QTest::newRow("quiet: not told") << "info"
                                     << "'%1' -q --wait 1 %2" << none << 3 << 0;
    QTest::newRow("JSON: not told") << "info"
                                    << "'%1' --json --wait 1 %2" << none << 3 << 0;
    // The file is printed afterwards so that a waiting line written to it would show up and be
    // counted. The exit code is kept in s first, because cat would replace it with its own.
    QTest::newRow("standard error into a file: not told")
        << "info"
        << "'%1' --wait 1 %2 2> err.txt; s=$?; cat err.txt; exit $s" << none << 3 << 0;
    QTest::newRow("the dongle is there at once: nothing to tell")
        << "info"
        << "'%1' --wait 1 %2" << QJsonArray { dongle() } << 0 << 0;
    // The 1.5 seconds leave time for the line to appear before the dongle does, and the long wait
    // gives room for the answer. The count of 1 rules out repeating the line on each look at the
    // bus.
    QTest::newRow("a dongle that comes late: told once")
        << "info"
        << "'%1' --wait 20 %2" << QJsonArray { dongle({ { "plugAfterMs", 1500 } }) } << 0 << 1;
}

void CliInfoTest::waitingIsToldOnATerminal()
{
    QFETCH(QString, command);
    QFETCH(QString, shellLine);
    QFETCH(QJsonArray, dongles);
    QFETCH(int, exitCode);
    QFETCH(int, told);
    QString commandWords = command;
    // The quotes keep a package path with spaces together as one word for the shell.
    if (command == QLatin1String("upgrade"))
        commandWords += QStringLiteral(" '%1'").arg(writePackage(bytesOfSize(100)));
    // Both values go into a single arg() call, which replaces %1 and %2 in one pass. With chained
    // calls, a percent sign and digit inside the program's path could be taken for a placeholder.
    const QString line = shellLine.arg(QStringLiteral(FLUX_CLI_SIM), commandWords);
    // script gives the program a terminal, which a plain pipe would not. Its -e option passes on
    // the command's exit code, -q drops its own start and end messages, and /dev/null takes the
    // recording. Both output streams of the program arrive together in result.out unless the shell
    // line redirects them.
    const Run result
        = runIn({ QStringLiteral("script"), QStringLiteral("-qec"), line, QStringLiteral("/dev/null") }, dongles, {});
    QCOMPARE(result.exitCode, exitCode);
    const QString shown = QString::fromUtf8(result.out);
    const QString wait = shellLine.contains(QLatin1String("--wait 20")) ? QStringLiteral("20") : QStringLiteral("1");
    QCOMPARE(shown.count(QStringLiteral("Waiting up to %1 s for a dongle…").arg(wait)), told);
    // The second count looks for the bare word, so a waiting message in other wording, or with
    // another number of seconds, cannot slip past the exact match above.
    QCOMPARE(shown.count(QStringLiteral("Waiting")), told);
}

void CliInfoTest::infoWithoutAnswers()
{
    const Run result = run({ QStringLiteral("info") }, { dongle({ { "silent", true } }) });
    // A silent dongle was found and opened, hence 1 and not the 3 of an empty bus.
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains("did not report its identity"), result.err.constData());
}

void CliInfoTest::dongleFallsSilentAfterItsFirstAnswer_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("info") << QStringList { "info" };
    QTest::newRow("info --json") << QStringList { "--json", "info" };
    QTest::newRow("list") << QStringList { "list" };
    QTest::newRow("list --json") << QStringList { "--json", "list" };
}

// The dongle answers the hardware query, then nothing more (it left, or hung):
// fields left empty are no identity, and the command fails saying so.
void CliInfoTest::dongleFallsSilentAfterItsFirstAnswer()
{
    QFETCH(QStringList, arguments);
    // A count of 0 leaves that query unanswered from the start. Queries not named here keep their
    // normal answers, which is why the firmware version still arrives.
    const QJsonObject silentAfterFirst { { "0x2002", 0 }, { "0x2032", 0 } };
    const Run result = run(arguments, { dongle({ { "answerCounts", silentAfterFirst } }) });
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("stopped answering during its identity query"), result.err.constData());
    // As text, list still prints the interface with the reason on standard output, whereas info
    // holds back the partial fields and leaves the matter to standard error.
    if (!arguments.contains(QStringLiteral("--json"))) {
        if (arguments.contains(QStringLiteral("list")))
            QVERIFY2(result.out.contains("no answer for the serial number and the MCU version; it may have left"),
                result.out.constData());
        else
            QVERIFY2(!result.out.contains("Firmware version"), result.out.constData());
        return;
    }
    const QJsonObject object = json(result);
    QCOMPARE(object.value("ok").toBool(true), false);
    if (arguments.contains(QStringLiteral("list"))) {
        const QJsonObject entry = object.value("interfaces").toArray().at(0).toObject();
        // The defaults of true here and for "ok" make an absent member fail instead of counting as
        // the expected false.
        QCOMPARE(entry.value("answered").toBool(true), false);
        QVERIFY(entry.value("reason").toString().contains(QLatin1String("no answer for the serial number")));
    } else {
        // What did come is kept beside the failure.
        QCOMPARE(object.value("firmwareVersion").toString(), QStringLiteral("V1.0.0"));
        QCOMPARE(object.value("serialNumber").toString(), QString());
    }
}

// Each row pairs a system error with the words its message must contain: the system's own text for
// the error, and one piece of the advice given to the user.
void CliInfoTest::dongleThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("openError");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("advice");
    QTest::newRow("info, no permission") << "info"
                                         << "EACCES"
                                         << "Permission denied"
                                         << "udev rule";
    QTest::newRow("pair-info, no permission") << "pair-info"
                                              << "EACCES"
                                              << "Permission denied"
                                              << "replug";
    QTest::newRow("get-log, busy") << "get-log"
                                   << "EBUSY"
                                   << "Device or resource busy"
                                   << "replug";
    QTest::newRow("upgrade, no permission") << "upgrade"
                                            << "EACCES"
                                            << "Permission denied"
                                            << "udev rule";
}

void CliInfoTest::dongleThatCannotBeOpened()
{
    QFETCH(QString, command);
    QFETCH(QString, openError);
    QFETCH(QString, reason);
    QFETCH(QString, advice);
    // The wait is long: a dongle that stays refused ends it well before.
    QStringList arguments { QStringLiteral("--wait"), QStringLiteral("30"), command };
    if (command == QLatin1String("upgrade"))
        arguments << writePackage(bytesOfSize(100));
    const QJsonArray bus { dongle({ { "path", "/dev/hidraw7" }, { "openError", openError } }) };

    QElapsedTimer timer;
    timer.start();
    const Run text = run(arguments, bus);
    QCOMPARE(text.exitCode, 4);
    // The limit of 20 seconds lies between a prompt refusal and the full wait of 30, so it
    // tolerates a slow machine and still catches a run that waits to the end.
    QVERIFY2(timer.elapsed() < 20000, "the refused dongle did not end the wait early");
    QVERIFY(text.out.isEmpty());
    // One newline means one message, so repeated attempts to open the dongle must not each report
    // their failure.
    QCOMPARE(text.err.count('\n'), 1);
    for (const QString &words : { QStringLiteral("/dev/hidraw7"), QStringLiteral("cannot be opened"), reason, advice })
        QVERIFY2(text.err.contains(words.toUtf8()), text.err.constData());
    // Nothing may have been sent to a dongle that was never opened. This is checked before the
    // JSON run, so it speaks for the text run alone.
    QVERIFY(commandsSent().isEmpty());

    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, bus);
    QCOMPARE(structured.exitCode, 4);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), command);
    QCOMPARE(object.value("exitCode").toInt(), 4);
    QCOMPARE(object.value("path").toString(), QStringLiteral("/dev/hidraw7"));
    QVERIFY(object.value("reason").toString().contains(reason));
}

void CliInfoTest::pairInfo()
{
    // The six settings are deliberately not in alphabetical order, so the sorted output below
    // cannot come from passing the text through.
    const QString settings = QStringLiteral("{\"ssid\":\"X\",\"password\":\"00000000\",\"countryCode\":\"CN\","
                                            "\"ap_macAddress\":\"00:00:00:00:00:00\",\"dev_ipAddr\":\"10.0.0.1\","
                                            "\"judge_ifp\":true}");
    const QJsonArray bus { dongle({ { "pairInfo", settings } }) };
    const Run text = run({ QStringLiteral("pair-info") }, bus);
    QCOMPARE(text.exitCode, 0);
    // The lines are sorted by key, countryCode is left out, and the boolean is printed as a bare
    // true. Six settings in, five lines out.
    QCOMPARE(QString::fromUtf8(text.out),
        QStringLiteral("ap_macAddress:00:00:00:00:00:00\n"
                       "dev_ipAddr:10.0.0.1\n"
                       "judge_ifp:true\n"
                       "password:00000000\n"
                       "ssid:X\n"));

    const Run structured = run({ QStringLiteral("pair-info"), QStringLiteral("--json") }, bus);
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("lines").toArray().size(), 5);
    const QJsonObject values = object.value("settings").toObject();
    QCOMPARE(values.value("ap_macAddress").toString(), QStringLiteral("00:00:00:00:00:00"));
    QCOMPARE(values.value("ssid").toString(), QStringLiteral("X"));
    // The JSON form must leave out the same setting as the text, not hand over the dongle's answer
    // unfiltered.
    QVERIFY(!values.contains("countryCode"));
}

// Each fault is a map of overrides given straight to dongle(), so a new kind of bad answer needs a
// row and no change to the test.
void CliInfoTest::pairInfoFailures_data()
{
    QTest::addColumn<QVariantMap>("fault");
    QTest::newRow("answer with another reply code")
        << QVariantMap { { "replyCodes", QVariantMap { { "0x2052", "0x0212" } } } };
    QTest::newRow("answer that is not JSON") << QVariantMap { { "pairInfo", "not json" } };
    QTest::newRow("empty answer") << QVariantMap { { "pairInfo", "" } };
}

void CliInfoTest::pairInfoFailures()
{
    QFETCH(QVariantMap, fault);
    const Run result = run({ QStringLiteral("pair-info") }, { dongle(fault) });
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    // The three faults share one message and exit code 1: a wrong reply code, unreadable text and
    // an empty answer all count as no pairing information.
    QCOMPARE(
        QString::fromUtf8(result.err), QStringLiteral("fluxmender-cli: The dongle returned no pairing information.\n"));
}

// The generated main() creates a QCoreApplication, so the tests need no display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(CliInfoTest)
#include "tst_cli_info.moc"
