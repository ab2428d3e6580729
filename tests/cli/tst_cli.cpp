// fluxmender-cli end to end: the test build of the executable runs as a
// separate process against a simulated dongle described by a scenario file,
// and against the fake adb for the factory reset.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What one child left behind. An exitCode of -1 means it did not start or did not end in time, -2
// that it crashed or died of a signal; both lie outside the codes a process can return, so a
// comparison with an expected code fails.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// One dongle of the scenario. `fields` are laid over the usual answers, so a test names just what
// differs. The serial number, MCU version and MAC address are in lower case here, while infoText()
// expects them back in upper case.
QJsonObject dongle(const QVariantMap &fields = {})
{
    QJsonObject object { { QStringLiteral("vendorId"), QStringLiteral("0x2207") },
        { QStringLiteral("productId"), QStringLiteral("0xE706") },
        { QStringLiteral("usagePage"), QStringLiteral("0xFF00") }, { QStringLiteral("usage"), 1 },
        { QStringLiteral("path"), QStringLiteral("sim-1") },
        { QStringLiteral("mac"), QStringLiteral("aa:bb:cc:dd:ee:ff") },
        { QStringLiteral("version"), QStringLiteral("V1.0.0") },
        { QStringLiteral("serialNumber"), QStringLiteral("ab12") },
        { QStringLiteral("mcuVersion"), QStringLiteral("mcu-7") } };
    // insert() replaces a key that exists and adds one that does not, such as "silent".
    // fromVariant() turns nested maps and lists into JSON objects and arrays, which "restart" and
    // "logFrameSizes" depend on.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return object;
}

// A package: the 7z signature, then varied bytes.
QByteArray bytesOfSize(int size)
{
    QByteArray bytes(size, '\0');
    // The step of 7 shares no factor with 256, so the pattern (3, 10, 17 and so on) runs through
    // all byte values before it repeats after 256 bytes.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    // The signature takes the place of the first six bytes, so the length stays `size` as long as
    // that is 6 or more. Without it the CLI turns the file down, as the text row of
    // unusablePackage() shows.
    return bytes.replace(0, 6, QByteArray::fromHex("377abcaf271c"));
}

} // namespace

// Each test judges the executable from outside: by its exit code, its two output streams, the
// files in the temporary folder or the commands the simulated dongle logged. Many tests run the
// same case twice, as text and with --json, and expect the same exit code from both. run() leads
// through runIn() to startIn(), which writes the scenario; endsCleanly() also calls startIn()
// itself, to signal a child that is still running.
class CliTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this slot by its name before each test function, and for a test with data
    // before each row, so rows share no files.
    void init();

    // QtTest pairs the slots by name: the one ending in _data fills a table, and the test then
    // runs once per row and fetches the row's columns with QFETCH. The names and types of the
    // columns have to agree between the two.
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();

    void listShowsMatchingInterfaces_data();
    void listShowsMatchingInterfaces();

    void infoText();
    void infoJsonIsTheOnlyOutput();
    void infoWaitsForALateDongle();
    void noDongleWithinTheWait_data();
    void noDongleWithinTheWait();
    void infoWithoutAnswers();
    void dongleThatCannotBeOpened_data();
    void dongleThatCannotBeOpened();

    void upgradeEndToEnd();
    void upgradeJson();
    void upgradeOnATerminalDrawsABar();
    void upgradeFailures_data();
    void upgradeFailures();
    void upgradeWithoutReturn();
    void unusablePackage_data();
    void unusablePackage();

    void getLogDefaultPlace();
    void getLogToOutputFile();
    void brokenLogStream_data();
    void brokenLogStream();
    void unusableOutput_data();
    void unusableOutput();

    void pairInfo();
    void pairInfoFailures_data();
    void pairInfoFailures();

    void reset();
    void resetLastCommandTimesOut();
    void resetUnderAFloodingAdb();
    void resetFailures_data();
    void resetFailures();
    void refusalsAsJson_data();
    void refusalsAsJson();

    void commandIsLogged();
    void oneWriterPerLogFile();

    void choosingADongle_data();
    void choosingADongle();
    void severalDonglesAndNoChoice_data();
    void severalDonglesAndNoChoice();
    void listIsAnInventory();
    void progressAsJsonLines();
    void quietPrintsOnlyErrors();
    void upgradeAll();
    void upgradeAllOnATerminal();

    void controlCharactersAreEscaped_data();
    void controlCharactersAreEscaped();
    void endsCleanly_data();
    void endsCleanly();

private:
    // Writes the scenario and runs the CLI with it in the work folder.
    Run run(const QStringList &arguments, const QJsonArray &dongles = {},
        const QProcessEnvironment &extra = QProcessEnvironment());
    // `program` is the executable followed by its arguments. Tests call this directly when the CLI
    // has to run inside another program, such as script or bash.
    Run runIn(const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra);
    void startIn(
        QProcess *process, const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra);
    QString path(const QString &name) const { return temp->filePath(name); }
    QString writePackage(const QByteArray &content, const QString &name = QStringLiteral("fw.7z"));
    QStringList commandsSent() const;
    static QJsonObject json(const Run &run);

    // Holds the files of the current test. Replacing it in init() destroys the former object,
    // which deletes that folder with its contents.
    std::unique_ptr<QTemporaryDir> temp;
};

// work is the CLI's current folder and data its data home, kept apart so that getLogDefaultPlace()
// can tell which of them a file was written to. The two folders below adb-root are where reset()
// looks for the pushed files.
void CliTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("work")));
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("data")));
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("adb-root/userdata/wifi")));
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("adb-root/userdata/screencast")));
}

Run CliTest::run(const QStringList &arguments, const QJsonArray &dongles, const QProcessEnvironment &extra)
{
    return runIn(QStringList { QStringLiteral(FLUX_CLI_SIM) } + arguments, dongles, extra);
}

