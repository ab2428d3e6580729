// Staging a firmware package into the update folder: the copy, its digest and
// the description file in one operation, against real files in a temporary
// data folder (FIFOs, devices and links included).

#include "Staging.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

using testfiles::packageBytes;
using testfiles::patternBytes;
using testfiles::readFile;
using testfiles::writeFile;

// Permission bits of the file a path leads to, links followed. A failed stat gives -1, which
// matches no expected mode and also fails the group and others write check, since -1 has every bit
// set.
int modeBits(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100600 for a regular file becomes 0600.
    return int(st.st_mode & 07777);
}

} // namespace

// Qt Test runs the private slots by name. A slot ending in _data fills the table for the slot it
// is named after, which then runs once per row, with init() before and cleanup() after each run.
// Rows therefore cannot see each other's files, and a test that needs an earlier staging has to
// make it itself.
class StagingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateFolderIsMadeWhenMissing();
    void descriptionFileByteForByte_data();
    void descriptionFileByteForByte();
    void copyReplacesEarlierStaging_data();
    void copyReplacesEarlierStaging();
    void copyFailuresAreReported_data();
    void copyFailuresAreReported();
    void digestOfContent_data();
    void digestOfContent();
    void unusablePackagesAreRefused_data();
    void unusablePackagesAreRefused();
    void progressAndCancel();
    void descriptionThatCannotBeWrittenIsReported();

private:
    // A fresh data folder for every test function, so nothing leaks between them.
    std::unique_ptr<TestHome> home;
    // Where tests put the packages a user would choose. It lies beside the home's "data" folder,
    // so these files never count among the entries of the update folder.
    QString sources;
};

// Makes the home first, because the path of the data folder depends on the environment that its
// constructor sets.
void StagingTest::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY(home->isValid());
    sources = home->filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(sources));
}

// Destroying the home removes the temporary directory with everything staged in it.
void StagingTest::cleanup()
{
    home.reset();
}

void StagingTest::updateFolderIsMadeWhenMissing()
{
    // The trailing slash is part of the contract: the other tests append file names straight to
    // updateFolder().
    const QString expected = dataFolder() + QStringLiteral("/update/");
    QVERIFY(!QFileInfo::exists(expected));
    QCOMPARE(updateFolder(), expected);
    QVERIFY(ensureUpdateFolder().ok());
    QVERIFY(QFileInfo(expected).isDir());
    // A second call finds it and answers the same.
    QVERIFY(ensureUpdateFolder().ok());
    QCOMPARE(updateFolder(), expected);
}

// Each row gives the description already on disk, the digest to write and the exact bytes expected
// afterwards.
void StagingTest::descriptionFileByteForByte_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("digest of a package")
        << QByteArray() << QStringLiteral("0cc175b9c0f1b6a831c399e269772661")
        << QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=0cc175b9c0f1b6a831c399e269772661\n");
    // A null digest still writes the key, with nothing after the equals sign.
    QTest::newRow("unreadable package gives an empty value")
        << QByteArray() << QString() << QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=\n");
    // The old and new digests are both 32 digits long, so only the content can show that the file
    // was replaced; an appended section would make it longer than expected.
    QTest::newRow("earlier description is rewritten")
        << QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=900150983cd24fb0d6963f7d28e17f72\n")
        << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")
        << QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=d41d8cd98f00b204e9800998ecf8427e\n");
}

void StagingTest::descriptionFileByteForByte()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QString, digest);
    QFETCH(QByteArray, expected);

    const QString path = updateFolder() + QStringLiteral("rk1126.ini");
    // The folder has to exist before the earlier description can be put in it.
    QVERIFY(ensureUpdateFolder().ok());
    // An empty value means no file at all, so those rows cover the first write into a new folder.
    if (!earlier.isEmpty())
        QVERIFY(writeFile(path, earlier));
    QVERIFY(writeUpdateIni(digest).ok());
    // Comparing raw bytes rather than parsed settings also fixes the order of the keys, the line
    // endings and the final newline.
    QCOMPARE(readFile(path), expected);
}

// A leftover mode of 0 means that nothing was staged before. The other rows vary the old file's
// permissions and length, and the last one the permissions of the chosen file.
void StagingTest::copyReplacesEarlierStaging_data()
{
    QTest::addColumn<QByteArray>("leftover");
    QTest::addColumn<int>("leftoverMode");
    QTest::addColumn<qint64>("packageSize");
    QTest::addColumn<int>("chosenMode");

    QTest::newRow("nothing staged before") << QByteArray() << 0 << qint64(5000) << 0644;
    QTest::newRow("read-only leftover") << QByteArray("old package") << 0444 << qint64(5000) << 0644;
    // Writing 100 bytes over 9000 without truncating would leave 8900 old bytes at the end, which
    // the content comparison would catch.
    QTest::newRow("leftover longer than the new package") << patternBytes(9000) << 0644 << qint64(100) << 0644;
    QTest::newRow("smallest package") << QByteArray("old package") << 0400 << qint64(6) << 0644;
    QTest::newRow("world-writable leftover") << QByteArray("old package") << 0666 << qint64(5000) << 0644;
    QTest::newRow("chosen package writable by everyone") << QByteArray() << 0 << qint64(5000) << 0777;
}

