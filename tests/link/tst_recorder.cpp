// Recording the dongle link at the HidDevice level, and playing a recording
// back on the simulated bus.
#include "CommandPacket.h"
#include "HidDevice.h"
#include "Protocol.h"
#include "Recorder.h"
#include "SimDongle.h"
#include "SimReplay.h"
#include "desktop_cast_socket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives one object for each line that isn't blank, so in a recording without blank lines the
// object at index i is file line i + 1. The empty piece after the last newline is dropped. A file
// that can't be opened gives an empty list, and a line that doesn't parse gives an empty object
// that still counts, so size checks notice it.
QList<QJsonObject> readLines(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// The report a line holds, trailing zeros put back.
QByteArray reportOf(const QJsonObject &line)
{
    // The hex can be shorter than the report, and "len" holds the full size: 10 bytes of hex with
    // a "len" of 64 get 54 zeros appended. When "len" is missing or not larger than the hex, the
    // count is zero or negative, QByteArray makes an empty array of it, and nothing is added.
    QByteArray bytes = QByteArray::fromHex(line.value(QStringLiteral("hex")).toString().toLatin1());
    bytes.append(QByteArray(line.value(QStringLiteral("len")).toInt() - bytes.size(), '\0'));
    return bytes;
}

// Lines for reports carry "dir" and the other lines carry "event". The header has neither and
// gives an empty string, so loops over a whole recording can pass it in without a special case.
QString kindOf(const QJsonObject &line)
{
    return line.contains(QStringLiteral("dir")) ? line.value(QStringLiteral("dir")).toString()
                                                : line.value(QStringLiteral("event")).toString();
}

// One single query as the worker makes it: the request, one read.
CommandPacket query(int command)
{
    // The tests open HidDevice before they call this. Both results are dropped on purpose, so
    // after a failed exchange the caller gets whatever the default-made reply holds, and its own
    // comparison of the reply code or payload is what fails.
    desktop_cast_socket socket;
    CommandPacket request;
    request.reportId = REPORT_ID;
    request.command = command;
    // The recording is what is looked at: a failed exchange shows there too.
    static_cast<void>(socket.sendPacketTimeout(request, 3000));
    CommandPacket reply;
    static_cast<void>(socket.receivePacket(reply, 2000));
    return reply;
}

// An unreadable file and an empty one both come back empty. The callers compare with "keep me", so
// either case fails their check.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the bytes, so the result outlives the packet; calls such as payloadOf(query(...)) depend
// on that, because the packet there is a temporary. A null payload counts as length 0 whatever the
// length field says.
QByteArray payloadOf(const CommandPacket &packet)
{
    return QByteArray(reinterpret_cast<const char *>(packet.payload), packet.payload ? packet.length : 0);
}

} // namespace

