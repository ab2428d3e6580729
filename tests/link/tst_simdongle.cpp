// The simulated dongle itself, driven through the plain hidapi calls: the
// other tests rely on it answering as documented in SimDongle.h.
#include "SimDongle.h"

#include <QCryptographicHash>
#include <QtTest>

#include <hidapi.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// Builds one 1024-byte report of little-endian 32-bit words: 0x12 at offset 0, the command at 4,
// the payload size at 36, and the payload itself from 48. Keep a payload to 976 bytes (1024 - 48);
// left(1024) cuts off the rest while the size word still states the full length.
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
    // Overwrites as many zero bytes as the payload has, so the frame stays 1024 long and the bytes
    // behind the payload stay zero.
    f.replace(48, payload.size(), payload);
    return f.left(1024);
}

// Reads a little-endian word back, the inverse of put() in request(): bytes 36 02 00 00 give
// 0x0236. The cast through unsigned char matters, since a signed char such as 0xE0 would be
// sign-extended and set all the higher bits. The frame must hold at least offset + 4 bytes.
int word(const QByteArray &f, int offset)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<quint32>(static_cast<unsigned char>(f[offset + i])) << (8 * i);
    return static_cast<int>(v);
}

int send(hid_device *h, const QByteArray &f)
{
    return hid_write(h, reinterpret_cast<const unsigned char *>(f.constData()), static_cast<size_t>(f.size()));
}

// Reads one report and cuts the buffer to the bytes that arrived. A timeout (0) and a failed read
// (-1) both return an empty array, so a test that must tell them apart passes result.
QByteArray receive(hid_device *h, int timeoutMs, int *result = nullptr)
{
    QByteArray buf(1024, '\0');
    const int n = hid_read_timeout(h, reinterpret_cast<unsigned char *>(buf.data()), 1024, timeoutMs);
    if (result)
        *result = n;
    return n > 0 ? buf.left(n) : QByteArray();
}

} // namespace

