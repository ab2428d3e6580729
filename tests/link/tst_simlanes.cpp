// The simulated bus's USB buses: each dongle's bus, the count of dongles in a
// transfer on each (what the --per-bus tests read), and the periodic budget
// that makes dongles beyond it share a bus's microframes.
#include "SimDongle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int CommandFileBegin = 0x1009;
constexpr int CommandFileData = 0x100B;
constexpr int CommandUpgrade = 0x100D;
// A high-speed USB bus has eight microframes to a millisecond, so each lasts 125 us.
constexpr qint64 MicroframeUs = 125;

// Builds a frame of exactly 1024 bytes: little-endian 32-bit numbers at offsets 0, 4 and 36, the
// payload from 48, zeros elsewhere. CommandFileBegin (0x1009), for example, is stored at offset 4
// as 09 10 00 00.
QByteArray request(int command, const QByteArray &payload = {})
{
    QByteArray f(1024, '\0');
    auto put = [&](int offset, int v) {
        for (int i = 0; i < 4; ++i)
            f[offset + i] = static_cast<char>((static_cast<quint32>(v) >> (8 * i)) & 0xFF);
    };
    put(0, 0x12);
    put(4, command);
    put(36, payload.size());
    // As many bytes are taken out as put in, so the frame keeps its size. A payload of over 976
    // bytes would run past the end and lengthen it, which is why the return cuts to 1024.
    f.replace(48, payload.size(), payload);
    return f.left(1024);
}

// Returns what hid_write returns, so a caller expecting 1024 checks that the whole frame was
// accepted. hidapi takes the first byte, 0x12 here, as the report number.
int send(hid_device *h, int command, const QByteArray &payload = {})
{
    const QByteArray f = request(command, payload);
    return hid_write(h, reinterpret_cast<const unsigned char *>(f.constData()), static_cast<size_t>(f.size()));
}

sim::Interface on(const QString &path, int busNumber)
{
    sim::Interface i;
    i.path = path;
    i.busNumber = busNumber;
    return i;
}

} // namespace

class TestSimLanes : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every data row, not just once per test function. The bus is a
    // single shared instance, so plugged dongles and peak counts would otherwise carry over from
    // row to row.
    void init() { sim::Bus::instance().reset(); }
    void cleanup() { sim::Bus::instance().reset(); }

    void transfersCountedPerBus_data();
    void transfersCountedPerBus();
    void budgetSharesTheMicroframes_data();
    void budgetSharesTheMicroframes();
};

void TestSimLanes::transfersCountedPerBus_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the upgrade command ends it") << "upgrade";
    QTest::newRow("an unplug ends it") << "unplug";
    QTest::newRow("its last handle's close ends it") << "close";
}

void TestSimLanes::transfersCountedPerBus()
{
    QFETCH(QString, end);
    sim::Bus &bus = sim::Bus::instance();
    bus.plug(on(QStringLiteral("a"), 1));
    bus.plug(on(QStringLiteral("b"), 1));
    bus.plug(on(QStringLiteral("c"), 2));
    hid_device *a = hid_open_path("a");
    hid_device *b = hid_open_path("b");
    hid_device *c = hid_open_path("c");
    QVERIFY(a && b && c);
    QCOMPARE(send(a, CommandFileBegin, "/tmp/rk1126_update.7z"), 1024);
    QCOMPARE(send(a, CommandFileData, "data"), 1024);
    QCOMPARE(send(b, CommandFileBegin, "/tmp/rk1126_update.7z"), 1024);
    QCOMPARE(send(c, CommandFileBegin, "/tmp/rk1126_update.7z"), 1024);
    // The description after the package is the same transfer.
    QCOMPARE(send(b, CommandFileBegin, "/tmp/rk1126.ini"), 1024);
    // Four begin commands have gone out, but the count is of dongles: a and b on bus 1, c on bus
    // 2.
    QCOMPARE(bus.transfers(1), 2);
    QCOMPARE(bus.transfers(2), 1);

    // Each branch ends the transfer of a alone, so the checks below are the same for all three
    // rows. Any text other than the first two takes the close branch.
    if (end == QLatin1String("upgrade")) {
        QCOMPARE(send(a, CommandUpgrade, "/tmp/rk1126.ini"), 1024);
    } else if (end == QLatin1String("unplug")) {
        QVERIFY(bus.unplug(QStringLiteral("a")));
    } else {
        hid_close(a);
        // The loop at the end closes every handle that is not null, so this keeps a from being
        // closed twice.
        a = nullptr;
    }
    // The current count drops from 2 to 1 while the peak stays at 2, and bus 2 is untouched by
    // what happened on bus 1.
    QCOMPARE(bus.transfers(1), 1);
    QCOMPARE(bus.peakTransfers(1), 2);
    QCOMPARE(bus.transfers(2), 1);
    QCOMPARE(bus.peakTransfers(2), 1);
    const QJsonArray buses = QJsonDocument::fromJson(bus.stateJson()).object().value("buses").toArray();
    QCOMPARE(buses.size(), 2);
    QCOMPARE(buses.at(0).toObject().value("bus").toInt(), 1);
    QCOMPARE(buses.at(0).toObject().value("transfers").toInt(), 1);
    QCOMPARE(buses.at(0).toObject().value("peakTransfers").toInt(), 2);
    for (hid_device *h : { a, b, c }) {
        if (h)
            hid_close(h);
    }
    QCOMPARE(bus.transfers(1), 0);
    QCOMPARE(bus.transfers(2), 0);
}

