// fluxmender-usbmon: a usbmon capture written from a recording, with other
// devices' and other transfer types' records mixed in, converts back into the
// same recording.
#include "CommandPacket.h"
#include "HidDevice.h"
#include "Protocol.h"
#include "Recorder.h"
#include "SimDongle.h"
#include "desktop_cast_socket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// The address passed to the converter as --bus and --device. Records on other devices or of other
// transfer types are noise it has to leave out.
constexpr int Bus = 3;
constexpr int Device = 7;

// Gives an empty list for a file that does not open, so callers check the size or use value(0)
// before they rely on a line.
QList<QJsonObject> readLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// Keeps the lines with a direction, in file order, and drops the header and the events.
QList<QJsonObject> reportLines(const QList<QJsonObject> &lines)
{
    QList<QJsonObject> out;
    for (const QJsonObject &line : lines)
        if (line.contains(QStringLiteral("dir")))
            out << line;
    return out;
}

// Restores the trailing zeros that "hex" leaves out, up to "len", because a capture carries the
// whole report as it was on the wire.
QByteArray bytesOf(const QJsonObject &line)
{
    QByteArray bytes = QByteArray::fromHex(line.value(QStringLiteral("hex")).toString().toLatin1());
    bytes.append(QByteArray(line.value(QStringLiteral("len")).toInt() - bytes.size(), '\0'));
    return bytes;
}

