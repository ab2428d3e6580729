// fluxmender-cli as a command line: its usage errors, help and version, and
// its own log file.

#include "CliTestCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Checks the command line around its real work: how it rejects wrong arguments, what help and
// version print as text and as JSON, and which log file it writes. Wrong arguments must end the
// run with exit code 2 before the dongle gets a command. The two log tests run the same info
// command against a simulated dongle and look into the data folder afterwards; the second one
// first holds the log's lock itself, in the role of another process, and then frees it to see the
// first file taken into use.
class CliUsageTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();

    void commandIsLogged();
    void oneWriterPerLogFile();
};

void CliUsageTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorWords");
    QTest::newRow("no command") << QStringList {} << "No command";
    QTest::newRow("unknown command") << QStringList { "flash" } << "Unknown command 'flash'";
    QTest::newRow("unknown option") << QStringList { "info", "--fast" } << "Unknown option '--fast'";
    QTest::newRow("wait without its value") << QStringList { "info", "--wait" } << "--wait needs";
    QTest::newRow("wait that is no number") << QStringList { "info", "--wait", "soon" } << "'soon' of --wait";
    // The equals sign ties -1 to --wait, so the error must be about the value and not about an
    // unknown option -1.
    QTest::newRow("negative wait") << QStringList { "--wait=-1", "info" } << "'-1' of --wait";
    QTest::newRow("upgrade without a package") << QStringList { "upgrade" } << "needs the path of a .7z package";
    QTest::newRow("argument the command does not take") << QStringList { "info", "extra" } << "takes no argument";
    // Here --output has its value and is a known option; what is wrong is the command it goes
    // with, unlike in the next row.
    QTest::newRow("output for another command") << QStringList { "info", "--output", "x.zip" } << "get-log only";
    QTest::newRow("output without a file") << QStringList { "get-log", "--output" } << "--output needs";
}

void CliUsageTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorWords);

    const Run text = run(arguments, { dongle() });
    QCOMPARE(text.exitCode, 2);
    QVERIFY(text.out.isEmpty());
    QVERIFY2(text.err.contains(errorWords.toUtf8()), text.err.constData());
    // One newline means one line: the error is not followed by the help text.
    QCOMPARE(text.err.count('\n'), 1);

    // Put in front, --json does not disturb the faulty arguments: an option lacking its value at
    // the end still lacks it. The row without a command becomes --json alone.
    const Run structured = run(QStringList { QStringLiteral("--json") } + arguments, { dongle() });
    QCOMPARE(structured.exitCode, 2);
    const QJsonObject object = json(structured);
    // The default true makes a missing "ok" fail instead of passing as false.
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("exitCode").toInt(), 2);
    QVERIFY(object.value("error").toString().contains(errorWords));
    // Nothing was asked of the dongle.
    QVERIFY(commandsSent().isEmpty());
}

void CliUsageTest::helpAndVersion()
{
    const Run help = run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    // The second argument of QVERIFY2 names the word that the help lacks.
    for (const char *command : { "list", "info", "upgrade", "get-log", "pair-info", "reset", "--wait", "--json" })
        QVERIFY2(help.out.contains(command), command);
    const Run structured = run({ QStringLiteral("--json"), QStringLiteral("--help") });
    QCOMPARE(structured.exitCode, 0);
    QVERIFY(json(structured).contains("command"));
    const Run version = run({ QStringLiteral("--version") });
    QCOMPARE(version.exitCode, 0);
    QVERIFY(version.out.startsWith("fluxmender-cli "));
    // A build with the example deployment settings says so.
#if FLUX_USES_EXAMPLE
    const bool example = true;
#else
    const bool example = false;
#endif
    // Compared with the flag in both directions: the marks must be there in an example build and
    // must be absent in any other.
    QCOMPARE(version.out.contains("~example"), example);
    QCOMPARE(version.out.contains("not for deployment"), example);
    const Run versionJson = run({ QStringLiteral("--json"), QStringLiteral("--version") });
    QCOMPARE(versionJson.exitCode, 0);
    // The version is written out here, so this line has to change together with the program's
    // version.
    QCOMPARE(json(versionJson).value("version").toString(), QStringLiteral("1.2.609"));
    QCOMPARE(json(versionJson).value("exampleSettings").toBool(true), example);
    // Needed beside the line before it: in an example build a missing field would read as the
    // default true and pass there.
    QVERIFY(json(versionJson).contains("exampleSettings"));
}

void CliUsageTest::commandIsLogged()
{
    const Run result = run({ QStringLiteral("info"), QStringLiteral("--wait"), QStringLiteral("5") }, { dongle() });
    QCOMPARE(result.exitCode, 0);
    QFile log(path(QStringLiteral("data/Fluxmender/fluxmender-cli.txt")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The logged command is the arguments joined by spaces, in the order they were given.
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
void CliUsageTest::oneWriterPerLogFile()
{
    const QString first = path(QStringLiteral("data/Fluxmender/fluxmender-cli.txt"));
    // open() with O_CREAT creates the lock file but not its folder, so the folder has to exist
    // before any command line has run.
    QVERIFY(QDir().mkpath(QFileInfo(first).path()));
    QVERIFY(QFile::setPermissions(QFileInfo(first).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const int held = ::open(QFile::encodeName(first + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT, 0600);
    QVERIFY(held >= 0);
    // The lock is on a file beside the log, so the log itself stays uncreated. LOCK_NB makes the
    // call fail at once, where a lock held elsewhere would otherwise hang the test.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const Run result = run({ QStringLiteral("info"), QStringLiteral("--wait"), QStringLiteral("5") }, { dongle() });
    ::close(held);
    // The lock is released before the checks, since a failing check returns from the function at
    // once and would leave it held.
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFile::exists(first));
    QFile second(path(QStringLiteral("data/Fluxmender/fluxmender-cli-2.txt")));
    QVERIFY(second.open(QIODevice::ReadOnly));
    QVERIFY(second.readAll().contains("fluxmender-cli command \"info --wait 5\""));
    // Free again: the next command line takes the first file.
    QCOMPARE(run({ QStringLiteral("info"), QStringLiteral("--wait"), QStringLiteral("5") }, { dongle() }).exitCode, 0);
    // The file did not exist after the locked run, so its presence now shows that the last run
    // wrote it.
    QVERIFY(QFile::exists(first));
}

QTEST_GUILESS_MAIN(CliUsageTest)
#include "tst_cli_usage.moc"
