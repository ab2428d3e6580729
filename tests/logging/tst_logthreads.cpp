// Several threads logging at once through one logger: every line arrives
// exactly once, whole, and each thread's lines keep their order, also while
// the file is rotated underneath them. A writer that cannot keep up makes
// callers wait, never lose lines; a thread that logs while it exits still
// gets its lines out.

#include "FluxLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace FluxLog;

namespace {

// Keeps the items part of every line it is given; while closed, the writer
// thread waits inside write(), as it would on a stalled disk.
class GatedDestination : public Destination
{
public:
    void write(const QString &line, Level) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
        lines.append(line.mid(30));
    }
    bool isValid() override { return true; }

    void setOpen(bool value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = value;
        opened.notify_all();
    }
    QStringList taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList copy;
        for (const QString &line : qAsConst(lines))
            copy.append(QString(line.constData(), line.size()));
        lines.clear();
        return copy;
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    QStringList lines;
};

GatedDestination &gate()
{
    static GatedDestination *destination = [] {
        auto *d = new GatedDestination;
        Logger::instance().addDestination(DestinationPtr(d, [](Destination *) {}));
        return d;
    }();
    return *destination;
}

// A thread-local object made before the thread's first statement, so that it
// is destroyed after the logger's own per-thread state, and logs then.
struct LogsWhenDestroyed
{
    bool armed = false;
    ~LogsWhenDestroyed()
    {
        if (armed) {
            FLOG_INFO() << "from a thread-local destructor" << QStringLiteral("after teardown");
        }
    }
};
thread_local LogsWhenDestroyed logsWhenDestroyed;

} // namespace

class TestLogThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void concurrentLines_data();
    void concurrentLines();
    void fullRingMakesCallersWait_data();
    void fullRingMakesCallersWait();
    void linesFromAnExitingThread();
};

void TestLogThreads::initTestCase()
{
    Logger::instance().setLevel(Trace);
}

void TestLogThreads::concurrentLines_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("option");
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("linesPerThread");
    QTest::addColumn<int>("minimumBackups");

    QTest::newRow("four threads into one file") << "plain" << int(RotationDisabled) << qint64(0) << 4 << 2000 << 0;
    // About 8 rotations: well inside the 10 backups, so no line is dropped.
    QTest::newRow("four threads through rotation at a small limit")
        << "rotating" << int(RotationEnabled) << qint64(64 * 1024) << 4 << 1500 << 5;
}

void TestLogThreads::concurrentLines()
{
    QFETCH(QString, tag);
    QFETCH(int, option);
    QFETCH(qint64, maximum);
    QFETCH(int, threads);
    QFETCH(int, linesPerThread);
    QFETCH(int, minimumBackups);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString logPath = tmp.filePath(QStringLiteral("Fluxmender.txt"));
    Logger &logger = Logger::instance();
    logger.addDestination(createFileDestination(logPath, RotationOption(option), maximum, 15));

    // Padding makes each line long enough that a split or interleaved write
    // could not go unnoticed.
    const QString padding = QStringLiteral("payload ").repeated(3) + QStringLiteral("\"quoted\"\n");
    // Plain threads: their bodies run outside any library call, so the
    // ThreadSanitizer run checks every access they make.
    QSemaphore go;
    std::vector<std::thread> workers;
    const QByteArray tagBytes = tag.toUtf8();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&go, &padding, &tagBytes, t, linesPerThread] {
            go.acquire();
            for (int i = 0; i < linesPerThread; ++i)
                FLOG_INFO() << tagBytes.constData() << "thread" << t << "line" << i << padding;
        });
    }
    go.release(threads);
    for (std::thread &worker : workers)
        worker.join();
    QVERIFY(logger.flush(60000));

    // Oldest backup first, the live file last: the lines in writing order.
    QByteArray all;
    int backups = 0;
    for (int n = 10; n >= 1; --n) {
        QFile backup(logPath + QLatin1Char('.') + QString::number(n));
        if (!backup.exists())
            continue;
        ++backups;
        QVERIFY(backup.open(QIODevice::ReadOnly));
        all += backup.readAll();
    }
    QFile live(logPath);
    QVERIFY(live.open(QIODevice::ReadOnly));
    all += live.readAll();
    QVERIFY2(backups >= minimumBackups, qPrintable(QString::number(backups)));
    QVERIFY(!QFile::exists(logPath + QStringLiteral(".11")));

    const QRegularExpression pattern(QStringLiteral("^INFO  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ") + tag
        + QStringLiteral(" thread (\\d+) line (\\d+) \"payload payload payload "
                         "\\\\\"quoted\\\\\"\\\\n\" $"));
    std::vector<int> next(size_t(threads), 0);
    const QList<QByteArray> lines = all.split('\n');
    QVERIFY(lines.last().isEmpty()); // the last line ends with a line end too
    for (int k = 0; k < lines.size() - 1; ++k) {
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(lines.at(k)));
        QVERIFY2(match.hasMatch(), lines.at(k).constData());
        const int t = match.captured(1).toInt();
        const int i = match.captured(2).toInt();
        QVERIFY(t >= 0 && t < threads);
        QVERIFY2(next[size_t(t)] == i, lines.at(k).constData()); // exactly once, in order
        ++next[size_t(t)];
    }
    for (int t = 0; t < threads; ++t)
        QCOMPARE(next[size_t(t)], linesPerThread);
}

