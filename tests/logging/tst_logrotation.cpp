// The file destination and its rotation policies, on real files in a
// temporary folder, and the reports they write on standard error.

#include "FluxLog.h"
#include "StderrCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace FluxLog;

namespace {

// "suffix=content" for the log file (empty suffix) and every file named
// after it, sorted, e.g. {"=new\n", ".1=old\n"}.
QStringList filesOf(const QDir &dir, const QString &logName)
{
    QStringList result;
    // The wildcard matches the log itself and whatever follows its name, so a leftover or
    // unexpected backup shows up in the comparison too. QDir::Files leaves folders out, which is
    // why the folder standing at ".2" in failedBackupRenameReported() never appears in the result.
    const QStringList names = dir.entryList({ logName + QLatin1Char('*') }, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::ReadOnly);
        result << name.mid(logName.size()) + QLatin1Char('=') + QString::fromUtf8(file.readAll());
    }
    // In this order '.' comes before '=' and ".10=" before ".1=", so the log file ends up last and
    // the backups are not in numeric order. Expected lists need the same sort before they are
    // compared.
    result.sort();
    return result;
}

// Takes its list by value, so a row can state its files in reading order, log first, and still be
// compared with filesOf().
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestLogRotation : public QObject
{
    Q_OBJECT

private slots:
    void rotation_data();
    void rotation();
    void validity();
    void missingFolderReported();
    void failedBackupRenameReported();
};

