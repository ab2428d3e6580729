// The progress relay between the sending thread and the window's timer: the
// reader gets the newest report, once, and never the total of one report with
// the sent count of another.

#include "ProgressRelay.h"

#include <QtTest>

#include <atomic>
#include <thread>

class ProgressRelayTest : public QObject
{
    Q_OBJECT
private slots:
    void newestOnce();
    void neverAMixOfTwoReports();
};

void ProgressRelayTest::newestOnce()
{
    ProgressRelay relay;
    qint64 total = -1;
    qint64 sent = -1;
    QVERIFY(!relay.take(total, sent));
    QCOMPARE(total, qint64(-1));
    relay.store(100, 10);
    relay.store(100, 20);
    relay.store(300, 30);
    QVERIFY(relay.take(total, sent));
    QCOMPARE(total, qint64(300));
    QCOMPARE(sent, qint64(30));
    // Nothing since: no report, and the last one is not handed out again.
    QVERIFY(!relay.take(total, sent));
    relay.store(300, 30); // the same values again are a new report
    QVERIFY(relay.take(total, sent));
    QCOMPARE(sent, qint64(30));
}

// The writer stores pairs that belong together (sent = 2 * total + 1) as fast
// as it can while the reader takes them: every pair taken is one the writer
// stored, and they come in the order stored.
void ProgressRelayTest::neverAMixOfTwoReports()
{
    ProgressRelay relay;
    constexpr qint64 reports = 4000000;
    std::atomic_bool writing { true };
    std::thread writer([&relay, &writing] {
        for (qint64 i = 1; i <= reports; ++i)
            relay.store(i, 2 * i + 1);
        writing = false;
    });
    qint64 taken = 0;
    qint64 mixed = 0;
    qint64 backwards = 0;
    qint64 last = 0;
    qint64 firstMixTotal = 0;
    qint64 firstMixSent = 0;
    const auto takeOne = [&] {
        qint64 total = 0;
        qint64 sent = 0;
        if (!relay.take(total, sent))
            return;
        ++taken;
        if (sent != 2 * total + 1 && mixed++ == 0) {
            firstMixTotal = total;
            firstMixSent = sent;
        }
        if (total < last)
            ++backwards;
        last = total;
    };
    while (writing.load())
        takeOne();
    writer.join();
    takeOne();
    QVERIFY2(mixed == 0,
        qPrintable(QStringLiteral("%1 of %2 reports taken mixed two stored ones (first: total %3, sent %4)")
                       .arg(mixed)
                       .arg(taken)
                       .arg(firstMixTotal)
                       .arg(firstMixSent)));
    QCOMPARE(backwards, qint64(0));
    QCOMPARE(last, reports);
    QVERIFY(taken > 1);
}

QTEST_APPLESS_MAIN(ProgressRelayTest)
#include "tst_progressrelay.moc"
