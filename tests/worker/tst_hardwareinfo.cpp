// The hardware information query and the identity texts built from it.
#include "HidDevice.h"
#include "LogCollector.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "UpdateThread.h"

#include <QtTest>

// Runs the worker's hardware query against a simulated dongle and checks the result, the stored
// texts and the log. One call to getDongleHardwareInfo() asks for three things in turn: the
// hardware lines (MAC and version), the serial number and the MCU version. A failure in one does
// not stop the others, and each row shows which texts are then replaced, kept or emptied. The bus,
// the HID device and the log collector are shared by all rows, so they are reset, closed or
// cleared around each one.
class TestHardwareInfo : public QObject
{
    Q_OBJECT
    LogCollector *log = nullptr;

private slots:
    // Installed once for all rows; query() clears it before the call it measures.
    void initTestCase() { log = &LogCollector::install(); }
    void init() { sim::Bus::instance().reset(); }
    // Runs after every row, also when a check has failed and query() returned early, so the next
    // row can open its own dongle.
    void cleanup() { HidDevice::instance()->closeDevice(); }

    void query_data()
    {
        // Each row may first run one query against a dongle with its default
        // texts, so that "texts kept" and "texts cleared" can be told apart.
        QTest::addColumn<bool>("answeredBefore");
        // Raw bytes and not QString, because rows put NULs and Latin-1 characters into the
        // answers.
        QTest::addColumn<QByteArray>("hardware");
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<QByteArray>("mcu");
        QTest::addColumn<QString>("fault");
        // 0 only when all three queries gave a usable answer, 1 as soon as one of them did not.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("idText");
        QTest::addColumn<QString>("mcuText");
        // The level is padded to five characters, hence "INFO |". An empty list means that the row
        // makes no demand on the log.
        QTest::addColumn<QStringList>("lines"); // "LEVEL|items"

        // 17 + 2 + 6 + 2 = 27 bytes, the "usebytes" expected in the log. The log shows the answer
        // as received; the MAC and the identity texts are upper-cased.
        const QByteArray twoLines("aa:bb:cc:dd:ee:ff\r\nV1.2.3\r\n");
        QTest::newRow("all three answered")
            << false << twoLines << QByteArray("sn77") << QByteArray("m-2.0") << "" << 0 << "AA:BB:CC:DD:EE:FF"
            << "V1.2.3"
            << "SN(SN77)/MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - M-2.0"
            << QStringList {
                   "DEBUG|COMMAND_READ_HARDWARE_INFO content  \"aa:bb:cc:dd:ee:ff\\r\\nV1.2.3\\r\\n\"  usebytes  27 ",
                   "DEBUG|Dongle Mac:  \"AA:BB:CC:DD:EE:FF\" ", "DEBUG|Dongle Fireware version:  \"V1.2.3\" ",
                   "DEBUG|COMMAND_GET_SN content  \"sn77\"  usebytes  4 ", "INFO |dongle sn:  \"sn77\" ",
                   "DEBUG|COMMAND_GET_MCU_FW content  \"m-2.0\"  usebytes  5 ", "INFO |mcu FW sn:  \"m-2.0\" "
               };
        QTest::newRow("further lines are ignored") << false << QByteArray("11:22\r\nV9\r\nextra\r\n") << QByteArray("S")
                                                   << QByteArray("M") << "" << 0 << "11:22"
                                                   << "V9"
                                                   << "SN(S)/MAC(11:22)"
                                                   << ", MCU FW version - M" << QStringList {};
        QTest::newRow("version kept as received, MAC upper-cased")
            << false << QByteArray("ab:cd\r\nv1.0-beta") << QByteArray("x") << QByteArray("y") << "" << 0 << "AB:CD"
            << "v1.0-beta"
            << "SN(X)/MAC(AB:CD)"
            << ", MCU FW version - Y" << QStringList {};
        // The bytes are read as Latin-1: 0xE9 0xE0 becomes "éà" and then "ÉÀ". 0xDF is the sharp
        // s, whose upper case is "SS", so a text can grow longer.
        QTest::newRow("Latin-1 bytes upper-cased by Unicode rules")
            << false << QByteArray("\xe9\xe0:01\r\nV1") << QByteArray("\xe7") << QByteArray("\xdf") << "" << 0
            << QString::fromUtf8("ÉÀ:01") << "V1" << QString::fromUtf8("SN(Ç)/MAC(ÉÀ:01)") << ", MCU FW version - SS"
            << QStringList {};
        // Fewer than two lines are no valid hardware answer, so MAC and version keep their values
        // from the first query. The other two queries succeed, yet the result is 1.
        QTest::newRow("single line fails and keeps the earlier texts")
            << true << QByteArray("ff:ff:ff:ff:ff:ff") << QByteArray("SN0001") << QByteArray("MCU-1") << "" << 1
            << "AA:BB:CC:DD:EE:FF"
            << "V1.0.0"
            << "SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - MCU-1" << QStringList {};
        // The empty piece before the first CR LF does not count as a line, which leaves "ff:ff"
        // alone.
        QTest::newRow("leading CR LF then one line fails")
            << true << QByteArray("\r\nff:ff\r\n") << QByteArray("SN0001") << QByteArray("MCU-1") << "" << 1
            << "AA:BB:CC:DD:EE:FF"
            << "V1.0.0"
            << "SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - MCU-1" << QStringList {};
        // The slash belongs to the serial part and stays even when no MAC follows. With nothing
        // received for the MCU its text is empty, prefix included.
        QTest::newRow("lower-case serial without a MAC")
            << false << QByteArray("one line only") << QByteArray("ab12") << QByteArray() << "" << 1 << ""
            << ""
            << "SN(AB12)/"
            << "" << QStringList { "INFO |dongle sn:  \"ab12\" " };
        // An answer with the wrong reply code is ignored, so "NEW" must not appear and "MCU-1"
        // stays.
        QTest::newRow("MCU answered with the hardware reply code keeps its text")
            << true << QByteArray("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n") << QByteArray("SN0001") << QByteArray("NEW")
            << "mcu wrong reply" << 1 << "AA:BB:CC:DD:EE:FF"
            << "V1.0.0"
            << "SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - MCU-1" << QStringList {};
        // A failed read empties its text, unlike a wrong or empty answer, which keeps it. Only the
        // serial number is affected, so the identity text begins with the MAC.
        QTest::newRow("serial number read timeout empties it")
            << true << QByteArray("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n") << QByteArray("SN0001") << QByteArray("MCU-1")
            << "serial silent" << 1 << "AA:BB:CC:DD:EE:FF"
            << "V1.0.0"
            << "MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - MCU-1"
            << QStringList { "ERROR|COMMAND_GET_SN read error ", "ERROR|ERROR CODE:  609 " };
        QTest::newRow("every read fails: all texts emptied")
            << true << QByteArray() << QByteArray() << QByteArray() << "read error" << 1 << ""
            << ""
            << ""
            << ""
            << QStringList { "ERROR|COMMAND_READ_HARDWARE_INFO read error ", "ERROR|ERROR CODE:  -6 ",
                   "ERROR|COMMAND_GET_SN read error ", "ERROR|ERROR CODE:  609 ",
                   "ERROR|COMMAND_GET_MCU_FW read error ", "ERROR|ERROR CODE:  769 " };
        // When the request cannot even be sent, the earlier texts are kept; compare the row above,
        // where the reads fail and empty them.
        QTest::newRow("every send fails: texts kept")
            << true << QByteArray() << QByteArray() << QByteArray() << "refuse" << 1 << "AA:BB:CC:DD:EE:FF"
            << "V1.0.0"
            << "SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - MCU-1"
            << QStringList { "ERROR| COMMAND_READ_HARDWARE_INFO send failed ", "ERROR| COMMAND_GET_SN send failed ",
                   "ERROR| COMMAND_GET_MCU_FW send failed " };
        // A reply with the right code but no payload counts as failed, without touching the texts.
        QTest::newRow("empty payloads fail and keep the texts")
            << true << QByteArray() << QByteArray() << QByteArray() << "" << 1 << "AA:BB:CC:DD:EE:FF"
            << "V1.0.0"
            << "SN(SN0001)/MAC(AA:BB:CC:DD:EE:FF)"
            << ", MCU FW version - MCU-1" << QStringList {};
        // A declared length past the text brings the frame's zero fill along.
        QTest::newRow("texts end at their first NUL")
            << false << QByteArray("aa:bb\r\nV1.2.3") << QByteArray("ab12") << QByteArray("m-2") << "declared past text"
            << 0 << "AA:BB"
            << "V1.2.3"
            << "SN(AB12)/MAC(AA:BB)"
            << ", MCU FW version - M-2" << QStringList { "INFO |dongle sn:  \"ab12\" " };
        // Cut at its first NUL the serial number is empty, so it counts as no answer and "SN0001"
        // stays, while MAC, version and MCU text take their new values.
        QTest::newRow("a text of NULs only is no answer")
            << true << QByteArray("aa:bb\r\nV1.2.3") << QByteArray(4, '\0') << QByteArray("m-2") << "" << 1 << "AA:BB"
            << "V1.2.3"
            << "SN(SN0001)/MAC(AA:BB)"
            << ", MCU FW version - M-2" << QStringList {};
        // Each query reads the answer meant for the one before it: all fail.
        QTest::newRow("a stale frame shifts every answer by one")
            << false << QByteArray("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n") << QByteArray("s1") << QByteArray("m1") << "stale"
            << 1 << ""
            << ""
            << ""
            << "" << QStringList {};
    }
    void query()
    {
        QFETCH(bool, answeredBefore);
        QFETCH(QByteArray, hardware);
        QFETCH(QByteArray, serial);
        QFETCH(QByteArray, mcu);
        QFETCH(QString, fault);
        QFETCH(int, result);
        QFETCH(QString, mac);
        QFETCH(QString, version);
        QFETCH(QString, idText);
        QFETCH(QString, mcuText);
        QFETCH(QStringList, lines);

        auto dongle = sim::Bus::instance().plug({});
        QCOMPARE(HidDevice::instance()->openDevice(), 0);
        // Its thread is never started; the query runs directly on the test's thread.
        UpdateThread worker;
        // Fills the texts from the dongle's defaults, such as SN0001 and MCU-1. It has to come
        // before the settings below, which would change or break these answers.
        if (answeredBefore)
            QCOMPARE(worker.getDongleHardwareInfo(), 0);
        dongle->setHardwareInfoRaw(hardware);
        dongle->setSerialNumber(serial);
        dongle->setMcuVersion(mcu);
        if (fault == "mcu wrong reply")
            dongle->setReplyCode(COMMAND_GET_MCU_FW, REPLY_HARDWARE_INFO);
        if (fault == "serial silent")
            dongle->setAnswerCount(COMMAND_GET_SN, 0); // the 2000 ms read runs out
        if (fault == "read error")
            dongle->setReadError(true);
        if (fault == "refuse")
            dongle->setRefuseWrites(true);
        // The texts are shorter than the declared 976 bytes, so the zero fill arrives as part of
        // each answer and has to be cut off.
        if (fault == "declared past text") {
            for (int command : { COMMAND_READ_HARDWARE_INFO, COMMAND_GET_SN, COMMAND_GET_MCU_FW })
                dongle->setDeclaredLength(command, FRAME_PAYLOAD_MAX);
        }
        // The hardware query reads the "old" serial frame, the serial query then gets the hardware
        // answer, and the MCU query gets the serial one. No reply code fits its request.
        if (fault == "stale")
            dongle->queueBeforeNextAnswer(sim::Dongle::frame(REPLY_GET_SN, "old"));
        // Drops the lines of the first query, so that only those of the measured one are searched.
        log->clear();
        QCOMPARE(worker.getDongleHardwareInfo(), result);
        QCOMPARE(worker.getMacAddress(), mac);
        QCOMPARE(worker.getFirmwareVersion(), version);
        QCOMPARE(worker.getIdText(), idText);
        QCOMPARE(worker.getMcuVersionText(), mcuText);
        const QStringList got = log->lines();
        QStringList levelled;
        // Joins the five characters of the level with what follows the 30-character prefix,
        // leaving out the time, which differs on every run.
        for (const QString &line : got)
            levelled << line.left(5) + '|' + line.mid(30);
        // Each expected line has to occur somewhere; further lines and their order do not matter.
        // On failure the whole log is printed.
        for (const QString &line : lines)
            QVERIFY2(levelled.contains(line), qPrintable(line + "\n--- got:\n" + levelled.join('\n')));
        // The one place where order counts: the line with the code must directly follow the read
        // error.
        if (fault == "serial silent") // the read error comes before its code
            QVERIFY(levelled.indexOf(lines.at(0)) + 1 == levelled.indexOf(lines.at(1)));
    }
};

QTEST_GUILESS_MAIN(TestHardwareInfo)
#include "tst_hardwareinfo.moc"