// Callers name T outright, since it fixes the width of the field: put<quint16>(out, 2) appends 02
// 00, while a plain literal 2 would be taken as an int and append four bytes, shifting all that
// follows.
template <typename T> void put(QByteArray &out, T value)
{
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// One usbmon record: the 48-byte header, and its 64-byte form's 16 more bytes.
struct UsbRecord
{
    qint64 t = 0; // microseconds
    // The same in a submission and its completion, which is how the two are paired.
    quint64 urb = 0;
    // 'S' for a submission, 'C' for a completion.
    char type = 'S';
    quint8 transfer = 1; // 1 interrupt, 2 control, 3 bulk
    // The top bit gives the direction: 0x01 goes out to the device, 0x81 comes in from it.
    quint8 endpoint = 0x01;
    quint8 device = Device;
    quint16 bus = Bus;
    qint32 status = 0;
    // The transfer's length, which may differ from the size of `data`: the completion of a write
    // has a length but carries no bytes.
    quint32 length = 0;
    QByteArray data; // empty: no data in this record
    QByteArray setup = QByteArray(8, '\0');

    // The order and widths are the kernel's binary layout: 16 bytes up to the flags, 12 of time,
    // 12 of status and lengths, and 8 of setup make 48. A field added or resized here would shift
    // all those behind it.
    QByteArray bytes(bool mmapped) const
    {
        QByteArray out;
        put<quint64>(out, urb);
        out.append(type);
        out.append(char(transfer));
        out.append(char(endpoint));
        out.append(char(device));
        put<quint16>(out, bus);
        // Zero means that the setup bytes count, which holds for the submission of a control
        // transfer; '-' says there are none.
        out.append(transfer == 2 && type == 'S' ? '\0' : '-'); // flag_setup
        // Zero means that data follows the header. Otherwise the character tells why there is
        // none, by direction: '<' for incoming, '>' for outgoing.
        out.append(data.isEmpty() ? (endpoint & 0x80 ? '<' : '>') : '\0'); // flag_data
        put<qint64>(out, t / 1000000);
        put<qint32>(out, qint32(t % 1000000));
        put<qint32>(out, status);
        put<quint32>(out, length);
        put<quint32>(out, quint32(data.size()));
        out.append(setup);
        if (mmapped)
            out.append(QByteArray(16, '\0')); // interval, start frame, transfer flags, descriptors
        out.append(data);
        return out;
    }
};

// Writes a classic little-endian pcap with microsecond times. The link type in the file header
// tells the reader how long each usbmon header is, so it must follow the same `mmapped` that
// bytes() gets.
QByteArray pcapFile(const QList<UsbRecord> &records, bool mmapped)
{
    QByteArray out;
    put<quint32>(out, 0xa1b2c3d4);
    put<quint16>(out, 2);
    put<quint16>(out, 4);
    put<qint32>(out, 0);
    put<quint32>(out, 0);
    put<quint32>(out, 262144);
    put<quint32>(out, mmapped ? 220 : 189);
    for (const UsbRecord &r : records) {
        const QByteArray packet = r.bytes(mmapped);
        // The time stands here and again inside the usbmon header, both taken from the same value.
        put<quint32>(out, quint32(r.t / 1000000));
        put<quint32>(out, quint32(r.t % 1000000));
        // The captured and the original length are equal: no packet is cut short.
        put<quint32>(out, quint32(packet.size()));
        put<quint32>(out, quint32(packet.size()));
        out.append(packet);
    }
    return out;
}

// Blocks are padded to a multiple of four bytes, and their total length stands at both ends,
// counting the 12 bytes of type and lengths. A 5-byte body is padded to 8 and gives a length of
// 20; the outer remainder keeps a body that already fits from gaining four more bytes.
QByteArray pcapngBlock(quint32 type, const QByteArray &body)
{
    QByteArray padded = body;
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    QByteArray out;
    put<quint32>(out, type);
    put<quint32>(out, quint32(padded.size() + 12));
    out.append(padded);
    put<quint32>(out, quint32(padded.size() + 12));
    return out;
}

// A section header, one interface, then a packet block for each record. There is no choice of
// header size here: the interface declares the 64-byte form, so the records are written with
// bytes(true).
QByteArray pcapngFile(const QList<UsbRecord> &records)
{
    QByteArray section;
    put<quint32>(section, 0x1A2B3C4D);
    put<quint16>(section, 1);
    put<quint16>(section, 0);
    // Minus one leaves the section's length unspecified.
    put<qint64>(section, -1);
    QByteArray iface;
    put<quint16>(iface, 220);
    put<quint16>(iface, 0);
    put<quint32>(iface, 262144);
    QByteArray out = pcapngBlock(0x0A0D0D0A, section) + pcapngBlock(1, iface);
    for (const UsbRecord &r : records) {
        const QByteArray packet = r.bytes(true);
        QByteArray epb;
        // The index of the interface described above.
        put<quint32>(epb, 0);
        // The 64-bit time is split with its high half first, although each half is little-endian:
        // 2^32 + 5 is written as 1, then 5.
        put<quint32>(epb, quint32(quint64(r.t) >> 32)); // microseconds, the default resolution
        put<quint32>(epb, quint32(quint64(r.t) & 0xFFFFFFFFu));
        // These lengths leave out the block's padding, so a reader can tell the packet's end from
        // the filler.
        put<quint32>(epb, quint32(packet.size()));
        put<quint32>(epb, quint32(packet.size()));
        epb.append(packet);
        out.append(pcapngBlock(6, epb));
    }
    return out;
}

// The records the kernel would log for the recording's reports, with records
// of other devices and transfer types between them.
QList<UsbRecord> captureOf(const QList<QJsonObject> &reports, qint64 base,
    const QByteArray &deviceDescriptor = QByteArray::fromHex("1201000200000040a50400a8000101020301"))
{
    QList<UsbRecord> records;
    UsbRecord descriptor; // GET_DESCRIPTOR(DEVICE) at enumeration: the ids
    // Lies before the first report, so sorting keeps the descriptor at the head of the capture.
    descriptor.t = base - 5000;
    descriptor.urb = 1;
    descriptor.type = 'C';
    descriptor.transfer = 2;
    descriptor.endpoint = 0x80;
    // The ids are little-endian at bytes 8 to 11: a504 00a8 in the default descriptor reads as
    // vendor 0x04a5, product 0xa800.
    descriptor.data = deviceDescriptor;
    descriptor.length = quint32(descriptor.data.size());
    records << descriptor;
    quint64 urb = 100;
    for (const QJsonObject &line : reports) {
        const qint64 t = base + qint64(line.value(QStringLiteral("t")).toDouble());
        const QByteArray data = bytesOf(line);
        // Each report becomes a submission and a completion with the same urb. A write has its
        // bytes on the submission and a read on the completion, and the report's recorded time
        // goes to the record that has the bytes.
        UsbRecord submit;
        submit.urb = ++urb;
        submit.length = quint32(data.size());
        UsbRecord complete = submit;
        complete.type = 'C';
        if (line.value(QStringLiteral("dir")).toString() == QLatin1String("out")) {
            submit.t = t;
            submit.data = data;
            complete.t = t + 40;
            // A write that failed in the recording is still submitted with its data; the failure
            // shows only in the status of its completion.
            complete.status = line.value(QStringLiteral("result")).toInt() < 0 ? -32 : 0;
        } else {
            submit.endpoint = complete.endpoint = 0x81;
            // A read is submitted before its data arrives, but not before the capture's base time.
            submit.t = qMax(base, t - 30);
            complete.t = t;
            complete.data = data;
        }
        // Copied from the completion, so it has the same urb, time and type and must be told apart
        // by its device number. The bulk record below has the right device and must be told apart
        // by its transfer type.
        UsbRecord otherDevice = complete;
        otherDevice.device = Device + 1;
        otherDevice.endpoint = 0x81;
        otherDevice.data = QByteArray(64, 'o');
        UsbRecord bulk = otherDevice;
        bulk.device = Device;
        bulk.transfer = 3;
        records << submit << otherDevice << complete << bulk;
    }
    // The sort must be stable: a read recorded at time 0 has its submission and completion both at
    // `base`, and the submission has to stay first.
    std::stable_sort(records.begin(), records.end(), [](const UsbRecord &a, const UsbRecord &b) { return a.t < b.t; });
    return records;
}

// Sends one command and waits for its reply. When the send fails the receive is skipped, so a
// refused command adds just its write to the recording. The callers ignore the packet returned;
// the exchange is made for the recorder.
CommandPacket query(int command)
{
    desktop_cast_socket socket;
    CommandPacket request;
    request.reportId = REPORT_ID;
    request.command = command;
    CommandPacket reply;
    if (socket.sendPacketTimeout(request, 3000) >= 0)
        static_cast<void>(socket.receivePacket(reply, 2000)); // an empty reply is compared below
    return reply;
}

} // namespace