// Writes the scenario afresh for each start, so a test's second run is free to describe other
// dongles, as upgradeAll() does. It returns without waiting, and when the scenario cannot be
// opened for writing the process is not started at all.
void CliTest::startIn(
    QProcess *process, const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra)
{
    QJsonObject scenario { { QStringLiteral("commandLog"), path(QStringLiteral("commands.txt")) },
        { QStringLiteral("dongles"), dongles } };
    QFile file(path(QStringLiteral("scenario.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(scenario).toJson());
    // Closing writes out what QFile still buffers; the child may open the file as soon as it runs.
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLUX_SIM_SCENARIO"), file.fileName());
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("FAKE_ADB_ROOT"), path(QStringLiteral("adb-root")));
    env.insert(QStringLiteral("FAKE_ADB_LOG"), path(QStringLiteral("adb-calls.txt")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Comes last so that a test's value wins, as when resetFailures() puts its own FAKE_ADB_ROOT
    // over the one set above. A variable can be replaced this way but not removed.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));

    process->setProcessEnvironment(env);
    process->setWorkingDirectory(path(QStringLiteral("work")));
    process->start(program.first(), program.mid(1));
}

Run CliTest::runIn(const QStringList &program, const QJsonArray &dongles, const QProcessEnvironment &extra)
{
    QProcess process;
    startIn(&process, program, dongles, extra);
    Run result;
    // If the scenario was not written, the process was not started and the first wait fails. A
    // child that overruns the 60 seconds is killed and reaped here, and the caller sees -1 with
    // empty output.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() means nothing after a crash, so -2 stands in for it. Under script or bash the
    // code is the one that program passes on.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Replaces a file of the same name. The QFile closes on return, so the content is complete before
// a run reads it; an empty path means the file could not be opened.
QString CliTest::writePackage(const QByteArray &content, const QString &name)
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

// The log holds one command code per line, such as 0x100d. A missing file gives an empty list too,
// so a run that sent nothing need not have made one.
QStringList CliTest::commandsSent() const
{
    QFile file(temp->filePath(QStringLiteral("commands.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Parses the whole of standard output, so a stray line before or after the object is an error. The
// warning does not fail the test by itself: the caller gets an empty object, whose missing fields
// its checks then have to catch.
QJsonObject CliTest::json(const Run &run)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not one JSON object on standard output: %s", run.out.constData());
    return document.object();
}

// --- usage ----------------------------------------------------------------

void CliTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("no command") << QStringList {} << "No command";
    QTest::newRow("unknown command") << QStringList { "flash" } << "Unknown command 'flash'";
    QTest::newRow("unknown option") << QStringList { "info", "--fast" } << "Unknown option '--fast'";
    QTest::newRow("wait without its value") << QStringList { "info", "--wait" } << "--wait needs";
    QTest::newRow("wait that is no number") << QStringList { "info", "--wait", "soon" } << "'soon' of --wait";
    QTest::newRow("negative wait") << QStringList { "--wait=-1", "info" } << "'-1' of --wait";
    QTest::newRow("upgrade without a package") << QStringList { "upgrade" } << "needs the path of a .7z package";
    QTest::newRow("argument the command does not take") << QStringList { "info", "extra" } << "takes no argument";
    QTest::newRow("output for another command") << QStringList { "info", "--output", "x.zip" } << "get-log only";
    QTest::newRow("output without a file") << QStringList { "get-log", "--output" } << "--output needs";
}

// A working dongle is attached in both runs, so exit code 2 and an empty command log show that the
// arguments were turned down before any device was spoken to.
void CliTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorWords);

    const Run text = run(arguments, { dongle() });
    QCOMPARE(text.exitCode, 2);
    QVERIFY(text.out.isEmpty());
    QVERIFY2(text.err.contains(errorWords.toUtf8()), text.err.constData());
    QCOMPARE(text.err.count('\n'), 1);

    // --json goes in front. Some rows end in an option without its value, and behind it --json
    // could be taken for that value, as in info --wait --json.
    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, { dongle() });
    QCOMPARE(structured.exitCode, 2);
    const QJsonObject object = json(structured);
    // The default is the opposite of what is expected, so a missing "ok" fails here instead of
    // passing as false. Later checks use toBool(true) and toInt(-1) for the same reason.
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("exitCode").toInt(), 2);
    QVERIFY(object.value("error").toString().contains(errorWords));
    // Nothing was asked of the dongle.
    QVERIFY(commandsSent().isEmpty());
}

// Runs without a dongle in the scenario, so help and version must work with nothing attached.
void CliTest::helpAndVersion()
{
    const Run help = run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    for (const char *command : { "list", "info", "upgrade", "get-log", "pair-info", "reset", "--wait", "--json" })
        QVERIFY2(help.out.contains(command), command);
    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--help") });
    QCOMPARE(structured.exitCode, 0);
    QVERIFY(json(structured).contains("command"));
    const Run version = run({ QStringLiteral("--version") });
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("fluxmender-cli "));
}

// --- list -----------------------------------------------------------------

void CliTest::listShowsMatchingInterfaces_data()
{
    QTest::addColumn<QJsonArray>("dongles");
    QTest::addColumn<QStringList>("expectedPaths");
    // The identity number tells which rule took an interface. In these rows 2207:E706 is identity
    // 2 at usage 1 but falls to identity 3 at usage 2, and 04A5:A800 at usage 1 is identity 1. An
    // empty selectedPath means that no interface is marked.
    QTest::addColumn<QList<int>>("expectedIdentities");
    QTest::addColumn<QString>("selectedPath");

    auto iface = [](const char *path, const char *vid, const char *pid, int usage) {
        return dongle({ { "path", path }, { "vendorId", vid }, { "productId", pid }, { "usage", usage } });
    };
    QTest::newRow("nothing plugged") << QJsonArray {} << QStringList {} << QList<int> {} << QString();
    QTest::newRow("vendor collection with usage 2 goes to the range rule")
        << QJsonArray { iface("a", "0x2207", "0xE706", 2) } << QStringList { "a" } << QList<int> { 3 } << "a";
    // Both sides of the limit in one row: 0xA804 is listed as identity 4, and 0xA805, one higher,
    // must not be listed at all.
    QTest::newRow("top of the second vendor's range is taken, one past it is not")
        << QJsonArray { iface("a", "0x04A5", "0xA804", 1), iface("b", "0x04A5", "0xA805", 1) } << QStringList { "a" }
        << QList<int> { 4 } << "a";
    QTest::newRow("third vendor outside its range is not taken")
        << QJsonArray { iface("a", "0x04E1", "0x0009", 1), iface("b", "0x04E1", "0x0008", 7) } << QStringList { "b" }
        << QList<int> { 5 } << "b";
    // The range match comes first on the bus and is listed first, yet the later interface is the
    // one marked: listing keeps the order of the bus, while the choice prefers identity 1 to
    // identity 3.
    QTest::newRow("an exact identity wins over an earlier range match")
        << QJsonArray { iface("range", "0x2207", "0xE606", 1), iface("exact", "0x04A5", "0xA800", 1) }
        << QStringList { "range", "exact" } << QList<int> { 3, 1 } << "exact";
    // With equal identities nothing but the order on the bus decides.
    QTest::newRow("two interfaces of one identity: the first is opened")
        << QJsonArray { iface("first", "0x2207", "0xE706", 1), iface("second", "0x2207", "0xE706", 1) }
        << QStringList { "first", "second" } << QList<int> { 2, 2 } << "first";
    QTest::newRow("another usage page is not a dongle")
        << QJsonArray { dongle({ { "path", "kbd" }, { "usagePage", "0x0001" } }) } << QStringList {} << QList<int> {}
        << QString();
}

void CliTest::listShowsMatchingInterfaces()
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
    for (const QJsonValue &value : interfaces) {
        const QJsonObject entry = value.toObject();
        paths << entry.value("path").toString();
        identities << entry.value("identity").toInt();
        if (entry.value("selected").toBool())
            selected = entry.value("path").toString();
    }
    QCOMPARE(paths, expectedPaths);
    QCOMPARE(identities, expectedIdentities);
    QCOMPARE(selected, selectedPath);

    const Run text = run({ QStringLiteral("list") }, dongles);
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    // A bus without a dongle still prints one sentence and counts as success. The checks below
    // need a line per interface, so this case ends here.
    if (expectedPaths.isEmpty()) {
        QCOMPARE(lines, QStringList { "No dongle interface found." });
        return;
    }
    QCOMPARE(lines.size(), expectedPaths.size());
    for (int i = 0; i < lines.size(); ++i) {
        // The two spaces end the path, so that "a" does not match a longer path that starts the
        // same way.
        QVERIFY2(lines.at(i).startsWith(expectedPaths.at(i) + "  "), qPrintable(lines.at(i)));
        QVERIFY2(
            lines.at(i).contains(QStringLiteral("identity %1").arg(expectedIdentities.at(i))), qPrintable(lines.at(i)));
        // Compared as two truth values, so the mark has to be on the selected line and has to be
        // missing from the others.
        QCOMPARE(lines.at(i).endsWith("<- opened"), expectedPaths.at(i) == selectedPath);
    }
}

// --- info -----------------------------------------------------------------

void CliTest::infoText()
{
    // The whole text is compared, with the order and alignment of its lines. ab12 and mcu-7 of the
    // scenario come back in upper case, and so does the MAC address.
    const Run result = run({ QStringLiteral("info") }, { dongle() });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out),
        QStringLiteral("Firmware version: V1.0.0\n"
                       "MCU version:      MCU-7\n"
                       "Serial number:    AB12\n"
                       "MAC address:      AA:BB:CC:DD:EE:FF\n"));
    QVERIFY(result.err.isEmpty());
}

