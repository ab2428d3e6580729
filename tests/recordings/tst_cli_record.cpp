// fluxmender-cli --record end to end: the command line's test build records a
// run against a simulated dongle, the file holds what a recording must (its
// header, every report in order, the secrets masked unless kept), and the same
// command replayed from that file gives the recorded run's output and exit code.

#include "CliProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The replay check tests for this code before it compares exit codes, so a replay that fails shows
// its own error text instead of a bare number mismatch.
constexpr int ReplayFailedExit = 70; // sim::ReplayFailedExit
// Both secrets go into the simulated pairing settings and are later searched for in the recording.
// They differ in length (8 and 14 characters) while the mask has 8, so masking can shorten the
// text it replaces.
const QString Password = QStringLiteral("hunter22");
const QString Psk = QStringLiteral("deep-psk-value");
const QString Mask = QStringLiteral("********");

using Run = cliprocess::Result;

// A file that does not open gives an empty list and leaves `raw` untouched. A line that does not
// parse still counts, as an empty object, so the checks on its fields fail instead of the line
// vanishing.
QList<QJsonObject> readLines(const QString &path, QByteArray *raw = nullptr)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray all = file.readAll();
    if (raw)
        *raw = all;
    for (const QByteArray &line : all.split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// A report's trailing zeros may be left out of "hex", and "len" tells how many to put back: len 8
// with hex 0102 gives those two bytes and six zeros. When hex is longer than len, qMax keeps the
// padding at nothing and the result stays too long, which the size check in recordThenReplay()
// catches.
QByteArray reportOf(const QJsonObject &line)
{
    QByteArray bytes = QByteArray::fromHex(line.value(QStringLiteral("hex")).toString().toLatin1());
    bytes.append(QByteArray(qMax(0, line.value(QStringLiteral("len")).toInt() - bytes.size()), '\0'));
    return bytes;
}

} // namespace

class CliRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordThenReplay_data();
    void recordThenReplay();
    void recordingOptions_data();
    void recordingOptions();

private:
    // Runs the command line in `folder`, creating it if needed; `extra` is applied last and wins
    // over the environment set up here.
    Run run(const QString &folder, const QStringList &arguments, const QProcessEnvironment &extra) const;
    // A scenario of one dongle, `changes` over the usual one; its file name.
    QString writeScenario(const QString &name, const QJsonObject &changes = {}) const;

    // Holds the scenarios and the run folders, and is removed together with the test object.
    QTemporaryDir temp;
};

void CliRecordTest::initTestCase()
{
    QVERIFY(temp.isValid());
}

// Returns the full path of the scenario, or an empty string when the file cannot be opened. The
// file is closed on return, so the child process started afterwards reads it complete.
QString CliRecordTest::writeScenario(const QString &name, const QJsonObject &changes) const
{
    // The pairing settings hold a secret at the top and one deeper down.
    const QString pairInfo
        = QStringLiteral("{\"ssid\":\"Cast\",\"password\":\"%1\",\"wifi\":{\"band\":5,\"psk\":\"%2\"}}")
              .arg(Password, Psk);
    QJsonObject dongle { { QStringLiteral("mac"), QStringLiteral("aa:bb:cc:dd:ee:ff") },
        { QStringLiteral("version"), QStringLiteral("V1.0.0") },
        { QStringLiteral("serialNumber"), QStringLiteral("ab12") },
        { QStringLiteral("mcuVersion"), QStringLiteral("mcu-1") }, { QStringLiteral("logSize"), 2500 },
        { QStringLiteral("pairInfo"), pairInfo }, { QStringLiteral("upgrade"), QStringLiteral("check") },
        { QStringLiteral("restart"),
            QJsonObject { { QStringLiteral("goneAfterMs"), 200 }, { QStringLiteral("backAfterMs"), 600 },
                { QStringLiteral("version"), QStringLiteral("V2.0.0") } } } };
    // Replaces whole top-level values and does not merge: a change to "restart" would have to
    // repeat its delays as well as its version.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        dongle.insert(it.key(), it.value());
    const QString path = temp.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(QJsonObject { { QStringLiteral("dongles"), QJsonArray { dongle } } }).toJson());
    return path;
}