void StagingTest::copyReplacesEarlierStaging()
{
    QFETCH(QByteArray, leftover);
    QFETCH(int, leftoverMode);
    QFETCH(qint64, packageSize);
    QFETCH(int, chosenMode);

    const QString staged = updateFolder() + QStringLiteral("rk1126_update.7z");
    QVERIFY(ensureUpdateFolder().ok());
    if (leftoverMode != 0) {
        QVERIFY(writeFile(staged, leftover));
        // Set explicitly, since the mode a file gets at creation depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(staged).constData(), mode_t(leftoverMode)), 0);
    }
    const QByteArray package = packageBytes(packageSize);
    // The space and the different name show that the staged name is fixed and does not follow the
    // chosen one.
    const QString chosen = sources + QStringLiteral("/firmware v2.7z");
    QVERIFY(writeFile(chosen, package));
    QCOMPARE(::chmod(QFile::encodeName(chosen).constData(), mode_t(chosenMode)), 0);

    const StagingResult result = Staging::stage(chosen, updateFolder());
    QVERIFY2(result.ok(), qPrintable(result.message));
    // The result is checked against the known input and the disk separately, so a correct report
    // cannot hide a wrong copy, or the other way round.
    QCOMPARE(result.package.packagePath, staged);
    QCOMPARE(result.package.size, packageSize);
    QCOMPARE(result.package.md5.toLatin1(), testfiles::md5Hex(package));
    QCOMPARE(readFile(staged), package);
    QCOMPARE(modeBits(updateFolder() + QStringLiteral("rk1126.ini")), 0600);
    // Nobody but the owner may change the package before it is sent: no
    // write for group or others, whatever the chosen file or the leftover allowed.
    QCOMPARE(modeBits(staged) & 0022, 0);
    // The exact mode is stricter than the mask above: 0644 would pass that one, as 0644 & 0022 is
    // 0, but fail here.
    QCOMPARE(modeBits(staged), 0600);
    // The chosen package itself is left as it was.
    QCOMPARE(readFile(chosen), package);
    // With a chosen mode of 0777 this shows that tightening the copy did not touch the source.
    QCOMPARE(modeBits(chosen), chosenMode);
}

// Each row only names a fault; the test sets it up, since the paths exist only once init() has
// made the home.
void StagingTest::copyFailuresAreReported_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("chosen package is missing") << QStringLiteral("missing source");
    QTest::newRow("old copy cannot be removed") << QStringLiteral("folder in the way");
    QTest::newRow("update folder cannot be made") << QStringLiteral("no update folder");
}

void StagingTest::copyFailuresAreReported()
{
    QFETCH(QString, fault);

    QString chosen = sources + QStringLiteral("/package.7z");
    // Written for every row, so that apart from the fault under test the package is a good one.
    QVERIFY(writeFile(chosen, packageBytes(3000)));
    const QString staged = dataFolder() + QStringLiteral("/update/rk1126_update.7z");

    if (fault == QLatin1String("missing source")) {
        chosen = sources + QStringLiteral("/gone.7z");
    } else if (fault == QLatin1String("folder in the way")) {
        // A folder with something in it can be neither unlinked, removed by rmdir nor replaced by
        // renaming a file over it. As the folder itself may remain, the last check asks for a
        // regular file and not for mere existence.
        QVERIFY(QDir().mkpath(staged + QStringLiteral("/inside")));
    } else if (fault == QLatin1String("no update folder")) {
        // A plain file where the update folder should be.
        QVERIFY(writeFile(dataFolder() + QStringLiteral("/update"), "x"));
    }

    const StagingResult result = Staging::stage(chosen, updateFolder());
    QVERIFY(!result.ok());
    QVERIFY(!result.message.isEmpty());
    // Nothing that could pass for a package is left staged.
    QVERIFY(!QFileInfo(staged).isFile());
}

// Sizes on either side of the 1 MiB block in which staging reports progress: 1048575, 1048576 and
// 1048577 bytes, then five blocks with 977 bytes over, 5243857 in all. They would show a lost
// tail, or a block counted twice in the digest.
void StagingTest::digestOfContent_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("the signature alone") << qint64(6);
    QTest::newRow("one byte after the signature") << qint64(7);
    QTest::newRow("just under one block") << qint64(1024 * 1024 - 1);
    QTest::newRow("exactly one block") << qint64(1024 * 1024);
    QTest::newRow("one block and a byte") << qint64(1024 * 1024 + 1);
    QTest::newRow("several blocks and a tail") << qint64(5 * 1024 * 1024 + 977);
}

