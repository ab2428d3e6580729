// The report of upgrade --all and --watch (--report FILE): what it refuses to
// write into, its mode, lines that stay whole with many writers at once and
// on a disk that fills, and its lines from a real --all run. The full disk is
// a small tmpfs in a private mount namespace, which needs root (as in CI);
// without it those cases are skipped.

#include "FleetReport.h"
#include "FleetRig.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file given to this user is made by root in the same case, so an id other than 0 is enough to
// make it somebody else's.
constexpr uid_t NobodyUid = 65534;
constexpr qint64 PackageBytes = 200 * 1000;

// Empty unless every step of the mount succeeded. The full-disk cases take an empty path as their
// sign to skip.
QString tmpfsPath;

// Mounts a 64 KiB tmpfs seen by this process (and its children) only. Must
// run before the process has a second thread: a mount namespace is per thread.
void mountPrivateTmpfs()
{
    // Without root, unshare is not even tried. Failures here and below are silent: they leave
    // tmpfsPath empty, and the other cases still run.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return;
    // A new namespace can start with mounts that still pass changes on to the one it was copied
    // from. Making the whole tree private first keeps the tmpfs from appearing there.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    // mkdtemp replaces the X characters in place, so the name sits in a writable array that
    // afterwards holds the real folder name.
    QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/fleetreport-fullfs-XXXXXX";
    if (!::mkdtemp(dir.data()))
        return;
    // 64 KiB is sixteen of the 4096-byte blocks that fill() writes, so the disk is full after a
    // few turns of its loop.
    if (::mount("tmpfs", dir.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
        ::rmdir(dir.constData());
        return;
    }
    // Set last, so that a path in tmpfsPath means a mounted tmpfs, which is what
    // unmountPrivateTmpfs() relies on.
    tmpfsPath = QFile::decodeName(dir);
}

void unmountPrivateTmpfs()
{
    if (tmpfsPath.isEmpty())
        return;
    // The detaching unmount works even if something still holds a file open there. It has to come
    // before rmdir, which cannot remove a folder that is a mount point.
    const QByteArray dir = QFile::encodeName(tmpfsPath);
    ::umount2(dir.constData(), MNT_DETACH);
    ::rmdir(dir.constData());
}

// Writes into `path` until the file system has no room left.
void fill(const QString &path)
{
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'f');
    // The flush in each turn matters: QFile buffers a block this small, so write() alone can
    // report success for bytes that have no room. The lack of space shows when the buffer goes to
    // the file system, and that ends the loop.
    while (filler.write(block) == block.size() && filler.flush()) { }
    // What the last flush could not write is dropped with the file's buffer.
    filler.close();
}

// The padding sets a lower bound for the line's length: 6000 gives more than 6000 bytes once the
// object is written as JSON. With the default 0 the key is still there, with an empty string.
QJsonObject lineWith(const QString &serial, int padding = 0)
{
    QJsonObject line;
    line.insert(QStringLiteral("serialNumber"), serial);
    line.insert(QStringLiteral("padding"), QString(padding, QLatin1Char('p')));
    return line;
}

