// The captures of this folder (written by make-captures.py from the
// recordings of tests/recordings) converted by fluxmender-usbmon without
// being told which device is the dongle, and replayed against the command
// line's test build: the same exit code and output as the recorded run. What
// cannot be converted is refused with a sentence that says why.

#include "CaptureRun.h"

#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace captures;

namespace {

// The capture's first record: 2025-12-31 08:33:20.085102 UTC.
const QString CaptureStart = QStringLiteral("2025-12-31T08:33:20.085Z");

// Splits at spaces and drops empty parts, so "--bus 3 --device 7,8" becomes four arguments with
// "7,8" kept as one. An argument that itself holds a space cannot be written this way.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the slot it is named after. The tests share nothing but the folder temp, so each
// one must write under file names that no other test uses.
class CapturesTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before the other slots and skips them all when it fails, so the tests can
    // use temp without checking it again.
    void initTestCase() { QVERIFY(temp.isValid()); }
    void capturesAreWhatTheScriptWrites();
    void convertsAndReplays_data();
    void convertsAndReplays();
    void listsEveryDevice_data();
    void listsEveryDevice();
    void headerSaysWhatWasCaptured();
    void restartKeepsTheDongle();
    void secretsMaskedAfterReassembly_data();
    void secretsMaskedAfterReassembly();
    void unnumberedWriteGetsItsReportId();
    void givenDeviceFollowedByItsIds();

private:
    // Deleted with everything in it when the test object goes away, so recordings of a failed run
    // do not stay behind.
    QTemporaryDir temp;
};

// The committed files are the script's output, not edited by hand.
void CapturesTest::capturesAreWhatTheScriptWrites()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("python3 is not installed: the captures cannot be made again here");
    const QString made = temp.filePath(QStringLiteral("made"));
    const Run script = run(python, { QStringLiteral(FLUX_CAPTURES "/make-captures.py"), made });
    QVERIFY2(script.exitCode == 0, script.err.constData());
    const QStringList names = QDir(made).entryList(QDir::Files, QDir::Name);
    // Without a lower bound, two empty lists would compare equal and the loop below would check
    // nothing.
    QVERIFY(names.size() > 20);
    // The name filters leave out the other files of this folder, such as the script itself, while
    // the folder of new files is listed without a filter. Both lists are sorted by name, so
    // comparing them finds a file missing on either side before any contents are read.
    QStringList committed
        = QDir(QStringLiteral(FLUX_CAPTURES))
              .entryList({ QStringLiteral("*.pcap"), QStringLiteral("*.pcapng") }, QDir::Files, QDir::Name);
    QCOMPARE(committed, names);
    for (const QString &name : names) {
        QFile a(QDir(made).filePath(name));
        QFile b(capture(name));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // QVERIFY2 instead of QCOMPARE, so that a failure names the file rather than printing
        // binary contents.
        QVERIFY2(a.readAll() == b.readAll(), qPrintable(name + QStringLiteral(" differs from what the script writes")));
    }
}