void StagingTest::digestOfContent()
{
    QFETCH(qint64, size);

    const QByteArray content = packageBytes(size);
    const QString path = sources + QStringLiteral("/package.7z");
    QVERIFY(writeFile(path, content));

    // The test does not make the update folder first, so staging has to do it.
    const StagingResult result = Staging::stage(path, updateFolder());
    QVERIFY2(result.ok(), qPrintable(result.message));
    // Computed by Qt from the bytes in memory, independently of the staging's own digest.
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    QCOMPARE(result.package.md5, expected);
    QCOMPARE(readFile(result.package.packagePath), content);
    // The description must carry the same digest as the result, or the package and its description
    // would disagree.
    QCOMPARE(readFile(updateFolder() + QStringLiteral("rk1126.ini")),
        QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=") + expected.toLatin1() + '\n');
}

// Each row names a kind of path for the test to build, the error expected and words the message
// must contain. The error travels as an int, which needs no metatype registration for the enum.
void StagingTest::unusablePackagesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");

    QTest::newRow("no such file") << "missing" << int(StagingResult::PackageMissing) << "does not exist";
    // A link whose target is gone counts as a missing file, so the check has to follow links.
    QTest::newRow("dangling link") << "dangling" << int(StagingResult::PackageMissing) << "does not exist";
    QTest::newRow("a folder") << "folder" << int(StagingResult::NotRegularFile) << "is a folder";
    QTest::newRow("a FIFO nobody writes to") << "fifo" << int(StagingResult::NotRegularFile) << "not a regular file";
    // Following the link leads to a character device, which would supply bytes without end if it
    // were read.
    QTest::newRow("a link to /dev/zero") << "zero" << int(StagingResult::NotRegularFile) << "not a regular file";
    QTest::newRow("a text file") << "text" << int(StagingResult::NotFirmwarePackage)
                                 << "The file is not a firmware package (.7z).";
    QTest::newRow("an empty file") << "empty" << int(StagingResult::NotFirmwarePackage)
                                   << "The file is not a firmware package (.7z).";
    QTest::newRow("half a signature") << "short" << int(StagingResult::NotFirmwarePackage)
                                      << "The file is not a firmware package (.7z).";
    // Every byte of the six counts, the last included.
    QTest::newRow("\"7z\" and four wrong bytes")
        << "7z and four" << int(StagingResult::NotFirmwarePackage) << "The file is not a firmware package (.7z).";
    QTest::newRow("the signature with its last byte wrong")
        << "last byte" << int(StagingResult::NotFirmwarePackage) << "The file is not a firmware package (.7z).";
    // All five bytes present are right, so a comparison limited to the length read would wrongly
    // accept the file.
    QTest::newRow("five of the six signature bytes")
        << "five" << int(StagingResult::NotFirmwarePackage) << "The file is not a firmware package (.7z).";
    // The path passes the regular-file check and fails at the first read, which must be told apart
    // from content that is not a package.
    QTest::newRow("file that opens but cannot be read")
        << "unreadable" << int(StagingResult::ReadFailed) << "cannot be read";
}