QList<QByteArray> linesOf(const QString &path)
{
    // The newline that ends the last line leaves an empty piece after it: "a\nb\n" splits into
    // "a", "b" and "". Only that one piece is dropped, so an empty file gives no lines, while a
    // blank line inside the file still counts as one.
    QList<QByteArray> lines = testfiles::readFile(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Each case and each data row works in a temporary folder of its own. The tmpfs is shared by the
// whole process, so the two full-disk cases use different report names there and remove their
// filler when they are done.
class TestFleetReport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void refusesWhatIsNotItsOwn_data();
    void refusesWhatIsNotItsOwn();
    void newReportIsTheOwnersOnly();
    void appendsToAnEarlierReport();
    void linesStayWholeWithManyWriters();
    void packageDigest_data();
    void packageDigest();
    void fullDiskLosesOnlyTheLineItCut();
    void allWritesALinePerDongle();
    void fullDiskFailsTheRun();

private:
    // Usable only between init() and cleanup(), as temp is null outside them.
    QString path(const QString &name) const { return temp->filePath(name); }

    std::unique_ptr<QTemporaryDir> temp;
};

void TestFleetReport::init()
{
    // A new folder for each row, so that what one row plants under the report's name cannot meet
    // the next row.
    temp = std::make_unique<QTemporaryDir>();
    QVERIFY(temp->isValid());
}

void TestFleetReport::cleanup()
{
    temp.reset();
}

void TestFleetReport::refusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<int>("problem");
    // The target is a plain file of the same user, so following the link would succeed. The
    // expected refusal is for the link itself.
    QTest::newRow("a symbolic link to a file") << "link" << int(FleetReport::Problem::CannotOpen);
    QTest::newRow("a symbolic link to nothing yet") << "dangling" << int(FleetReport::Problem::CannotOpen);
    // Nobody reads it: it cannot be opened for writing without blocking.
    QTest::newRow("a FIFO") << "fifo" << int(FleetReport::Problem::CannotOpen);
    // With a reader present, opening for writing can succeed, so this row reaches the check of the
    // file type where the row above stops at the open.
    QTest::newRow("a FIFO someone reads") << "read fifo" << int(FleetReport::Problem::NotRegularFile);
    QTest::newRow("a folder") << "folder" << int(FleetReport::Problem::CannotOpen);
    // Such a file is regular and has the right owner; what sets it apart is that it has a second
    // name.
    QTest::newRow("a hard link to a file") << "hardlink" << int(FleetReport::Problem::SeveralNames);
    // The row runs as root, whom file permissions do not stop, so the refusal has to come from
    // comparing the owner.
    QTest::newRow("another user's file") << "others" << int(FleetReport::Problem::OtherUsersFile);
}

void TestFleetReport::refusesWhatIsNotItsOwn()
{
    QFETCH(QString, planted);
    QFETCH(int, problem);
    const QString report = path(QStringLiteral("report.jsonl"));
    const QString target = path(QStringLiteral("target"));
    QVERIFY(testfiles::writeFile(target, "kept\n"));
    int reader = -1;
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(target, report));
    } else if (planted == QLatin1String("dangling")) {
        QVERIFY(QFile::link(path(QStringLiteral("nothing")), report));
    } else if (planted.endsWith(QLatin1String("fifo"))) {
        // Both FIFO rows come through here, since "read fifo" ends in "fifo" too. Only that one
        // gets a reader, opened with O_NONBLOCK because a plain open for reading would wait for a
        // writer.
        QCOMPARE(::mkfifo(QFile::encodeName(report).constData(), 0600), 0);
        if (planted.startsWith(QLatin1String("read")))
            reader = ::open(QFile::encodeName(report).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else if (planted == QLatin1String("folder")) {
        QVERIFY(QDir(temp->path()).mkdir(QStringLiteral("report.jsonl")));
    } else if (planted == QLatin1String("hardlink")) {
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(report).constData()), 0);
    } else {
        if (::geteuid() != 0)
            QSKIP("needs root to give a file to another user");
        QVERIFY(testfiles::writeFile(report, "theirs\n"));
        QCOMPARE(::chown(QFile::encodeName(report).constData(), NobodyUid, NobodyUid), 0);
    }
    // The reader has to stay open across this call, or the "read fifo" row would behave like the
    // one without a reader. No package exists at the second path, and the expected problem is
    // still the report's.
    const FleetReport::Opening opening = FleetReport::open(report, path(QStringLiteral("fw.7z")));
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(int(opening.problem), problem);
    QVERIFY(!opening.report);
    QVERIFY2(opening.message.contains(report), qPrintable(opening.message));
    // Nothing was written anywhere.
    QCOMPARE(testfiles::readFile(target), QByteArray("kept\n"));
    // Creating the report through the dangling link would have made this file appear.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("nothing"))));
    if (planted == QLatin1String("others"))
        QCOMPARE(testfiles::readFile(report), QByteArray("theirs\n"));
}

