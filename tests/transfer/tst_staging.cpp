// Staging a firmware package into the update folder: the copy, its digest and
// the description file, against real files in a temporary data folder.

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

using testfiles::patternBytes;
using testfiles::readFile;
using testfiles::writeFile;

int modeBits(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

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
    void digestFailuresGiveEmptyText_data();
    void digestFailuresGiveEmptyText();
    void descriptionThatCannotBeWrittenIsReported();

private:
    // A fresh data folder for every test function, so nothing leaks between them.
    std::unique_ptr<TestHome> home;
    QString sources;
};

void StagingTest::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY(home->isValid());
    sources = home->filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(sources));
}

void StagingTest::cleanup()
{
    home.reset();
}

void StagingTest::updateFolderIsMadeWhenMissing()
{
    const QString expected = dataFolder() + QStringLiteral("/update/");
    QVERIFY(!QFileInfo::exists(expected));
    QCOMPARE(updateFolder(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    // A second call finds it and answers the same.
    QCOMPARE(updateFolder(), expected);
}

void StagingTest::descriptionFileByteForByte_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("digest of a package")
        << QByteArray() << QStringLiteral("0cc175b9c0f1b6a831c399e269772661")
        << QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=0cc175b9c0f1b6a831c399e269772661\n");
    QTest::newRow("unreadable package gives an empty value")
        << QByteArray() << QString() << QByteArray("[General]\nProcessor=rk1126\nrk1126_update.7z=\n");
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
    if (!earlier.isEmpty())
        QVERIFY(writeFile(path, earlier));
    QVERIFY(writeUpdateIni(digest));
    QCOMPARE(readFile(path), expected);
}

void StagingTest::copyReplacesEarlierStaging_data()
{
    QTest::addColumn<QByteArray>("leftover");
    QTest::addColumn<int>("leftoverMode");
    QTest::addColumn<qint64>("packageSize");
    QTest::addColumn<int>("chosenMode");

    QTest::newRow("nothing staged before") << QByteArray() << 0 << qint64(5000) << 0644;
    QTest::newRow("read-only leftover") << QByteArray("old package") << 0444 << qint64(5000) << 0644;
    QTest::newRow("leftover longer than the new package") << patternBytes(9000) << 0644 << qint64(100) << 0644;
    QTest::newRow("empty package") << QByteArray("old package") << 0400 << qint64(0) << 0644;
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
    if (leftoverMode != 0) {
        QVERIFY(writeFile(staged, leftover));
        QCOMPARE(::chmod(QFile::encodeName(staged).constData(), mode_t(leftoverMode)), 0);
    }
    const QByteArray package = patternBytes(packageSize);
    const QString chosen = sources + QStringLiteral("/firmware v2.7z");
    QVERIFY(writeFile(chosen, package));
    QCOMPARE(::chmod(QFile::encodeName(chosen).constData(), mode_t(chosenMode)), 0);

    QCOMPARE(copyFileToLocaltion(chosen, QStringLiteral("rk1126_update.7z")), 0);
    QCOMPARE(readFile(staged), package);
    // Nobody but the owner may change the package before it is sent: no
    // write for group or others, whatever the chosen file or the leftover allowed.
    QCOMPARE(modeBits(staged) & 0022, 0);
    QCOMPARE(modeBits(staged), 0600);
    // The chosen package itself is left as it was.
    QCOMPARE(readFile(chosen), package);
    QCOMPARE(modeBits(chosen), chosenMode);
}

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
    QVERIFY(writeFile(chosen, patternBytes(3000)));
    const QString staged = dataFolder() + QStringLiteral("/update/rk1126_update.7z");

    if (fault == QLatin1String("missing source")) {
        chosen = sources + QStringLiteral("/gone.7z");
    } else if (fault == QLatin1String("folder in the way")) {
        QVERIFY(QDir().mkpath(staged + QStringLiteral("/inside")));
    } else if (fault == QLatin1String("no update folder")) {
        // A plain file where the update folder should be.
        QVERIFY(writeFile(dataFolder() + QStringLiteral("/update"), "x"));
    }

    QCOMPARE(copyFileToLocaltion(chosen, QStringLiteral("rk1126_update.7z")), -1);
    // Nothing that could pass for a package is left staged.
    QVERIFY(!QFileInfo(staged).isFile());
}

void StagingTest::digestOfContent_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("empty package") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("just under one read") << qint64(64 * 1024 - 1);
    QTest::newRow("exactly one read") << qint64(64 * 1024);
    QTest::newRow("one read and a byte") << qint64(64 * 1024 + 1);
    QTest::newRow("several reads and a tail") << qint64(5 * 64 * 1024 + 977);
}

void StagingTest::digestOfContent()
{
    QFETCH(qint64, size);

    const QByteArray content = patternBytes(size);
    const QString path = sources + QStringLiteral("/package.7z");
    QVERIFY(writeFile(path, content));

    const QString expected = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    QCOMPARE(fileMd5(path), expected);
}

void StagingTest::digestFailuresGiveEmptyText_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("no such file") << QStringLiteral("missing");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("file that opens but cannot be read") << QStringLiteral("unreadable");
}

void StagingTest::digestFailuresGiveEmptyText()
{
    QFETCH(QString, fault);

    QString path;
    if (fault == QLatin1String("missing")) {
        path = sources + QStringLiteral("/gone.7z");
    } else if (fault == QLatin1String("folder")) {
        path = sources;
    } else {
        // Reading the first page of our own address space fails with EIO,
        // even for root: a file that opens but cannot be read.
        if (!QFile(QStringLiteral("/proc/self/mem")).open(QIODevice::ReadOnly))
            QSKIP("/proc/self/mem is not available here");
        path = QStringLiteral("/proc/self/mem");
    }
    QCOMPARE(fileMd5(path), QString());
}

void StagingTest::descriptionThatCannotBeWrittenIsReported()
{
    // A folder where the description file should go cannot be replaced by it.
    QVERIFY(QDir().mkpath(updateFolder() + QStringLiteral("rk1126.ini/inside")));
    QVERIFY(!writeUpdateIni(QStringLiteral("0cc175b9c0f1b6a831c399e269772661")));
}

QTEST_GUILESS_MAIN(StagingTest)
#include "tst_staging.moc"