// Values must be streamed in the order of the columns below. A row with a non-zero exitCode ends
// at the refusal check, so its timeouts and opens are not looked at. A row with an empty command
// has its recording checked but not replayed, and its expect stays unused.
void CapturesTest::convertsAndReplays_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("command"); // of the captured run; empty: no replay
    QTest::addColumn<QString>("expect"); // the recorded run's result in tests/recordings
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said"); // on standard error
    // Text that must be missing from standard error; empty means no check.
    QTest::addColumn<QString>("notSaid");
    // The number of "timeout" events the recording must hold.
    QTest::addColumn<int>("timeouts");
    // The number of "open" events: 1 for a dongle that stays, 2 when it comes back after a
    // restart.
    QTest::addColumn<int>("opens");

    const QString info = QStringLiteral("--json info");
    const QString upgrade = QStringLiteral("--json --wait 20 upgrade small.7z");
    const QString pairInfo = QStringLiteral("--json pair-info");
    const QString getLog = QStringLiteral("get-log");
    const QString none;
    // The return type has to be spelled out as a reference: plain deduction would try to return a
    // copy, which QTestData does not allow, and the values streamed in must reach the row that
    // QtTest keeps. A plain literal such as "info" is turned into a QString by QtTest's own
    // streaming operator, so it fits a QString column.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    row("usbmon, 48-byte headers, without the enumeration") << QStringLiteral("info-usbmon48.pcap") << QStringList()
                                                            << info << "info" << 0 << QStringList() << none << 0 << 1;
    // Everything but the file is the same as in the row above, so the byte order of the capturing
    // host must make no difference to the replay.
    row("usbmon, 48-byte headers, from a big-endian host")
        << QStringLiteral("info-usbmon48-big-endian.pcap") << QStringList() << info << "info" << 0 << QStringList()
        << none << 0 << 1;
    row("usbmon, 64-byte headers, pcap") << QStringLiteral("info-usbmon64.pcap") << QStringList() << info << "info" << 0
                                         << QStringList() << none << 0 << 1;
    row("usbmon, pcapng in nanoseconds") << QStringLiteral("get-log-usbmon.pcapng") << QStringList() << getLog
                                         << "get-log" << 0 << QStringList() << none << 0 << 1;
    row("USBPcap, pcap") << QStringLiteral("info-usbpcap.pcap") << QStringList() << info << "info" << 0 << QStringList()
                         << none << 0 << 1;
    row("USBPcap, pcapng") << QStringLiteral("get-log-usbpcap.pcapng") << QStringList() << getLog << "get-log" << 0
                           << QStringList() << none << 0 << 1;
    // One open for each device number the dongle had, and still a single recording that replays
    // the whole upgrade.
    row("usbmon, a restart with a new device number") << QStringLiteral("upgrade-usbmon.pcap") << QStringList()
                                                      << upgrade << "upgrade" << 0 << QStringList() << none << 0 << 2;
    row("USBPcap, a restart with a new device number") << QStringLiteral("upgrade-usbpcap.pcapng") << QStringList()
                                                       << upgrade << "upgrade" << 0 << QStringList() << none << 0 << 2;
    // Both numbers are named here, so the second does not have to be found. The row after this one
    // names just 7 and still expects two opens, which holds only if the converter follows the
    // dongle to its new number by itself.
    row("the restart's device numbers given") << QStringLiteral("upgrade-usbmon.pcap") << words("--bus 3 --device 7,8")
                                              << upgrade << "upgrade" << 0 << QStringList() << none << 0 << 2;
    row("the first device number given, the second followed")
        << QStringLiteral("upgrade-usbpcap.pcapng") << words("--bus 3 --device 7") << upgrade << "upgrade" << 0
        << QStringList() << none << 0 << 2;
    // Expects the same replay as the plain info captures: a transfer seen on two interfaces must
    // come into the recording once, or the replay would meet reports that the recorded run did not
    // have.
    row("all USB interfaces at once: every transfer twice, times going back")
        << QStringLiteral("info-all-interfaces.pcapng") << QStringList() << info << "info" << 0
        << QStringList { QStringLiteral("39 copies of transfers were left out") } << none << 0 << 1;
    // The foreign interface has to be named as another link type. The word "damaged" must not
    // appear, since records of an unexpected kind are not broken ones.
    row("an Ethernet interface beside the USB one")
        << QStringLiteral("info-mixed-link-types.pcapng") << QStringList() << info << "info" << 0
        << QStringList { QStringLiteral("The capture mixes link types"),
               QStringLiteral("interface 1 (eth0) is an Ethernet capture") }
        << QStringLiteral("damaged") << 0 << 1;
    // The same three writes as in the other info captures, but carried by control transfers
    // instead of interrupt ones; the replay must not tell them apart.
    row("writes as SET_REPORT, usbmon") << QStringLiteral("info-set-report-usbmon.pcapng") << QStringList() << info
                                        << "info" << 0
                                        << QStringList { QStringLiteral(
                                               "3 output reports came as SET_REPORT control transfers") }
                                        << none << 0 << 1;
    row("writes as SET_REPORT, USBPcap") << QStringLiteral("info-set-report-usbpcap.pcapng") << QStringList() << info
                                         << "info" << 0
                                         << QStringList { QStringLiteral(
                                                "3 output reports came as SET_REPORT control transfers") }
                                         << none << 0 << 1;
    row("a pairing reply in 64-byte pieces, usbmon") << QStringLiteral("pair-info-split.pcap") << QStringList()
                                                     << pairInfo << "pair-info" << 0 << QStringList() << none << 0 << 1;
    row("a pairing reply in 64-byte pieces, USBPcap")
        << QStringLiteral("pair-info-split-usbpcap.pcapng") << QStringList() << pairInfo << "pair-info" << 0
        << QStringList() << none << 0 << 1;
    // The exit code 0 is the converter's: a missing answer is no reason to refuse. It becomes one
    // timeout event in the recording, and the replay is held against an expectation of its own,
    // info-unanswered, instead of info.
    row("a request the dongle did not answer")
        << QStringLiteral("info-unanswered.pcap") << QStringList() << info << "info-unanswered" << 0
        << QStringList { QStringLiteral("1 requests got no answer within the tool's read limit") } << none << 1 << 1;
    // The one capture whose start time is not compared in convertsAndReplays. The times of its
    // lines still have to begin at 0 or later and never fall.
    row("time stamps at the ends of their range") << QStringLiteral("info-huge-times.pcapng") << QStringList() << info
                                                  << "info" << 0 << QStringList() << none << 0 << 1;
    // The converter has to mention the step, yet the times it writes must still not go back;
    // convertsAndReplays checks that on each line.
    row("the capture's clock stepped back in the middle")
        << QStringLiteral("info-clock-stepped-back.pcapng") << QStringList() << info << "info" << 0
        << QStringList { QStringLiteral("The capture's time went back") } << none << 0 << 1;
    // This row and the next use the same file. With --partial the converter warns about frame 56
    // and what it writes replays in full; without it the same damage is a refusal that names the
    // option and leaves no output file.
    row("a damaged last record, accepted with --partial")
        << QStringLiteral("info-damaged-end.pcap") << words("--partial") << info << "info" << 0
        << QStringList { QStringLiteral("ends in a damaged record: frame 56 is cut off") } << none << 0 << 1;
    row("a damaged last record") << QStringLiteral("info-damaged-end.pcap") << QStringList() << none << "" << 1
                                 << QStringList { QStringLiteral("frame 56 is cut off"),
                                        QStringLiteral("give --partial") }
                                 << none << 0 << 0;
    row("a Bluetooth capture") << QStringLiteral("bluetooth.pcap") << QStringList() << none << "" << 1
                               << QStringList { QStringLiteral(
                                      "The capture is a Bluetooth capture, not a usbmon capture or a Windows USBPcap") }
                               << none << 0 << 0;
    // The adjacent literals join into one sentence, which is looked for as a whole. A change in
    // the order of the devices or in the advice at its end therefore fails the row.
    row("two dongles, none chosen") << QStringLiteral("two-dongles.pcap") << QStringList() << none << "" << 1
                                    << QStringList { QStringLiteral(
                                           "2 devices in the capture look like the dongle: "
                                           "bus 1 device 5 (04a5:a800); bus 3 device 7 "
                                           "(2207:e706). Choose one with --bus N --device N.") }
                                    << none << 0 << 0;
    row("two dongles, one chosen") << QStringLiteral("two-dongles.pcap") << words("--bus 1 --device 5") << info
                                   << "info" << 0 << QStringList() << none << 0 << 1;
    // The bus alone is enough to choose, because the two dongles are on different buses, 1 and 3.
    row("two dongles, one chosen by its bus") << QStringLiteral("two-dongles.pcap") << words("--bus 3") << info
                                              << "info" << 0 << QStringList() << none << 0 << 1;
    // The refusal also lists what could have been chosen, including a device whose ids were not
    // captured and one on the same bus.
    row("a device the capture does not have")
        << QStringLiteral("info-usbmon64.pcap") << words("--bus 3 --device 12") << none << "" << 1
        << QStringList { QStringLiteral("The capture has no device 12 on bus 3. The devices in it: bus 1 device 2 "
                                        "(ids not captured), bus 3 device 7 (2207:e706), bus 3 device 9") }
        << none << 0 << 0;
    // Missing bytes do not refuse the capture: the exit code is 0 and one open is expected. The
    // command is empty, so no replay is tried with the shortened reports. Of the 6 frames the
    // sentence names five and ends in "...", so a long list stays short.
    row("transfers cut by the snapshot length")
        << QStringLiteral("info-snapshot-cut.pcap") << QStringList() << none << "" << 0
        << QStringList { QStringLiteral("6 transfers were cut short by the capture's snapshot length of 512 bytes "
                                        "(frames 33, 34, 37, 38, 40, ...)"),
               QStringLiteral("Capture again with a snapshot length of at least 1088 bytes") }
        << none << 0 << 1;
    // Three frames are few enough to be named in full. A larger snapshot length cannot bring back
    // what usbmon did not pass on, so the advice of the row above must not be given here.
    row("transfers cut by usbmon itself")
        << QStringLiteral("info-usbmon-cut.pcap") << QStringList() << none << "" << 0
        << QStringList { QStringLiteral("3 transfers hold fewer bytes than they carried: usbmon passed on only part "
                                        "of them (frames 33, 37, 40)") }
        << QStringLiteral("Capture again") << 0 << 1;
}

