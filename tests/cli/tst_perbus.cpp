// --per-bus: upgrade --all and --watch never run more transfers at once on
// one USB bus than allowed, and do run that many. The simulated bus counts
// the dongles in a transfer on each bus (from the first file's start to the
// upgrade command) and keeps the most it saw at once.

#include "FleetRig.h"

#include <QJsonArray>
#include <QtTest>

#include <csignal>

namespace {

constexpr qint64 PackageBytes = 300 * 1000;
// About 1.2 s of transfer per dongle: the children of one round, started
// within a few hundred milliseconds, are all in their transfers at once.
constexpr int PaceUs = 4000;

using PeaksByBus = QMap<int, int>;

} // namespace

class PerBusTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void transfersAtOnceOnABus_data();
    void transfersAtOnceOnABus();

private:
    FleetRig rig;
};

void PerBusTest::init()
{
    QString error;
    QVERIFY2(rig.setUp(&error), qPrintable(error));
}

void PerBusTest::cleanup()
{
    rig.tearDown();
}

void PerBusTest::transfersAtOnceOnABus_data()
{
    QTest::addColumn<QString>("mode"); // --all or --watch
    QTest::addColumn<QList<int>>("buses"); // each dongle's bus
    QTest::addColumn<int>("perBus"); // 0: the default
    QTest::addColumn<PeaksByBus>("peaks"); // by bus
    QTest::addColumn<int>("queued"); // dongles that had to wait for their bus

    QTest::newRow("the default: five of six on one bus, the sixth waits")
        << "--all" << QList<int> { 1, 1, 1, 1, 1, 1 } << 0 << PeaksByBus { { 1, 5 } } << 1;
    QTest::newRow("the default: five on one bus all at once")
        << "--all" << QList<int> { 1, 1, 1, 1, 1 } << 0 << PeaksByBus { { 1, 5 } } << 0;
    QTest::newRow("two per bus on two buses")
        << "--all" << QList<int> { 1, 2, 1, 2, 1, 2, 1, 1 } << 2 << PeaksByBus { { 1, 2 }, { 2, 2 } } << 4;
    QTest::newRow("one at a time") << "--all" << QList<int> { 1, 1, 1 } << 1 << PeaksByBus { { 1, 1 } } << 2;
    QTest::newRow("the station, two per bus")
        << "--watch" << QList<int> { 1, 1, 1 } << 2 << PeaksByBus { { 1, 2 } } << 1;
}

void PerBusTest::transfersAtOnceOnABus()
{
    QFETCH(QString, mode);
    QFETCH(QList<int>, buses);
    QFETCH(int, perBus);
    QFETCH(PeaksByBus, peaks);
    QFETCH(int, queued);

    std::vector<std::shared_ptr<sim::Dongle>> dongles;
    for (int i = 0; i < buses.size(); ++i)
        dongles.push_back(rig.plug(
            QStringLiteral("/dev/hidraw%1").arg(i), QByteArray("D-") + QByteArray::number(i), buses.at(i), PaceUs));
    const QString package = rig.writePackage(QStringLiteral("fw.7z"), PackageBytes);
    QStringList arguments { QStringLiteral("--json"), QStringLiteral("--progress"), QStringLiteral("json") };
    if (perBus > 0)
        arguments << QStringLiteral("--per-bus") << QString::number(perBus);
    rig.startCli(arguments + QStringList { QStringLiteral("upgrade"), mode, package });
    if (mode == QLatin1String("--watch")) {
        QVERIFY(rig.waitFor([&](const QList<QJsonObject> &) {
            return rig.stepsNamed(QStringLiteral("finished")).size() == int(dongles.size());
        }));
        rig.signal(SIGINT);
    }
    QCOMPARE(rig.finish(), 0);

    for (auto it = peaks.begin(); it != peaks.end(); ++it)
        QCOMPARE(sim::Bus::instance().peakTransfers(it.key()), it.value());
    QCOMPARE(rig.stepsNamed(QStringLiteral("queued")).size(), queued);
    for (const QJsonObject &step : rig.stepsNamed(QStringLiteral("queued"))) {
        const int bus = step.value("bus").toInt();
        QCOMPARE(step.value("transfersOnBus").toInt(), perBus > 0 ? perBus : 5);
        QVERIFY2(peaks.contains(bus), qPrintable(QString::number(bus)));
    }
    for (const auto &dongle : dongles)
        QCOMPARE(dongle->upgradesAccepted(), 1);
    QCOMPARE(rig.result().value("results").toArray().size(), int(dongles.size()));
}

QTEST_GUILESS_MAIN(PerBusTest)
#include "tst_perbus.moc"