void CliTest::infoJsonIsTheOnlyOutput()
{
    // Usage 2 is taken by the range rule, whose scan prints a line per
    // interface on the process's standard output: it must stay out of ours.
    const Run result = run({ QStringLiteral("info"), QStringLiteral("--json") }, { dongle({ { "usage", 2 } }) });
    QCOMPARE(result.exitCode, 0);
    // The object must be on one line: a line printed by the scan would raise the count, and would
    // also break the parsing in json().
    QCOMPARE(result.out.count('\n'), 1);
    const QJsonObject object = json(result);
    QCOMPARE(object.value("command").toString(), QStringLiteral("info"));
    QCOMPARE(object.value("ok").toBool(), true);
    QCOMPARE(object.value("exitCode").toInt(-1), 0);
    QCOMPARE(object.value("firmwareVersion").toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(object.value("mcuVersion").toString(), QStringLiteral("MCU-7"));
    QCOMPARE(object.value("serialNumber").toString(), QStringLiteral("AB12"));
    QCOMPARE(object.value("macAddress").toString(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
}

// The dongle appears after 700 ms, well inside the wait of 20 seconds. The CLI therefore has to
// look again after an empty first search. How soon it answers is not checked.
void CliTest::infoWaitsForALateDongle()
{
    const Run result = run({ QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("info") },
        { dongle({ { "plugAfterMs", 700 } }) });
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.contains("Firmware version: V1.0.0"));
}

void CliTest::noDongleWithinTheWait_data()
{
    // The commands that talk to a dongle over HID. reset is not among them because it goes through
    // adb.
    QTest::addColumn<QString>("command");
    QTest::newRow("info") << "info";
    QTest::newRow("get-log") << "get-log";
    QTest::newRow("pair-info") << "pair-info";
    QTest::newRow("upgrade") << "upgrade";
}

// Exit code 3 stands for a dongle that was not found, as opposed to 4 for one that cannot be
// opened and 1 for one that fails later.
void CliTest::noDongleWithinTheWait()
{
    QFETCH(QString, command);
    QStringList arguments { QStringLiteral("--wait"), QStringLiteral("0.4"), command };
    // A file with the right signature, so that the missing dongle is what ends the command and not
    // the check of the package.
    if (command == QLatin1String("upgrade"))
        arguments << writePackage(bytesOfSize(100));
    // A keyboard on the bus is no dongle.
    const QJsonArray bus { dongle({ { "usagePage", "0x0001" } }) };

    const Run text = run(arguments, bus);
    QCOMPARE(text.exitCode, 3);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(QString::fromUtf8(text.err), QStringLiteral("fluxmender-cli: No dongle was found within 0.4 seconds.\n"));

    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, bus);
    QCOMPARE(structured.exitCode, 3);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), command);
    QCOMPARE(object.value("exitCode").toInt(), 3);
    QCOMPARE(object.value("ok").toBool(true), false);
}

// The dongle is found and opened but answers nothing. That is exit code 1 and an error, without a
// half-empty identity on standard output.
void CliTest::infoWithoutAnswers()
{
    const Run result = run({ QStringLiteral("info") }, { dongle({ { "silent", true } }) });
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains("did not report its identity"), result.err.constData());
}

void CliTest::dongleThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("command");
    // `openError` is what opening the simulated dongle fails with, `reason` the system's text for
    // it, and `advice` a word from the hint that the message adds.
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

// Opening fails for as long as the run lasts, so the CLI must neither wait out its 30 seconds nor
// report the dongle as missing: exit code 4 and the device path tell the user which device was
// refused.
void CliTest::dongleThatCannotBeOpened()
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

    // Measures the text run alone. The limit of 20 seconds lies below the wait of 30 and still
    // leaves a slow machine time to start the child.
    QElapsedTimer timer;
    timer.start();
    const Run text = run(arguments, bus);
    QCOMPARE(text.exitCode, 4);
    QVERIFY2(timer.elapsed() < 20000, "the refused dongle did not end the wait early");
    QVERIFY(text.out.isEmpty());
    QCOMPARE(text.err.count('\n'), 1);
    for (const QString &words : { QStringLiteral("/dev/hidraw7"), QStringLiteral("cannot be opened"), reason, advice })
        QVERIFY2(text.err.contains(words.toUtf8()), text.err.constData());
    QVERIFY(commandsSent().isEmpty());

    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, bus);
    QCOMPARE(structured.exitCode, 4);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), command);
    QCOMPARE(object.value("exitCode").toInt(), 4);
    QCOMPARE(object.value("path").toString(), QStringLiteral("/dev/hidraw7"));
    QVERIFY(object.value("reason").toString().contains(reason));
}

// --- upgrade --------------------------------------------------------------

void CliTest::upgradeEndToEnd()
{
    // Follows one package the whole way: from the file, through staging and transfer, to the
    // simulated dongle that stores it, restarts and comes back with a new version. The output, the
    // folders on this side and the files on the other are checked in turn.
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
        // chopped(1) drops the percent sign: "40%" gives 40. Starting from -1 lets 0% come first,
        // and the strict comparison rules out the same percentage twice.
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
    // QSettings maps the [General] section to keys without a group, so Processor is asked for by
    // its bare name.
    QSettings ini(path(QStringLiteral("received/tmp/rk1126.ini")), QSettings::IniFormat);
    QCOMPARE(ini.value("Processor").toString(), QStringLiteral("rk1126"));
    // The description carries the MD5 digest of the package in lower-case hex under the package's
    // staged name, so it must agree with the bytes compared below.
    QCOMPARE(ini.value("rk1126_update.7z").toString(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    QFile received(path(QStringLiteral("received/tmp/rk1126_update.7z")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), content);
    QVERIFY(commandsSent().contains(QStringLiteral("0x100d")));
}

void CliTest::upgradeJson()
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
    // The description is 77 bytes with its line ends: 10 for [General], 17 for the Processor line,
    // then 17 for the package name with its equals sign, 32 digest digits and 1. With the package
    // that makes 3077. JSON numbers are read as doubles, which hold such sizes exactly.
    QCOMPARE(qint64(object.value("bytesSent").toDouble()), 3000 + iniSize);
}

void CliTest::upgradeOnATerminalDrawsABar()
{
    // script(1) gives the CLI a terminal as its standard output.
    const QString package = writePackage(bytesOfSize(20000));
    const QJsonObject restart { { "goneAfterMs", 100 }, { "backAfterMs", 1500 }, { "version", "V2.0.0" } };
    const QString command = QStringLiteral("'%1' --wait 20 upgrade '%2'").arg(QStringLiteral(FLUX_CLI_SIM), package);
    // -e makes script return the CLI's exit code, -q drops its own messages and -c names the
    // command; the typescript goes to /dev/null. The terminal carries standard error as well, so
    // result.out holds both streams.
    const Run result = runIn({ QStringLiteral("script"), QStringLiteral("-qec"), command, QStringLiteral("/dev/null") },
        { dongle({ { "restart", restart.toVariantMap() } }) }, {});
    QCOMPARE(result.exitCode, 0);
    // The bar starts with a carriage return, which redraws it on the same line. A percentage at
    // the start of a line, the form used without a terminal, must not show up.
    QVERIFY2(result.out.contains("\r[########################################] 100%"), result.out.constData());
    QVERIFY(!result.out.contains("\n100%"));
    QVERIFY(result.out.contains("runs firmware V2.0.0."));
}

void CliTest::upgradeFailures_data()
{
    QTest::addColumn<QVariantMap>("fault");
    // `errorCode` appears in brackets in the text and as a field in JSON. The exit code is 1 for
    // each of these rows, so this number is what tells the failures apart.
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("dongle refuses the package")
        << QVariantMap { { "upgrade", "error" } } << 523 << "refused the package";
    // The count takes in the frames before the data: 3 + 1 + 2 = 6, so the dongle goes while the
    // package is being sent. A change in the number of identity queries shifts that point.
    QTest::newRow("dongle pulled out during the transfer")
        // three identity queries, the begin and two data frames
        << QVariantMap { { "unplugAfterFrames", 6 } } << 3 << "broke off";
    QTest::newRow("dongle does not answer the upgrade command")
        << QVariantMap { { "silent", true } } << 6 << "did not answer";
}

void CliTest::upgradeFailures()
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

    // A new process meets the same scenario from its start, so the fault strikes again in the same
    // place.
    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20"),
                                   QStringLiteral("upgrade"), package },
        { dongle(fault) });
    QCOMPARE(structured.exitCode, 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("errorCode").toInt(), errorCode);
    QCOMPARE(object.value("exitCode").toInt(), 1);
}

