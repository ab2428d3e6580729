// Reading the dongle's pairing information, against the simulated dongle.

#include "HidDevice.h"
#include "LogCollector.h"
#include "Protocol.h"
#include "SimDongle.h"
#include "StatusCodes.h"
#include "UpdateThread.h"
#include "WorkerRelay.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Plugs a simulated dongle into the bus before each test, gives it a pairing payload and perhaps a
// fault, then has an UpdateThread read it and checks return value, status signal, text and log.
// Most tests open the shared HidDevice and call the worker on the test's own thread; the last one
// runs the worker's loop and listens through a WorkerRelay. The dongle's state must be set before
// the read that should meet it. This password is built into payloads so that its absence from the
// log can be checked.
const QString password = QStringLiteral("Pw-7f3kq9");

enum class Fault { None, WrongReply, Silent, RefuseWrites, ReadError };
} // namespace
// Needed so that a Fault can travel through a test data column and QFETCH. The macro specialises a
// Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Fault)

class TestPairInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readPairInfo_data();
    void readPairInfo();
    void embeddedDefaults();
    void failureClearsEarlierText();
    void requestThroughTheLoop();

private:
    std::shared_ptr<sim::Dongle> dongle;
};

void TestPairInfo::initTestCase()
{
    LogCollector::install();
}

void TestPairInfo::init()
{
    sim::Bus::instance().reset();
    // The shared pointer is kept so that a test can change the payload or add a fault after
    // plugging in.
    dongle = sim::Bus::instance().plug(sim::Interface());
    // Cleared last, so that a test judges only the lines logged after its set-up.
    LogCollector::install().clear();
}

void TestPairInfo::cleanup()
{
    // HidDevice is one instance for the whole program; left open, it would carry this row's
    // connection into the next test.
    HidDevice::instance()->closeDevice();
    dongle.reset();
    sim::Bus::instance().reset();
}

void TestPairInfo::readPairInfo_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("result");
    // Rows must stream their values in the order of these columns and with exactly these types.
    QTest::addColumn<QString>("errorLine"); // the Error line logged, if any

    // Shared by the default row and the four fault rows that need a normal payload. Its
    // countryCode is missing from the expected text, and the keys come out sorted rather than in
    // this order.
    const QByteArray settings
        = QStringLiteral("{\n\t\"ssid\":\t\"X\",\n\t\"password\":\t\"%1\",\n\t\"countryCode\":\t\"CN\",\n"
                         "\t\"ap_macAddress\":\t\"00:00:00:00:00:00\",\n\t\"dev_ipAddr\":\t\"10.0.0.1\",\n"
                         "\t\"judge_ifp\":\ttrue\n}")
              .arg(password)
              .toUtf8();
    QTest::newRow("default settings")
        << settings << Fault::None
        << QStringLiteral("ap_macAddress:00:00:00:00:00:00\ndev_ipAddr:10.0.0.1\njudge_ifp:true\npassword:%1\nssid:X")
               .arg(password)
        << 0 << QString();
    QTest::newRow("values with blanks, commas, colons, quotes and braces")
        << QStringLiteral(
               R"({"ssid":"Living room, TV {2}","dev_ipAddr":"10.0.0.1:7236","note":"say \"hi\"","password":"%1"})")
               .arg(password)
               .toUtf8()
        << Fault::None
        << QStringLiteral("dev_ipAddr:10.0.0.1:7236\nnote:say \"hi\"\npassword:%1\nssid:Living room, TV {2}")
               .arg(password)
        << 0 << QString();
    QTest::newRow("Chinese names in UTF-8")
        << QStringLiteral("{\"ssid\":\"会议室投屏\",\"password\":\"%1\",\"countryCode\":\"CN\"}").arg(password).toUtf8()
        << Fault::None << QStringLiteral("password:%1\nssid:会议室投屏").arg(password) << 0 << QString();
    // The explicit length keeps the NULs, where a plain literal would stop at the first. The 20
    // bytes are 12 of JSON, 3 NULs and "garba"; the log must still report all 20 as used.
    QTest::newRow("text ends at its first NUL")
        << QByteArray("{\"ssid\":\"X\"}\0\0\0garbage", 20) << Fault::None << QStringLiteral("ssid:X") << 0 << QString();
    // Text that cannot be parsed still counts as a completed read, result 0, unlike the empty
    // payload below, which gives -1.
    QTest::newRow("not JSON: empty text, still answered")
        << QStringLiteral("ssid=X password=%1").arg(password).toUtf8() << Fault::None << QString() << 0 << QString();
    QTest::newRow("wrong reply code: empty text, nothing logged")
        << settings << Fault::WrongReply << QString() << -1 << QString();
    QTest::newRow("empty payload") << QByteArray() << Fault::None << QString() << -1 << QString();
    // Silence and a read error end in the same logged line. The blanks at the ends of these
    // messages matter, because the comparison is exact.
    QTest::newRow("no answer") << settings << Fault::Silent << QString() << -1
                               << QStringLiteral("COMMAND_USB_READ_PAIR_INFO read error ");
    QTest::newRow("read error") << settings << Fault::ReadError << QString() << -1
                                << QStringLiteral("COMMAND_USB_READ_PAIR_INFO read error ");
    QTest::newRow("request refused") << settings << Fault::RefuseWrites << QString() << -1
                                     << QStringLiteral(" COMMAND_USB_READ_PAIR_INFO send failed ");
}