Run CliRecordTest::run(const QString &folder, const QStringList &arguments, const QProcessEnvironment &extra) const
{
    QDir().mkpath(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Either variable could be set in the environment the test was started from. Removing both
    // leaves the choice between simulation and replay to `extra` alone.
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    env.remove(QStringLiteral("FLUX_SIM_REPLAY"));
    // Data, settings and temporary files go below the run's folder, so a run neither sees the
    // user's own nor those of the other run.
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    env.insert(QStringLiteral("TMPDIR"), folder);
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    Run result = cliprocess::run(QStringLiteral(FLUX_CLI_SIM), arguments, env, folder, 90000);
    // The run's folder differs between the recorded run and its replay.
    result.out.replace(folder.toUtf8(), "@WORK@");
    return result;
}

// A row gives the command without its recording options, whether secrets are kept, the exit code
// expected of both the recorded and the replayed run, and changes to the usual dongle. Rows that
// end with 1 show that a failing run is recorded and replayed just as a successful one.
void CliRecordTest::recordThenReplay_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("keepSecrets");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QJsonObject>("dongle"); // changes to the simulated dongle
    QTest::newRow("info") << QStringList { QStringLiteral("info") } << false << 0 << QJsonObject();
    QTest::newRow("info --json") << QStringList { QStringLiteral("--json"), QStringLiteral("info") } << false << 0
                                 << QJsonObject();
    QTest::newRow("upgrade of a small package")
        << QStringList { QStringLiteral("--json"), QStringLiteral("upgrade"), QStringLiteral("small.7z") } << false << 0
        << QJsonObject();
    QTest::newRow("upgrade the dongle refuses")
        << QStringList { QStringLiteral("upgrade"), QStringLiteral("small.7z") } << false << 1
        << QJsonObject { { QStringLiteral("upgrade"), QStringLiteral("error") } };
    QTest::newRow("get-log") << QStringList { QStringLiteral("get-log"), QStringLiteral("-o"),
        QStringLiteral("log.txt") }
                             << false << 0 << QJsonObject();
    QTest::newRow("get-log whose stream breaks off")
        << QStringList { QStringLiteral("--json"), QStringLiteral("get-log") } << false << 1
        << QJsonObject { { QStringLiteral("breakLogAfter"), 2 },
               { QStringLiteral("breakMode"), QStringLiteral("silence") } };
    // The three pair-info rows are the ones whose reports carry the secrets; in the others the
    // checks below expect neither a secret nor a masked line.
    QTest::newRow("pair-info, secrets masked")
        << QStringList { QStringLiteral("pair-info") } << false << 0 << QJsonObject();
    QTest::newRow("pair-info --json, secrets masked")
        << QStringList { QStringLiteral("--json"), QStringLiteral("pair-info") } << false << 0 << QJsonObject();
    QTest::newRow("pair-info, secrets kept")
        << QStringList { QStringLiteral("pair-info") } << true << 0 << QJsonObject();
    // The header and open lines take the enumeration entry the link opened.
    QTest::newRow("info where the HID library cannot tell the open device's details")
        << QStringList { QStringLiteral("--json"), QStringLiteral("info") } << false << 0
        << QJsonObject { { QStringLiteral("deviceInfoFails"), true } };
}