// Converts one capture and checks in steps: exit code and messages, the form of the recording,
// then the replay. A failed QVERIFY or QCOMPARE returns from the function, so each step can rely
// on the ones before it.
void CapturesTest::convertsAndReplays()
{
    // The names and types must match the columns of convertsAndReplays_data exactly; QtTest looks
    // them up by name while the test runs.
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    QFETCH(QString, command);
    QFETCH(QString, expect);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    QFETCH(QString, notSaid);
    QFETCH(int, timeouts);
    QFETCH(int, opens);

    // The row's name gives each row its own output: "a Bluetooth capture" writes to
    // a_Bluetooth_capture.jsonl. The check that a refusal leaves no file depends on this, since a
    // name shared with another row could find that row's recording.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString output = temp.filePath(tag + QStringLiteral(".jsonl"));
    QStringList arguments = options;
    // The whole command line goes in as a single argument, so "--json info" stays together with
    // its space and is not split by words().
    if (!command.isEmpty())
        arguments << QStringLiteral("--command") << command;
    arguments << capture(file) << output;
    const Run converted = usbmon(arguments);
    QVERIFY2(converted.exitCode == exitCode, converted.err.constData());
    // Each sentence may stand anywhere in standard error and other messages may surround it. A row
    // with an empty list therefore does not claim that the converter was silent.
    for (const QString &sentence : said)
        QVERIFY2(converted.err.contains(sentence.toUtf8()), converted.err.constData());
    if (!notSaid.isEmpty())
        QVERIFY2(!converted.err.contains(notSaid.toUtf8()), converted.err.constData());
    if (exitCode != 0) {
        QVERIFY2(!QFile::exists(output), "a refused capture left a recording");
        return;
    }

    const QList<QJsonObject> lines = readLines(output);
    // The header and at least two more lines. This also stops the test before first() is called on
    // the empty list that readLines gives for a file it cannot open.
    QVERIFY(lines.size() > 2);
    const QJsonObject header = lines.first();
    QCOMPARE(header.value(QStringLiteral("format")).toString(), QStringLiteral("fluxmender-recording"));
    // The first 19 characters are "2025-12-31T08:33:20", so the start is compared to the second
    // and the milliseconds are left out. The capture with huge times is exempt because it has no
    // usable start time, as its listing says.
    if (!file.contains(QLatin1String("huge-times")))
        QCOMPARE(header.value(QStringLiteral("started")).toString().left(19), CaptureStart.left(19));
    // With a command the recording has to look like one made by the command line tool itself;
    // without one it names the converter.
    const QString firstWord = header.value(QStringLiteral("commandLine")).toArray().first().toString();
    QCOMPARE(firstWord, command.isEmpty() ? QStringLiteral("fluxmender-usbmon") : QStringLiteral("fluxmender-cli"));
    // Times start at 0 and never go back, whatever the capture's stamps.
    long long previous = 0;
    int timeoutLines = 0;
    int openLines = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const auto t = static_cast<long long>(lines.at(i).value(QStringLiteral("t")).toDouble(-1));
        QVERIFY2(t >= previous, qPrintable(QStringLiteral("line %1 goes back in time or below 0").arg(i + 1)));
        previous = t;
        const QString event = lines.at(i).value(QStringLiteral("event")).toString();
        timeoutLines += event == QLatin1String("timeout") ? 1 : 0;
        openLines += event == QLatin1String("open") ? 1 : 0;
    }
    // Compared before the return for rows without a command, so the recordings of the cut captures
    // have their events counted too.
    QCOMPARE(timeoutLines, timeouts);
    QCOMPARE(openLines, opens);
    if (command.isEmpty())
        return;

    // The comparison with the recorded run is made by the replay program, and its exit code is the
    // verdict. For expect "get-log" it is given get-log.expect.json from FLUX_RECORDINGS. Both its
    // output streams go into the failure message, since they hold the only account of what
    // differed.
    const Run replay = run(QStringLiteral(FLUX_REPLAY),
        { QStringLiteral("--cli"), QStringLiteral(FLUX_CLI_SIM), QStringLiteral("--recording"), output,
            QStringLiteral("--expect"),
            QStringLiteral(FLUX_RECORDINGS "/") + expect + QStringLiteral(".expect.json") });
    QVERIFY2(replay.exitCode == 0, (replay.out + replay.err).constData());
}