void CliTest::upgradeWithoutReturn()
{
    // Accepted, but the dongle never restarts within the restart wait: its
    // own exit code, not the one of "no dongle".
    const QString package = writePackage(bytesOfSize(1000));
    // dongle() has no "restart" field, so this one takes the package and stays as it is.
    // --restart-wait 1 keeps the test short.
    const Run result = run(
        { QStringLiteral("--restart-wait"), QStringLiteral("1"), QStringLiteral("upgrade"), package }, { dongle() });
    QCOMPARE(result.exitCode, 5);
    QVERIFY(result.out.contains("accepted the package"));
    QVERIFY2(result.err.contains("did not restart and come back within 1 second"), result.err.constData());
}

void CliTest::unusablePackage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("path that does not exist") << "missing"
                                              << "does not exist";
    QTest::newRow("dangling link") << "dangling"
                                   << "does not exist";
    QTest::newRow("a folder") << "folder"
                              << "is a folder";
    QTest::newRow("file without read permission") << "unreadable"
                                                  << "cannot be read";
    // A FIFO would block the open and a link to /dev/zero would never end.
    QTest::newRow("a FIFO") << "fifo"
                            << "is not a regular file";
    QTest::newRow("a link to /dev/zero") << "zero"
                                         << "is not a regular file";
    QTest::newRow("a text file") << "text"
                                 << "The file is not a firmware package (.7z).";
    QTest::newRow("an empty file") << "empty"
                                   << "The file is not a firmware package (.7z).";
}

// One branch per kind builds the odd file. "missing" has none: the path is left free, and the CLI
// has to find that out.
void CliTest::unusablePackage()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorWords);
    QString package = path(QStringLiteral("pkg.7z"));
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(path(QStringLiteral("gone.7z")), package));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(package));
    } else if (kind == QLatin1String("unreadable")) {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        package = writePackage(bytesOfSize(10), QStringLiteral("pkg.7z"));
        QVERIFY(QFile::setPermissions(package, QFile::WriteOwner));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), package));
    } else if (kind == QLatin1String("text")) {
        package = writePackage("plain text, not an archive\n", QStringLiteral("pkg.7z"));
    } else if (kind == QLatin1String("empty")) {
        package = writePackage(QByteArray(), QStringLiteral("pkg.7z"));
    }

    const Run result = run({ QStringLiteral("upgrade"), package }, { dongle() });
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains(errorWords.toUtf8()), result.err.constData());
    // One sentence, naming the file unless it says what the file is not.
    QCOMPARE(result.err.count('\n'), 1);
    // The two .7z sentences describe the content and do not name the file, so for them the second
    // half holds; for the others the path must be in the message.
    QVERIFY(result.err.contains(package.toUtf8()) || errorWords.contains(QLatin1String(".7z")));
    // Nothing reached the dongle, and nothing was staged.
    QVERIFY(commandsSent().isEmpty());
    QVERIFY(!QFile::exists(path(QStringLiteral("data/Fluxmender/update/rk1126.ini"))));
}

// --- get-log --------------------------------------------------------------

void CliTest::getLogDefaultPlace()
{
    // 16 bytes a line: 123 lines make 1968, and truncate() cuts that to 1962, which is what the
    // frames of the scenario add up to, 976 + 976 + 10.
    QByteArray log;
    while (log.size() < 1962)
        log += "dongle log line\n";
    log.truncate(1962);
    const QJsonArray bus { dongle(
        { { "log", QString::fromLatin1(log) }, { "logFrameSizes", QVariantList { 976, 976, 10 } } }) };
    const Run text = run({ QStringLiteral("get-log") }, bus);
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    // In the data folder, not the working directory.
    const QString saved = path(QStringLiteral("data/Fluxmender/log/log.zip"));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("work/log"))));
    QCOMPARE(QString::fromUtf8(text.out), QStringLiteral("Saved the dongle's log to %1 (1962 bytes).\n").arg(saved));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), log);

    // The second run finds the log of the first at the same place and must replace it without
    // complaint.
    const Run structured = run({ QStringLiteral("get-log"), QStringLiteral("--json") }, bus);
    QCOMPARE(structured.exitCode, 0);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("path").toString(), saved);
    QCOMPARE(qint64(object.value("bytes").toDouble()), qint64(1962));
}

