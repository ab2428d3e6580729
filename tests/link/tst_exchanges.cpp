// Frames on the wire and the four exchanges of the command protocol, against
// the simulated dongle.
#include "CommandPacket.h"
#include "HidDevice.h"
#include "LogCollector.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "TestFiles.h"
#include "UpdateThread.h"
#include "desktop_cast_socket.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each pair is a byte offset and a 32-bit value, stored lowest byte first: { 4, 0x1009 } puts 09
// 10 00 00 at bytes 4 to 7. The cast to quint32 comes before the shift, so a negative value is
// laid down as its two's complement, and -1 becomes four FF bytes.
QByteArray words(std::initializer_list<std::pair<int, int>> offsetValues)
{
    QByteArray f(1024, '\0');
    for (const auto &ov : offsetValues)
        for (int i = 0; i < 4; ++i)
            f[ov.first + i] = static_cast<char>((static_cast<quint32>(ov.second) >> (8 * i)) & 0xFF);
    return f;
}

// Builds the frame by hand rather than with encodeFrame, so the tests do not check the encoder
// against itself. Report id at 0, command at 4, reply at 8, payload length at 36, payload from 48.
// That leaves 1024 - 48 = 976 bytes; a longer payload would make the frame grow past 1024, so
// callers cut it first.
QByteArray expectedFrame(int command, int reply, const QByteArray &payload)
{
    QByteArray f = words({ { 0, 0x12 }, { 4, command }, { 8, reply }, { 36, payload.size() } });
    f.replace(48, payload.size(), payload);
    return f;
}

} // namespace

// Calls the exchange methods directly on the test thread, with no worker thread started. init
// gives each data row a newly plugged dongle behind the shared HidDevice, so faults set on the
// dongle in one row do not reach the next.
class TestExchanges : public QObject
{
    Q_OBJECT
    std::shared_ptr<sim::Dongle> dongle;
    // Not owned: points at the collector that install() returns by reference. Set once for the
    // whole run and emptied before each row.
    LogCollector *log = nullptr;

private slots:
    void initTestCase() { log = &LogCollector::install(); }
    void init()
    {
        // The order matters: the bus is emptied before the new dongle is plugged, the dongle must
        // be there before openDevice looks for it, and the log is cleared last so that lines
        // written while opening do not count for the test.
        sim::Bus::instance().reset();
        dongle = sim::Bus::instance().plug({});
        QCOMPARE(HidDevice::instance()->openDevice(), 0);
        log->clear();
    }
    void cleanup()
    {
        // The handle is closed while the dongle still exists. HidDevice is a singleton, so a
        // handle left open would carry over into the next row.
        HidDevice::instance()->closeDevice();
        dongle.reset();
    }

    // --- frames on the wire ---------------------------------------------------