// The expected texts are parts of the output, not whole lines, so a row can pin down one count or
// one mark and leave the rest of the listing open.
void CapturesTest::listsEveryDevice_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // each in the listing

    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    // No ids were captured here, so the dongle has to be recognised by the size of its reports: 3
    // out and 3 in make the 6 frames of 1024 bytes. Where the ids are in the capture, as in the
    // 64-byte row below, the reason given must be the ids instead.
    row("usbmon, 48-byte headers, without the enumeration")
        << QStringLiteral("info-usbmon48.pcap") << 0
        << QStringList { QStringLiteral("interface 0 is a Linux usbmon capture (48-byte headers)"),
               QStringLiteral("bus 3 device 7: ids not captured; frames 18-34  <- the dongle"),
               QStringLiteral("interrupt 3 out, 3 in; reports: 3 out (0 as SET_REPORT), 3 in; 6 of them 1024-byte "
                              "dongle frames"),
               QStringLiteral("bus 1 device 2: ids not captured"), QStringLiteral("bus 3 device 9: ids not captured"),
               QStringLiteral("bulk 8 out, 0 in"),
               QStringLiteral("The dongle: bus 3 device 7 (found by its 1024-byte reports).") };
    row("usbmon, 48-byte headers, from a big-endian host")
        << QStringLiteral("info-usbmon48-big-endian.pcap") << 0
        << QStringList { QStringLiteral("bus 3 device 7: ids not captured; frames 18-34  <- the dongle") };
    row("usbmon, 64-byte headers")
        << QStringLiteral("info-usbmon64.pcap") << 0
        << QStringList { QStringLiteral("2025-12-31 08:33:20.085 UTC to 2025-12-31 08:33:20.148 UTC"),
               QStringLiteral("bus 3 device 7: 2207:e706 release 0100 serial \"AB12\" \"Rockchip\" \"Cast Dongle\" "
                              "usage ff00:0001; frames 1-46  <- the dongle"),
               QStringLiteral("ids of identity 2 (openExact)"),
               QStringLiteral("The dongle: bus 3 device 7 (found by its ids).") };
    row("usbmon, pcapng") << QStringLiteral("get-log-usbmon.pcapng") << 0
                          << QStringList { QStringLiteral("reports: 4 out (0 as SET_REPORT), 7 in") };
    row("USBPcap, pcap") << QStringLiteral("info-usbpcap.pcap") << 0
                         << QStringList { QStringLiteral("interface 0 is a Windows USBPcap capture"),
                                QStringLiteral("bus 3 device 7: 2207:e706 release 0100") };
    // In the output the interface name reads \\.\USBPcap1; each backslash is doubled for the C++
    // literal.
    row("USBPcap, pcapng") << QStringLiteral("get-log-usbpcap.pcapng") << 0
                           << QStringList { QStringLiteral("pcapng, interface 0 (\\\\.\\USBPcap1) is a Windows "
                                                           "USBPcap capture") };
    // The file name serves as the row's name. Both formats must give the same account of the
    // restart: device 7 first, then 8, shown as one dongle and not as two that must be chosen
    // between.
    for (const char *file : { "upgrade-usbmon.pcap", "upgrade-usbpcap.pcapng" })
        row(file) << QString::fromLatin1(file) << 0
                  << QStringList { QStringLiteral("bus 3 device 7: 2207:e706"),
                         QStringLiteral("<- the dongle after a restart (was device 7)"),
                         QStringLiteral("The dongle: bus 3 device 7, then 8 (found by its ids).") };
    row("all USB interfaces at once")
        << QStringLiteral("info-all-interfaces.pcapng") << 0
        << QStringList { QStringLiteral("interface 0 (usbmon0) is a Linux usbmon capture (64-byte headers), "
                                        "interface 1 (usbmon3) is a Linux usbmon capture (64-byte headers)"),
               // Every transfer once, not twice.
               QStringLiteral("interrupt 3 out, 3 in; control 0 out, 5 in; reports: 3 out (0 as SET_REPORT), 3 in") };
    row("an Ethernet interface beside the USB one")
        << QStringLiteral("info-mixed-link-types.pcapng") << 0
        << QStringList { QStringLiteral("interface 1 (eth0) is an Ethernet capture") };
    // The number in brackets is a part of the total, not an addition to it: all 3 output reports
    // came as SET_REPORT.
    for (const char *file : { "info-set-report-usbmon.pcapng", "info-set-report-usbpcap.pcapng" })
        row(file) << QString::fromLatin1(file) << 0
                  << QStringList { QStringLiteral("reports: 3 out (3 as SET_REPORT), 3 in") };
    // Reports are counted after the pieces are joined: 4 out and 4 in make 8 of 1024 bytes.
    // Counting pieces would give far more, as one such report takes 16 pieces of 64 bytes.
    for (const char *file : { "pair-info-split.pcap", "pair-info-split-usbpcap.pcapng" })
        row(file) << QString::fromLatin1(file) << 0
                  << QStringList { QStringLiteral("reports: 4 out (0 as SET_REPORT), 4 in; 8 of them 1024-byte") };
    row("pairing settings sent out in pieces")
        << QStringLiteral("pairing-sent-out.pcap") << 0 << QStringList { QStringLiteral("reports: 1 out") };
    row("a request the dongle did not answer")
        << QStringLiteral("info-unanswered.pcap") << 0 << QStringList { QStringLiteral("reports: 3 out") };
    row("time stamps at the ends of their range")
        << QStringLiteral("info-huge-times.pcapng") << 0
        << QStringList { QStringLiteral("from (no usable time) to (no usable time)"), QStringLiteral("<- the dongle") };
    // Listing accepts the damaged end without --partial and exits with 0, while converting the
    // same file without that option is refused.
    row("a damaged last record")
        << QStringLiteral("info-damaged-end.pcap") << 0
        << QStringList { QStringLiteral("<- the dongle"),
               QStringLiteral("The capture ends in a damaged record: frame 56 is cut off: 55 of its 64 bytes") };
    for (const char *file : { "info-snapshot-cut.pcap", "info-usbmon-cut.pcap", "info-clock-stepped-back.pcapng" })
        row(file) << QString::fromLatin1(file) << 0 << QStringList { QStringLiteral("<- the dongle") };
    // Two candidates are an error for converting but not for listing, which is where a user finds
    // the numbers to give to --bus and --device.
    row("two dongles") << QStringLiteral("two-dongles.pcap") << 0
                       << QStringList { QStringLiteral("bus 1 device 5: 04a5:a800"),
                              QStringLiteral("<- looks like a dongle"),
                              QStringLiteral("2 devices in the capture look like the dongle") };
    row("an unnumbered report written with SET_REPORT")
        << QStringLiteral("unnumbered-set-report-usbpcap.pcapng") << 0
        << QStringList { QStringLiteral("reports: 2 out (2 as SET_REPORT), 2 in"),
               QStringLiteral("The dongle: bus 3 device 7 (found by its ids).") };
    // Ids alone do not make a device the dongle: 1234:5678 is listed with its release, and the
    // listing still ends without a dongle and exits with 0.
    row("a device the table does not know, restarting")
        << QStringLiteral("unknown-device-restart.pcap") << 0
        << QStringList { QStringLiteral("bus 3 device 8: 1234:5678 release 0200"),
               QStringLiteral("No device in the capture looks like the dongle") };
    row("a Bluetooth capture") << QStringLiteral("bluetooth.pcap") << 1
                               << QStringList { QStringLiteral("The capture is a Bluetooth capture") };
}