void CliTest::getLogToOutputFile()
{
    const QJsonArray bus { dongle({ { "logSize", 5000 } }) };
    const QString target = path(QStringLiteral("elsewhere/dongle.zip"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    // The old file is 9000 bytes and the new log 5000, so writing over it without cutting it would
    // leave 9000 and fail the size check.
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(bytesOfSize(9000)); // a longer, older log is replaced whole
    old.close();

    const Run result = run({ QStringLiteral("get-log"), QStringLiteral("-o"), target }, bus);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains(target.toUtf8()), result.out.constData());
    QCOMPARE(QFileInfo(target).size(), qint64(5000));
    // The log was written beside its destination and renamed into place.
    QCOMPARE(QDir(path(QStringLiteral("elsewhere"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("dongle.zip") });
    // The working folder is left alone when the log goes elsewhere.
    QVERIFY(!QFile::exists(path(QStringLiteral("work/log"))));
}

void CliTest::brokenLogStream_data()
{
    QTest::addColumn<QString>("breakMode");
    // Silence leaves the CLI waiting for a frame that does not come, while unplugging takes the
    // device away. Both have to end in the same error.
    QTest::newRow("dongle falls silent after two frames") << "silence";
    QTest::newRow("dongle pulled out after two frames") << "unplug";
}

void CliTest::brokenLogStream()
{
    QFETCH(QString, breakMode);
    const QJsonArray bus { dongle({ { "logSize", 10000 }, { "breakLogAfter", 2 }, { "breakMode", breakMode } }) };
    const QString target = path(QStringLiteral("kept.zip"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("earlier log");
    old.close();

    const Run result
        = run({ QStringLiteral("--json"), QStringLiteral("get-log"), QStringLiteral("--output"), target }, bus);
    QCOMPARE(result.exitCode, 1);
    // With --json the sentence still goes to standard error while the object goes to standard
    // output.
    QVERIFY(result.err.contains("could not be fetched"));
    QCOMPARE(json(result).value("exitCode").toInt(), 1);
    // A failed fetch leaves the earlier file as it was, and nothing beside it.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier log"));
    // Looks at the top level, where kept.zip lies, for names containing fluxmender. entryList()
    // does not descend and filter() minds the case, so data/Fluxmender does not count.
    QCOMPARE(QDir(temp->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral("fluxmender")),
        QStringList {});
}

void CliTest::unusableOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("output names a folder") << "work"
                                           << "is a folder";
    QTest::newRow("output in a folder that does not exist") << "nowhere/log.zip"
                                                            << "does not exist";
    // Never written through, never replaced by a regular file.
    QTest::newRow("output is a character device") << "device"
                                                  << "is not a regular file";
    QTest::newRow("output is a FIFO") << "fifo"
                                      << "is not a regular file";
    QTest::newRow("output is a symbolic link") << "link"
                                               << "is not a regular file";
}

void CliTest::unusableOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, errorWords);
    const QString target = path(output);
    const QString linkTarget = path(QStringLiteral("kept.txt"));
    if (output == QLatin1String("device")) {
        // A null device of the test's own: never the system's.
        if (::geteuid() != 0)
            QSKIP("only root makes device nodes");
        QCOMPARE(::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    } else if (output == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (output == QLatin1String("link")) {
        QCOMPARE(writePackage("kept", QStringLiteral("kept.txt")), linkTarget);
        QVERIFY(QFile::link(linkTarget, target));
    }
    const Run result = run({ QStringLiteral("get-log"), QStringLiteral("--output"), target }, { dongle() });
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(errorWords.toUtf8()), result.err.constData());
    QVERIFY(commandsSent().isEmpty());
    // lstat() looks at the name itself. stat() would follow the link and show the regular file
    // behind it.
    struct stat after = {};
    ::lstat(QFile::encodeName(target).constData(), &after);
    if (output == QLatin1String("device"))
        QVERIFY(S_ISCHR(after.st_mode));
    if (output == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(after.st_mode));
    if (output == QLatin1String("link")) {
        // The link must still be a link and its target untouched: writing through it would change
        // kept.txt, and a rename over it would leave a regular file.
        QVERIFY(QFileInfo(target).isSymLink());
        QFile kept(linkTarget);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }
}

// --- pair-info ------------------------------------------------------------

void CliTest::pairInfo()
{
    // The dongle's answer has six settings, the output five: countryCode is left out in both
    // forms. The text lists the rest sorted by name, not in the order received, and writes the
    // boolean as true.
    const QString settings = QStringLiteral("{\"ssid\":\"X\",\"password\":\"00000000\",\"countryCode\":\"CN\","
                                            "\"ap_macAddress\":\"00:00:00:00:00:00\",\"dev_ipAddr\":\"10.0.0.1\","
                                            "\"judge_ifp\":true}");
    const QJsonArray bus { dongle({ { "pairInfo", settings } }) };
    const Run text = run({ QStringLiteral("pair-info") }, bus);
    QCOMPARE(text.exitCode, 0);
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
    QVERIFY(!values.contains("countryCode"));
}

void CliTest::pairInfoFailures_data()
{
    QTest::addColumn<QVariantMap>("fault");
    // replyCodes replaces the code in an answer: the request 0x2052 is answered as 0x0212. The CLI
    // has to match the code and not take whatever answer comes.
    QTest::newRow("answer with another reply code")
        << QVariantMap { { "replyCodes", QVariantMap { { "0x2052", "0x0212" } } } };
    QTest::newRow("answer that is not JSON") << QVariantMap { { "pairInfo", "not json" } };
    QTest::newRow("empty answer") << QVariantMap { { "pairInfo", "" } };
}

void CliTest::pairInfoFailures()
{
    QFETCH(QVariantMap, fault);
    const Run result = run({ QStringLiteral("pair-info") }, { dongle(fault) });
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QCOMPARE(
        QString::fromUtf8(result.err), QStringLiteral("fluxmender-cli: The dongle returned no pairing information.\n"));
}

// --- reset ----------------------------------------------------------------

void CliTest::reset()
{
    // No dongle on the HID link: the reset runs through adb alone.
    const Run text = run({ QStringLiteral("reset") });
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(!text.out.contains("<br>"), text.out.constData());
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.first(), QStringLiteral("Reset userdata result:"));
    // The last line is read back from the dongle, so it shows that the new settings arrived and
    // not just that they were sent.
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

// 20 MB from every adb run: the result (and the log line) keep a bounded
// part of each, marked as cut, and the reset still reads its answers.
void CliTest::resetUnderAFloodingAdb()
{
    QProcessEnvironment environment;
    // Each adb run adds 20,000,000 bytes, far above the 4 MiB (4,194,304 bytes) that the checks
    // below allow for standard output and for the log file. Keeping even one run whole would fail
    // both.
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

void CliTest::resetLastCommandTimesOut()
{
    // The slowed call sleeps 3000 ms against a limit of 300 ms, so it is cut off every time and
    // not by chance. The calls before it have gone well, yet the reset as a whole is a failure and
    // nothing is printed as a result.
    QProcessEnvironment slow;
    slow.insert(QStringLiteral("FAKE_ADB_SLOW_CALL"), QStringLiteral("7"));
    slow.insert(QStringLiteral("FAKE_ADB_SLEEP_MS"), QStringLiteral("3000"));
    slow.insert(QStringLiteral("FLUX_SIM_ADB_TIMEOUT_MS"), QStringLiteral("300"));
    const Run result = run({ QStringLiteral("reset") }, {}, slow);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains("factory reset failed"), result.err.constData());
}

// Nothing was reset: exit 1 and "ok":false with the reason, never a success
// line with nothing after it.
void CliTest::resetFailures_data()
{
    QTest::addColumn<QVariantMap>("adb"); // environment of the fake adb
    QTest::addColumn<QString>("reason");
    QTest::newRow("no dongle reachable through adb")
        << QVariantMap { { "FAKE_ADB_ROOT", "" } } << "adb: no devices/emulators found";
    // The sleep of 3000 ms is ten times the limit of 300 ms, so the pushes run out of time on a
    // slow machine as well as on a fast one.
    QTest::newRow("the pushes time out") << QVariantMap { { "FAKE_ADB_SLOW_ON", "push" },
        { "FAKE_ADB_SLEEP_MS", "3000" }, { "FLUX_SIM_ADB_TIMEOUT_MS", "300" } }
                                         << "adb did not finish in time";
    // This failure shows when the reset reads the settings back: their absence is what turns the
    // run into an error.
    QTest::newRow("the read-back does not show the pushed settings")
        << QVariantMap { { "FAKE_ADB_SILENT", "1" } } << "the dongle does not show the new network settings";
}

void CliTest::resetFailures()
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
    // A failed reset must not carry "result", so that its presence means success.
    QVERIFY(!object.contains("result"));
}

// What a script sees of the refusals: exit 1 and one JSON object with
// "ok":false and the sentence, nothing asked of the dongle, the odd file left
// as it was. (The reset's failures are in resetFailures.)
void CliTest::refusalsAsJson_data()
{
    QTest::addColumn<QString>("command"); // "upgrade" or "get-log"
    QTest::addColumn<QString>("kind"); // what the named path is
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("package is a FIFO") << "upgrade"
                                       << "fifo"
                                       << "is not a regular file";
    QTest::newRow("package is a link to /dev/zero") << "upgrade"
                                                    << "zero"
                                                    << "is not a regular file";
    QTest::newRow("package is not a 7z archive") << "upgrade"
                                                 << "text"
                                                 << "The file is not a firmware package (.7z).";
    QTest::newRow("output is a device") << "get-log"
                                        << "device"
                                        << "is not a regular file";
    QTest::newRow("output is a FIFO") << "get-log"
                                      << "fifo"
                                      << "is not a regular file";
}

void CliTest::refusalsAsJson()
{
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QString, errorWords);
    // The neutral name has no ending, so the CLI has to judge the file by what it is.
    const QString target = path(QStringLiteral("target"));
    const QByteArray name = QFile::encodeName(target);
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target));
    } else if (kind == QLatin1String("text")) {
        QCOMPARE(writePackage("plain text, not an archive\n", QStringLiteral("target")), target);
    } else if (kind == QLatin1String("device")) {
        if (::geteuid() != 0)
            QSKIP("only root makes device nodes");
        QCOMPARE(::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    // Taken before the run to compare with afterwards. A missing target would make this fail,
    // which catches a kind that no branch builds.
    struct stat before = {};
    QCOMPARE(::lstat(name.constData(), &before), 0);

    const QStringList arguments = command == QLatin1String("upgrade")
        ? QStringList { QStringLiteral("--json"), command, target }
        : QStringList { QStringLiteral("--json"), command, QStringLiteral("--output"), target };
    const Run result = run(arguments, { dongle({ { "logSize", 3000 } }) });
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out.count('\n'), 1);
    const QJsonObject object = json(result);
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("exitCode").toInt(), 1);
    QVERIFY2(object.value("error").toString().contains(errorWords), qPrintable(object.value("error").toString()));
    QVERIFY(commandsSent().isEmpty());
    struct stat after = {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    // The mode holds the file type, and the inode number tells whether the same file is still
    // there: a rename over the path would bring another inode even if the type were the same.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    // No scratch or staged file left behind.
    QCOMPARE(QDir(temp->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral("fluxmender")),
        QStringList {});
}