    void requestFrames_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("begin with a target path") << "stream" << COMMAND_WRITE_FILE_BEGIN << "/tmp/rk1126_update.7z"
                                                  << expectedFrame(0x1009, 0, "/tmp/rk1126_update.7z");
        // The length at 36 is zero and so is the payload area, which makes the frame differ from
        // an all-zero one in the report id and command alone.
        QTest::newRow("empty text gives zero bytes from offset 8")
            << "stream" << COMMAND_WRITE_FILE_END << "" << expectedFrame(0x100A, 0, {});
        // The length counts bytes, not characters: two characters of three bytes each plus ".7z"
        // make 9, although the string has 5 characters.
        QTest::newRow("text sent as UTF-8") << "stream" << COMMAND_WRITE_FILE_END << QString::fromUtf8("日志.7z")
                                            << expectedFrame(0x100A, 0, QString::fromUtf8("日志.7z").toUtf8());
        // The reply field of this request is -1 instead of 0, hence the four FF bytes.
        QTest::newRow("result request carries 0xFF at 8 to 11")
            << "result" << COMMAND_UPGRADE << "/tmp/rk1126.ini" << expectedFrame(0x100D, -1, "/tmp/rk1126.ini");
        QTest::newRow("file request without text") << "file" << COMMAND_GET_LOG << "" << expectedFrame(0x0306, 0, {});
    }
    void requestFrames()
    {
        QFETCH(QString, exchange);
        QFETCH(int, command);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        dongle->setSilent(true); // answers do not matter here
        UpdateThread worker;
        QTemporaryDir dir;
        // With the dongle silent, the two exchanges that wait for an answer must end in their own
        // read failure codes, while the plain stream write, which reads nothing, still returns 0.
        if (exchange == "stream")
            QCOMPARE(worker.writeCmdStream(command, text), 0);
        else if (exchange == "result")
            QCOMPARE(worker.requestCmdResult(command, text), RESULT_READ_FAILED);
        else
            QCOMPARE(worker.requestCmdFile(command, dir.filePath("log.zip"), text), RESULT_FILE_READ_FAILED);
        const QList<QByteArray> reports = dongle->writtenReports();
        // One report shows that the request fits a single frame and is not sent again when no
        // answer comes.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().toHex(), expected.toHex());
    }

    void dataFrames_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("sentLength");
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("a full chunk") << 976 << 976;
        // The call still returns 0, so the sender gets no sign that 1500 - 976 = 524 bytes were
        // left out of the frame. Code that sends longer data has to split it into chunks of at
        // most 976 itself.
        QTest::newRow("more than a frame holds is cut to 976") << 1500 << 976;
    }
    void dataFrames()
    {
        QFETCH(int, count);
        QFETCH(int, sentLength);
        QByteArray bytes(count, '\0');
        // The step of 7 is odd, so 256 neighbouring bytes all differ and a chunk copied from a
        // slightly wrong offset would show. The first byte is 1, which tells the one-byte row from
        // zero padding.
        for (int i = 0; i < count; ++i)
            bytes[i] = static_cast<char>(i * 7 + 1);
        UpdateThread worker;
        QCOMPARE(worker.writeCmdStream(
                     COMMAND_WRITE_FILE_DATA, reinterpret_cast<const unsigned char *>(bytes.constData()), count),
            0);
        // The cut must reach the length field too: for 1500 bytes the frame has to declare 976,
        // not 1500.
        QCOMPARE(dongle->writtenReports().first().toHex(), expectedFrame(0x100B, 0, bytes.left(sentLength)).toHex());
    }

    void encodeDecodeRoundTrip()
    {
        const QByteArray payload("payload bytes");
        CommandPacket packet;
        packet.reportId = REPORT_ID;
        // A negative command and a reply with four different bytes show that the sign survives and
        // that the byte order is right: 0x01020304 must leave 04 at byte 8 and 01 at byte 11.
        packet.command = -2;
        packet.reply = 0x01020304;
        for (int i = 0; i < 6; ++i)
            packet.reserved[i] = i + 100;
        packet.payload = reinterpret_cast<const unsigned char *>(payload.constData());
        packet.length = payload.size();
        unsigned char frame[1024];
        encodeFrame(packet, frame);
        QCOMPARE(frame[8], static_cast<unsigned char>(0x04)); // little-endian
        QCOMPARE(frame[11], static_cast<unsigned char>(0x01));
        CommandPacket back;
        QVERIFY(decodeFrame(frame, 1024, back));
        QCOMPARE(back.command, -2);
        QCOMPARE(back.reply, 0x01020304);
        QCOMPARE(back.reserved[5], 105);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(back.payload), back.length), payload);
        QVERIFY(back.payload != packet.payload); // the reply owns a copy
        // The copy is taken before the original is cleared. Its payload must stay readable
        // afterwards, so clearing one packet may not take the bytes away from another.
        CommandPacket copy = back;
        back.clear();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(copy.payload), copy.length), payload);
    }

    // --- receive rules ----------------------------------------------------------

    void receiveRules_data()
    {
        QTest::addColumn<int>("reportBytes");
        // INT_MIN stands for "leave the length the dongle declares by itself". Zero and negative
        // numbers could not serve, since they are tested values.
        QTest::addColumn<int>("declared");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("reply");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("hasPayload");
        // The receive still returns the 43 bytes read; the packet stays cleared, with reply 0. A
        // caller therefore has to look at the reply, not just at a positive result.
        QTest::newRow("43 bytes are ignored") << 43 << INT_MIN << 43 << 0 << 0 << false;
        // 44 bytes reach past the length field at 36 to 39 but end before the payload at 48, so
        // the reply is known while the length comes out as 0.
        QTest::newRow("44 bytes are taken, no payload bytes present") << 44 << INT_MIN << 44 << 0x0260 << 0 << false;
        QTest::newRow("whole frame") << 1024 << INT_MIN << 1024 << 0x0260 << 6 << true;
        QTest::newRow("length beyond the frame is cut to 976") << 1024 << 5000 << 1024 << 0x0260 << 976 << true;
        // 100 bytes read minus the 48 before the payload leave 52, although 500 are declared.
        QTest::newRow("length beyond the bytes read is cut to them") << 100 << 500 << 100 << 0x0260 << 52 << true;
        // The negative length is handed on unchanged with a null payload, so code that uses the
        // length must check the payload or the sign first.
        QTest::newRow("negative length has no payload") << 1024 << -7 << 1024 << 0x0260 << -7 << false;
        QTest::newRow("zero length has no payload") << 1024 << 0 << 1024 << 0x0260 << 0 << false;
    }
    void receiveRules()
    {
        QFETCH(int, reportBytes);
        QFETCH(int, declared);
        QFETCH(int, result);
        QFETCH(int, reply);
        QFETCH(int, length);
        QFETCH(bool, hasPayload);
        dongle->setSerialNumber("SN0001");
        dongle->setAnswerSize(COMMAND_GET_SN, reportBytes);
        if (declared != INT_MIN)
            dongle->setDeclaredLength(COMMAND_GET_SN, declared);
        desktop_cast_socket socket;
        CommandPacket request;
        request.reportId = REPORT_ID;
        request.command = COMMAND_GET_SN;
        QVERIFY(socket.sendPacketTimeout(request, 3000) >= 0);
        CommandPacket packet;
        packet.reply = 12345; // cleared by the receive
        QCOMPARE(socket.receivePacket(packet, 2000), result);
        QCOMPARE(packet.reply, reply);
        QCOMPARE(packet.length, length);
        QCOMPARE(packet.payload != nullptr, hasPayload);
        // Six bytes are the serial number itself. The longer lengths, 52 and 976, take in what
        // follows it in the frame, which is not compared.
        if (hasPayload)
            QVERIFY(QByteArray(reinterpret_cast<const char *>(packet.payload), qMin(length, 6)).startsWith("SN0001"));
    }

    // --- requestCmdResult ---------------------------------------------------------

    void requestCmdResult_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("errorLine");
        // An empty text here means that no answer line may be logged at all.
        QTest::addColumn<QString>("debugLine");
        QTest::newRow("accepted") << "" << 0 << ""
                                  << "the return packet cmd is :: \"522\" ";
        // The dongle's refusal is returned as its reply number, 523, whereas acceptance, reply
        // 522, is turned into 0.
        QTest::newRow("refused by the dongle") << "error" << 523 << ""
                                               << "the return packet cmd is :: \"523\" ";
        QTest::newRow("a data frame first is skipped") << "stale" << 0 << ""
                                                       << "the return packet cmd is :: \"522\" ";
        // The short report is a refusal cut to 43 bytes. Had it been decoded, the result would be
        // 523; 0 shows that the wait went on to the real answer.
        QTest::newRow("a short report first is skipped") << "short" << 0 << ""
                                                         << "the return packet cmd is :: \"522\" ";
        QTest::newRow("no answer") << "silent" << 6 << " ReadCmdStream read error "
                                   << "";
        // A failed read and a missing answer give the same code and the same line, so the caller
        // cannot tell them apart.
        QTest::newRow("read error") << "read error" << 6 << " ReadCmdStream read error "
                                    << "";
        // 4109 is the upgrade command 0x100D in decimal. The exchange stops at the write, with 5,
        // and does not go on to read.
        QTest::newRow("write refused") << "refuse" << 5 << "4109  writeCmdStream send failed "
                                       << "";
    }
    void requestCmdResult()
    {
        QFETCH(QString, fault);
        QFETCH(int, result);
        QFETCH(QString, errorLine);
        QFETCH(QString, debugLine);
        // Faults are set before the request goes out, because the dongle's answer, and what is
        // queued ahead of it, follows from that write.
        dongle->setUpgradeAnswer(fault == "error" ? sim::UpgradeAnswer::Error : sim::UpgradeAnswer::Ok);
        if (fault == "stale")
            dongle->queueBeforeNextAnswer(sim::Dongle::frame(REPLY_FILE_DATA, "chunk"));
        if (fault == "short")
            dongle->queueBeforeNextAnswer(sim::Dongle::frame(REPLY_RESULT_ERROR).left(43));
        if (fault == "silent")
            dongle->setSilent(true);
        if (fault == "read error")
            dongle->setReadError(true);
        if (fault == "refuse")
            dongle->setRefuseWrites(true);
        UpdateThread worker;
        QCOMPARE(worker.requestCmdResult(COMMAND_UPGRADE, "/tmp/rk1126.ini"), result);
        if (!errorLine.isEmpty())
            QCOMPARE(log->levelOf(errorLine), QString("ERROR"));
        if (!debugLine.isEmpty())
            QCOMPARE(log->levelOf(debugLine), QString("DEBUG"));
        else
            QVERIFY(!log->messages().join('\n').contains("the return packet cmd is ::"));
    }

    // --- requestCmdFile -------------------------------------------------------------

    void requestCmdFile_data()
    {
        QTest::addColumn<QByteArray>("before"); // content of the local file beforehand
        QTest::addColumn<int>("logSize");
        // Sizes of the first data frames; an empty list leaves the split to the dongle. With { 0,
        // 10 } and a log of 30 bytes the total still reaches 30, so frames after the empty one are
        // read on although the result is a failure.
        QTest::addColumn<QVector<int>>("frameSizes");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("fileSize"); // -1: the earlier file is untouched
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("three data frames of 976, 976 and 10")
            << QByteArray() << 1962 << QVector<int> {} << "" << 565 << 1962
            << QStringList { "send get log success ", "the return packet cmd is :: \"566\" ", "total byte:  1962 " };
        QTest::newRow("end frame first gives an empty file")
            << QByteArray() << 0 << QVector<int> {} << "" << 565 << 0
            << QStringList { "the return packet cmd is :: \"565\" ", "total byte:  0 " };
        QTest::newRow("an older longer file is replaced") << QByteArray(5000, 'o') << 2000 << QVector<int> {} << ""
                                                          << 565 << 2000 << QStringList { "total byte:  2000 " };
        // A frame that declares no data leaves unknown what the log held there.
        QTest::newRow("data frame without payload fails the stream and leaves the earlier file")
            << QByteArray("earlier") << 30 << QVector<int> { 0, 10 } << "" << 564 << -1
            << QStringList { "UpdateThread::requestCmdFile  a data frame declares no data ", "total byte:  30 " };
        // Two frames carry at most 2 * 976 = 1952 of the 5000 bytes, so the break falls inside the
        // stream.
        QTest::newRow("stream pulled out after two frames leaves the earlier file")
            << QByteArray("earlier") << 5000 << QVector<int> {} << "unplug" << 564 << -1
            << QStringList { "ReadCmdStream read error " };
        QTest::newRow("stream going silent after two frames leaves the earlier file")
            << QByteArray("earlier") << 5000 << QVector<int> {} << "silence" << 564 << -1
            << QStringList { "ReadCmdStream read error " };
        // The 5 bytes of "stale" come first and the 10 bytes of the log follow, 15 in all: a data
        // frame left over from earlier cannot be told from one of this stream.
        QTest::newRow("stale data frame before the stream is kept")
            << QByteArray() << 10 << QVector<int> {} << "stale" << 565 << 15 << QStringList { "total byte:  15 " };
        // 774 is the log command 0x0306 in decimal. The write fails before anything is received,
        // so the local file must not have been touched.
        QTest::newRow("request refused leaves an earlier file alone")
            << QByteArray("earlier") << 100 << QVector<int> {} << "refuse" << 5 << -1
            << QStringList { "774  writeCmdStream send failed " };
    }
    void requestCmdFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, logSize);
        QFETCH(QVector<int>, frameSizes);
        QFETCH(QString, fault);
        QFETCH(int, result);
        QFETCH(int, fileSize);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath("log.zip");
        // With no earlier content the file does not exist beforehand, so the rows that expect one
        // also show that it is created.
        if (!before.isEmpty())
            QVERIFY(testfiles::writeFile(path, before));
        dongle->setGeneratedLog(logSize);
        dongle->setLogFrameSizes(frameSizes);
        if (fault == "unplug")
            dongle->breakLogStreamAfter(2, sim::BreakMode::Unplug);
        if (fault == "silence")
            dongle->breakLogStreamAfter(2, sim::BreakMode::Silence);
        if (fault == "refuse")
            dongle->setRefuseWrites(true);
        if (fault == "stale")
            dongle->queueBeforeNextAnswer(sim::Dongle::frame(REPLY_FILE_DATA, "stale"));

        UpdateThread worker;
        QCOMPARE(worker.requestCmdFile(COMMAND_GET_LOG, path, QString()), result);
        const QByteArray content = testfiles::readFile(path);
        if (fileSize < 0) {
            QCOMPARE(content, before);
        } else {
            // An empty log is a file of its own, not a missing one.
            QVERIFY2(QFileInfo(path).isFile(), "no log file");
            QCOMPARE(content.size(), fileSize);
            // The expected content is rebuilt from the same generator the dongle uses, after the
            // stale bytes if there are any. For a size of 0 the loop does not run and the file
            // must be empty.
            QByteArray expected = fault == "stale" ? QByteArray("stale") : QByteArray();
            for (int i = 0; expected.size() < fileSize; ++i)
                expected.append(sim::Dongle::generatedLogByte(i));
            QVERIFY(content == expected);
        }
        const QStringList messages = log->messages();
        // Whole messages are compared, so the double and trailing spaces in the table count.
        for (const QString &line : lines)
            QVERIFY2(messages.contains(line), qPrintable(line + "\n--- got:\n" + messages.join('\n')));
        // The level text has a trailing space, which makes it as wide as ERROR and DEBUG.
        if (result == 565)
            QCOMPARE(log->levelOf("the return packet cmd is :: \"565\" "), QString("INFO "));
        // A failing row must list its error line first, since that is the entry whose level is
        // checked.
        if (result != 565)
            QCOMPARE(log->levelOf(lines.first()), QString("ERROR"));
    }
};

QTEST_GUILESS_MAIN(TestExchanges)
#include "tst_exchanges.moc"
