// What fluxmender-cli refuses to read or write: packages and outputs that are
// no regular file (or no package), as text and as JSON, left as they were.

#include "CliTestCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Each test puts one odd object at a path in the test's own folder, runs the command line tool on
// it with a simulated dongle attached, then checks exit code 1, the words of the error and that no
// command reached the dongle. Qt Test calls the slot ending in _data first and repeats the test
// once per row. A row holds only strings, and the test body turns the kind into a real file, link,
// FIFO or device. A string that matches no branch creates nothing, so both sides must be changed
// together.
class CliRefusalsTest : public CliTestCase
{
    Q_OBJECT

private slots:
    void unusablePackage_data();
    void unusablePackage();

    void unusableOutput_data();
    void unusableOutput();

    void refusalsAsJson_data();
    void refusalsAsJson();
};

void CliRefusalsTest::unusablePackage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("errorWords");
    // No branch of unusablePackage() handles "missing", so pkg.7z is simply never created.
    QTest::newRow("path that does not exist") << "missing"
                                              << "does not exist";
    // The link itself exists but its target gone.7z is never made; the expected words are those of
    // a missing file.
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
                                 << "is not a firmware package (.7z).";
    QTest::newRow("an empty file") << "empty"
                                   << "is not a firmware package (.7z).";
}

void CliRefusalsTest::unusablePackage()
{
    QFETCH(QString, kind);
    QFETCH(QString, errorWords);
    // Every kind gets the same .7z name, so the text and empty files can't be refused for their
    // ending.
    QString package = path(QStringLiteral("pkg.7z"));
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(path(QStringLiteral("gone.7z")), package));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(package));
    } else if (kind == QLatin1String("unreadable")) {
        // Permission bits don't stop root, so the file would open and the expected words would not
        // come.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        package = writePackage(bytesOfSize(10), QStringLiteral("pkg.7z"));
        // This replaces the whole permission set, leaving mode 0200: the owner may write but not
        // read.
        QVERIFY(QFile::setPermissions(package, QFile::WriteOwner));
    } else if (kind == QLatin1String("fifo")) {
        // mkfifo() is a system call outside Qt, so the path is first encoded to the file system's
        // bytes. Mode 0600 lets the owner read and write, so permissions can't be the reason for
        // the refusal.
        QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), package));
    } else if (kind == QLatin1String("text")) {
        package = writePackage("plain text, not an archive\n", QStringLiteral("pkg.7z"));
    } else if (kind == QLatin1String("empty")) {
        package = writePackage(QByteArray(), QStringLiteral("pkg.7z"));
    }

    // A dongle is attached so that its absence can't be what makes the command fail.
    const Run result = run({ QStringLiteral("upgrade"), package }, { dongle() });
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains(errorWords.toUtf8()), result.err.constData());
    // One sentence, naming the file: a script that upgrades many must see which.
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY2(result.err.contains(package.toUtf8()), result.err.constData());
    // Nothing reached the dongle, and nothing was staged.
    QVERIFY(commandsSent().isEmpty());
    QVERIFY(!QFile::exists(path(QStringLiteral("data/Fluxmender/update/rk1126.ini"))));
}

void CliRefusalsTest::unusableOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errorWords");
    // No branch below makes "work"; it has to be a folder in the test's directory already.
    QTest::newRow("output names a folder") << "work"
                                           << "is a folder";
    // Here the parent folder is missing, not just the output file, which is normally absent before
    // a first write.
    QTest::newRow("output in a folder that does not exist") << "nowhere/log.zip"
                                                            << "does not exist";
    // Never written through, never replaced by a regular file.
    QTest::newRow("output is a character device") << "device"
                                                  << "is not a regular file";
    QTest::newRow("output is a FIFO") << "fifo"
                                      << "is not a regular file";
    // The link leads to an ordinary file, so this refusal must come from the link itself and not
    // from its target.
    QTest::newRow("output is a symbolic link") << "link"
                                               << "is not a regular file";
}