void TestFleetReport::newReportIsTheOwnersOnly()
{
    const QString report = path(QStringLiteral("report.jsonl"));
    // With a mask of 0 the file shows exactly the mode it was created with. A usual mask of 022
    // would turn 0666 into 0644 and hide part of a mode that is too wide. The old mask is restored
    // before the first check, because a failed check leaves the function.
    const mode_t before = ::umask(0);
    FleetReport::Opening opening = FleetReport::open(report, path(QStringLiteral("fw.7z")));
    ::umask(before);
    QVERIFY2(opening.ok(), qPrintable(opening.message));
    QVERIFY(opening.report->append(lineWith(QStringLiteral("D-1"))));
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(report).constData(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

void TestFleetReport::appendsToAnEarlierReport()
{
    const QString report = path(QStringLiteral("report.jsonl"));
    QVERIFY(testfiles::writeFile(report, "{\"serialNumber\":\"earlier\"}\n"));
    {
        // The inner scope destroys the report before the file is read back.
        FleetReport::Opening opening = FleetReport::open(report, path(QStringLiteral("fw.7z")));
        QVERIFY2(opening.ok(), qPrintable(opening.message));
        QVERIFY(opening.report->append(lineWith(QStringLiteral("D-1"))));
        QVERIFY(opening.report->failure().isEmpty());
    }
    const QList<QByteArray> lines = linesOf(report);
    // Two lines mean the earlier one was neither truncated nor joined to the new one.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines.at(0)).object().value("serialNumber").toString(), QStringLiteral("earlier"));
    QCOMPARE(QJsonDocument::fromJson(lines.at(1)).object().value("serialNumber").toString(), QStringLiteral("D-1"));
}

void TestFleetReport::linesStayWholeWithManyWriters()
{
    // As several stations (each its own run) appending to one file: lines
    // larger than any stdio buffer, written at once from their own descriptors.
    constexpr int Writers = 8;
    // 8 writers with 150 lines each make 1200 lines of more than 9000 bytes, over 10 MB in all.
    constexpr int LinesEach = 150;
    constexpr int Padding = 9000;
    const QString report = path(QStringLiteral("report.jsonl"));
    // All reports are opened before the first thread starts. The vector no longer changes while
    // the threads index it, and a failed check here cannot return with threads still running.
    std::vector<std::unique_ptr<FleetReport>> reports;
    for (int w = 0; w < Writers; ++w) {
        FleetReport::Opening opening = FleetReport::open(report, path(QStringLiteral("fw.7z")));
        QVERIFY2(opening.ok(), qPrintable(opening.message));
        reports.push_back(std::move(opening.report));
    }
    std::vector<std::thread> threads;
    // The threads only count failures. The checks wait until all are joined, since a failed check
    // inside the lambda would return from the lambda and not from the test.
    std::atomic_int failed { 0 };
    for (int w = 0; w < Writers; ++w) {
        // The writer's number is copied because the loop goes on changing it. The rest is captured
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            for (int i = 0; i < LinesEach; ++i) {
                if (!reports[size_t(w)]->append(lineWith(QStringLiteral("W%1-%2").arg(w).arg(i), Padding)))
                    failed++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(failed.load(), 0);
    const QList<QByteArray> lines = linesOf(report);
    QCOMPARE(lines.size(), Writers * LinesEach);
    QSet<QString> seen;
    for (const QByteArray &line : lines) {
        QJsonParseError error {};
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        // Two lines mixed into each other would break the JSON here or change the padding's length
        // below.
        QVERIFY2(error.error == QJsonParseError::NoError, line.left(80).constData());
        QCOMPARE(object.value("padding").toString().size(), Padding);
        seen.insert(object.value("serialNumber").toString());
    }
    // Serials such as "W3-17" are unique, so a lost line replaced by a repeated one would pass the
    // line count but not this.
    QCOMPARE(seen.size(), Writers * LinesEach);
}

void TestFleetReport::packageDigest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a package") << "file";
    QTest::newRow("a package that is not there") << "missing";
    QTest::newRow("a FIFO in place of the package") << "fifo";
}

void TestFleetReport::packageDigest()
{
    QFETCH(QString, kind);
    const QString package = path(QStringLiteral("fw.7z"));
    // 3 MiB and 17 bytes are 3145745, an odd number, so a reader that works in blocks of even size
    // ends on a short one.
    const QByteArray bytes = testfiles::packageBytes(3 * 1024 * 1024 + 17);
    if (kind == QLatin1String("file"))
        QVERIFY(testfiles::writeFile(package, bytes));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(package).constData(), 0600), 0);
    // The report opens in all three rows: a package that cannot be read costs the digest, not the
    // report.
    FleetReport::Opening opening = FleetReport::open(path(QStringLiteral("report.jsonl")), package);
    QVERIFY2(opening.ok(), qPrintable(opening.message));
    // Read without blocking: a FIFO gives no digest and no hang.
    QCOMPARE(opening.report->packageMd5(),
        kind == QLatin1String("file") ? QString::fromLatin1(testfiles::md5Hex(bytes)) : QString());
}

void TestFleetReport::fullDiskLosesOnlyTheLineItCut()
{
    if (tmpfsPath.isEmpty())
        QSKIP("needs root for a private tmpfs that can fill up");
    const QString report = tmpfsPath + QStringLiteral("/report.jsonl");
    const QString filler = tmpfsPath + QStringLiteral("/filler");
    FleetReport::Opening opening = FleetReport::open(report, path(QStringLiteral("fw.7z")));
    QVERIFY2(opening.ok(), qPrintable(opening.message));
    // Written while there is room, so the report already owns a page when the filler takes the
    // rest.
    QVERIFY(opening.report->append(lineWith(QStringLiteral("D-1"))));
    fill(filler);
    // Longer than the room left in the report's last page: cut short.
    QVERIFY(!opening.report->append(lineWith(QStringLiteral("D-2"), 6000)));
    QVERIFY2(opening.report->failure().contains(QStringLiteral("No space left on device")),
        qPrintable(opening.report->failure()));
    // D-2 used up what was left of that page, so even a short line fails now.
    QVERIFY(!opening.report->append(lineWith(QStringLiteral("D-3"))));
    QVERIFY(QFile::remove(filler));
    // The same report object works again once there is room: an earlier failure does not stop
    // later lines.
    QVERIFY(opening.report->append(lineWith(QStringLiteral("D-4"))));
    // The first failure is the one told.
    QVERIFY(opening.report->failure().contains(QStringLiteral("No space left on device")));
    const QList<QByteArray> lines = linesOf(report);
    // At least three: D-1, the cut D-2 and D-4. The number between them is left open, which is why
    // D-4 is looked up as the last line.
    QVERIFY2(lines.size() >= 3, testfiles::readFile(report).left(200).constData());
    QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value("serialNumber").toString(), QStringLiteral("D-1"));
    // The cut line is a broken line of its own; the next one is whole.
    QVERIFY(QJsonDocument::fromJson(lines.at(1)).isNull());
    QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value("serialNumber").toString(), QStringLiteral("D-4"));
}