void CapturesTest::listsEveryDevice()
{
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    const Run listed = usbmon({ QStringLiteral("--list"), capture(file) });
    QCOMPARE(listed.exitCode, exitCode);
    // The streams are joined, so a row does not say which of them carries a text. A refusal such
    // as the Bluetooth one can then stand in the same table as the listings.
    const QByteArray text = listed.out + listed.err;
    for (const QString &line : lines)
        QVERIFY2(text.contains(line.toUtf8()), text.constData());
}

// The recording's header and open lines carry what the capture shows of the
// dongle: the descriptor's ids, release and strings, the capture's start.
void CapturesTest::headerSaysWhatWasCaptured()
{
    const QString output = temp.filePath(QStringLiteral("header.jsonl"));
    const Run converted = usbmon({ capture(QStringLiteral("info-usbmon64.pcap")), output });
    QVERIFY2(converted.exitCode == 0, converted.err.constData());
    // value(0) gives an empty object when the recording could not be read, so the comparisons
    // below fail normally instead of reading past the end of an empty list.
    const QJsonObject header = readLines(output).value(0);
    // Here the milliseconds count too: the first record's .085102 has to be written as .085, cut
    // to three digits.
    QCOMPARE(header.value(QStringLiteral("started")).toString(), CaptureStart);
    QCOMPARE(header.value(QStringLiteral("hidapiVersion")).toString(),
        QStringLiteral("none: converted from a usbmon capture"));
    const QJsonArray commandLine = header.value(QStringLiteral("commandLine")).toArray();
    QCOMPARE(commandLine.first().toString(), QStringLiteral("fluxmender-usbmon"));
    QCOMPARE(commandLine.last().toString(), output);
    const QJsonObject dongle = header.value(QStringLiteral("dongle")).toObject();
    // The objects are compared whole, so a key that is missing, added or of another type fails,
    // while their order does not matter. The ids, usages and release are strings with 0x and four
    // digits; the interface is a number.
    const QJsonObject expected { { QStringLiteral("path"), QStringLiteral("usb:3:7") },
        { QStringLiteral("vendorId"), QStringLiteral("0x2207") },
        { QStringLiteral("productId"), QStringLiteral("0xe706") },
        { QStringLiteral("usagePage"), QStringLiteral("0xff00") },
        { QStringLiteral("usage"), QStringLiteral("0x0001") }, { QStringLiteral("interface"), 0 },
        { QStringLiteral("releaseNumber"), QStringLiteral("0x0100") },
        { QStringLiteral("serialNumber"), QStringLiteral("AB12") },
        { QStringLiteral("manufacturer"), QStringLiteral("Rockchip") },
        { QStringLiteral("product"), QStringLiteral("Cast Dongle") } };
    QCOMPARE(dongle, expected);

    // The same run captured on Windows must name its own source, so the text cannot be a fixed one
    // for all captures.
    const QString windows = temp.filePath(QStringLiteral("windows.jsonl"));
    QCOMPARE(usbmon({ capture(QStringLiteral("info-usbpcap.pcap")), windows }).exitCode, 0);
    QCOMPARE(readLines(windows).value(0).value(QStringLiteral("hidapiVersion")).toString(),
        QStringLiteral("none: converted from a Windows USBPcap capture"));
}