// --- the log file ---------------------------------------------------------

void CliTest::commandIsLogged()
{
    const Run result = run({ QStringLiteral("info"), QStringLiteral("--wait"), QStringLiteral("5") }, { dongle() });
    QCOMPARE(result.exitCode, 0);
    QFile log(path(QStringLiteral("data/Fluxmender/fluxmender-cli.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("fluxmender-cli command \"info --wait 5\"")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Application start")));
    // The worker's own lines, as the window's operations write them.
    QVERIFY(text.contains(QStringLiteral(" emit statuscode  2")));
    QVERIFY(text.contains(QStringLiteral("dongle sn: ")));
    // The window's file is the window's alone.
    QVERIFY(!QFile::exists(path(QStringLiteral("data/Fluxmender/Fluxmender.txt"))));
}

// While another process writes (and may rotate) the command line's log file,
// a second command line writes a file of its own beside it.
void CliTest::oneWriterPerLogFile()
{
    const QString first = path(QStringLiteral("data/Fluxmender/fluxmender-cli.txt"));
    // The lock has to be in place before the CLI starts, so the test makes the folder itself, with
    // access for the owner alone.
    QVERIFY(QDir().mkpath(QFileInfo(first).path()));
    QVERIFY(QFile::setPermissions(QFileInfo(first).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The lock file is the log's path with .lock added. The CLI has to use the same name and
    // flock() too, or it would not notice this lock.
    const int held = ::open(QFile::encodeName(first + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT, 0600);
    QVERIFY(held >= 0);
    // Held by the test process until the close below. LOCK_NB makes a lock that is already taken
    // fail the check instead of blocking the test.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const Run result = run({ QStringLiteral("info"), QStringLiteral("--wait"), QStringLiteral("5") }, { dongle() });
    ::close(held);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFile::exists(first));
    QFile second(path(QStringLiteral("data/Fluxmender/fluxmender-cli-2.txt")));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QVERIFY(second.readAll().contains("fluxmender-cli command \"info --wait 5\""));
    // Free again: the next command line takes the first file.
    QCOMPARE(run({ QStringLiteral("info"), QStringLiteral("--wait"), QStringLiteral("5") }, { dongle() }).exitCode, 0);
    QVERIFY(QFile::exists(first));
}

// --- several dongles -----------------------------------------------------

namespace {

// Two dongles told apart by path, USB serial and their own serial number.
QJsonArray twoDongles()
{
    // "serial" is the serial of the USB interface and "serialNumber" the one the dongle reports
    // itself. They differ, so a --serial match shows which of the two was compared.
    return { dongle({ { "path", "sim-a" }, { "serial", "USB-A" }, { "serialNumber", "aa11" } }),
        dongle({ { "path", "sim-b" }, { "serial", "USB-B" }, { "serialNumber", "bb22" } }) };
}

// The dongle leaves after 100 ms and returns with `version`. The gap has to be long enough for the
// CLI to notice it: without an absence there is no return to report.
QJsonObject quickRestart(const char *version)
{
    return { { "goneAfterMs", 100 }, { "backAfterMs", 1200 }, { "version", version } };
}

} // namespace

void CliTest::choosingADongle_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("serialNumber"); // of the dongle that answered
    // sim-b is second on the bus, so opening simply the first dongle would not pass.
    QTest::newRow("by path") << QStringList { "--device", "sim-b" } << 0 << "BB22";
    QTest::newRow("by USB serial") << QStringList { "--serial", "USB-A" } << 0 << "AA11";
    QTest::newRow("by the dongle's own serial number") << QStringList { "--serial", "bb22" } << 0 << "BB22";
    // The scenario has aa11 and the option AA11, while the row above gives bb22 in lower case, so
    // the comparison has to ignore case.
    QTest::newRow("own serial number in another case") << QStringList { "--serial", "AA11" } << 0 << "AA11";
    QTest::newRow("path that is not attached") << QStringList { "--device", "sim-z" } << 3 << "";
    QTest::newRow("serial nobody has") << QStringList { "--serial", "cc33" } << 3 << "";
}

void CliTest::choosingADongle()
{
    QFETCH(QStringList, choice);
    QFETCH(int, exitCode);
    QFETCH(QString, serialNumber);
    const Run result
        = run(QStringList { QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("1"), "info" } + choice,
            twoDongles());
    QCOMPARE(result.exitCode, exitCode);
    const QJsonObject object = json(result);
    QCOMPARE(object.value("command").toString(), QStringLiteral("info"));
    QCOMPARE(object.value("serialNumber").toString(), serialNumber);
    // choice.last() is the path or serial that was asked for; the error has to repeat it.
    if (exitCode != 0)
        QVERIFY2(
            object.value("error").toString().contains(choice.last()), qPrintable(object.value("error").toString()));
}

void CliTest::severalDonglesAndNoChoice_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("info") << "info";
    QTest::newRow("get-log") << "get-log";
    QTest::newRow("pair-info") << "pair-info";
    QTest::newRow("upgrade") << "upgrade";
}

void CliTest::severalDonglesAndNoChoice()
{
    // With two dongles and no choice the CLI must not guess. It ends with 2, the code of usage
    // errors, because the command line is what has to change.
    QFETCH(QString, command);
    QStringList arguments { command };
    if (command == QLatin1String("upgrade"))
        arguments << writePackage(bytesOfSize(2000));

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
    QCOMPARE(object.value("dongles").toArray(), QJsonArray({ "sim-a", "sim-b" }));
    // Neither dongle was asked anything.
    QVERIFY(commandsSent().isEmpty());
}

void CliTest::listIsAnInventory()
{
    // One dongle that answers and one that refuses to open. list reports both and still ends with
    // 0: a refusal is an entry of the list, not a failure of the command.
    const QJsonArray bus { dongle({ { "path", "sim-a" }, { "serialNumber", "aa11" }, { "version", "V1.2.3" } }),
        dongle({ { "path", "/dev/hidraw9" }, { "openError", "EACCES" } }) };
    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("list") }, bus);
    QCOMPARE(structured.exitCode, 0);
    const QJsonArray interfaces = json(structured).value("interfaces").toArray();
    QCOMPARE(interfaces.size(), 2);
    const QJsonObject opened = interfaces.at(0).toObject();
    QCOMPARE(opened.value("opened").toBool(), true);
    const QJsonObject identity = opened.value("dongle").toObject();
    QCOMPARE(identity.value("firmwareVersion").toString(), QStringLiteral("V1.2.3"));
    QCOMPARE(identity.value("mcuVersion").toString(), QStringLiteral("MCU-7"));
    QCOMPARE(identity.value("serialNumber").toString(), QStringLiteral("AA11"));
    QCOMPARE(identity.value("macAddress").toString(), QStringLiteral("AA:BB:CC:DD:EE:FF"));
    const QJsonObject refused = interfaces.at(1).toObject();
    QCOMPARE(refused.value("opened").toBool(true), false);
    QCOMPARE(refused.value("reason").toString(), QStringLiteral("permission denied"));
    QVERIFY2(refused.value("detail").toString().contains("Permission denied"),
        qPrintable(refused.value("detail").toString()));
    QCOMPARE(refused.value("errno").toInt(), EACCES);

    const Run text = run({ QStringLiteral("list") }, bus);
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines.at(0).contains("firmware V1.2.3  MCU MCU-7  SN AA11  MAC AA:BB:CC:DD:EE:FF"), qPrintable(lines.at(0)));
    QVERIFY2(
        lines.at(1).contains("cannot be opened") && lines.at(1).contains("Permission denied"), qPrintable(lines.at(1)));

    // A dongle that cannot be opened is never marked as the one opened.
    const Run alone = run({ QStringLiteral("list") }, { bus.at(1) });
    // Alone on the bus, the refused dongle would be the obvious one to mark, which is why it is
    // listed once more by itself.
    QCOMPARE(alone.exitCode, 0);
    QVERIFY2(!alone.out.contains("<- opened"), alone.out.constData());
    QVERIFY(alone.out.contains("cannot be opened"));
}

