// What fluxmender-usbmon takes from each capture, byte for byte against
// Wireshark's own dissector (tshark) on the same file: the data of every frame
// the dongle's reports came from, in Linux usbmon and Windows USBPcap
// captures; every report frame tshark shows for the dongle taken; and each
// report made of exactly its frames' bytes, with the report id in front only
// where the wire leaves it out (an unnumbered report written as SET_REPORT).

#include "CaptureRun.h"

#include <QDir>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace captures;

namespace {

struct Report
{
    bool out = false;
    QByteArray bytes;
    QList<QPair<long long, QByteArray>> frames;
};

// The converter's --transfers output.
QList<Report> reportsOf(const QByteArray &text)
{
    QList<Report> reports;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.value(0) == "report" && f.size() >= 3) {
            Report r;
            r.out = f.at(1) == "out";
            r.bytes = QByteArray::fromHex(f.value(3));
            reports << r;
        } else if (f.value(0) == "frame" && f.size() >= 2 && !reports.isEmpty()) {
            reports.last().frames << qMakePair(f.at(1).toLongLong(), QByteArray::fromHex(f.value(2)));
        }
    }
    return reports;
}

} // namespace

class CapturesTsharkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameBytesAsTshark_data();
    void sameBytesAsTshark();

private:
    QString tshark;
    QTemporaryDir temp;
};

void CapturesTsharkTest::initTestCase()
{
    tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed (apt-get install tshark): the bytes cannot be checked against Wireshark's "
              "dissector");
    QVERIFY(temp.isValid());
}

void CapturesTsharkTest::sameBytesAsTshark_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("options");
    const QStringList names
        = QDir(QStringLiteral(FLUX_CAPTURES))
              .entryList({ QStringLiteral("*.pcap"), QStringLiteral("*.pcapng") }, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (name == QLatin1String("bluetooth.pcap"))
            continue;
        QStringList options;
        if (name == QLatin1String("two-dongles.pcap"))
            options << QStringLiteral("--bus") << QStringLiteral("1");
        if (name == QLatin1String("unknown-device-restart.pcap"))
            options << QStringLiteral("--bus") << QStringLiteral("3") << QStringLiteral("--device")
                    << QStringLiteral("7");
        if (name == QLatin1String("info-damaged-end.pcap"))
            options << QStringLiteral("--partial");
        QTest::newRow(qPrintable(name)) << name << options;
    }
}

void CapturesTsharkTest::sameBytesAsTshark()
{
    QFETCH(QString, file);
    QFETCH(QStringList, options);
    const Run taken = usbmon(options + QStringList { QStringLiteral("--transfers"), capture(file) });
    QVERIFY2(taken.exitCode == 0, taken.err.constData());
    const QList<Report> reports = reportsOf(taken.out);
    QVERIFY(!reports.isEmpty());

    // tshark's data of every frame: HID data where it knows the interface,
    // else what it leaves undissected; a control transfer's data stage.
    const Run dissected = run(tshark,
        { QStringLiteral("-r"), capture(file), QStringLiteral("-T"), QStringLiteral("fields"), QStringLiteral("-e"),
            QStringLiteral("frame.number"), QStringLiteral("-e"), QStringLiteral("usb.bus_id"), QStringLiteral("-e"),
            QStringLiteral("usb.device_address"), QStringLiteral("-e"), QStringLiteral("usbhid.data"),
            QStringLiteral("-e"), QStringLiteral("usb.capdata"), QStringLiteral("-e"),
            QStringLiteral("usb.data_fragment"), QStringLiteral("-e"), QStringLiteral("frame.interface_id"),
            QStringLiteral("-e"), QStringLiteral("usb.urb_id"), QStringLiteral("-e"), QStringLiteral("usb.urb_type") });
    QVERIFY2(!dissected.out.isEmpty(), dissected.err.constData());
    QMap<long long, QByteArray> wire;
    QMap<long long, QString> device;
    QMap<long long, QByteArray> event; // interface, URB id and type: which copy of an event it is
    for (const QByteArray &line : dissected.out.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() < 9)
            continue;
        QByteArray data;
        for (int i = 3; i < 6 && data.isEmpty(); ++i)
            data = QByteArray::fromHex(QByteArray(f.at(i)).replace(':', ""));
        if (data.isEmpty())
            continue;
        wire.insert(f.at(0).toLongLong(), data);
        device.insert(f.at(0).toLongLong(), QString::fromLatin1(f.at(1) + ':' + f.at(2)));
        event.insert(f.at(0).toLongLong(), f.at(6) + ' ' + f.at(7) + ' ' + f.at(8));
    }

    const QString output = temp.filePath(file + QStringLiteral(".jsonl"));
    QVERIFY(usbmon(options + QStringList { QStringLiteral("--keep-secrets"), capture(file), output }).exitCode == 0);
    QList<QJsonObject> recorded;
    for (const QJsonObject &line : readLines(output))
        if (line.contains(QStringLiteral("dir")))
            recorded << line;
    QCOMPARE(recorded.size(), reports.size());

    QSet<QString> dongle;
    QSet<long long> taken_;
    for (int i = 0; i < reports.size(); ++i) {
        const Report &r = reports.at(i);
        QByteArray joined;
        for (const auto &frame : r.frames) {
            QVERIFY2(wire.contains(frame.first),
                qPrintable(QStringLiteral("tshark shows no data in frame %1").arg(frame.first)));
            QVERIFY2(wire.value(frame.first) == frame.second,
                qPrintable(QStringLiteral("frame %1: tshark %2, taken %3")
                               .arg(frame.first)
                               .arg(QString::fromLatin1(wire.value(frame.first).toHex()),
                                   QString::fromLatin1(frame.second.toHex()))));
            joined += frame.second;
            dongle.insert(device.value(frame.first));
            taken_.insert(frame.first);
        }
        // The report is its frames' bytes; only an unnumbered write gets the 0
        // its buffer started with, which the wire does not carry.
        const bool unnumbered = file.startsWith(QLatin1String("unnumbered"));
        QCOMPARE(r.bytes, (unnumbered && r.out ? QByteArray(1, '\0') : QByteArray()) + joined);
        QCOMPARE(reportOf(recorded.at(i)), r.bytes);
        QCOMPARE(recorded.at(i).value(QStringLiteral("dir")).toString(),
            r.out ? QStringLiteral("out") : QStringLiteral("in"));
    }
    // Every frame of the dongle tshark shows data in is in a report (but the
    // descriptors the enumeration read, which tshark dissects as such), or is
    // the copy on another interface of one that is.
    QSet<QByteArray> takenEvents;
    for (const long long frame : taken_)
        takenEvents.insert(event.value(frame).mid(event.value(frame).indexOf(' ')) + wire.value(frame));
    for (auto it = wire.cbegin(); it != wire.cend(); ++it) {
        if (!dongle.contains(device.value(it.key())) || taken_.contains(it.key()))
            continue;
        const QByteArray copy = event.value(it.key()).mid(event.value(it.key()).indexOf(' ')) + it.value();
        QVERIFY2(takenEvents.contains(copy),
            qPrintable(QStringLiteral("frame %1 of the dongle was not taken").arg(it.key())));
    }
}

QTEST_GUILESS_MAIN(CapturesTsharkTest)
#include "tst_captures_tshark.moc"