// The "before" and "after" columns use the notation of filesOf(). The option travels as a plain
// int, so that a row can also hold a value outside the enumeration.
void TestLogRotation::rotation_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("option");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("backups");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("exactly at the limit does not rotate")
        << QStringList() << int(RotationEnabled) << qint64(10) << 2 << QStringList { "0123456789" }
        << QStringList { "=0123456789\n" };
    // The first line brings the size to 10. One more byte would make 11, over the limit of 10, so
    // the file is rotated before "x" is written.
    QTest::newRow("the line that passes the limit rotates first and opens the new file")
        << QStringList() << int(RotationEnabled) << qint64(10) << 2 << QStringList { "0123456789", "x" }
        << QStringList { "=x\n", ".1=0123456789\n" };
    // After the rotation the running size is still 0 although "x" is in the file, so ten more
    // bytes just fit. Were "x" counted, the sum would be 11 and a second backup would appear.
    QTest::newRow("the line that opened the new file is not counted in it")
        << QStringList() << int(RotationEnabled) << qint64(10) << 2 << QStringList { "0123456789", "x", "abcdefghij" }
        << QStringList { "=x\nabcdefghij\n", ".1=0123456789\n" };
    // 5 + 5 gives exactly 10, while the file on disk holds 12 bytes.
    QTest::newRow("line ends are not counted") << QStringList() << int(RotationEnabled) << qint64(10) << 2
                                               << QStringList { "12345", "12345" } << QStringList { "=12345\n12345\n" };
    QTest::newRow("one byte over the limit rotates")
        << QStringList() << int(RotationEnabled) << qint64(10) << 2 << QStringList { "12345", "123456" }
        << QStringList { "=123456\n", ".1=12345\n" };
    // Each "é" takes two bytes, so the first line already fills the limit of 4 and "a" makes 5.
    // Counted in characters the sum would be 3 and nothing would rotate.
    QTest::newRow("sizes are counted in UTF-8 bytes")
        << QStringList() << int(RotationEnabled) << qint64(4) << 2 << QStringList { QString::fromUtf8("éé"), "a" }
        << QStringList { "=a\n", QString::fromUtf8(".1=éé\n") };
    QTest::newRow("an existing file is appended to") << QStringList { "=12345\n" } << int(RotationEnabled) << qint64(10)
                                                     << 2 << QStringList { "1234" } << QStringList { "=12345\n1234\n" };
    // The existing file counts with its full length on disk, line end included: 6 + 5 = 11
    // rotates. In the row above, 6 + 4 = 10 still fits.
    QTest::newRow("the running size starts at the existing file's length")
        << QStringList { "=12345\n" } << int(RotationEnabled) << qint64(10) << 2 << QStringList { "12345" }
        << QStringList { "=12345\n", ".1=12345\n" };
    QTest::newRow("backups shift up and the oldest is dropped")
        << QStringList { "=log\n", ".1=first backup\n", ".2=second backup\n" } << int(RotationEnabled) << qint64(4) << 2
        << QStringList { "x" } << QStringList { "=x\n", ".1=log\n", ".2=first backup\n" };
    // There is no backup 1 to move up, so nothing needs the place of backup 2 and its content
    // survives the rotation.
    QTest::newRow("a stale second backup alone stays")
        << QStringList { "=log\n", ".2=stale\n" } << int(RotationEnabled) << qint64(4) << 2 << QStringList { "x" }
        << QStringList { "=x\n", ".1=log\n", ".2=stale\n" };
    // Backup 1 moves into the free place 2, and the shifting needs to go no further. Backup 3 is
    // therefore neither moved nor dropped, although three backups are allowed.
    QTest::newRow("a gap ends the run of backups that move")
        << QStringList { "=log\n", ".1=one\n", ".3=three\n" } << int(RotationEnabled) << qint64(4) << 3
        << QStringList { "x" } << QStringList { "=x\n", ".1=log\n", ".2=one\n", ".3=three\n" };
    QTest::newRow("one backup replaces the previous one")
        << QStringList { "=log\n", ".1=old\n" } << int(RotationEnabled) << qint64(4) << 1 << QStringList { "x" }
        << QStringList { "=x\n", ".1=log\n" };
    // 4 + 1 passes the limit, so the old log goes. "x" opens the new file uncounted, and "y"
    // brings the size to only 1, so both stay together.
    QTest::newRow("no backups: the log is deleted and restarted")
        << QStringList { "=log\n" } << int(RotationEnabled) << qint64(4) << 0 << QStringList { "x", "y" }
        << QStringList { "=x\ny\n" };
    // With a limit of 1 each of these lines would rotate if the option were on. The backup from
    // earlier is left alone; only the log itself is emptied.
    QTest::newRow("rotation disabled empties the file and never rotates")
        << QStringList { "=old contents\n", ".1=backup\n" } << int(RotationDisabled) << qint64(1) << 2
        << QStringList { "abc", "def" } << QStringList { "=abc\ndef\n", ".1=backup\n" };
    QTest::newRow("an unknown rotation option behaves as disabled")
        << QStringList { "=old contents\n" } << 7 << qint64(1) << 2 << QStringList { "abc", "def" }
        << QStringList { "=abc\ndef\n" };

    // Twelve rotations with a requested count of 15: only ten backups survive.
    QStringList lines;
    QStringList after { "=line 12\n" };
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("line %1").arg(i);
    for (int n = 1; n <= 10; ++n)
        after << QStringLiteral(".%1=line %2\n").arg(n).arg(12 - n);
    QTest::newRow("a backup count of 15 keeps 10")
        << QStringList() << int(RotationEnabled) << qint64(1) << 15 << lines << after;
}

// Lays out the "before" files, sends the lines straight to a destination without the logger, and
// compares the folder with "after" twice: while the destination is open and once it is gone.
void TestLogRotation::rotation()
{
    QFETCH(QStringList, before);
    QFETCH(int, option);
    QFETCH(qint64, maximum);
    QFETCH(int, backups);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, after);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir dir(tmp.path());
    const QString logName = QStringLiteral("Fluxmender.txt");
    for (const QString &entry : before) {
        // Splits at the first '=', so contents may hold that character themselves. An entry that
        // starts with it has an empty suffix and creates the log file.
        const int eq = entry.indexOf(QLatin1Char('='));
        QFile file(dir.filePath(logName + entry.left(eq)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry.mid(eq + 1).toUtf8());
    }

    {
        // Created only after the files are in place, because opening either takes over the
        // existing length or empties the file. The inner scope releases the handle before the last
        // comparison.
        const DestinationPtr destination
            = createFileDestination(dir.filePath(logName), RotationOption(option), maximum, backups);
        QVERIFY(destination->isValid());
        for (const QString &line : lines)
            destination->write(line, Info);
        // Every line is on disk as soon as write returns.
        QCOMPARE(filesOf(dir, logName), sorted(after));
    }
    // Closing the destination must neither add to the files nor rotate them again.
    QCOMPARE(filesOf(dir, logName), sorted(after));
}