void CliTest::progressAsJsonLines()
{
    // A slower dongle, so that the transfer lasts long enough to be sampled.
    const QString package = writePackage(bytesOfSize(200000));
    // The clock covers the whole child process and so runs longer than the transfer. That makes
    // the limit on the number of steps generous: a run of 3 seconds may show up to 10 * 3 + 2 = 32
    // percentages.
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
        // Standard error has one JSON object per line. split() leaves an empty piece after the
        // last newline, which is passed over.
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
    // What follows the last transfer step must be exactly these three, in this order, which also
    // shows that no transfer step comes late.
    QCOMPARE(steps.mid(steps.lastIndexOf("transfer") + 1), QStringList({ "accepted", "restarting", "back" }));
    // One sample would leave the order check below with nothing to compare, so at least two are
    // asked for.
    QVERIFY2(percents.size() >= 2, qPrintable(steps.join(' ')));
    QCOMPARE(percents.last(), 100);
    // Equal neighbours are allowed, unlike in upgradeEndToEnd(): the steps are spaced by time, and
    // the percentage may not have moved on.
    for (int i = 1; i < percents.size(); ++i)
        QVERIFY(percents.at(i) >= percents.at(i - 1));
    // At most ten a second, plus the last.
    QVERIFY2(percents.size() <= 10 * seconds + 2,
        qPrintable(QStringLiteral("%1 in %2 s").arg(percents.size()).arg(seconds)));
}

void CliTest::quietPrintsOnlyErrors()
{
    const QString package = writePackage(bytesOfSize(3000));
    // Quiet covers the opening sentence, the percentages and the closing one, so a good run is
    // known by its exit code alone. -q and --quiet are each tried once.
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

void CliTest::upgradeAll()
{
    const QString package = writePackage(bytesOfSize(6000));
    const QVariantMap restart = quickRestart("V2.0.0").toVariantMap();
    // sim-b stands between two good dongles and refuses the package, so the test shows that one
    // failure does not hold up the others.
    const QJsonArray bus { dongle({ { "path", "sim-a" }, { "restart", restart } }),
        dongle({ { "path", "sim-b" }, { "restart", restart }, { "upgrade", "error" } }),
        dongle({ { "path", "sim-c" }, { "restart", restart } }) };

    const Run structured
        = run({ QStringLiteral("--json"), QStringLiteral("upgrade"), QStringLiteral("--all"), package }, bus);
    QCOMPARE(structured.exitCode, 1);
    QCOMPARE(structured.out.count('\n'), 1);
    const QJsonObject object = json(structured);
    QCOMPARE(object.value("command").toString(), QStringLiteral("upgrade"));
    QCOMPARE(object.value("ok").toBool(true), false);
    QVERIFY2(object.value("error").toString().contains("1 of 3 dongles: sim-b"),
        qPrintable(object.value("error").toString()));
    // Keyed by device, so the order in which the results come does not matter. The default of -1
    // keeps a missing exit code from passing as 0.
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
    fine[1] = dongle({ { "path", "sim-b" }, { "restart", restart } });
    const Run text = run({ QStringLiteral("upgrade"), QStringLiteral("--all"), package }, fine);
    QCOMPARE(text.exitCode, 0);
    for (const char *path : { "sim-a: upgraded", "sim-b: upgraded", "sim-c: upgraded" })
        QVERIFY2(text.out.contains(path), text.out.constData());

    // --all does not go with a choice of one dongle.
    QCOMPARE(run({ QStringLiteral("upgrade"), QStringLiteral("--all"), QStringLiteral("--device"),
                     QStringLiteral("sim-a"), package },
                 fine)
                 .exitCode,
        2);
}

void CliTest::upgradeAllOnATerminal()
{
    const QString package = writePackage(bytesOfSize(6000));
    const QVariantMap restart = quickRestart("V2.0.0").toVariantMap();
    const QJsonArray bus { dongle({ { "path", "sim-a" }, { "restart", restart } }),
        dongle({ { "path", "sim-b" }, { "restart", restart } }) };
    const QString command = QStringLiteral("'%1' upgrade --all '%2'").arg(QStringLiteral(FLUX_CLI_SIM), package);
    const Run result
        = runIn({ QStringLiteral("script"), QStringLiteral("-qec"), command, QStringLiteral("/dev/null") }, bus, {});
    QCOMPARE(result.exitCode, 0);
    // One line per dongle, redrawn in place: the cursor goes back up two lines.
    QVERIFY2(result.out.contains("\x1b[2A"), result.out.constData());
    QVERIFY(result.out.contains("sim-a  [####################] 100%"));
    QVERIFY(result.out.contains("sim-b  [####################] 100%"));
}

// --- hostile text and signals ----------------------------------------------

void CliTest::controlCharactersAreEscaped_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QString>("raw"); // as the result carries it
    QTest::addColumn<QString>("shown"); // as the text output shows it
    const QString red = QStringLiteral("V1\x1b[31mred");
    // The literal is split because a hex escape takes in all hex digits that follow: \x07 written
    // directly before cd would be read as one longer number.
    const QString title = QStringLiteral("ab\x1b]0;owned\x07"
                                         "cd");
    QTest::newRow("colour sequence in the firmware version")
        << "info" << QVariantMap { { "version", red } } << red << "V1\\x1b[31mred";
    // The serial number is put in upper case, but the escapes show x1b and x07 in lower case, so
    // the upper-casing has to happen before the escaping.
    QTest::newRow("title sequence in the serial number")
        << "info" << QVariantMap { { "serialNumber", title } } << title.toUpper() << "AB\\x1b]0;OWNED\\x07CD";
    // U+009B is one character that terminals may take for ESC and [ together. It lies above 0x7F,
    // so a check for codes below 0x20 alone would let it through.
    QTest::newRow("8-bit CSI in a pairing value")
        << "pair-info" << QVariantMap { { "pairInfo", QStringLiteral("{\"ssid\":\"a\\u009b2Jb\"}") } }
        << QStringLiteral("a\u009b2Jb") << "ssid:a\\x9b2Jb";
    // A carriage return would let the rest of the value overwrite the start of its line. Its
    // escape has two digits, x0d.
    QTest::newRow("carriage return in the MCU version")
        << "info" << QVariantMap { { "mcuVersion", QStringLiteral("mcu\rx") } } << QStringLiteral("MCU\rX")
        << "MCU\\x0dX";
    QTest::newRow("escape in a pairing value")
        << "pair-info" << QVariantMap { { "pairInfo", QStringLiteral("{\"ssid\":\"net\\u001b[2Jx\"}") } }
        << QStringLiteral("net\x1b[2Jx") << "ssid:net\\x1b[2Jx";
}