// After its restart the dongle has another device number: the recording has
// it gone and back, under the one path a replay follows.
void CapturesTest::restartKeepsTheDongle()
{
    const QString output = temp.filePath(QStringLiteral("restart.jsonl"));
    QCOMPARE(usbmon({ capture(QStringLiteral("upgrade-usbmon.pcap")), output }).exitCode, 0);
    QStringList events;
    for (const QJsonObject &line : readLines(output)) {
        const QString event = line.value(QStringLiteral("event")).toString();
        // Each open is checked, including the second one, where the device number on the bus is
        // already 8: path and serial number must stay those of the first.
        if (event == QLatin1String("open")) {
            const QJsonObject dongle = line.value(QStringLiteral("dongle")).toObject();
            QCOMPARE(dongle.value(QStringLiteral("path")).toString(), QStringLiteral("usb:3:7"));
            QCOMPARE(dongle.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("AB12"));
        }
        if (!event.isEmpty())
            events << event;
    }
    // Report lines have no event and were skipped above. Any other event, a timeout for example,
    // would be in the list and fail the comparison. The extra parentheses keep the commas inside
    // the braces from being read as further macro arguments.
    QCOMPARE(events, (QStringList { QStringLiteral("open"), QStringLiteral("absent"), QStringLiteral("open") }));
}

