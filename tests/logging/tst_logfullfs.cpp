// The tool's own log on a filesystem that really fills, and rotated again and
// again, while event loops run on the logging threads: nothing crashes, no
// write is reported failed that did not fail, and logging resumes once there
// is room. The full filesystem is a small tmpfs mounted in a private mount
// namespace, which needs root (as in CI); without it those cases are skipped.

#include "CliProcess.h"
#include "FluxLog.h"
#include "StderrCapture.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace FluxLog;

namespace {

QString tmpfsPath;

// Mounts a 512 KiB tmpfs seen by this process (and its children) only. Must
// run before the process has a second thread: a mount namespace is per thread.
void mountPrivateTmpfs()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return;
    QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/fluxlog-fullfs-XXXXXX";
    if (!::mkdtemp(dir.data()))
        return;
    if (::mount("tmpfs", dir.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") != 0) {
        ::rmdir(dir.constData());
        return;
    }
    tmpfsPath = QFile::decodeName(dir);
}

void unmountPrivateTmpfs()
{
    if (tmpfsPath.isEmpty())
        return;
    const QByteArray dir = QFile::encodeName(tmpfsPath);
    ::umount2(dir.constData(), MNT_DETACH);
    ::rmdir(dir.constData());
}

qint64 freeBytes(const QString &path)
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// The lines of a log file and its backups, oldest first. A line cut where a
// file filled up ends that file.
QList<QByteArray> logLines(const QString &path)
{
    QList<QByteArray> lines;
    for (int n = 10; n >= 0; --n) {
        QList<QByteArray> some
            = testfiles::readFile(n ? path + QLatin1Char('.') + QString::number(n) : path).split('\n');
        if (some.last().isEmpty())
            some.removeLast();
        lines += some;
    }
    return lines;
}

const QRegularExpression lineHead(
    QStringLiteral("(TRACE|DEBUG|INFO |WARN |ERROR|FATAL) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));

// Whether some line carries a second line's head inside it: a line cut by a
// full disk that the next line was glued to.
bool hasGluedLine(const QList<QByteArray> &lines, QByteArray *which)
{
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = lineHead.match(QString::fromUtf8(line), 1);
        if (match.hasMatch()) {
            *which = line;
            return true;
        }
    }
    return false;
}

// A `get-log --output` of the simulated command line against one dongle whose
// log has `logSize` bytes, with its data folder at `dataHome`; `options` come
// before the command.
cliprocess::Result runCliGetLog(const QTemporaryDir &work, const QString &dataHome, int logSize, const QString &output,
    const QStringList &options = {})
{
    const QJsonObject dongle { { QStringLiteral("vendorId"), QStringLiteral("0x2207") },
        { QStringLiteral("productId"), QStringLiteral("0xE706") },
        { QStringLiteral("usagePage"), QStringLiteral("0xFF00") }, { QStringLiteral("usage"), 1 },
        { QStringLiteral("path"), QStringLiteral("sim-1") }, { QStringLiteral("logSize"), logSize } };
    QFile scenario(work.filePath(QStringLiteral("scenario.json")));
    if (!scenario.open(QIODevice::WriteOnly))
        return {};
    scenario.write(QJsonDocument(QJsonObject { { QStringLiteral("dongles"), QJsonArray { dongle } } }).toJson());
    scenario.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FLUX_SIM_SCENARIO"), scenario.fileName());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return cliprocess::run(QStringLiteral(FLUX_CLI_SIM),
        options + QStringList { QStringLiteral("get-log"), QStringLiteral("--output"), output }, env, work.path(),
        90000);
}

// Logs `lines` statements, a few per pass of its thread's event loop, the way
// the window and the worker log between their events.
class TimedLogger : public QObject
{
    Q_OBJECT
public:
    TimedLogger(QByteArray lineTag, int lines)
        : tag(std::move(lineTag))
        , total(lines)
    {
    }
    std::atomic<bool> done { false };

public slots:
    void start()
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            for (int k = 0; k < 20 && next < total; ++k, ++next)
                FLOG_DEBUG() << tag.constData() << "line" << next << QStringLiteral("payload ").repeated(8);
            if (next == total) {
                timer->stop();
                done = true;
            }
        });
        timer->start(0);
    }

private:
    const QByteArray tag;
    const int total;
    int next = 0;
};

} // namespace

class TestLogFullFs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cliGetLogFillsTheDataFolder();
    void cliGetLogOutputOnAFullDisk();
    void cliRecordingOnAFullDisk_data();
    void cliRecordingOnAFullDisk();
    // Before the full filesystem's destination joins the logger for good.
    void rotationStress();
    void loggerFillsTheFilesystem();

private:
    // Runs two timed loggers, one on this thread and one on a thread with its
    // own event loop, until both have logged their lines.
    bool logFromTwoLoops(const QByteArray &tag, int linesEach);

    // The logger keeps every destination to the end of the process, so their
    // folders stay as long.
    QTemporaryDir stressFolder;
};

void TestLogFullFs::initTestCase()
{
    Logger::instance().setLevel(Trace);
}