void TestPairInfo::readPairInfo()
{
    QFETCH(QByteArray, payload);
    QFETCH(Fault, fault);
    QFETCH(QString, expected);
    QFETCH(int, result);
    QFETCH(QString, errorLine);

    dongle->setPairInfo(payload);
    switch (fault) {
    case Fault::None:
        break;
    case Fault::WrongReply:
        dongle->setReplyCode(COMMAND_USB_READ_PAIR_INFO, REPLY_HARDWARE_INFO);
        break;
    case Fault::Silent:
        dongle->setSilent(true);
        break;
    case Fault::RefuseWrites:
        dongle->setRefuseWrites(true);
        break;
    case Fault::ReadError:
        dongle->setReadError(true);
        break;
    }
    // Opening must succeed under every fault, so that the failure under test comes from the
    // pairing read itself.
    QCOMPARE(HidDevice::instance()->openDevice(), 0);

    UpdateThread worker;
    // The spy has to exist before the call, since the signal is sent while readPairInfo runs on
    // this thread.
    QSignalSpy status(&worker, &UpdateThread::statusChanged);
    QCOMPARE(worker.readPairInfo(), result);
    // Success and failure both announce themselves exactly once with the same status; only the
    // return value and the text tell them apart.
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_PAIR_INFO_RESULT);
    QCOMPARE(worker.getPairInfo(), expected);

    const QStringList lines = LogCollector::install().lines();
    // Checked for all rows, so neither a failed read nor a reply that is not JSON may leak the
    // password.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(password), qPrintable(line));
    QStringList errors;
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("ERROR")))
            errors << line.mid(30);
    // Compares the whole list: a row without an errorLine allows no ERROR line, the others exactly
    // one. The first 30 characters of a log line are its prefix and are cut off before comparing.
    QCOMPARE(errors, errorLine.isEmpty() ? QStringList() : QStringList { errorLine });
    if (result == 0) {
        bool contentLogged = false;
        bool infoLogged = false;
        for (const QString &line : lines) {
            // One matching line is enough, as the flags only ever turn true. The size is that of
            // the full payload, not of the part before a NUL.
            contentLogged |= line.startsWith(QLatin1String("DEBUG"))
                && line.contains(QLatin1String("COMMAND_USB_READ_PAIR_INFO content "))
                && line.contains(QStringLiteral(" usebytes  %1 ").arg(payload.size()));
            infoLogged
                |= line.startsWith(QLatin1String("INFO ")) && line.mid(30).startsWith(QLatin1String("paring info: "));
        }
        QVERIFY(contentLogged);
        QVERIFY(infoLogged);
    }
}

void TestPairInfo::embeddedDefaults()
{
    QFile file(QStringLiteral(":/res/parieddevice.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray conf = file.readAll();
    dongle->setPairInfo(conf);
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
    UpdateThread worker;
    QCOMPARE(worker.readPairInfo(), 0);
    const QStringList lines = worker.getPairInfo().split(QLatin1Char('\n'));
    // A trailing newline in the text would give a sixth, empty entry and fail here. The fixed
    // indexes below rely on the sorted keys.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("ap_macAddress:00:00:00:00:00:00"));
    QCOMPARE(lines.at(1), QStringLiteral("dev_ipAddr:10.0.0.1"));
    QCOMPARE(lines.at(2), QStringLiteral("judge_ifp:true"));
    QVERIFY(lines.at(3).startsWith(QLatin1String("password:")));
    QVERIFY(lines.at(4).startsWith(QLatin1String("ssid:")));
    // The default password is not logged either.
    const QString defaultPassword = lines.at(3).mid(9);
    // The value compared here is what follows "password:", which is nine characters long.
    for (const QString &line : LogCollector::install().lines())
        QVERIFY2(!line.contains(defaultPassword), qPrintable(line));
}

void TestPairInfo::failureClearsEarlierText()
{
    dongle->setPairInfo(R"({"ssid":"first"})");
    QCOMPARE(HidDevice::instance()->openDevice(), 0);
    UpdateThread worker;
    QCOMPARE(worker.readPairInfo(), 0);
    QCOMPARE(worker.getPairInfo(), QStringLiteral("ssid:first"));
    // Device and worker stay as they are; only the dongle stops answering, so "ssid:first" would
    // still be there if a failed read kept the old text.
    dongle->setSilent(true);
    QCOMPARE(worker.readPairInfo(), -1);
    QCOMPARE(worker.getPairInfo(), QString());
}

void TestPairInfo::requestThroughTheLoop()
{
    dongle->setPairInfo(R"({"ssid":"loop","countryCode":"CN"})");
    UpdateThread worker;
    // Relay and spy are set up before the thread starts, or the connection status could be missed.
    WorkerRelay relay(worker);
    QSignalSpy status(&relay, &WorkerRelay::statusChanged);
    worker.startThread();
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 10000);
    QCOMPARE(status.at(0).at(0).toInt(), STATUS_DONGLE_CONNECTED);
    // Requested only after the connected status, so that the two statuses arrive in a known order.
    // The test never opens the device; the loop does.
    worker.requestPairInfo();
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 2, 10000);
    QCOMPARE(status.at(1).at(0).toInt(), STATUS_PAIR_INFO_RESULT);
    QCOMPARE(worker.getPairInfo(), QStringLiteral("ssid:loop"));
    QVERIFY(worker.stopThread(5000));
    // With the thread stopped no new status can arise, so delivering what is still queued would
    // reveal a request served twice.
    QCoreApplication::processEvents();
    QCOMPARE(status.count(), 2); // served once
}

// Runs without a GUI. The moc output is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestPairInfo)
#include "tst_pairinfo.moc"