void TestLogThreads::fullRingMakesCallersWait_data()
{
    QTest::addColumn<int>("itemChars");
    QTest::addColumn<int>("lines");
    QTest::newRow("short lines fill the ring's slots") << 10 << Logger::RingSlots + 300;
    QTest::newRow("long lines fill the ring's room for text") << 65536 << 100;
}

void TestLogThreads::fullRingMakesCallersWait()
{
    QFETCH(int, itemChars);
    QFETCH(int, lines);
    const QString item(itemChars, QLatin1Char('a'));
    const auto expectedLine = [&item](int i) { return QStringLiteral("line %1 \"%2\" ").arg(i).arg(item); };
    // The ring takes lines while it has a free slot and room for their text
    // (the first line always fits); the 30 characters are the line's head.
    int linesBeforeWaiting = 0;
    qint64 chars = 0;
    while (linesBeforeWaiting < Logger::RingSlots) {
        const qint64 length = 30 + expectedLine(linesBeforeWaiting).size();
        if (linesBeforeWaiting > 0 && chars + length > Logger::MaxQueuedChars)
            break;
        chars += length;
        ++linesBeforeWaiting;
    }
    QVERIFY(linesBeforeWaiting < lines);
    GatedDestination &destination = gate();
    QVERIFY(Logger::instance().flush(30000));
    destination.taken();

    destination.setOpen(false);
    std::atomic<int> done { 0 };
    std::thread caller([&done, &item, lines] {
        for (int i = 0; i < lines; ++i) {
            FLOG_INFO() << "line" << i << item;
            ++done;
        }
    });
    // The caller stops when the ring is full and stays there while the
    // writer cannot write.
    QTRY_COMPARE(done.load(), linesBeforeWaiting);
    QCOMPARE(done.load(), linesBeforeWaiting);
    destination.setOpen(true);
    caller.join();
    QVERIFY(Logger::instance().flush(30000));

    const QStringList arrived = destination.taken();
    QCOMPARE(arrived.size(), lines);
    for (int i = 0; i < lines; ++i)
        QCOMPARE(arrived.at(i), expectedLine(i));
}

void TestLogThreads::linesFromAnExitingThread()
{
    GatedDestination &destination = gate();
    QVERIFY(Logger::instance().flush(30000));
    destination.taken();
    std::thread exiting([] {
        logsWhenDestroyed.armed = true;
        FLOG_INFO() << "before the thread ends";
    });
    exiting.join();
    QVERIFY(Logger::instance().flush(30000));
    QCOMPARE(destination.taken(),
        (QStringList { "before the thread ends ", "from a thread-local destructor \"after teardown\" " }));
}

QTEST_GUILESS_MAIN(TestLogThreads)
#include "tst_logthreads.moc"