void TestLogFullFs::init()
{
    // The command line's files go with each case, also when a case failed.
    if (!tmpfsPath.isEmpty()) {
        QVERIFY(QDir(tmpfsPath + QStringLiteral("/cli-data")).removeRecursively());
        QVERIFY(QDir(tmpfsPath + QStringLiteral("/recording")).removeRecursively());
    }
}

bool TestLogFullFs::logFromTwoLoops(const QByteArray &tag, int linesEach)
{
    TimedLogger here(tag + "-gui", linesEach);
    TimedLogger there(tag + "-worker", linesEach);
    QThread thread;
    there.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&there, &TimedLogger::start, Qt::QueuedConnection);
    here.start();
    QElapsedTimer clock;
    clock.start();
    while (!(here.done && there.done) && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QMetaObject::invokeMethod(
        &there, [&there] { there.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return here.done && there.done;
}

void TestLogFullFs::cliGetLogFillsTheDataFolder()
{
    if (tmpfsPath.isEmpty())
        QSKIP("mounting a private tmpfs needs root");
    // The command line's own log at its real level, about two lines per frame
    // of a 12 MB dongle log: well past the 512 KiB the data folder has.
    const QString data = tmpfsPath + QStringLiteral("/cli-data");
    QVERIFY(QDir().mkpath(data));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The dongle's log itself goes outside the small data folder.
    const QString saved = work.filePath(QStringLiteral("dongle-log.zip"));
    const cliprocess::Result cli = runCliGetLog(work, data, 12000000, saved);
    QVERIFY(cli.finished);
    const QByteArray &err = cli.err;
    QCOMPARE(cli.status, QProcess::NormalExit);
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(QFileInfo(saved).size(), qint64(12000000));

    const QString logPath = data + QStringLiteral("/Fluxmender/fluxmender-cli.txt");
    // Reported once, when the disk filled, on a line of its own; nothing else went wrong.
    QCOMPARE(err, "FluxLog: could not write log file " + QFile::encodeName(logPath) + '\n');
    QVERIFY(freeBytes(data) < 64 * 1024);
    const QList<QByteArray> lines = logLines(logPath);
    QVERIFY(lines.size() > 100);
    for (int k = 0; k < lines.size() - 1; ++k)
        QVERIFY2(lineHead.match(QString::fromUtf8(lines.at(k))).capturedStart() == 0, lines.at(k).constData());
}

// The log fetched to an --output on a filesystem it does not fit: a failure,
// and the earlier file there stays byte for byte, nothing left beside it.
void TestLogFullFs::cliGetLogOutputOnAFullDisk()
{
    if (tmpfsPath.isEmpty())
        QSKIP("mounting a private tmpfs needs root");
    const QString folder = tmpfsPath + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/dongle.zip");
    QByteArray earlier(20000, '\0');
    for (int i = 0; i < earlier.size(); ++i)
        earlier[i] = char(i * 13);
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(earlier), qint64(earlier.size()));
    }
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const cliprocess::Result cli = runCliGetLog(work, work.filePath(QStringLiteral("data")), 2000000, target);
    QVERIFY(cli.finished);
    const QByteArray &err = cli.err;
    QCOMPARE(cli.status, QProcess::NormalExit);
    QCOMPARE(cli.exitCode, 1);
    // The reason is the disk, named as such.
    QVERIFY2(err.startsWith("fluxmender-cli: The dongle's log could not be fetched and saved: the disk is full: "),
        err.constData());
    QVERIFY2(err.contains(qPrintable(qt_error_string(ENOSPC))), err.constData());
    QCOMPARE(err.count('\n'), 1);
    QCOMPARE(testfiles::readFile(target), earlier);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("dongle.zip") });
    QVERIFY(QDir(folder).removeRecursively());
}

void TestLogFullFs::cliRecordingOnAFullDisk_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A recording cut short by a full disk is no whole run, though the command
// did its part: exit 1, the reason as the command line's own line, and in
// the JSON object.
void TestLogFullFs::cliRecordingOnAFullDisk()
{
    QFETCH(bool, json);
    if (tmpfsPath.isEmpty())
        QSKIP("mounting a private tmpfs needs root");
    const QString folder = tmpfsPath + QStringLiteral("/recording");
    QVERIFY(QDir().mkpath(folder));
    const QString recording = folder + QStringLiteral("/get-log.jsonl");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // About 800 KB of recording for a 400 KB log, on a disk of 512 KiB.
    const QString saved = work.filePath(QStringLiteral("dongle-log.zip"));
    QStringList options { QStringLiteral("--record"), recording };
    if (json)
        options << QStringLiteral("--json");
    const cliprocess::Result cli = runCliGetLog(work, work.filePath(QStringLiteral("data")), 400000, saved, options);
    QVERIFY(cli.finished);
    QCOMPARE(cli.status, QProcess::NormalExit);
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(QFileInfo(saved).size(), qint64(400000));
    const QByteArray sentence = "The recording '" + QFile::encodeName(recording)
        + "' could not be written and stops short: " + qt_error_string(ENOSPC).toUtf8() + '.';
    // In text mode the note of where the recording goes comes first.
    QVERIFY2(cli.err.endsWith("fluxmender-cli: " + sentence + '\n'), cli.err.constData());
    QCOMPARE(cli.err.count(sentence), 1);
    if (json) {
        const QJsonObject object = QJsonDocument::fromJson(cli.out).object();
        QCOMPARE(object.value(QStringLiteral("ok")).toBool(true), false);
        QCOMPARE(object.value(QStringLiteral("exitCode")).toInt(), 1);
        QCOMPARE(object.value(QStringLiteral("recordingError")).toString().toUtf8(), sentence);
        QCOMPARE(object.value(QStringLiteral("error")).toString().toUtf8(), sentence);
        QCOMPARE(object.value(QStringLiteral("bytes")).toInt(), 400000);
        QCOMPARE(cli.out.count('\n'), 1);
    } else {
        QVERIFY2(cli.out.startsWith("Saved the dongle's log to "), cli.out.constData());
    }
    QVERIFY(QDir(folder).removeRecursively());
}