void TestLogRotation::validity()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(createFileDestination(tmp.filePath("a.txt"), RotationEnabled, 100, 2)->isValid());
    QVERIFY(createDebugOutputDestination()->isValid());
}

void TestLogRotation::missingFolderReported()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("no such folder/Fluxmender.txt"));
    Logger &logger = Logger::instance();
    logger.setLevel(Trace);

    // Capturing starts before the destination is created, so that a report written while the file
    // is being opened is caught as well.
    StderrCapture capture(tmp.filePath(QStringLiteral("stderr.txt")));
    const DestinationPtr file = createFileDestination(path, RotationEnabled, 10485760, 2);
    logger.addDestination(createDebugOutputDestination());
    logger.addDestination(file);
    FLOG_DEBUG() << "still on the debugger output";
    // The result is kept and checked later: a failing QVERIFY returns from the test at once, and
    // the captured text should be collected first.
    const bool flushed = logger.flush(10000);
    const QByteArray err = capture.finish();

    QVERIFY(flushed);
    // A failed open still yields a destination object that can be asked for its state and handed
    // to the logger. The other destination keeps working beside it.
    QVERIFY(!file->isValid());
    QVERIFY(!QFile::exists(path));
    const QByteArray report = "FluxLog: could not open log file " + QFile::encodeName(path) + '\n';
    QVERIFY2(err.startsWith(report), err.constData());
    const QByteArray rest = err.mid(report.size());
    // The report is a line of its own; the debugger line follows on the next.
    QVERIFY2(rest.startsWith("DEBUG ") && rest.endsWith(" still on the debugger output \n") && rest.count('\n') == 1,
        err.constData());
}

void TestLogRotation::failedBackupRenameReported()
{
    // A folder in the place of backup 2 can be neither removed as a file nor
    // replaced by a rename; the rotation reports it and goes on.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir dir(tmp.path());
    const QString log = dir.filePath(QStringLiteral("Fluxmender.txt"));
    QVERIFY(dir.mkpath(QStringLiteral("Fluxmender.txt.2/keep")));
    {
        QFile one(log + QStringLiteral(".1"));
        QVERIFY(one.open(QIODevice::WriteOnly));
        one.write("one\n");
    }

    StderrCapture capture(tmp.filePath(QStringLiteral("stderr.txt")));
    {
        // With a limit of 0 the single byte of "x" already passes it, so this one write runs a
        // full rotation on an empty log file.
        const DestinationPtr destination = createFileDestination(log, RotationEnabled, 0, 2);
        destination->write(QStringLiteral("x"), Info);
    }
    const QByteArray err = capture.finish();

    // The whole output is compared, so the failed move from 1 to 2 must be the only report; the
    // later steps of the rotation have to succeed silently.
    QCOMPARE(
        err, "FluxLog: could not rename backup " + QFile::encodeName(log) + ".1 to " + QFile::encodeName(log) + ".2\n");
    // Backup 1 stood in the way of the log file's own rename and was removed;
    // the empty log file became backup 1.
    QCOMPARE(filesOf(dir, QStringLiteral("Fluxmender.txt")), sorted({ "=x\n", ".1=" }));
}

QTEST_GUILESS_MAIN(TestLogRotation)
#include "tst_logrotation.moc"