// Each test plugs dongles into the shared sim::Bus, sets up their behaviour through the returned
// pointer, and then talks to them through hidapi as a host would. Request codes go out at offset 4
// of a frame, while reply codes are checked at offset 8. Behaviour is set before the request it
// should affect.
class TestSimDongle : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. The bus outlives them all,
    // so without the reset dongles would pile up, and a dongle plugged with default settings could
    // no longer be counted on to be "sim-1".
    void init() { sim::Bus::instance().reset(); }

    // a and b share the default vendor 0x2207 and c does not, so a vendor-only query must give a,
    // b in plug order, and adding product 0xE707 must leave b alone.
    void enumerationFiltersAndKeepsPlugOrder()
    {
        sim::Interface a;
        a.path = "a";
        sim::Interface b = a;
        b.path = "b";
        b.productId = 0xE707;
        sim::Interface c = a;
        c.path = "c";
        c.vendorId = 0x04A5;
        for (const auto &i : { a, b, c })
            sim::Bus::instance().plug(i);
        QStringList paths;
        // Product id 0 acts as a wildcard in hid_enumerate.
        hid_device_info *list = hid_enumerate(0x2207, 0);
        for (hid_device_info *e = list; e; e = e->next)
            paths << QString::fromLatin1(e->path);
        hid_free_enumeration(list);
        QCOMPARE(paths, QStringList({ "a", "b" }));
        list = hid_enumerate(0x2207, 0xE707);
        QVERIFY(list && !list->next);
        QCOMPARE(QString::fromLatin1(list->path), QString("b"));
        hid_free_enumeration(list);
    }

    // The payloads are what a dongle plugged with default settings reports. Each row pairs a query
    // with its own reply code, which is not derived from the command.
    void answersIdentityQueries_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("hardware info") << 0x1011 << 0x0212 << QByteArray("aa:bb:cc:dd:ee:ff\r\nV1.0.0\r\n");
        QTest::newRow("serial number") << 0x2002 << 0x0260 << QByteArray("SN0001");
        QTest::newRow("mcu version") << 0x2032 << 0x0309 << QByteArray("MCU-1");
    }
    void answersIdentityQueries()
    {
        QFETCH(int, command);
        QFETCH(int, reply);
        QFETCH(QByteArray, payload);
        auto dongle = sim::Bus::instance().plug({});
        hid_device *h = hid_open_path("sim-1");
        QVERIFY(h);
        QCOMPARE(send(h, request(command)), 1024);
        const QByteArray f = receive(h, 1000);
        QCOMPARE(f.size(), 1024);
        QCOMPARE(word(f, 0), 0x12);
        QCOMPARE(word(f, 8), reply);
        QCOMPARE(word(f, 36), payload.size());
        QCOMPARE(f.mid(48, payload.size()), payload);
        // The dongle must have logged this one request and nothing else, so opening the handle and
        // reading the answer do not count as commands.
        QCOMPARE(dongle->commands(), QVector<int> { command });
        hid_close(h);
    }

    // Covers both ways a read ends without data: 0 when the time runs out, and -1 when the device
    // goes away, even if the reader is already blocked.
    void readWaitsThenTimesOutAndWakesOnUnplug()
    {
        sim::Bus::instance().plug({});
        hid_device *h = hid_open_path("sim-1");
        // -5 is not a result hid_read_timeout gives, so the comparison below cannot pass on a
        // leftover value.
        int n = -5;
        receive(h, 30, &n);
        QCOMPARE(n, 0);
        // The yield only makes it likely that the main thread is already blocked in its read when
        // the unplug comes. Either order must end in -1.
        std::thread unplugger([] {
            sim::Bus::instance().waitForOpenHandles(1, 1000);
            std::this_thread::yield();
            sim::Bus::instance().unplug(QStringLiteral("sim-1"));
        });
        QElapsedTimer timer;
        timer.start();
        receive(h, 20000, &n);
        // Join before the checks: a failing QCOMPARE returns from the function, and destroying a
        // joinable std::thread ends the whole program.
        unplugger.join();
        QCOMPARE(n, -1);
        // Well under the 20 s timeout, so the read was woken by the unplug and did not merely run
        // out.
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(send(h, request(0x1011)), -1);
        hid_close(h);
    }

    // A refused write leaves nothing to answer, so its read times out with 0. "silent" and "none"
    // look alike to the host, write accepted and no reply, but the second is set for command
    // 0x2002 only.
    void faults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("writeResult");
        QTest::addColumn<int>("readResult");
        QTest::newRow("writes refused") << "refuse" << -1 << 0;
        QTest::newRow("read error") << "readError" << 1024 << -1;
        QTest::newRow("silent") << "silent" << 1024 << 0;
        QTest::newRow("short report") << "short" << 1024 << 43;
        QTest::newRow("no answer") << "none" << 1024 << 0;
    }
    void faults()
    {
        QFETCH(QString, fault);
        QFETCH(int, writeResult);
        QFETCH(int, readResult);
        auto dongle = sim::Bus::instance().plug({});
        if (fault == "refuse")
            dongle->setRefuseWrites(true);
        if (fault == "readError")
            dongle->setReadError(true);
        if (fault == "silent")
            dongle->setSilent(true);
        if (fault == "short")
            dongle->setAnswerSize(0x2002, 43);
        if (fault == "none")
            dongle->setAnswerCount(0x2002, 0);
        hid_device *h = hid_open_path("sim-1");
        QCOMPARE(send(h, request(0x2002)), writeResult);
        int n = -5;
        receive(h, 20, &n);
        QCOMPARE(n, readResult);
        hid_close(h);
    }

    // A frame carries at most 976 log bytes, so 1962 splits into 976 + 976 + 10. Chosen sizes are
    // used up first and the remainder follows: 30 - 10 - 0 - 5 leaves 15. A breakAfter of -1 means
    // no break, and an empty log still sends its end frame.
    void streamsLogInFramesAndBreaks_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QVector<int>>("sizes");
        QTest::addColumn<int>("breakAfter");
        QTest::addColumn<QVector<int>>("expected"); // payload sizes, -1 = end frame, -2 = read failed
        QTest::newRow("976 976 10") << 1962 << QVector<int> {} << -1 << QVector<int> { 976, 976, 10, -1 };
        QTest::newRow("empty log") << 0 << QVector<int> {} << -1 << QVector<int> { -1 };
        QTest::newRow("chosen sizes") << 30 << QVector<int> { 10, 0, 5 } << -1 << QVector<int> { 10, 0, 5, 15, -1 };
        QTest::newRow("breaks after two") << 5000 << QVector<int> {} << 2 << QVector<int> { 976, 976, -2 };
    }
    void streamsLogInFramesAndBreaks()
    {
        QFETCH(int, size);
        QFETCH(QVector<int>, sizes);
        QFETCH(int, breakAfter);
        QFETCH(QVector<int>, expected);
        auto dongle = sim::Bus::instance().plug({});
        // All of this must be in place before the 0x0306 request, which starts the stream.
        dongle->setGeneratedLog(size);
        dongle->setLogFrameSizes(sizes);
        dongle->breakLogStreamAfter(breakAfter, sim::BreakMode::Unplug);
        hid_device *h = hid_open_path("sim-1");
        send(h, request(0x0306));
        QVector<int> got;
        // Position in the whole log, carried across frames, so a lost, repeated or reordered piece
        // shows up as wrong bytes and not just as a wrong size.
        qint64 offset = 0;
        for (;;) {
            int n = 0;
            const QByteArray f = receive(h, 1000, &n);
            // A timeout and a read error are both recorded as -2.
            if (n <= 0) {
                got << -2;
                break;
            }
            if (word(f, 8) == 0x0235) {
                got << -1;
                break;
            }
            QCOMPARE(word(f, 8), 0x0236);
            const int len = word(f, 36);
            for (int i = 0; i < len; ++i)
                QCOMPARE(f[48 + i], sim::Dongle::generatedLogByte(offset + i));
            offset += len;
            got << len;
        }
        QCOMPARE(got, expected);
        hid_close(h);
    }

    // An upload is 0x1009 with the path, 0x100B for each piece of data, and 0x100A with the bare
    // file name. The package goes first, then an ini holding its MD5, and 0x100D naming the ini
    // asks for the verdict: 0x020A for accepted, 0x020B for rejected. A correct digest is not
    // enough if the package was never ended.
    void upgradeAcceptedOnlyForMatchingDigest_data()
    {
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<bool>("sendEnd");
        QTest::addColumn<int>("reply");
        QTest::newRow("digest matches") << true << true << 0x020A;
        QTest::newRow("digest differs") << false << true << 0x020B;
        QTest::newRow("package never ended") << true << false << 0x020B;
    }
    void upgradeAcceptedOnlyForMatchingDigest()
    {
        QFETCH(bool, rightDigest);
        QFETCH(bool, sendEnd);
        QFETCH(int, reply);
        auto dongle = sim::Bus::instance().plug({});
        hid_device *h = hid_open_path("sim-1");
        const QByteArray package(2000, 'p');
        const QByteArray md5
            = QCryptographicHash::hash(rightDigest ? package : QByteArray("x"), QCryptographicHash::Md5).toHex();
        const QByteArray ini = "[General]\nProcessor=rk1126\nrk1126_update.7z=" + md5 + "\n";
        send(h, request(0x1009, "/tmp/rk1126_update.7z"));
        // 2000 bytes go out as 976, 976 and 48, which is where the three data frames checked below
        // come from; mid() shortens the last piece by itself.
        for (int at = 0; at < package.size(); at += 976)
            send(h, request(0x100B, package.mid(at, 976)));
        if (sendEnd)
            send(h, request(0x100A, "rk1126_update.7z"));
        send(h, request(0x1009, "/tmp/rk1126.ini"));
        send(h, request(0x100B, ini));
        send(h, request(0x100A, "rk1126.ini"));
        send(h, request(0x100D, "/tmp/rk1126.ini"));
        // The verdict is the first report read after the whole upload, so the file frames before
        // it must not have queued answers of their own.
        QCOMPARE(word(receive(h, 1000), 8), reply);
        // Size and MD5 describe the bytes that really arrived, whatever the ini claims and even
        // when the file was never ended; only complete depends on the end frame.
        const sim::ReceivedFile f = dongle->receivedFile("/tmp/rk1126_update.7z");
        QCOMPARE(f.size, qint64(2000));
        QCOMPARE(f.dataFrames, 3);
        QCOMPARE(f.complete, sendEnd);
        QCOMPARE(f.md5Hex, QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
        hid_close(h);
    }

    void restartsAfterAcceptedUpgrade()
    {
        auto dongle = sim::Bus::instance().plug({});
        // Forces the accepting reply, so 0x100D can be sent here without uploading a package or
        // ini first.
        dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
        dongle->setRestartAfterUpgrade(10, 10, "V2.0.0");
        hid_device *h = hid_open_path("sim-1");
        send(h, request(0x100D, "/tmp/rk1126.ini"));
        QCOMPARE(word(receive(h, 1000), 8), 0x020A);
        // The dongle is gone for about 10 ms, which polling can miss, so having the new version
        // already also counts. The next check then waits until it is both back and updated.
        QTRY_VERIFY(!sim::Bus::instance().isPlugged(dongle) || dongle->hardwareInfo().contains("V2.0.0"));
        QTRY_VERIFY(sim::Bus::instance().isPlugged(dongle) && dongle->hardwareInfo().contains("V2.0.0"));
        int n = 0;
        receive(h, 10, &n);
        QCOMPARE(n, -1); // the old handle died with the restart
        hid_close(h);
    }

    // The queued frame must come out ahead of the real answer, and that answer must then arrive
    // twice, giving the order 0x0236, 0x0260, 0x0260.
    void staleFrameAndAnswerTwice()
    {
        auto dongle = sim::Bus::instance().plug({});
        dongle->queueBeforeNextAnswer(sim::Dongle::frame(0x0236, "old"));
        dongle->setAnswerCount(0x2002, 2);
        hid_device *h = hid_open_path("sim-1");
        send(h, request(0x2002));
        QCOMPARE(word(receive(h, 100), 8), 0x0236);
        QCOMPARE(word(receive(h, 100), 8), 0x0260);
        QCOMPARE(word(receive(h, 100), 8), 0x0260);
        hid_close(h);
    }

    // The second write is still reported as fully sent although it triggers the unplug; only the
    // third fails, and it is not counted.
    void unplugAfterFramesAcceptsTheLastOne()
    {
        auto dongle = sim::Bus::instance().plug({});
        dongle->unplugAfterFrames(2);
        hid_device *h = hid_open_path("sim-1");
        QCOMPARE(send(h, request(0x100B, "a")), 1024);
        QCOMPARE(send(h, request(0x100B, "b")), 1024);
        QCOMPARE(send(h, request(0x100B, "c")), -1);
        QVERIFY(!sim::Bus::instance().isPlugged(dongle));
        QCOMPARE(dongle->writeCount(), 2);
        hid_close(h);
    }

    void refusedOpenSaysPermissionDenied_data()
    {
        QTest::addColumn<bool>("byPath");
        QTest::newRow("hid_open_path") << true;
        QTest::newRow("hid_open") << false;
    }
    void refusedOpenSaysPermissionDenied()
    {
        QFETCH(bool, byPath);
        sim::Interface iface;
        iface.path = "/dev/hidraw3";
        auto dongle = sim::Bus::instance().plug(iface);
        dongle->setOpenError(EACCES);
        hid_device_info *list = hid_enumerate(0x2207, 0xE706);
        QVERIFY(list); // it enumerates; only the open fails
        hid_free_enumeration(list);
        // Cleared so that an EACCES left by an earlier call cannot satisfy the check below.
        errno = 0;
        hid_device *h = byPath ? hid_open_path("/dev/hidraw3") : hid_open(0x2207, 0xE706, nullptr);
        QVERIFY(!h);
        QCOMPARE(errno, EACCES);
        // There is no handle after a failed open, so the message is fetched with a null device.
        QCOMPARE(QString::fromWCharArray(hid_error(nullptr)),
            QString("Failed to open a device with path '/dev/hidraw3': Permission denied"));
        QCOMPARE(sim::Bus::instance().openHandles(), 0);
        // Zero lifts the refusal, and the same dongle opens without being plugged again.
        dongle->setOpenError(0);
        h = hid_open_path("/dev/hidraw3");
        QVERIFY(h);
        hid_close(h);
    }

    void paceSpacesWrittenReports()
    {
        auto dongle = sim::Bus::instance().plug({});
        const int paceUs = 3000;
        dongle->setPaceUs(paceUs);
        hid_device *h = hid_open_path("sim-1");
        // Frame times are on the steady clock; report i takes slot i, so it is
        // accepted no earlier than i paces after the first write began.
        const qint64 startUs
            = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
        for (int i = 0; i < 10; ++i)
            QCOMPARE(send(h, request(0x100B, "x")), 1024);
        const QVector<sim::Frame> frames = dongle->frames();
        QCOMPARE(frames.size(), 10);
        // Only a lower bound is checked, so a slow machine cannot fail the test: report 9 must be
        // at least 27000 us after the start.
        for (int i = 0; i < frames.size(); ++i)
            QVERIFY2(frames[i].atUs - startUs >= qint64(i) * paceUs, qPrintable(QString::number(i)));
        hid_close(h);
    }

    void paceSpacesAnswerReports()
    {
        auto dongle = sim::Bus::instance().plug({});
        const int paceUs = 3000;
        const int reports = 8;
        dongle->setPaceUs(paceUs);
        // 7 * 976 bytes fill seven data reports, and the end report makes eight.
        dongle->setGeneratedLog(qint64(reports - 1) * 976); // and the end report
        hid_device *h = hid_open_path("sim-1");
        QCOMPARE(send(h, request(0x0306)), 1024);
        // The log's first report takes the first answer slot, report i slot i:
        // none is read earlier than i paces after the request went out.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reports; ++i) {
            int n = 0;
            const QByteArray f = receive(h, 1000, &n);
            const auto readAt = std::chrono::steady_clock::now();
            QCOMPARE(n, 1024);
            QCOMPARE(word(f, 8), i + 1 < reports ? 0x0236 : 0x0235);
            QVERIFY2(readAt - start >= std::chrono::microseconds(qint64(i) * paceUs), qPrintable(QString::number(i)));
        }
        hid_close(h);
    }

    void lateReaderFindsTheStreamedReportsWaiting()
    {
        auto dongle = sim::Bus::instance().plug({});
        const int paceUs = 3000;
        dongle->setPaceUs(paceUs);
        // Twenty data reports and the end report need far more than the six slots slept below, so
        // the stream is still running when the reader returns.
        dongle->setGeneratedLog(20 * 976);
        hid_device *h = hid_open_path("sim-1");
        QCOMPARE(send(h, request(0x0306)), 1024);
        int n = 0;
        receive(h, 1000, &n);
        QCOMPARE(n, 1024);
        // The dongle goes on sending while nobody reads, as the kernel keeps
        // the reports: after six slots at least five are there at once.
        std::this_thread::sleep_for(std::chrono::microseconds(6 * paceUs));
        int waiting = 0;
        // The comma runs receive() first and then tests the n it stored. With a timeout of 0 the
        // loop takes only what is already queued and stops at the first empty read.
        while (receive(h, 0, &n), n > 0)
            ++waiting;
        QVERIFY2(waiting >= 5, qPrintable(QString::number(waiting)));
        hid_close(h);
    }

    void everyHandleReceivesEveryAnswer()
    {
        auto dongle = sim::Bus::instance().plug({});
        hid_device *a = hid_open_path("sim-1");
        hid_device *b = hid_open_path("sim-1");
        send(a, request(0x2002));
        QCOMPARE(receive(a, 100).mid(48, 6), QByteArray("SN0001"));
        QCOMPARE(receive(b, 100).mid(48, 6), QByteArray("SN0001")); // b reads a's answer too, as on hidraw
        // b reads nothing during these 70 requests, so its queue overflows and the excess is
        // dropped.
        for (int i = 0; i < 70; ++i)
            send(a, request(0x2002));
        int n = 0;
        int kept = 0;
        while (receive(b, 0, &n), n > 0)
            ++kept;
        QCOMPARE(kept, 64); // a handle that does not read keeps 64
        const QVector<sim::Frame> frames = dongle->frames();
        // 1 + 70 requests; frames() records what was written to the dongle, not its answers.
        QCOMPARE(frames.size(), 71);
        QCOMPARE(frames.first().pid, static_cast<qint64>(getpid()));
        QCOMPARE(frames.first().command, 0x2002);
        hid_close(a);
        hid_close(b);
    }

    void neverReturnsAfterUpgradeWhenAsked()
    {
        auto dongle = sim::Bus::instance().plug({});
        dongle->setUpgradeAnswer(sim::UpgradeAnswer::Ok);
        // -1 in place of the return delay means the dongle stays away after the restart.
        dongle->setRestartAfterUpgrade(10, -1, "V2.0.0");
        hid_device *h = hid_open_path("sim-1");
        send(h, request(0x100D, "/tmp/rk1126.ini"));
        QCOMPARE(word(receive(h, 1000), 8), 0x020A);
        QTRY_VERIFY(!sim::Bus::instance().isPlugged(dongle));
        // A restart that comes back does so after its 10 ms; this one must not.
        QVERIFY(!QTest::qWaitFor([&] { return sim::Bus::instance().isPlugged(dongle); }, 300));
        QCOMPARE(sim::Bus::instance().dongles().size(), 1); // still known, and inspectable
        hid_close(h);
    }

    // Ids, commands and reply codes are hex strings in the JSON, and openError is an errno name. A
    // dongle that refuses to open is still listed, hence two interfaces. The replyCodes entry
    // makes 0x2032 answer 0x0212 in place of its usual 0x0309.
    void scenarioFilePlugsDongles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("scenario.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"dongles":[{"vendorId":"0x04A5","productId":"0xA800","path":"p1","serialNumber":"ab12",
                   "replyCodes":{"0x2032":"0x0212"}},
                   {"path":"p2","openError":"EACCES"}]})");
        // Closing flushes QFile's buffer, so loadScenario finds the complete text when it opens
        // the path.
        f.close();
        QString error;
        QVERIFY2(sim::Bus::instance().loadScenario(path, &error), qPrintable(error));
        QCOMPARE(sim::Bus::instance().interfaces().size(), 2);
        QVERIFY(!hid_open_path("p2"));
        QCOMPARE(errno, EACCES);
        QCOMPARE(sim::Bus::instance().interfaces().first().vendorId, static_cast<unsigned short>(0x04A5));
        hid_device *h = hid_open_path("p1");
        QVERIFY(h);
        send(h, request(0x2002));
        QCOMPARE(receive(h, 100).mid(48, 4), QByteArray("ab12"));
        send(h, request(0x2032));
        QCOMPARE(word(receive(h, 100), 8), 0x0212);
        hid_close(h);
    }
};

// Creates a QCoreApplication, which QTRY_VERIFY and qWaitFor need for their event processing,
// without requiring a display. The .moc include after it is needed because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSimDongle)
#include "tst_simdongle.moc"