void TestLogFullFs::loggerFillsTheFilesystem()
{
    if (tmpfsPath.isEmpty())
        QSKIP("mounting a private tmpfs needs root");
    const QString folder = tmpfsPath + QStringLiteral("/logger");
    QVERIFY(QDir().mkpath(folder));
    // Room for about 150 KiB of log, less than the file and its two backups.
    const QString fillerPath = folder + QStringLiteral("/filler");
    {
        QFile filler(fillerPath);
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QVERIFY(filler.write(QByteArray(int(freeBytes(folder) - 150 * 1024), 'f')) > 0);
    }
    const QString logPath = folder + QStringLiteral("/Fluxmender.txt");
    Logger &logger = Logger::instance();
    // The logger keeps this destination to the end of the process; the last
    // case of this test leaves it room again.
    logger.addDestination(createFileDestination(logPath, RotationEnabled, 64 * 1024, 2));

    StderrCapture capture(QDir::temp().filePath(QStringLiteral("fluxlog-fullfs-stderr-%1").arg(getpid())));
    QVERIFY(logFromTwoLoops("full", 3000));
    QVERIFY(logger.flush(30000));
    QVERIFY(QFile::remove(fillerPath));
    FLOG_INFO() << "after space came back";
    QVERIFY(logger.flush(10000));
    const QByteArray err = capture.finish();
    QFile::remove(QDir::temp().filePath(QStringLiteral("fluxlog-fullfs-stderr-%1").arg(getpid())));

    const QByteArray report = "FluxLog: could not write log file " + QFile::encodeName(logPath) + '\n';
    QVERIFY2(err.startsWith(report), err.constData());
    QCOMPARE(QString::fromUtf8(err).remove(QString::fromUtf8(report)), QString());
    const QList<QByteArray> lines = logLines(logPath);
    QByteArray glued;
    QVERIFY2(!hasGluedLine(lines, &glued), glued.constData());
    QVERIFY2(lines.last().endsWith(" after space came back ") && lineHead.match(lines.last()).capturedStart() == 0,
        lines.last().constData());
}

void TestLogFullFs::rotationStress()
{
    // Hundreds of rotations of a small file: no write fails, no line is cut,
    // and each thread's lines keep their order across the files.
    QVERIFY(stressFolder.isValid());
    const QString logPath = stressFolder.filePath(QStringLiteral("Fluxmender.txt"));
    Logger &logger = Logger::instance();
    logger.addDestination(createFileDestination(logPath, RotationEnabled, 4096, 2));

    StderrCapture capture(stressFolder.filePath(QStringLiteral("stderr.txt")));
    QVERIFY(logFromTwoLoops("stress", 4000));
    QVERIFY(logger.flush(30000));
    const QByteArray err = capture.finish();
    QCOMPARE(err, QByteArray());

    QVERIFY(QFile::exists(logPath + QStringLiteral(".2")));
    const QRegularExpression shape(
        lineHead.pattern() + QStringLiteral("(stress-gui|stress-worker) line (\\d+) \"(payload ){8}\" $"));
    // Only the last three files' lines are kept; those must follow on.
    QHash<QString, int> last;
    QString lastTag;
    const QList<QByteArray> lines = logLines(logPath);
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(line));
        if (!match.hasMatch()) {
            // Lines of the earlier case's tags may share the files.
            QVERIFY2(!line.contains("stress-"), line.constData());
            continue;
        }
        const QString who = match.captured(2);
        const int n = match.captured(3).toInt();
        QVERIFY2(!last.contains(who) || last.value(who) + 1 == n, line.constData());
        last.insert(who, n);
        lastTag = who;
    }
    QVERIFY(lines.size() > 50);
    QCOMPARE(last.value(lastTag, -1), 3999);
}

int main(int argc, char **argv)
{
    mountPrivateTmpfs();
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        TestLogFullFs test;
        result = QTest::qExec(&test, argc, argv);
    }
    unmountPrivateTmpfs();
    return result;
}

#include "tst_logfullfs.moc"