void CliTest::controlCharactersAreEscaped()
{
    QFETCH(QString, command);
    QFETCH(QVariantMap, fields);
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    const QJsonArray bus { dongle(fields) };

    const Run text = run({ command }, bus);
    QCOMPARE(text.exitCode, 0);
    const QString printed = QString::fromUtf8(text.out);
    // Allowed are the newline, 0x20 to 0x7E and everything above 0x9F. That shuts out the other C0
    // controls, DEL and the C1 controls. The failure message is percent-encoded so that it does
    // not itself send controls to the terminal.
    for (const QChar c : printed)
        QVERIFY2((c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F)) || c == '\n',
            text.out.toPercentEncoding().constData());
    QVERIFY2(printed.contains(shown), text.out.constData());

    // JSON carries the text as it came; its own escaping keeps the terminal safe.
    const Run structured = run({ QStringLiteral("--json"), command }, bus);
    QCOMPARE(structured.exitCode, 0);
    // JSON writes this control character as an escape of its own, so the byte 0x1B must not occur
    // in the output.
    QVERIFY(!structured.out.contains('\x1b'));
    const QJsonObject object = json(structured);
    QStringList values;
    // Iterating over a QJsonObject gives its values. toString() turns anything that is not text
    // into an empty string, which matches no `raw`.
    for (const QJsonValue &value : object)
        values << value.toString();
    // pair-info keeps its values one level down, under settings. Where a command has no settings
    // the object is empty and the loop does nothing.
    for (const QJsonValue &value : object.value("settings").toObject())
        values << value.toString();
    QVERIFY2(values.contains(raw), structured.out.constData());
}

void CliTest::endsCleanly_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("signal"); // 0: standard output closed by its reader
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("sentence");
    // The exit codes follow the shell's convention of 128 plus the signal number: SIGTERM is 15,
    // so 143; SIGINT 2 gives 130 and SIGHUP 1 gives 129.
    QTest::newRow("SIGTERM during a transfer") << "upgrade" << SIGTERM << 143 << "interrupted (SIGTERM)";
    QTest::newRow("SIGINT during a transfer") << "upgrade" << SIGINT << 130 << "interrupted (SIGINT)";
    QTest::newRow("SIGHUP during a transfer") << "upgrade" << SIGHUP << 129 << "interrupted (SIGHUP)";
    // The reset goes through adb, so the test waits for a first adb call, not for a transfer step,
    // before it sends the signal.
    QTest::newRow("SIGHUP during a factory reset") << "reset" << SIGHUP << 129 << "interrupted (SIGHUP)";
    QTest::newRow("SIGTERM while a log arrives") << "get-log" << SIGTERM << 143 << "interrupted (SIGTERM)";
    // No signal is sent here: the CLI finds out when it writes to the closed pipe, and ends with
    // 1.
    QTest::newRow("reader of standard output gone during a transfer")
        << "upgrade" << 0 << 1 << "Standard output was closed";
}

void CliTest::endsCleanly()
{
    QFETCH(QString, command);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, sentence);

    // A temporary folder of the test's own, empty at the start and named in TMPDIR below, so
    // anything found there afterwards was left by the run.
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
    // Slow enough that the signal lands in the middle.
    const QJsonArray bus { dongle({ { "latencyUs", 20000 }, { "logSize", 2000000 } }) };
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    // The first adb call sleeps for 20 seconds, so the reset is still in it when the signal comes.
    extra.insert(QStringLiteral("FAKE_ADB_SLOW_CALL"), QStringLiteral("1"));
    extra.insert(QStringLiteral("FAKE_ADB_SLEEP_MS"), QStringLiteral("20000"));

    Run result;
    if (signal == 0) {
        // head takes the first line and leaves; pipefail keeps the CLI's status.
        const QString line = QStringLiteral("'%1' %2 | head -1").arg(QStringLiteral(FLUX_CLI_SIM), arguments.join(' '));
        result = runIn(
            { QStringLiteral("bash"), QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), line },
            bus, extra);
    } else {
        QProcess process;
        startIn(&process, QStringList { QStringLiteral(FLUX_CLI_SIM) } + arguments, bus, extra);
        QVERIFY(process.waitForStarted(10000));
        // Under way: the transfer sends, the log arrives, adb runs.
        QByteArray err;
        const QString adbLog = path(QStringLiteral("adb-calls.txt"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Reading empties the buffer of the process, so what is read here must be kept:
                // the whole text is searched each time and is put in front of the rest at the end.
                err += process.readAllStandardError();
                if (command == QLatin1String("reset"))
                    return QFileInfo(adbLog).size() > 0;
                // For the log the sign is the command 0x0306 in the dongle's command log; for a
                // transfer, below, it is the first transfer step on standard error.
                if (command == QLatin1String("get-log"))
                    return commandsSent().contains(QStringLiteral("0x0306"));
                return err.contains("\"transfer\"");
            },
            20000));
        // Lets the work get past its first moment, so the signal falls into the middle and not
        // into the start.
        QTest::qWait(300);
        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(20000));
        // The CLI has to catch the signal, clean up and return by itself. Had the signal killed
        // it, this would be CrashExit, even though a shell would report the same 143.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = err + process.readAllStandardError();
    }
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

// Makes a QCoreApplication and no connection to a window system, so the tests run without a
// display. The application object has to exist for the event loop that QTest::qWait() and
// qWaitFor() run.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