void CliRefusalsTest::unusableOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, errorWords);
    // The column is both file name and kind: "fifo" gives a FIFO named fifo, while
    // "nowhere/log.zip" is only a path.
    const QString target = path(output);
    const QString linkTarget = path(QStringLiteral("kept.txt"));
    if (output == QLatin1String("device")) {
        // A null device of the test's own: never the system's.
        if (::geteuid() != 0)
            QSKIP("only root makes device nodes");
        // mknod() takes the file type and the permissions in one argument; makedev() packs major 1
        // and minor 3 into the device number.
        QCOMPARE(::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
    } else if (output == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else if (output == QLatin1String("link")) {
        // Comparing the returned path proves that the file written is the one the link will point
        // to.
        QCOMPARE(writePackage("kept", QStringLiteral("kept.txt")), linkTarget);
        QVERIFY(QFile::link(linkTarget, target));
    }
    const Run result = run({ QStringLiteral("get-log"), QStringLiteral("--output"), target }, { dongle() });
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(errorWords.toUtf8()), result.err.constData());
    QVERIFY(commandsSent().isEmpty());
    // Zeroed so that a failed lstat() leaves st_mode 0, which is neither a device nor a FIFO: a
    // deleted target fails the checks below. lstat() describes a link itself instead of following
    // it.
    struct stat after = {};
    ::lstat(QFile::encodeName(target).constData(), &after);
    if (output == QLatin1String("device"))
        QVERIFY(S_ISCHR(after.st_mode));
    if (output == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(after.st_mode));
    if (output == QLatin1String("link")) {
        // Two ways of harm are told apart: replacing the link fails here, writing through it fails
        // the content check below.
        QVERIFY(QFileInfo(target).isSymLink());
        QFile kept(linkTarget);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }
}

// What a script sees of the refusals: exit 1 and one JSON object with
// "ok":false and the sentence, nothing asked of the dongle, the odd file left
// as it was. (The reset's failures are in resetFailures.)
void CliRefusalsTest::refusalsAsJson_data()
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
                                                 << "is not a firmware package (.7z).";
    QTest::newRow("output is a device") << "get-log"
                                        << "device"
                                        << "is not a regular file";
    QTest::newRow("output is a FIFO") << "get-log"
                                      << "fifo"
                                      << "is not a regular file";
}

void CliRefusalsTest::refusalsAsJson()
{
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QString, errorWords);
    // One name serves both commands, as the package to read or the output to write.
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
    // Taken after the object is made and before the run, as the reference for the comparison at
    // the end.
    struct stat before = {};
    // The result is checked because two failed calls would leave two zeroed structs that compare
    // equal.
    QCOMPARE(::lstat(name.constData(), &before), 0);

    // upgrade takes the path as a plain argument, get-log as the value of --output.
    const QStringList arguments = command == QLatin1String("upgrade")
        ? QStringList { QStringLiteral("--json"), command, target }
        : QStringList { QStringLiteral("--json"), command, QStringLiteral("--output"), target };
    const Run result = run(arguments, { dongle({ { "logSize", 3000 } }) });
    QCOMPARE(result.exitCode, 1);
    // Exactly one line end means the object is printed on a single line with nothing before or
    // after it on lines of their own.
    QCOMPARE(result.out.count('\n'), 1);
    const QJsonObject object = json(result);
    // The default of true makes a missing or non-boolean "ok" fail; a plain toBool() would read it
    // as false and pass.
    QCOMPARE(object.value("ok").toBool(true), false);
    QCOMPARE(object.value("exitCode").toInt(), 1);
    QVERIFY2(object.value("error").toString().contains(errorWords), qPrintable(object.value("error").toString()));
    QVERIFY(commandsSent().isEmpty());
    struct stat after = {};
    QCOMPARE(::lstat(name.constData(), &after), 0);
    // st_mode holds the file type as well as the permissions, so a change to either shows.
    QCOMPARE(after.st_mode, before.st_mode);
    // The inode number reveals a swap for a new file of the same type and mode, which the line
    // above would miss.
    QCOMPARE(after.st_ino, before.st_ino);
    // No scratch or staged file left behind.
    QCOMPARE(QDir(temp->path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .filter(QStringLiteral("fluxmender")),
        QStringList {});
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CliRefusalsTest)
#include "tst_cli_refusals.moc"