// Runs the command twice in separate folders: first against the scenario with --record, then
// against the recording it left. Between the two the recording itself is checked, so a faulty file
// is reported as such before a replay trips over it.
void CliRecordTest::recordThenReplay()
{
    QFETCH(QStringList, command);
    QFETCH(bool, keepSecrets);
    QFETCH(int, exitCode);
    QFETCH(QJsonObject, dongle);

    // The row's name becomes its folder and scenario name, so rows share no files: "info --json"
    // turns into "info_--json". A new row's name must therefore be usable as a file name.
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString recordedIn = temp.filePath(tag + QStringLiteral("/recorded"));
    const QString replayedIn = temp.filePath(tag + QStringLiteral("/replayed"));
    // A small package: the 7z signature, then bytes that do not repeat soon.
    QByteArray package = QByteArray::fromHex("377abcaf271c");
    // 131 is odd, so the sequence 7, 138, 13, ... goes through all 256 byte values before it
    // starts again. With the six signature bytes the package is 3000 bytes long.
    for (int i = 0; i < 2994; ++i)
        package += char((i * 131 + 7) & 0xFF);
    // The commands name the package by a relative path, so both run folders need the same copy.
    for (const QString &folder : { recordedIn, replayedIn }) {
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/small.7z"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(package);
    }

    QStringList recordArguments { QStringLiteral("--record"), QStringLiteral("session.jsonl") };
    if (keepSecrets)
        recordArguments << QStringLiteral("--record-secrets");
    QProcessEnvironment scenario;
    scenario.insert(QStringLiteral("FLUX_SIM_SCENARIO"), writeScenario(tag + QStringLiteral(".json"), dongle));
    const Run recorded = run(recordedIn, recordArguments + command, scenario);
    QCOMPARE(recorded.exitCode, exitCode);
    const QString recording = recordedIn + QStringLiteral("/session.jsonl");
    // The recording may hold secrets, so neither the group nor others may read it.
    QCOMPARE(QFileInfo(recording).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The header says what ran, on which dongle, and whether secrets are in.
    QByteArray raw;
    const QList<QJsonObject> lines = readLines(recording, &raw);
    // Stops here on a missing or nearly empty recording, before first() is called on the list.
    QVERIFY(lines.size() > 3);
    const QJsonObject header = lines.first();
    QCOMPARE(header.value("format").toString(), QStringLiteral("fluxmender-recording"));
    QCOMPARE(header.value("formatVersion").toInt(), 1);
    QVERIFY(!header.value("toolVersion").toString().isEmpty());
    QVERIFY(!header.value("hidapiVersion").toString().isEmpty());
    QCOMPARE(header.value("secretsKept").toBool(), keepSecrets);
    QStringList commandLine;
    for (const QJsonValue &word : header.value("commandLine").toArray())
        commandLine << word.toString();
    // The header keeps the recording options too, and the program by its bare name without a
    // folder.
    QCOMPARE(commandLine, QStringList { QStringLiteral("fluxmender-cli-sim") } + recordArguments + command);
    const QJsonObject identity = header.value("dongle").toObject();
    QCOMPARE(identity.value("path").toString(), QStringLiteral("sim-1"));
    QCOMPARE(identity.value("vendorId").toString(), QStringLiteral("0x2207"));
    QCOMPARE(identity.value("productId").toString(), QStringLiteral("0xe706"));
    QCOMPARE(identity.value("usagePage").toString(), QStringLiteral("0xff00"));
    // An "open" line must name the same dongle as the header.
    for (const QJsonObject &line : lines)
        if (line.value("event").toString() == QLatin1String("open"))
            QCOMPARE(line.value("dongle").toObject(), identity);

    // Every line after it: a time that never goes back, and each report with
    // its direction; writes and reads both there, the first report a write.
    qint64 previous = -1;
    int outgoing = 0;
    int incoming = 0;
    int maskedLines = 0;
    QString firstDirection;
    for (int i = 1; i < lines.size(); ++i) {
        const QJsonObject &line = lines.at(i);
        QVERIFY2(line.contains("t"), qPrintable(QStringLiteral("line %1 has no time").arg(i + 1)));
        const auto t = static_cast<qint64>(line.value("t").toDouble());
        QVERIFY2(t >= previous, qPrintable(QStringLiteral("line %1 goes back in time").arg(i + 1)));
        previous = t;
        const QString direction = line.value("dir").toString();
        // Lines without a direction are events, not reports; only their time is checked.
        if (direction.isEmpty())
            continue;
        if (firstDirection.isEmpty())
            firstDirection = direction;
        QVERIFY(direction == QLatin1String("out") || direction == QLatin1String("in"));
        QCOMPARE(reportOf(line).size(), line.value("len").toInt());
        (direction == QLatin1String("out") ? outgoing : incoming)++;
        maskedLines += line.value("masked").toBool() ? 1 : 0;
    }
    QCOMPARE(firstDirection, QStringLiteral("out"));
    QVERIFY(outgoing > 0 && incoming > 0);

    // Neither secret is in the file unless kept, not even as report bytes.
    const bool secretsAsked = command.contains(QStringLiteral("pair-info"));
    // Report bytes stand in the file as lower-case hex, so that is the form searched for. A kept
    // secret is found only if it lies whole within one report's hex; a longer one, split over two
    // reports, would fail this check.
    for (const QString &secret : { Password, Psk }) {
        const bool inFile = raw.contains(secret.toUtf8().toHex());
        QCOMPARE(inFile, secretsAsked && keepSecrets);
    }
    // Masking must be marked on the lines it changed, and no line may be marked when there was
    // nothing to mask.
    QCOMPARE(maskedLines > 0, secretsAsked && !keepSecrets);

    // The same command replayed from the file: the same exit code and output,
    // where the recorded secrets show as the mask the file holds instead.
    QProcessEnvironment replay;
    // The replay gets no scenario and no --record, so the recording is its one source of reports.
    replay.insert(QStringLiteral("FLUX_SIM_REPLAY"), recording);
    const Run replayed = run(replayedIn, command, replay);
    QVERIFY2(replayed.exitCode != ReplayFailedExit, replayed.err.constData());
    QCOMPARE(replayed.exitCode, recorded.exitCode);
    // The recorded run printed the real secrets even when its file masks them, while the replay
    // can print only what the file holds. With secrets kept, the two outputs must be equal as they
    // are.
    QString expected = QString::fromUtf8(recorded.out);
    if (!keepSecrets)
        expected.replace(Password, Mask).replace(Psk, Mask);
    QCOMPARE(QString::fromUtf8(replayed.out), expected);
    // Without this, the comparison would also pass if neither run had printed the masked values at
    // all.
    if (secretsAsked && !keepSecrets)
        QVERIFY(QString::fromUtf8(replayed.out).contains(Mask));
}

// Command lines that are wrong in themselves end with 2; a valid one whose recording cannot be
// written ends with 1.
void CliRecordTest::recordingOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // on standard error
    QTest::newRow("--record without a file") << QStringList { QStringLiteral("info"), QStringLiteral("--record") } << 2
                                             << QStringLiteral("The option --record needs a file name.");
    QTest::newRow("--record-secrets alone") << QStringList { QStringLiteral("--record-secrets"),
        QStringLiteral("info") } << 2 << QStringLiteral("The option --record-secrets belongs to --record FILE.");
    QTest::newRow("--record with --all") << QStringList {
        QStringLiteral("--record"), QStringLiteral("r.jsonl"), QStringLiteral("upgrade"), QStringLiteral("--all"),
        QStringLiteral("small.7z")
    } << 2 << QStringLiteral("The option --record records one dongle; it does not go with --all.");
    // "." is the run's own folder, which exists but cannot be opened as a file to write.
    QTest::newRow("a recording into a folder") << QStringList { QStringLiteral("--record"), QStringLiteral("."),
        QStringLiteral("info") } << 1 << QStringLiteral("The recording '.' cannot be written");
}

// The rows share one folder and rewrite the same scenario.
void CliRecordTest::recordingOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QProcessEnvironment scenario;
    scenario.insert(QStringLiteral("FLUX_SIM_SCENARIO"), writeScenario(QStringLiteral("options.json")));
    const QString folder = temp.filePath(QStringLiteral("options"));
    const Run result = run(folder, arguments, scenario);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(result.err).contains(error), result.err.constData());
    // Only the --all row names this file: a refused command line must not leave a recording
    // behind.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/r.jsonl")));
}

QTEST_GUILESS_MAIN(CliRecordTest)
#include "tst_cli_record.moc"
