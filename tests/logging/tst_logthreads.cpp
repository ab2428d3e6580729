// Several threads logging at once through one logger: every line arrives
// exactly once, whole, and each thread's lines keep their order, also while
// the file is rotated underneath them.

#include "FluxLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

using namespace FluxLog;

class TestLogThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void concurrentLines_data();
    void concurrentLines();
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

QTEST_GUILESS_MAIN(TestLogThreads)
#include "tst_logthreads.moc"