// initTestCase() drives a simulated dongle inside this process and leaves a recording behind. The
// tests after it work on files and run the converter and the replay tool as child processes.
class TestUsbmon : public QObject
{
    Q_OBJECT
private slots:
    // A recording with secrets kept: what the wire carried.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        recording = dir.filePath(QStringLiteral("original.jsonl"));
        auto dongle = sim::Bus::instance().plug(sim::Interface());
        dongle->setPairInfo(R"({"password":"wire-secret","ssid":"net"})");
        // Recording starts before the device is opened and stops after it is closed, so the whole
        // session is in the file. Secrets are kept because a masked recording would not hold the
        // bytes a real capture carries.
        QVERIFY(Recorder::start(recording, Recorder::Secrets::Kept, {}).ok());
        HidDevice *device = HidDevice::instance();
        QCOMPARE(device->openDevice(), 0);
        query(COMMAND_READ_HARDWARE_INFO);
        query(COMMAND_GET_SN);
        query(COMMAND_USB_READ_PAIR_INFO);
        // Set only now, so that the three queries above are answered.
        dongle->setRefuseWrites(true);
        query(COMMAND_GET_MCU_FW); // refused: its completion carries an error
        device->closeDevice();
        Recorder::stop();
        sim::Bus::instance().reset();
        // Three writes with their replies, and the refused write without one.
        QCOMPARE(reportLines(readLines(recording)).size(), 7);
    }

    void convertsBackIntoTheRecording_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("keepSecrets");
        QTest::newRow("pcap, 64-byte headers") << QStringLiteral("pcap64") << true;
        QTest::newRow("pcap, 48-byte headers") << QStringLiteral("pcap48") << true;
        QTest::newRow("pcapng") << QStringLiteral("pcapng") << true;
        QTest::newRow("pcapng, secrets masked") << QStringLiteral("pcapng") << false;
    }
    void convertsBackIntoTheRecording()
    {
        QFETCH(QString, form);
        QFETCH(bool, keepSecrets);
        const QList<QJsonObject> original = reportLines(readLines(recording));
        // The extra 123456 microseconds give the times a fraction, so the split into seconds and
        // microseconds is tested as well as the whole seconds.
        const QList<UsbRecord> records = captureOf(original, qint64(1767170000) * 1000000 + 123456);
        const QString capturePath = dir.filePath(form + QStringLiteral(".cap"));
        QFile capture(capturePath);
        QVERIFY(capture.open(QIODevice::WriteOnly | QIODevice::Truncate));
        capture.write(
            form == QLatin1String("pcapng") ? pcapngFile(records) : pcapFile(records, form == QLatin1String("pcap64")));
        // Closed before the converter starts, so that it finds the capture complete on disk.
        capture.close();

        const QString converted = dir.filePath(form + QStringLiteral(".jsonl"));
        QStringList arguments { QStringLiteral("--bus"), QString::number(Bus), QStringLiteral("--device"),
            QString::number(Device), capturePath, converted };
        // The converter masks secrets unless told to keep them.
        if (keepSecrets)
            arguments.prepend(QStringLiteral("--keep-secrets"));
        QProcess tool;
        tool.start(QStringLiteral(FLUX_USBMON), arguments);
        QVERIFY(tool.waitForFinished(30000));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());

        const QList<QJsonObject> lines = readLines(converted);
        // value(0) gives an empty object for an empty file, so the checks below fail with a
        // message where first() would be invalid.
        const QJsonObject header = lines.value(0);
        QCOMPARE(header.value(QStringLiteral("format")).toString(), QStringLiteral("fluxmender-recording"));
        QCOMPARE(header.value(QStringLiteral("secretsKept")).toBool(), keepSecrets);
        const QJsonObject identity = header.value(QStringLiteral("dongle")).toObject();
        // These ids come from the descriptor in the capture, and the path from the bus and device
        // numbers.
        QCOMPARE(identity.value(QStringLiteral("vendorId")).toString(), QStringLiteral("0x04a5"));
        QCOMPARE(identity.value(QStringLiteral("productId")).toString(), QStringLiteral("0xa800"));
        QCOMPARE(identity.value(QStringLiteral("path")).toString(), QStringLiteral("usb:3:7"));

        const QList<QJsonObject> back = reportLines(lines);
        // Has to hold before the loop indexes both lists. It also shows that the other device's
        // and the bulk records were left out.
        QCOMPARE(back.size(), original.size());
        // Converted times count from the first report: recorded times of 1500 and 1900 come back
        // as 0 and 400.
        const qint64 t0 = qint64(original.first().value(QStringLiteral("t")).toDouble());
        for (int i = 0; i < original.size(); ++i) {
            QJsonObject expected = original.at(i);
            expected.insert(QStringLiteral("t"), double(qint64(expected.value(QStringLiteral("t")).toDouble()) - t0));
            QJsonObject actual = back.at(i);
            // A masked report cannot equal the original, so it is checked for the mask in place of
            // the secret, with the rest of the settings intact.
            const bool maskedHere = actual.value(QStringLiteral("masked")).toBool();
            if (maskedHere) {
                QVERIFY(!keepSecrets);
                QVERIFY(!bytesOf(actual).contains("wire-secret"));
                QVERIFY(bytesOf(actual).contains(R"({"password":"********","ssid":"net"})"));
                continue;
            }
            // Compares whole lines, so a missing or additional field fails too. The order of keys
            // in the file does not matter, as QJsonObject keeps them sorted.
            QCOMPARE(QJsonDocument(actual).toJson(QJsonDocument::Compact),
                QJsonDocument(expected).toJson(QJsonDocument::Compact));
        }
    }

    // A captured run of the command line, converted with the command it ran,
    // replays against the command line with the recorded run's output.
    void capturedCommandReplays()
    {
        // Starts from a stored recording instead of the one made by initTestCase(), because its
        // expected result is stored beside it.
        const QString source = QStringLiteral(FLUX_RECORDINGS "/info.jsonl");
        const QList<QJsonObject> reports = reportLines(readLines(source));
        QVERIFY(!reports.isEmpty());
        const QList<UsbRecord> records = captureOf(reports, qint64(1767170000) * 1000000,
            QByteArray::fromHex("12010002000000400722"
                                "06e7000101020301")); // the dongle's own ids
        const QString capturePath = dir.filePath(QStringLiteral("info.pcapng"));
        QFile capture(capturePath);
        QVERIFY(capture.open(QIODevice::WriteOnly | QIODevice::Truncate));
        capture.write(pcapngFile(records));
        capture.close();

        const QString converted = dir.filePath(QStringLiteral("captured-info.jsonl"));
        QProcess tool;
        tool.start(QStringLiteral(FLUX_USBMON),
            { QStringLiteral("--command"), QStringLiteral("--json info"), QStringLiteral("--bus"), QString::number(Bus),
                QStringLiteral("--device"), QString::number(Device), capturePath, converted });
        QVERIFY(tool.waitForFinished(30000));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
        // The text given to --command is split into words, and the program's name is put in front.
        QCOMPARE(readLines(converted).value(0).value(QStringLiteral("commandLine")).toArray(),
            QJsonArray({ QStringLiteral("fluxmender-cli"), QStringLiteral("--json"), QStringLiteral("info") }));

        QProcess replay;
        // Both output channels go into one, so a failure message shows all the replay tool
        // printed.
        replay.setProcessChannelMode(QProcess::MergedChannels);
        replay.start(QStringLiteral(FLUX_REPLAY),
            { QStringLiteral("--cli"), QStringLiteral(FLUX_CLI_SIM), QStringLiteral("--recording"), converted,
                QStringLiteral("--expect"), QStringLiteral(FLUX_RECORDINGS "/info.expect.json") });
        QVERIFY(replay.waitForFinished(60000));
        QVERIFY2(replay.exitCode() == 0, replay.readAll().constData());

        // Without the command, the converted file names no command to replay:
        // its replay fails rather than passing on nothing.
        const QString bare = dir.filePath(QStringLiteral("bare-info.jsonl"));
        // The process objects are used again, which QProcess allows once the earlier run has
        // finished.
        tool.start(QStringLiteral(FLUX_USBMON),
            { QStringLiteral("--bus"), QString::number(Bus), QStringLiteral("--device"), QString::number(Device),
                capturePath, bare });
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        replay.start(QStringLiteral(FLUX_REPLAY),
            { QStringLiteral("--cli"), QStringLiteral(FLUX_CLI_SIM), QStringLiteral("--recording"), bare });
        QVERIFY(replay.waitForFinished(60000));
        QCOMPARE(replay.exitCode(), 1);
        QVERIFY(replay.readAll().contains("names no fluxmender-cli command"));
    }

    // The file is a well-formed pcap header with no packets, so its link type is what the
    // converter has to refuse. The bus and device numbers do not matter here.
    void refusesWhatIsNotUsbmon()
    {
        const QString path = dir.filePath(QStringLiteral("ethernet.pcap"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray header;
        put<quint32>(header, 0xa1b2c3d4);
        put<quint16>(header, 2);
        put<quint16>(header, 4);
        put<qint32>(header, 0);
        put<quint32>(header, 0);
        put<quint32>(header, 65535);
        put<quint32>(header, 1); // Ethernet
        file.write(header);
        file.close();
        QProcess tool;
        tool.start(QStringLiteral(FLUX_USBMON),
            { QStringLiteral("--bus"), QStringLiteral("1"), QStringLiteral("--device"), QStringLiteral("2"), path,
                dir.filePath(QStringLiteral("never.jsonl")) });
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(tool.readAllStandardError().contains("not a usbmon capture"));
        // A refused capture must not leave an output file that could pass for a recording.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("never.jsonl"))));
    }

private:
    QTemporaryDir dir;
    // Path of the recording made by initTestCase(), which convertsBackIntoTheRecording() reads for
    // each of its rows.
    QString recording;
};

QTEST_GUILESS_MAIN(TestUsbmon)
#include "tst_usbmon.moc"