void StagingTest::unusablePackagesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, words);

    // An earlier staging that a refused package must leave alone.
    const QByteArray earlier = packageBytes(2000, 9);
    QVERIFY(testfiles::stagePackage(sources + QStringLiteral("/earlier.7z"), earlier));
    // Read back from disk, so the comparison at the end is between the file before and after the
    // refusal.
    const QByteArray earlierDescription = readFile(updateFolder() + QStringLiteral("rk1126.ini"));

    QString path = sources + QStringLiteral("/package.7z");
    const QByteArray encoded = QFile::encodeName(path);
    // The kind "missing" has no branch: nothing is created at the path.
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(sources + QStringLiteral("/gone.7z"), path));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("text")) {
        QVERIFY(writeFile(path, "This is not firmware, just a text file.\n"));
    } else if (kind == QLatin1String("empty")) {
        QVERIFY(writeFile(path, QByteArray()));
    } else if (kind == QLatin1String("short")) {
        QVERIFY(writeFile(path, packageBytes(6).left(3)));
    } else if (kind == QLatin1String("7z and four")) {
        // The explicit length of 6 keeps the four zero bytes; without it the array would end after
        // "7z". The rest comes from a valid package, so the size stays at 2000 and only the
        // signature is wrong.
        QVERIFY(writeFile(path, QByteArray("7z\0\0\0\0", 6) + packageBytes(2000).mid(6)));
    } else if (kind == QLatin1String("last byte")) {
        QByteArray bytes = packageBytes(2000);
        // Flipping one bit makes the byte differ whatever its value was. Index 5 is the last of
        // the six.
        bytes[5] = char(bytes.at(5) ^ 0x01);
        QVERIFY(writeFile(path, bytes));
    } else if (kind == QLatin1String("five")) {
        QVERIFY(writeFile(path, packageBytes(6).left(5)));
    } else if (kind == QLatin1String("unreadable")) {
        // Reading the first page of our own address space fails with EIO,
        // even for root: a regular file that opens but cannot be read.
        if (!QFile(QStringLiteral("/proc/self/mem")).open(QIODevice::ReadOnly))
            QSKIP("/proc/self/mem is not available here");
        path = QStringLiteral("/proc/self/mem");
    }

    // Returns at once: a FIFO or a device would otherwise block or never end.
    const StagingResult result = Staging::stage(path, updateFolder());
    // The exact error is checked as well as the wording, since several rows share one message.
    QCOMPARE(int(result.error), error);
    QVERIFY2(result.message.contains(words), qPrintable(result.message));
    // A refused package must not hand out a digest that a caller could take for a staged one.
    QVERIFY(result.package.md5.isEmpty());
    QCOMPARE(readFile(updateFolder() + QStringLiteral("rk1126_update.7z")), earlier);
    QCOMPARE(readFile(updateFolder() + QStringLiteral("rk1126.ini")), earlierDescription);
    // The two entries are the package and its description. Hidden files are listed too, so a
    // temporary file with a leading dot would make it three.
    QCOMPARE(QDir(updateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

void StagingTest::progressAndCancel()
{
    // Three blocks and five bytes, 3145733 in all, so the last block is a short one.
    const qint64 size = 3 * 1024 * 1024 + 5;
    const QByteArray content = packageBytes(size);
    const QString path = sources + QStringLiteral("/package.7z");
    QVERIFY(writeFile(path, content));

    // Progress after each block, rising to the whole size.
    QList<qint64> steps;
    // A QCOMPARE that fails in here returns from the lambda only. The step is then not appended,
    // and the comparison of the list fails too.
    const StagingResult done = Staging::stage(path, updateFolder(), [&steps](qint64 staged, qint64 total) {
        QCOMPARE(total, qint64(3 * 1024 * 1024 + 5));
        steps << staged;
    });
    QVERIFY(done.ok());
    // The short last block is reported as well: 1048576, 2097152, 3145728, then 3145733.
    QCOMPARE(steps, (QList<qint64> { 1024 * 1024, 2 * 1024 * 1024, 3 * 1024 * 1024, size }));

    // A cancel asked for during the second block ends the staging there and
    // removes what was written; the earlier staging stays.
    QVERIFY(writeFile(path, packageBytes(size, 3)));
    // Set by the callback and read by the staging through a pointer, so it has to outlive the
    // call.
    std::atomic_bool cancel { false };
    const StagingResult cancelled = Staging::stage(
        path, updateFolder(),
        [&cancel](qint64 staged, qint64) {
            // The first report, 1048576, leaves the flag alone and the second, 2097152, sets it.
            // At that point 1048581 bytes are still to be copied, so the staging cannot simply
            // have finished.
            if (staged >= 2 * 1024 * 1024)
                cancel = true;
        },
        &cancel);
    QCOMPARE(cancelled.error, StagingResult::Cancelled);
    // The chosen file was rewritten with other bytes before the second run, so finding the first
    // content here shows that the earlier staging was not overwritten.
    QCOMPARE(readFile(updateFolder() + QStringLiteral("rk1126_update.7z")), content);
    // A partial copy left behind, hidden or not, would be a third entry.
    QCOMPARE(QDir(updateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

void StagingTest::descriptionThatCannotBeWrittenIsReported()
{
    // A folder where the description file should go cannot be replaced by it.
    QVERIFY(QDir().mkpath(updateFolder() + QStringLiteral("rk1126.ini/inside")));
    // Tried alone first, so a failure here points at writing the description and not at the
    // staging around it.
    QVERIFY(!writeUpdateIni(QStringLiteral("0cc175b9c0f1b6a831c399e269772661")).ok());
    // The whole staging says so too, and leaves no package without its description.
    const QString chosen = sources + QStringLiteral("/package.7z");
    QVERIFY(writeFile(chosen, packageBytes(100)));
    const StagingResult result = Staging::stage(chosen, updateFolder());
    // The package itself is good and can be copied; only the description fails, and that must
    // still fail the whole staging.
    QCOMPARE(result.error, StagingResult::WriteFailed);
    // Nothing was staged earlier in this test, so a package found here could only be the copy that
    // staging should have withdrawn.
    QVERIFY(!QFileInfo::exists(updateFolder() + QStringLiteral("rk1126_update.7z")));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(StagingTest)
#include "tst_staging.moc"