void CapturesTest::secretsMaskedAfterReassembly_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("direction"); // of the report that carries them
    const QStringList reply { QStringLiteral("wire-secret") };
    QTest::newRow("a pairing reply in 64-byte pieces, usbmon")
        << QStringLiteral("pair-info-split.pcap") << reply << QStringLiteral("in");
    QTest::newRow("a pairing reply in 64-byte pieces, USBPcap")
        << QStringLiteral("pair-info-split-usbpcap.pcapng") << reply << QStringLiteral("in");
    // The opposite direction: here the secrets are in what the host writes, so the masking must
    // not be limited to the dongle's replies.
    QTest::newRow("pairing settings written in 64-byte pieces")
        << QStringLiteral("pairing-sent-out.pcap")
        << QStringList { QStringLiteral("sent-secret"), QStringLiteral("sent-psk") } << QStringLiteral("out");
}

// Converts each capture twice, first masked and then with --keep-secrets. The second pass shows
// that the secrets really are in the capture and can be found by this search; without it, their
// absence from the masked recording would prove little.
void CapturesTest::secretsMaskedAfterReassembly()
{
    QFETCH(QString, file);
    QFETCH(QStringList, secrets);
    QFETCH(QString, direction);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    for (const bool keep : { false, true }) {
        const QString output = temp.filePath(tag + (keep ? QStringLiteral("-kept") : QStringLiteral("-masked")));
        QStringList arguments { capture(file), output };
        if (keep)
            arguments.prepend(QStringLiteral("--keep-secrets"));
        QCOMPARE(usbmon(arguments).exitCode, 0);
        QByteArray whole;
        int masked = 0;
        for (const QJsonObject &line : readLines(output)) {
            // Lines without a direction, such as the header and the events, read as an empty
            // string and are skipped here as well.
            if (line.value(QStringLiteral("dir")).toString() != direction)
                continue;
            const QByteArray report = reportOf(line);
            // Whole frames: the pieces were put together first.
            QCOMPARE(report.size(), 1024);
            // All reports of the direction are joined, so a secret is found in whichever of them
            // it stands.
            whole += report;
            masked += line.value(QStringLiteral("masked")).toBool() ? 1 : 0;
        }
        // contains must equal keep: absent in the masked pass, present in the kept one.
        for (const QString &secret : secrets)
            QVERIFY2(whole.contains(secret.toUtf8()) == keep, qPrintable(secret));
        // Counts reports, not secrets: the settings sent out hold two secrets but still give one
        // masked report.
        QCOMPARE(masked, keep ? 0 : 1);
        QCOMPARE(whole.contains("\"********\""), !keep);
    }
}