void TestFleetReport::allWritesALinePerDongle()
{
    FleetRig rig;
    QString error;
    QVERIFY2(rig.setUp(&error), qPrintable(error));
    rig.plug(QStringLiteral("/dev/hidraw0"), "D-A");
    rig.plug(QStringLiteral("/dev/hidraw1"), "D-B", 2)->setUpgradeAnswer(sim::UpgradeAnswer::Error);
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    const QString report = rig.path(QStringLiteral("desk.jsonl"));
    rig.startCli({ QStringLiteral("--report"), report, QStringLiteral("upgrade"), QStringLiteral("--all"), package });
    // One failed dongle is enough for exit code 1, though the other one was upgraded.
    QCOMPARE(rig.finish(), 1);
    // Keyed by device, so that the checks do not depend on which dongle finished first.
    QMap<QString, QJsonObject> byDevice;
    for (const QByteArray &line : linesOf(report)) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        byDevice.insert(object.value("device").toString(), object);
    }
    QCOMPARE(byDevice.size(), 2);
    const QJsonObject good = byDevice.value(QStringLiteral("/dev/hidraw0"));
    QCOMPARE(good.value("result").toString(), QStringLiteral("upgraded"));
    QCOMPARE(good.value("serialNumber").toString(), QStringLiteral("D-A"));
    QCOMPARE(good.value("previousVersion").toString(), QStringLiteral("V1.0.0"));
    QCOMPARE(good.value("firmwareVersion").toString(), QStringLiteral("V2.0.0"));
    QCOMPARE(good.value("usbPath").toString(), QStringLiteral("1-0"));
    QCOMPARE(good.value("packageMd5").toString(), QString::fromLatin1(testfiles::md5Hex(testfiles::readFile(package))));
    const QJsonObject refused = byDevice.value(QStringLiteral("/dev/hidraw1"));
    QCOMPARE(refused.value("result").toString(), QStringLiteral("failed"));
    QCOMPARE(refused.value("bus").toInt(), 2);
    QCOMPARE(refused.value("exitCode").toInt(), 1);
    QVERIFY2(refused.value("reason").toString().contains("refused the package"),
        qPrintable(refused.value("reason").toString()));
    rig.tearDown();
}