// Recorder, HidDevice and the simulated bus are shared by the whole process, so every test
// function and every data row starts and ends by putting them back. The folder is shared too: a
// recording from an earlier test can still stand at `path` when the next one starts.
class TestRecorder : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        sim::Bus::instance().reset();
        // The folder was made together with the test object; a failure to create it first shows
        // here and keeps the test function from running.
        QVERIFY(dir.isValid());
        path = dir.filePath(QStringLiteral("session.jsonl"));
    }
    void cleanup()
    {
        // This also runs after a failed check, which leaves the test function early with the
        // recording on and the device open. Stopping the recorder first keeps this close out of
        // the file. After a test that did both itself the calls are repeats, so they must stay
        // harmless when there is nothing to stop or close.
        Recorder::stop();
        HidDevice::instance()->closeDevice();
        sim::Bus::instance().reset();
    }

    void recordsEveryReportInOrder()
    {
        auto dongle = sim::Bus::instance().plug(sim::Interface());
        HidDevice *device = HidDevice::instance();
        // Recording starts before the device is opened, because the "open" line is one of those
        // expected below.
        QVERIFY(Recorder::start(
            path, Recorder::Secrets::Masked, { QStringLiteral("fluxmender-cli"), QStringLiteral("info") })
                    .ok());
        QCOMPARE(device->openDevice(), 0);
        const CommandPacket reply = query(COMMAND_READ_HARDWARE_INFO);
        QCOMPARE(reply.reply, REPLY_HARDWARE_INFO);
        // A silent dongle leaves the read with nothing to return, so it runs into its 200 ms limit
        // and gives 0. That is the "timeout" line, which is different from a failed read.
        dongle->setSilent(true);
        unsigned char buffer[FRAME_SIZE];
        QCOMPARE(device->readReport(buffer, FRAME_SIZE, 200), 0);
        device->closeDevice();
        // Unplugged only after the close, so the log shows "close" and then "absent". The shared
        // pointer keeps the dongle object alive, and its written reports are still compared below.
        sim::Bus::instance().unplug(dongle);
        QCOMPARE(device->openDevice(), -1);
        QCOMPARE(device->openDevice(), -1);
        Recorder::stop();

        const QList<QJsonObject> lines = readLines(path);
        // One header and six events: open, out, in, timeout, close, absent.
        QCOMPARE(lines.size(), 7);
        const QJsonObject header = lines.first();
        QCOMPARE(header.value(QStringLiteral("format")).toString(), QStringLiteral("fluxmender-recording"));
        QCOMPARE(header.value(QStringLiteral("formatVersion")).toInt(), 1);
        QCOMPARE(header.value(QStringLiteral("toolVersion")).toString(), QStringLiteral(FLUX_VERSION));
        QCOMPARE(header.value(QStringLiteral("hidapiVersion")).toString(), QString::fromLatin1(hid_version_str()));
        QCOMPARE(header.value(QStringLiteral("commandLine")).toArray(),
            QJsonArray({ QStringLiteral("fluxmender-cli"), QStringLiteral("info") }));
        // The default of true makes a missing "secretsKept" fail, where a plain toBool() would
        // read it as false and pass.
        QCOMPARE(header.value(QStringLiteral("secretsKept")).toBool(true), false);
        const QJsonObject identity = header.value(QStringLiteral("dongle")).toObject();
        QCOMPARE(identity.value(QStringLiteral("path")).toString(), QStringLiteral("sim-1"));
        QCOMPARE(identity.value(QStringLiteral("vendorId")).toString(), QStringLiteral("0x2207"));
        QCOMPARE(identity.value(QStringLiteral("productId")).toString(), QStringLiteral("0xe706"));
        QCOMPARE(identity.value(QStringLiteral("usagePage")).toString(), QStringLiteral("0xff00"));
        QCOMPARE(identity.value(QStringLiteral("usage")).toString(), QStringLiteral("0x0001"));

        QStringList kinds;
        for (int i = 1; i < lines.size(); ++i)
            kinds << kindOf(lines.at(i));
        // The two failed opens in a row are one "absent" line.
        QCOMPARE(kinds,
            QStringList({ QStringLiteral("open"), QStringLiteral("out"), QStringLiteral("in"),
                QStringLiteral("timeout"), QStringLiteral("close"), QStringLiteral("absent") }));
        // Index 0 is the header and 1 the "open", so 2 is the request and 3 the answer. Both are
        // compared as full reports with the zeros put back, against what the dongle received and
        // what it would send.
        QCOMPARE(reportOf(lines.at(2)), dongle->writtenReports().value(0));
        QCOMPARE(lines.at(2).value(QStringLiteral("result")).toInt(), FRAME_SIZE);
        QCOMPARE(reportOf(lines.at(3)), sim::Dongle::frame(REPLY_HARDWARE_INFO, dongle->hardwareInfo()));
        // Trailing zeros are left out of the hex.
        QVERIFY(lines.at(2).value(QStringLiteral("hex")).toString().size() < 2 * 64);
        QCOMPARE(lines.at(4).value(QStringLiteral("limitMs")).toInt(), 200);
        // Equal times pass, since neighbouring events may share one; only a step backwards fails.
        // The message says i + 1 because the list counts from 0 and the file's lines from 1.
        qint64 last = -1;
        for (int i = 1; i < lines.size(); ++i) {
            const qint64 t = qint64(lines.at(i).value(QStringLiteral("t")).toDouble(-1));
            QVERIFY2(t >= last, qPrintable(QStringLiteral("line %1 goes back in time").arg(i + 1)));
            last = t;
        }
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }

    // A link already open when the recording starts: its reports still go to
    // the file as they come rather than piling up in memory until the end.
    void linkOpenBeforeTheStartIsWrittenAsItGoes()
    {
        QVERIFY(Recorder::start(path, Recorder::Secrets::Masked, { QStringLiteral("bench") }).ok());
        // The reports are handed straight to the active recorder without going through HidDevice,
        // so the recorder never sees an open during this recording.
        Recorder *recorder = Recorder::active();
        QVERIFY(recorder);
        QByteArray frame(FRAME_SIZE, '\x5a');
        const auto *bytes = reinterpret_cast<const unsigned char *>(frame.constData());
        // The frame has no zero bytes, so nothing is trimmed and each report takes 2 * FRAME_SIZE
        // hex digits. The count gives about twice FlushBytes of hex: if FlushBytes were 65536 and
        // FRAME_SIZE 1024, that would be 64 frames of 2048 digits, 131072 in all. The factor two
        // leaves room for the rounding of the division.
        const int frames = int(2 * Recorder::FlushBytes / (2 * FRAME_SIZE));
        for (int i = 0; i < frames; ++i)
            recorder->wrote(bytes, FRAME_SIZE, FRAME_SIZE);
        // Checked before stop(), so only what was written while recording counts. The macro keeps
        // retrying for a few seconds, which allows the writing to lag behind the calls.
        QTRY_VERIFY(QFileInfo(path).size() >= qint64(Recorder::FlushBytes));
        Recorder::stop();
        const QList<QJsonObject> lines = readLines(path);
        QCOMPARE(lines.size(), frames + 1);
        QCOMPARE(lines.first().value(QStringLiteral("format")).toString(), QStringLiteral("fluxmender-recording"));
        // isNull() is false for a key that isn't there, so the header must hold "dongle" with an
        // explicit null when no open was seen.
        QVERIFY(lines.first().value(QStringLiteral("dongle")).isNull());
        QCOMPARE(reportOf(lines.last()), frame);
    }

    void masksPairingSecrets_data()
    {
        // An empty `recorded` sets two expectations at once: the payload is in the file unchanged,
        // and the line isn't marked as masked. Masked results are compared byte by byte; the keys
        // in these payloads already stand in sorted order, the order in which QJsonObject writes
        // them, so a rewrite doesn't shuffle them.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("keepSecrets");
        QTest::addColumn<QByteArray>("recorded"); // empty: as sent
        QTest::addColumn<QByteArray>("secret"); // must not reach the file (empty: none)

        QTest::newRow("top-level password")
            << QByteArray(R"({"password":"hunter22","ssid":"net"})") << false
            << QByteArray(R"({"password":"********","ssid":"net"})") << QByteArray("hunter22");
        QTest::newRow("nested, any letter case, psk")
            << QByteArray(R"({"ssid":"a","wifi":{"PSK":"pskvalue1","Password":"pw0001"}})") << false
            << QByteArray(R"({"ssid":"a","wifi":{"PSK":"********","Password":"********"}})") << QByteArray("pskvalue1");
        // The words are found inside longer names, and a number is replaced by the mask as a
        // string, so 1234 becomes "********". The harmless "n" keeps its value and type.
        QTest::newRow("key and secret in names, numbers")
            << QByteArray(R"({"apiKey":"k3y0","client_secret":"s3cr3t","n":1,"passcode":1234})") << false
            << QByteArray(R"({"apiKey":"********","client_secret":"********","n":1,"passcode":"********"})")
            << QByteArray("s3cr3t");
        QTest::newRow("objects in an array")
            << QByteArray(R"({"list":[{"pass":"p4ssw"},{"x":"2"}]})") << false
            << QByteArray(R"({"list":[{"pass":"********"},{"x":"2"}]})") << QByteArray("p4ssw");
        // The space after the comma matters: parsing the payload and writing it again in compact
        // form would drop it, so this row shows that a payload without secrets isn't rewritten.
        QTest::newRow("no secret: bytes as sent")
            << QByteArray(R"({"ssid":"net", "judge_ifp":true})") << false << QByteArray() << QByteArray();
        // Without an object there are no keys to judge by, so the whole payload gives way to an
        // empty object.
        QTest::newRow("not a JSON object")
            << QByteArray("password=opensesame") << false << QByteArray("{}") << QByteArray("opensesame");
        QTest::newRow("kept on request") << QByteArray(R"({"password":"hunter22"})") << true << QByteArray()
                                         << QByteArray();
    }
    void masksPairingSecrets()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, keepSecrets);
        QFETCH(QByteArray, recorded);
        QFETCH(QByteArray, secret);
        auto dongle = sim::Bus::instance().plug(sim::Interface());
        dongle->setPairInfo(payload);
        QVERIFY(Recorder::start(path, keepSecrets ? Recorder::Secrets::Kept : Recorder::Secrets::Masked,
            { QStringLiteral("fluxmender-cli") })
                    .ok());
        QCOMPARE(HidDevice::instance()->openDevice(), 0);
        QCOMPARE(payloadOf(query(COMMAND_USB_READ_PAIR_INFO)), payload); // the tool itself sees the secret
        HidDevice::instance()->closeDevice();
        Recorder::stop();

        const QList<QJsonObject> lines = readLines(path);
        QCOMPARE(lines.first().value(QStringLiteral("secretsKept")).toBool(), keepSecrets);
        QJsonObject in;
        // There is one query, so at most one "in" line. Without one, `in` stays an empty object
        // and the size check on the report fails.
        for (const QJsonObject &line : lines)
            if (kindOf(line) == QLatin1String("in"))
                in = line;
        CommandPacket packet;
        const QByteArray report = reportOf(in);
        // The recorded report must still decode as a frame. Masks can change the payload's length,
        // for example "pskvalue1" has nine characters and its mask eight, so the frame's length
        // has to follow the new payload while the report stays FRAME_SIZE long.
        QVERIFY(decodeFrame(reinterpret_cast<const unsigned char *>(report.constData()), report.size(), packet));
        QCOMPARE(packet.reply, REPLY_PAIR_INFO);
        QCOMPARE(payloadOf(packet), recorded.isEmpty() ? payload : recorded);
        QCOMPARE(in.value(QStringLiteral("masked")).toBool(), !recorded.isEmpty());
        QCOMPARE(report.size(), FRAME_SIZE);
        // Reports are stored as hex, so a plain text search alone would miss a leak: "hunter22"
        // would stand there as 68756e7465723232. Both forms are searched.
        if (!secret.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            QVERIFY(!text.contains(secret.toHex()));
            QVERIFY(!text.contains(secret));
        }
    }

    void refusesOddTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symlink") << QStringLiteral("symlink");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void refusesOddTargets()
    {
        QFETCH(QString, kind);
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
        file.close();
        // An earlier test may have left its recording here, and neither link(), mkfifo() nor
        // mkpath() can put its entry at a name a file already holds.
        QFile::remove(path);
        if (kind == QLatin1String("symlink"))
            QVERIFY(QFile::link(victim, path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(path));
        const Recorder::Start refused = Recorder::start(path, Recorder::Secrets::Masked, {});
        QVERIFY(!refused.ok());
        QVERIFY(!refused.message.isEmpty());
        QVERIFY(!Recorder::active());
        // Matters most for the symlink: had the start followed it, the victim would have been
        // truncated or overwritten.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        // The first call removes the folder and does nothing for the link or the fifo; the second
        // removes those two. Removing a symlink takes away the link itself and leaves the victim.
        QDir(path).removeRecursively();
        QFile::remove(path);
    }

    void neverWritesIntoAFileThere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another user's file anyone may write") << QStringLiteral("other user");
        QTest::newRow("our file under a second name") << QStringLiteral("hard link");
        QTest::newRow("our file readable by everyone") << QStringLiteral("readable");
    }
    // Whatever stands at the recording's name never gets the recording: it
    // is a new file of ours, 0600, or the start is refused.
    void neverWritesIntoAFileThere()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QFile::remove(path);
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("keep me");
        planted.close();
        const QByteArray name = QFile::encodeName(path);
        const QString second = dir.filePath(QStringLiteral("second-name"));
        // link() fails when the new name exists, so a leftover from a run that broke off would
        // spoil the "hard link" row.
        QFile::remove(second);
        if (kind == QLatin1String("other user")) {
            // The file goes to another user but stays writable by anyone, so opening it for
            // writing would succeed. The refusal therefore has to come from looking at the owner.
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(name.constData(), 0666), 0);
        } else if (kind == QLatin1String("hard link")) {
            // Both names share one file. Truncating or writing it in place would show under the
            // second name, which must still read "keep me" at the end.
            QCOMPARE(::link(name.constData(), QFile::encodeName(second).constData()), 0);
        } else {
            QCOMPARE(::chmod(name.constData(), 0644), 0);
        }
        // lstat looks at the entry itself and wouldn't follow a link put in its place. The inode
        // number tells a replaced file from one that was rewritten.
        struct stat before = {};
        QCOMPARE(::lstat(name.constData(), &before), 0);

        const Recorder::Start started = Recorder::start(path, Recorder::Secrets::Masked, {});
        if (kind == QLatin1String("other user")) {
            QCOMPARE(started.problem, Recorder::Start::OtherUsersFile);
            QCOMPARE(started.message,
                QStringLiteral("The recording '%1' belongs to another user; it is not replaced.").arg(path));
            QVERIFY(!Recorder::active());
        } else {
            QVERIFY2(started.ok(), qPrintable(started.message));
            auto dongle = sim::Bus::instance().plug(sim::Interface());
            QCOMPARE(HidDevice::instance()->openDevice(), 0);
            query(COMMAND_READ_HARDWARE_INFO);
            HidDevice::instance()->closeDevice();
            Recorder::stop();
            sim::Bus::instance().reset();
        }
        struct stat after = {};
        QCOMPARE(::lstat(name.constData(), &after), 0);
        if (kind == QLatin1String("other user")) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_uid, before.st_uid);
        } else {
            // A new file, the owner's alone, holding the recording.
            QVERIFY(after.st_ino != before.st_ino);
            QCOMPARE(after.st_uid, ::geteuid());
            // The mask keeps the permission bits with setuid, setgid and sticky and drops the file
            // type, so the mode must be exactly 0600 and not the 0644 of the file that was
            // replaced.
            QCOMPARE(after.st_mode & 07777, mode_t(0600));
            // `planted` opens by name, so it now reads the new recording and not the file it wrote
            // earlier.
            QVERIFY(planted.open(QIODevice::ReadOnly));
            QVERIFY(planted.readAll().startsWith("{\"format\":\"fluxmender-recording\""));
            planted.close();
        }
        if (kind == QLatin1String("hard link"))
            QCOMPARE(contentsOf(second), QByteArray("keep me"));
        else if (kind == QLatin1String("other user"))
            QCOMPARE(contentsOf(path), QByteArray("keep me"));
        // Nothing half-made is left beside it.
        QCOMPARE(QDir(dir.path()).entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden), QStringList());
        QFile::remove(path);
        QFile::remove(second);
    }

    // A recording of a real exchange plays back to the same answers, and
    // the first difference in what the tool writes is named exactly.
    void replayAnswersAndNamesTheFirstMismatch_data()
    {
        QTest::addColumn<int>("changedOffset"); // in the second query; -1: none
        QTest::addColumn<bool>("freePackageData");
        QTest::newRow("same reports") << -1 << false;
        // Offsets count from the start of the encoded report. The last two rows change the same
        // byte, so only the option decides between a mismatch and a match.
        QTest::newRow("command code differs") << 4 << false;
        QTest::newRow("payload differs") << 100 << false;
        QTest::newRow("package data free") << 100 << true;
    }
    void replayAnswersAndNamesTheFirstMismatch()
    {
        QFETCH(int, changedOffset);
        QFETCH(bool, freePackageData);
        auto original = sim::Bus::instance().plug(sim::Interface());
        // A dongle left alone answers "SN0001", so getting "ab12" back in the replay shows that
        // the answer comes from the recording.
        original->setSerialNumber("ab12");
        QVERIFY(Recorder::start(path, Recorder::Secrets::Masked, {}).ok());
        QCOMPARE(HidDevice::instance()->openDevice(), 0);
        query(COMMAND_READ_HARDWARE_INFO);
        desktop_cast_socket socket;
        CommandPacket chunk;
        chunk.reportId = REPORT_ID;
        chunk.command = COMMAND_WRITE_FILE_DATA;
        const QByteArray data(200, 'x');
        // The packet only points at the bytes of `data`, and the same chunk is encoded again
        // during the replay, so `data` must stay alive and unchanged until then.
        chunk.payload = reinterpret_cast<const unsigned char *>(data.constData());
        chunk.length = data.size();
        QVERIFY(socket.sendPacket(chunk) >= 0);
        const QByteArray serial = payloadOf(query(COMMAND_GET_SN));
        HidDevice::instance()->closeDevice();
        Recorder::stop();
        sim::Bus::instance().reset();

        sim::Replay::Options options;
        options.freePackageData = freePackageData;
        QString error;
        auto replay = sim::Replay::load(path, options, &error);
        QVERIFY2(replay, qPrintable(error));
        replay->start();
        QCOMPARE(HidDevice::instance()->openDevice(), 0);
        QCOMPARE(payloadOf(query(COMMAND_READ_HARDWARE_INFO)), QByteArray("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n"));
        QByteArray sent(FRAME_SIZE, '\0');
        encodeFrame(chunk, reinterpret_cast<unsigned char *>(sent.data()));
        // XOR with a value other than zero always changes the byte, and doing it twice restores
        // it: an 'x', 0x78, becomes 0x22. The expected message below uses this to get the recorded
        // byte back.
        if (changedOffset >= 0)
            sent[changedOffset] = char(sent.at(changedOffset) ^ 0x5A);
        // Written through HidDevice and not the socket, because the socket would encode the packet
        // itself and leave no way to alter a single byte.
        const int result
            = HidDevice::instance()->writeReport(reinterpret_cast<const unsigned char *>(sent.constData()), FRAME_SIZE);
        if (changedOffset < 0 || freePackageData) {
            QCOMPARE(result, FRAME_SIZE);
            QCOMPARE(payloadOf(query(COMMAND_GET_SN)), serial);
            QCOMPARE(replay->diagnostic(), QString());
            QCOMPARE(replay->unplayed(), QString());
            return;
        }
        QCOMPARE(result, -1);
        // header line, open, out, in, then the changed one: line 5
        const QString expected = QStringLiteral(
            "replay mismatch at outgoing report 2 (line 5 of session.jsonl), offset %1: expected 0x%2, "
            "written 0x%3")
                                     .arg(changedOffset)
                                     .arg(uchar(sent.at(changedOffset) ^ 0x5A), 2, 16, QLatin1Char('0'))
                                     .arg(uchar(sent.at(changedOffset)), 2, 16, QLatin1Char('0'));
        // Only the beginning is fixed, so the diagnostic may go on after the two bytes. For a
        // changed 'x' it has to read "expected 0x78, written 0x22".
        QVERIFY2(replay->diagnostic().startsWith(expected), qPrintable(replay->diagnostic()));
        QVERIFY(replay->failed());
    }

    // The dongle leaves where the recording has it absent and comes back
    // with the identity it was opened with then.
    void replayTakesTheDongleAwayAndBack()
    {
        auto original = sim::Bus::instance().plug(sim::Interface());
        QVERIFY(Recorder::start(path, Recorder::Secrets::Masked, {}).ok());
        HidDevice *device = HidDevice::instance();
        QCOMPARE(device->openDevice(), 0);
        query(COMMAND_GET_SN);
        device->closeDevice();
        sim::Bus::instance().unplug(original);
        // This failed open puts the "absent" line into the recording, and the replay takes its own
        // dongle away at that point.
        QCOMPARE(device->openDevice(), -1);
        sim::Interface later;
        later.productId = 0xE707;
        later.path = QStringLiteral("sim-2");
        // Plugs the same dongle object in again under another path and product number, so the
        // second open records a new identity.
        sim::Bus::instance().plug(later, original);
        QCOMPARE(device->openDevice(), 0);
        query(COMMAND_GET_MCU_FW);
        device->closeDevice();
        Recorder::stop();
        sim::Bus::instance().reset();

        auto replay = sim::Replay::load(path, {});
        QVERIFY(replay);
        replay->start();
        QCOMPARE(device->openDevice(), 0);
        QCOMPARE(payloadOf(query(COMMAND_GET_SN)), QByteArray("SN0001"));
        device->closeDevice();
        QCOMPARE(device->openDevice(), -1);
        QElapsedTimer waited;
        waited.start();
        // The dongle needn't be back at once, so the open is retried for up to three seconds, and
        // qWait keeps the event loop running in between. If time runs out the loop just ends, and
        // the isOpen() check reports it.
        while (device->openDevice() != 0 && waited.elapsed() < 3000)
            QTest::qWait(20);
        QVERIFY(device->isOpen());
        // 0xE707 belongs to the second recorded open, so the replay mustn't bring the dongle back
        // with the header's identity. value(0) gives a default entry when the bus is empty, which
        // fails the comparison instead of crashing.
        QCOMPARE(sim::Bus::instance().interfaces().value(0).productId, ushort(0xE707));
        QCOMPARE(payloadOf(query(COMMAND_GET_MCU_FW)), QByteArray("MCU-1"));
        device->closeDevice();
        QCOMPARE(replay->diagnostic(), QString());
        QCOMPARE(replay->unplayed(), QString());
    }

private:
    // Lives as long as the test object, so all tests and rows share one folder, and it is deleted
    // when the object goes.
    QTemporaryDir dir;
    QString path;
};

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