// Windows and Linux write an unnumbered report without a report id on the
// wire; the write buffer it came from started with 0, and so does the
// recording's outgoing report.
void CapturesTest::unnumberedWriteGetsItsReportId()
{
    const QString output = temp.filePath(QStringLiteral("unnumbered.jsonl"));
    QCOMPARE(usbmon({ capture(QStringLiteral("unnumbered-set-report-usbpcap.pcapng")), output }).exitCode, 0);
    QStringList out;
    for (const QJsonObject &line : readLines(output))
        if (line.value(QStringLiteral("dir")).toString() == QLatin1String("out"))
            out << QString::fromLatin1(reportOf(line).toHex()) + QLatin1Char('/')
                    + QString::number(line.value(QStringLiteral("result")).toInt());
    // The whole list is compared, so both writes must be there, in order and with nothing between
    // them.
    QCOMPARE(out, (QStringList { QStringLiteral("00a001020304050607/9"), QStringLiteral("00a101020304050607/9") }));
}

// A device the dongle's table does not know is converted when named, and
// followed to the device with its ids that appears after it left.
void CapturesTest::givenDeviceFollowedByItsIds()
{
    const QString file = capture(QStringLiteral("unknown-device-restart.pcap"));
    // Without a device named, the capture is refused, because its ids are not among those the
    // converter looks for.
    const Run alone = usbmon({ file, temp.filePath(QStringLiteral("never.jsonl")) });
    QCOMPARE(alone.exitCode, 1);
    QVERIFY2(alone.err.contains("No device in the capture looks like the dongle"), alone.err.constData());

    // Only device 7 is named, and 8 has to be found from it. The reason must read "as given" and
    // not "found by its ids", which is kept for a dongle the converter picked out itself.
    const Run listed = usbmon({ QStringLiteral("--list"), QStringLiteral("--bus"), QStringLiteral("3"),
        QStringLiteral("--device"), QStringLiteral("7"), file });
    QVERIFY2(listed.out.contains("The dongle: bus 3 device 7, then 8 (as given)."), listed.out.constData());
    const QString output = temp.filePath(QStringLiteral("unknown.jsonl"));
    QCOMPARE(usbmon({ QStringLiteral("--bus"), QStringLiteral("3"), QStringLiteral("--device"), QStringLiteral("7"),
                        file, output })
                 .exitCode,
        0);
    QStringList events;
    int reports = 0;
    for (const QJsonObject &line : readLines(output)) {
        if (line.contains(QStringLiteral("event")))
            events << line.value(QStringLiteral("event")).toString();
        // Counts the reports of both directions over the whole recording, before and after the
        // restart.
        reports += line.contains(QStringLiteral("dir")) ? 1 : 0;
    }
    // The same sequence as for a known dongle in restartKeepsTheDongle.
    QCOMPARE(events, (QStringList { QStringLiteral("open"), QStringLiteral("absent"), QStringLiteral("open") }));
    QCOMPARE(reports, 12);
}

// Provides a main() with a QCoreApplication, so the tests run without a display. The include after
// it is needed because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(CapturesTest)
#include "tst_captures.moc"