void TestFleetReport::fullDiskFailsTheRun()
{
    if (tmpfsPath.isEmpty())
        QSKIP("needs root for a private tmpfs that can fill up");
    FleetRig rig;
    QString error;
    QVERIFY2(rig.setUp(&error), qPrintable(error));
    rig.plug(QStringLiteral("/dev/hidraw0"), "D-A");
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    const QString report = tmpfsPath + QStringLiteral("/desk.jsonl");
    const QString filler = tmpfsPath + QStringLiteral("/filler");
    // The report exists before the disk fills, so the run can open it and fails only at its line.
    // An empty file owns no data page, so not even the start of a line fits.
    QVERIFY(testfiles::writeFile(report, ""));
    fill(filler);
    rig.startCli({ QStringLiteral("--json"), QStringLiteral("--report"), report, QStringLiteral("upgrade"),
        QStringLiteral("--all"), package });
    // The lost line alone makes this 1, as the only dongle's upgrade succeeds.
    QCOMPARE(rig.finish(), 1);
    // The dongle was upgraded, and the run says the report lost its line.
    const QJsonObject result = rig.result();
    QCOMPARE(
        result.value("results").toArray().first().toObject().value("result").toString(), QStringLiteral("upgraded"));
    QVERIFY2(result.value("error").toString().contains("could not be written: No space left on device"),
        qPrintable(result.value("error").toString()));
    QVERIFY(QFile::remove(filler));
    rig.tearDown();
}

int main(int argc, char **argv)
{
    // Comes before QCoreApplication, which may start threads of its own; a ready-made test main
    // would leave no place for it.
    mountPrivateTmpfs();
    int result = 0;
    {
        // The scope destroys the test and the application before the tmpfs is unmounted.
        QCoreApplication app(argc, argv);
        TestFleetReport test;
        result = QTest::qExec(&test, argc, argv);
    }
    unmountPrivateTmpfs();
    return result;
}

#include "tst_fleetreport.moc"