void TestSimLanes::budgetSharesTheMicroframes_data()
{
    QTest::addColumn<QList<int>>("buses"); // each writer's bus
    QTest::addColumn<int>("budget"); // bytes per microframe
    // This is the budget divided by the 1024 bytes of a report, rounded down: 2047 gives 1, and
    // 6000 gives 5 because five reports take 5120.
    QTest::addColumn<int>("perMicroframe"); // reports one bus carries per microframe
    QTest::newRow("three dongles on a bus of two reports") << QList<int> { 1, 1, 1 } << 2048 << 2;
    QTest::newRow("a budget just short of two reports") << QList<int> { 1, 1 } << 2047 << 1;
    QTest::newRow("about 6,000 bytes: five reports") << QList<int> { 1, 1, 1, 1, 1, 1 } << 6000 << 5;
    QTest::newRow("each bus its own budget") << QList<int> { 1, 2, 1, 2 } << 1024 << 1;
}

void TestSimLanes::budgetSharesTheMicroframes()
{
    QFETCH(QList<int>, buses);
    QFETCH(int, budget);
    QFETCH(int, perMicroframe);
    constexpr int Reports = 40;
    sim::Bus &bus = sim::Bus::instance();
    bus.setPeriodicBudget(budget);
    std::vector<std::shared_ptr<sim::Dongle>> dongles;
    std::vector<hid_device *> handles;
    for (int i = 0; i < buses.size(); ++i) {
        const QByteArray path = "d" + QByteArray::number(i);
        dongles.push_back(bus.plug(on(QString::fromLatin1(path), buses.at(i))));
        handles.push_back(hid_open_path(path.constData()));
        QVERIFY(handles.back());
    }
    // The bus's first microframe starts at most one microframe before this.
    const qint64 beforeUs
        = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
    // One thread per handle makes the dongles of a bus compete for its microframes.
    std::vector<std::thread> writers;
    for (hid_device *h : handles)
        writers.emplace_back([h] {
            for (int i = 0; i < Reports; ++i)
                send(h, CommandFileData, "x");
        });
    // Every writer must have finished before the recorded frames are read and counted.
    for (std::thread &t : writers)
        t.join();

    // No report goes out before the microframe it was given: the n-th report
    // on a bus (from 0) is in the bus's first microframe + n / perMicroframe
    // or later, whichever dongle wrote it. (The time recorded of a report is
    // when it went out, which may be later still.)
    QMap<int, std::vector<qint64>> timesOn;
    for (size_t i = 0; i < dongles.size(); ++i)
        for (const sim::Frame &frame : dongles[i]->frames())
            timesOn[buses.at(int(i))].push_back(frame.atUs);
    for (auto it = timesOn.begin(); it != timesOn.end(); ++it) {
        std::vector<qint64> &times = it.value();
        // Times were appended dongle by dongle, so only sorting makes index n the report's place
        // on the whole bus.
        std::sort(times.begin(), times.end());
        QCOMPARE(int(times.size()), Reports * buses.count(it.key()));
        for (size_t n = 0; n < times.size(); ++n) {
            // With two reports per microframe, reports 0 and 1 give -125 us, 2 and 3 give 0, and 4
            // and 5 give 125. It is only a lower bound, so a slow machine does not fail the test.
            const qint64 least = (qint64(n) / perMicroframe - 1) * MicroframeUs;
            QVERIFY2(times[n] - beforeUs >= least,
                qPrintable(QStringLiteral("bus %1: report %2 after %3 us, not before %4 us")
                               .arg(it.key())
                               .arg(n)
                               .arg(times[n] - beforeUs)
                               .arg(least)));
        }
    }
    for (hid_device *h : handles)
        hid_close(h);
}

QTEST_GUILESS_MAIN(TestSimLanes)
#include "tst_simlanes.moc"
