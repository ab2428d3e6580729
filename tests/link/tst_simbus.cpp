// The shared simulated bus: this test owns the dongles and serves them; small
// client processes and the real fluxmender-cli (simulated build) reach them
// through their own hidapi calls.
#include "CliProcess.h"
#include "SimBus.h"
#include "SimDongle.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

// The commands that begin and end one exchange of the small client. The test with two clients on
// one dongle uses them to see that no writer was cut off in the middle.
constexpr int CommandBegin = 0x1009;
constexpr int CommandSerial = 0x2002;

using Run = cliprocess::Result;

// The serial number here is the one of the USB interface. The number the dongle itself reports is
// set apart from it with setSerialNumber(), and the tests give the two different values to tell
// which one was used.
sim::Interface iface(const QString &path, const QString &serial)
{
    sim::Interface i;
    i.path = path;
    i.serialNumber = serial;
    return i;
}

// Rebuilds the digest of the file a client sends: each data frame holds "pid/exchange/frame", so
// process 4242 in exchange 0 with three frames gives the MD5 of "4242/0/04242/0/14242/0/2". The
// pid makes the files of two clients differ, and a lost, swapped or foreign frame changes the
// digest.
QByteArray expectedMd5(qint64 pid, int exchange, int frames)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int j = 0; j < frames; ++j)
        md5.addData(QByteArray::number(pid) + '/' + QByteArray::number(exchange) + '/' + QByteArray::number(j));
    return md5.result().toHex();
}

} // namespace

// The test process plugs dongles into its own bus and `server` offers that bus to child processes.
// The tests then compare what the children print with what the dongles noted: the frames with the
// pid of their writer, and the files received. Pids are read right after a start, because QProcess
// forgets them once the process has ended.
class TestSimBus : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void clientsSeeTheServedDongles();
    void withoutTheVariableAClientHasItsOwnBus();
    void refusedOpenCrossesTheBus();
    void twoClientsOnTwoDongles();
    void twoClientsOnOneDongleTakeTurns();
    void theRecordShowsAnInterleaving();
    void aClientThatDiesLeavesNoHandle();
    void serverFolderIsPrivate();
    void realCliUpgradesOverTheBus();
    void twoCliUpgradesOnTwoDongles();
    void twoCliUpgradesOnOneDongle_data();
    void twoCliUpgradesOnOneDongle();
    void listNamesWhoHoldsADongle();
    void upgradeAllOverTheBus();
    void resetOneOfThreeOverTheBus();
    void standaloneServer();

private:
    // The simulated fluxmender-cli as a client of the bus, with the data
    // folder of the given name under the test's folder; in a session of its
    // own (as under sudo, cron or a second login) when `session` names one:
    // then its runtime and temporary folders are that session's. `extra` is
    // added to its environment.
    std::unique_ptr<QProcess> startCli(const QStringList &args, const QString &dataName,
        const QString &session = QString(), const QProcessEnvironment &extra = QProcessEnvironment());
    // Reads the CLI's --progress json lines until one has this step.
    static bool waitForStep(QProcess *cli, const QString &step, QByteArray *err);
    std::unique_ptr<QProcess> startClient(const QStringList &args, bool useBus = true);
    Run runClient(const QStringList &args, bool useBus = true);

    // One server object is started and stopped again for each test, while the folder is replaced
    // by a new one each time.
    sim::BusServer server;
    std::unique_ptr<QTemporaryDir> temp;
};

void TestSimBus::init()
{
    // The bus is emptied before the server starts, so no client can see a dongle left from an
    // earlier test.
    sim::Bus::instance().reset();
    temp = std::make_unique<QTemporaryDir>();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void TestSimBus::cleanup()
{
    // The server stops before the bus is reset, so a client still running after a failed check
    // can't reach the bus while it is being emptied.
    server.stop();
    sim::Bus::instance().reset();
}

// The caller owns the process. Destroying a QProcess kills a child that still runs, so a test that
// leaves early on a failed check doesn't leave its clients behind.
std::unique_ptr<QProcess> TestSimBus::startClient(const QStringList &args, bool useBus)
{
    auto p = std::make_unique<QProcess>();
    // The server's variable is added only when the bus is wanted. Without it the client gets the
    // plain environment of this process.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its pid is known from here on (and gone once it ends); one that did not
    // start fails the caller's checks.
    if (!cliprocess::start(*p, QStringLiteral(FLUX_SIMBUS_CLIENT), args, useBus ? server.clientEnvironment(env) : env))
        qWarning("simbus-client did not start");
    return p;
}

Run TestSimBus::runClient(const QStringList &args, bool useBus)
{
    auto p = startClient(args, useBus);
    return cliprocess::finish(*p, 30000);
}

void TestSimBus::clientsSeeTheServedDongles()
{
    for (int i = 0; i < 3; ++i)
        sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw%1").arg(i), QStringLiteral("USB%1").arg(i)));
    const Run r = runClient({ QStringLiteral("enumerate") });
    QCOMPARE(r.exitCode, 0);
    // The dongles are listed in the order in which they were plugged in, one "path serial" line
    // each.
    QCOMPARE(r.out, QByteArray("/dev/hidraw0 USB0\n/dev/hidraw1 USB1\n/dev/hidraw2 USB2\n"));
    // An unplug is seen at the next enumeration, as on the device.
    sim::Bus::instance().unplug(QStringLiteral("/dev/hidraw1"));
    QCOMPARE(runClient({ QStringLiteral("enumerate") }).out, QByteArray("/dev/hidraw0 USB0\n/dev/hidraw2 USB2\n"));
}

void TestSimBus::withoutTheVariableAClientHasItsOwnBus()
{
    // This dongle is served while the client runs, so the empty list shows that the client really
    // looked at a bus of its own.
    sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    const Run r = runClient({ QStringLiteral("enumerate") }, false);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
}

void TestSimBus::refusedOpenCrossesTheBus()
{
    auto dongle = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw4"), QStringLiteral("USB4")));
    // The error number has to reach the client unchanged: EACCES is 13 on Linux, and a path that
    // isn't plugged in gives 2, ENOENT. The text has to arrive with it.
    dongle->setOpenError(EACCES);
    Run r = runClient({ QStringLiteral("open"), QStringLiteral("/dev/hidraw4") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("refused 13 Failed to open a device with path '/dev/hidraw4': Permission denied\n"));
    r = runClient({ QStringLiteral("open"), QStringLiteral("/dev/hidraw9") });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.startsWith("refused 2 "), r.out.constData());
    dongle->setOpenError(0);
    QCOMPARE(runClient({ QStringLiteral("open"), QStringLiteral("/dev/hidraw4") }).out, QByteArray("opened\n"));
    // The client has ended by now, but the server may notice the closed handle a little later, so
    // this waits instead of reading the count once.
    QVERIFY(sim::Bus::instance().waitForOpenHandles(0, 5000));
}

void TestSimBus::twoClientsOnTwoDongles()
{
    auto a = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    auto b = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw1"), QStringLiteral("USB1")));
    a->setSerialNumber("DA");
    b->setSerialNumber("DB");
    const int count = 5;
    const int frames = 40;
    auto pa = startClient({ QStringLiteral("exchange"), QStringLiteral("/dev/hidraw0"), QString::number(count),
        QString::number(frames) });
    auto pb = startClient({ QStringLiteral("exchange"), QStringLiteral("/dev/hidraw1"), QString::number(count),
        QString::number(frames) });
    const qint64 pidA = pa->processId();
    const qint64 pidB = pb->processId();
    // These waits block this thread without running its event loop, so the server has to answer
    // the clients without depending on that loop.
    QVERIFY(pa->waitForFinished(30000) && pb->waitForFinished(30000));
    QCOMPARE(pa->readAllStandardOutput(), QByteArray("done\n"));
    QCOMPARE(pb->readAllStandardOutput(), QByteArray("done\n"));
    for (const auto &[dongle, pid] : { std::make_pair(a, pidA), std::make_pair(b, pidB) }) {
        // A run is a stretch of frames from one writer. A single run means that nobody else wrote
        // in between, even though both clients were busy at the same time.
        const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
        QCOMPARE(runs.size(), 1); // only its own client wrote to it
        QCOMPARE(runs.first().pid, pid);
        // Each exchange writes three frames besides its data, so five exchanges of 40 data frames
        // make 5 * 43 = 215.
        QCOMPARE(runs.first().frames, count * (frames + 3));
        const QList<sim::ReceivedFile> files = dongle->receivedFiles();
        QCOMPARE(files.size(), count);
        for (int i = 0; i < count; ++i) {
            QVERIFY(files[i].complete);
            QCOMPARE(files[i].md5Hex, expectedMd5(pid, i, frames));
        }
    }
}

void TestSimBus::twoClientsOnOneDongleTakeTurns()
{
    auto dongle = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    const int count = 20;
    const int frames = 10;
    // Both clients get the same lock file as their last argument, and it is what makes them take
    // turns on the one dongle.
    const QString lock = temp->filePath(QStringLiteral("dongle.lock"));
    QStringList args { QStringLiteral("exchange"), QStringLiteral("/dev/hidraw0"), QString::number(count),
        QString::number(frames), lock };
    auto pa = startClient(args);
    auto pb = startClient(args);
    const qint64 pidA = pa->processId();
    const qint64 pidB = pb->processId();
    QVERIFY(pa->waitForFinished(30000) && pb->waitForFinished(30000));
    // Each got the answers to its own queries, although both handles receive every report.
    QCOMPARE(pa->readAllStandardOutput(), QByteArray("done\n"));
    QCOMPARE(pb->readAllStandardOutput(), QByteArray("done\n"));

    const int perExchange = frames + 3;
    QMap<qint64, int> framesOf;
    // Two exchanges in a row by the same client merge into one run, so a run may hold 13, 26 or 39
    // frames and more. Only the remainder is fixed, and the sums per client are compared
    // afterwards: 20 * 13 = 260 each.
    for (const sim::WriterRun &run : sim::writerRuns(dongle->frames())) {
        // Whole exchanges only: a run starts with a file's begin, ends with
        // the query that closes an exchange, and holds a whole number of them.
        QCOMPARE(run.firstCommand, CommandBegin);
        QCOMPARE(run.lastCommand, CommandSerial);
        QCOMPARE(run.frames % perExchange, 0);
        framesOf[run.pid] += run.frames;
    }
    // value() doesn't insert a missing pid as operator[] would, so the size check after it still
    // counts only the processes that really wrote.
    QCOMPARE(framesOf.value(pidA), count * perExchange);
    QCOMPARE(framesOf.value(pidB), count * perExchange);
    QCOMPARE(framesOf.size(), 2);
    QCOMPARE(dongle->receivedFiles().size(), 2 * count);
}

void TestSimBus::theRecordShowsAnInterleaving()
{
    auto dongle = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    auto holder = startClient({ QStringLiteral("hold"), QStringLiteral("/dev/hidraw0") });
    const qint64 holderPid = holder->processId();
    // "begun" tells that the holder has written its first part and now waits for a line on its
    // input. Without this wait the other client could run first, and there would be nothing to
    // interleave.
    QVERIFY(holder->waitForReadyRead(10000));
    QCOMPARE(holder->readLine(), QByteArray("begun\n"));
    // No lock file is passed, so this client writes right into the holder's unfinished exchange.
    // One exchange with two data frames makes the 2 + 3 = 5 frames expected of the middle run.
    const Run other = runClient({ QStringLiteral("exchange"), QStringLiteral("/dev/hidraw0"), "1", "2" });
    QCOMPARE(other.exitCode, 0);
    holder->write("\n");
    QVERIFY(holder->waitForFinished(10000));
    QCOMPARE(holder->exitCode(), 0);
    const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
    // The holder, the other client, and the holder again after its newline: the record keeps the
    // order of arrival and doesn't gather the frames by writer.
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].pid, holderPid);
    QCOMPARE(runs[2].pid, runs[0].pid);
    QVERIFY(runs[1].pid != runs[0].pid);
    QCOMPARE(runs[1].frames, 5);
}

void TestSimBus::aClientThatDiesLeavesNoHandle()
{
    sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    auto holder = startClient({ QStringLiteral("hold"), QStringLiteral("/dev/hidraw0") });
    QVERIFY(holder->waitForReadyRead(10000));
    // Makes sure the handle was really open before the kill; otherwise the count of 0 at the end
    // would prove nothing. SIGKILL gives the client no chance to close it, so the server has to do
    // so when the client is gone.
    QCOMPARE(sim::Bus::instance().openHandles(), 1);
    ::kill(static_cast<pid_t>(holder->processId()), SIGKILL);
    QVERIFY(holder->waitForFinished(10000));
    QVERIFY(sim::Bus::instance().waitForOpenHandles(0, 10000));
}

void TestSimBus::serverFolderIsPrivate()
{
    const QFileInfo socket(server.socketPath());
    struct stat st
    {
    };
    // absolutePath() is the folder the socket stands in. lstat makes sure the mode belongs to that
    // entry and not to the target of a link.
    QCOMPARE(lstat(QFile::encodeName(socket.absolutePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    // A folder others may enter is refused.
    QVERIFY(QDir(temp->path()).mkdir(QStringLiteral("open")));
    const QString open = temp->filePath(QStringLiteral("open"));
    // These flags make 0750: the group may list and enter the folder but not write to it, and that
    // alone must be enough for a refusal.
    QVERIFY(QFile::setPermissions(open,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup));
    sim::BusServer second;
    QString error;
    QVERIFY(!second.start(open + QStringLiteral("/bus"), &error));
    QVERIFY2(error.contains(QLatin1String("not a private folder")), qPrintable(error));
}

void TestSimBus::realCliUpgradesOverTheBus()
{
#ifndef FLUX_CLI_SIM
    QSKIP("the simulated fluxmender-cli is not built");
#else
    auto dongle = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    dongle->setSerialNumber("D-7");
    // After it accepts the package the dongle leaves the bus and comes back with this version, so
    // finding V2.0.0 later means that the upgrade ran to its end.
    dongle->setRestartAfterUpgrade(100, 500, "V2.0.0"); // gone longer than a pass of the worker
    const QByteArray package = testfiles::packageBytes(300 * 1000);
    QFile file(temp->filePath(QStringLiteral("fw.7z")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("data")));

    QProcess cli;
    QProcessEnvironment env = server.clientEnvironment();
    // Keeps the CLI out of the data folder of the user who runs the tests. A scenario variable
    // inherited from the environment is removed as well, so the CLI starts with none.
    env.insert(QStringLiteral("XDG_DATA_HOME"), temp->filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    QVERIFY(cliprocess::start(cli, QStringLiteral(FLUX_CLI_SIM),
        { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"), file.fileName() }, env,
        temp->path()));
    const qint64 cliPid = cli.processId();
    QVERIFY(cli.waitForFinished(60000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QVERIFY(dongle->hardwareInfo().contains("V2.0.0"));
    const sim::ReceivedFile received = dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z"));
    QCOMPARE(received.md5Hex, QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    QCOMPARE(dongle->upgradesAccepted(), 1);
    // Every frame must carry the CLI's own pid, including any written after the restart. The
    // number of runs is left open here.
    for (const sim::WriterRun &run : sim::writerRuns(dongle->frames()))
        QCOMPARE(run.pid, cliPid);
#endif
}

std::unique_ptr<QProcess> TestSimBus::startCli(
    const QStringList &args, const QString &dataName, const QString &session, const QProcessEnvironment &extra)
{
    auto cli = std::make_unique<QProcess>();
#ifdef FLUX_CLI_SIM
    const QString data = temp->filePath(dataName);
    QDir().mkpath(data);
    QProcessEnvironment env = server.clientEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    // The extra variables go in before those of the session, so XDG_RUNTIME_DIR and TMPDIR from a
    // named session win over entries of the same name in `extra`.
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    if (!session.isEmpty()) {
        const QString runtime = temp->filePath(session + QStringLiteral("/run"));
        const QString temporary = temp->filePath(session + QStringLiteral("/tmp"));
        QDir().mkpath(runtime);
        QDir().mkpath(temporary);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), temporary);
    }
    // Its pid is known from here on; one that did not start fails the caller's checks.
    if (!cliprocess::start(*cli, QStringLiteral(FLUX_CLI_SIM), args, env, temp->path()))
        qWarning("fluxmender-cli-sim did not start");
#else
    // Without the simulated CLI the process is returned unstarted. The tests that would call this
    // are skipped in such a build, so nobody waits for it.
    Q_UNUSED(args)
    Q_UNUSED(dataName)
    Q_UNUSED(extra)
#endif
    return cli;
}

bool TestSimBus::waitForStep(QProcess *cli, const QString &step, QByteArray *err)
{
    // The quotes are part of the text, so a step whose name only begins the same way doesn't
    // match. It needs the CLI to write the key and the value without a space between them.
    const QByteArray wanted = "\"step\":\"" + step.toUtf8() + '"';
    // Reading stderr empties it, so the text is collected in `err`, where the caller still has it
    // for its failure message. The wait also ends when the process does; the second contains()
    // then turns an early exit without the step into false.
    return QTest::qWaitFor(
               [&] {
                   *err += cli->readAllStandardError();
                   return err->contains(wanted) || cli->state() == QProcess::NotRunning;
               },
               30000)
        && err->contains(wanted);
}

void TestSimBus::twoCliUpgradesOnTwoDongles()
{
#ifndef FLUX_CLI_SIM
    QSKIP("the simulated fluxmender-cli is not built");
#else
    auto a = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    auto b = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw1"), QStringLiteral("USB1")));
    for (const auto &dongle : { a, b }) {
        dongle->setRestartAfterUpgrade(100, 300, "V2.0.0");
        // Slows the transfers down so that they run side by side; at full speed the first could be
        // done before the second has started.
        dongle->setPaceUs(500); // both transfers overlap
    }
    const QByteArray bytesA = testfiles::packageBytes(200 * 1000, 1);
    // Another size and another second argument give the two packages different contents, so a
    // package that went to the wrong dongle shows in the digest.
    const QByteArray bytesB = testfiles::packageBytes(210 * 1000, 2);
    // One data folder for both, as for one user: each run stages privately.
    auto cliA = startCli(
        { "--json", "--device", "/dev/hidraw0", "upgrade", testfiles::placeFile(temp->filePath("a.7z"), bytesA) },
        "data");
    // The first run picks its dongle by path and this one by the USB serial number, so both ways
    // of choosing are tried while the other dongle is present.
    auto cliB = startCli(
        { "--json", "--serial", "USB1", "upgrade", testfiles::placeFile(temp->filePath("b.7z"), bytesB) }, "data");
    const qint64 pidA = cliA->processId();
    const qint64 pidB = cliB->processId();
    QVERIFY(cliA->waitForFinished(60000) && cliB->waitForFinished(60000));
    QVERIFY2(cliA->exitCode() == 0, cliA->readAllStandardError().constData());
    QVERIFY2(cliB->exitCode() == 0, cliB->readAllStandardError().constData());
    for (const auto &[dongle, pid, bytes] : { std::make_tuple(a, pidA, bytesA), std::make_tuple(b, pidB, bytesB) }) {
        // The dongle checked the digest of the description against what it got.
        QCOMPARE(dongle->upgradesAccepted(), 1);
        QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex,
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
        // One run from the right pid means that neither CLI wrote a single frame to the other's
        // dongle, not even while looking for its own.
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().pid, pid);
    }
#endif
}

void TestSimBus::twoCliUpgradesOnOneDongle_data()
{
    QTest::addColumn<QString>("secondWait");
    QTest::addColumn<int>("secondExit");
    QTest::addColumn<QString>("secondSession"); // empty: the first's
    // The first column is the --wait value in seconds. The first upgrade takes longer than one
    // second, so a wait of 1 ends with exit code 4, and a wait of 60 is long enough to get the
    // dongle afterwards.
    QTest::newRow("the second gives up") << "1" << 4 << "";
    QTest::newRow("the second waits its turn") << "60" << 0 << "";
    // The dongle's lock is the dongle's own: another runtime and temporary
    // folder change nothing.
    QTest::newRow("the second, in another session, gives up") << "1" << 4 << "other-session";
    QTest::newRow("the second, in another session, waits its turn") << "60" << 0 << "other-session";
}

void TestSimBus::twoCliUpgradesOnOneDongle()
{
#ifndef FLUX_CLI_SIM
    QSKIP("the simulated fluxmender-cli is not built");
#else
    QFETCH(QString, secondWait);
    QFETCH(int, secondExit);
    QFETCH(QString, secondSession);
    auto dongle = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    dongle->setRestartAfterUpgrade(100, 400, "V2.0.0");
    // About three seconds of transfer: the first holds the dongle well past
    // the second's one-second wait.
    dongle->setPaceUs(5000);
    const QByteArray first = testfiles::packageBytes(600 * 1000, 1);
    const QByteArray second = testfiles::packageBytes(300 * 1000, 2);
    auto cli1 = startCli(
        { "--json", "--progress", "json", "upgrade", testfiles::placeFile(temp->filePath("1.7z"), first) }, "data");
    const qint64 pid1 = cli1->processId();
    QByteArray err1;
    // The second CLI starts only once the first reports that it is connected. Started together,
    // either could win the dongle, and the expected roles might be swapped.
    QVERIFY2(waitForStep(cli1.get(), QStringLiteral("connected"), &err1), err1.constData());
    auto cli2
        = startCli({ "--json", "--wait", secondWait, "upgrade", testfiles::placeFile(temp->filePath("2.7z"), second) },
            "data", secondSession);
    const qint64 pid2 = cli2->processId();
    QVERIFY(cli1->waitForFinished(60000) && cli2->waitForFinished(90000));
    // err1 holds what the wait has already taken from stderr, so the message is complete only with
    // both parts.
    QVERIFY2(cli1->exitCode() == 0, (err1 + cli1->readAllStandardError()).constData());
    const QByteArray err2 = cli2->readAllStandardError();
    QVERIFY2(cli2->exitCode() == secondExit, err2.constData());
    const QJsonObject result2 = QJsonDocument::fromJson(cli2->readAllStandardOutput()).object();
    QCOMPARE(result2.value("ok").toBool(), secondExit == 0);

    const QList<sim::ReceivedFile> files = dongle->receivedFiles();
    QList<QByteArray> packages;
    // An upgrade may send other files too. Only those with the package's target are kept, in the
    // order of their arrival, which shows whose package came first.
    for (const sim::ReceivedFile &file : files) {
        if (file.target == QLatin1String("/tmp/rk1126_update.7z"))
            packages << file.md5Hex;
    }
    const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
    if (secondExit == 4) {
        // It said who holds the dongle, and never spoke to it.
        const QString holder = QStringLiteral("process %1 (fluxmender-cli-sim)").arg(pid1);
        QVERIFY2(result2.value("error").toString().contains(QStringLiteral("in use by ") + holder),
            qPrintable(result2.value("error").toString()));
        QCOMPARE(result2.value("holder").toString(), holder);
        QCOMPARE(packages, { QCryptographicHash::hash(first, QCryptographicHash::Md5).toHex() });
        QCOMPARE(dongle->upgradesAccepted(), 1);
        // A single run by the first pid shows that the second gave up before it wrote anything, so
        // it learned the holder's name without asking the dongle.
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().pid, pid1);
    } else {
        // One whole command after the other, the first's restart included.
        QCOMPARE(packages,
            QList<QByteArray>({ QCryptographicHash::hash(first, QCryptographicHash::Md5).toHex(),
                QCryptographicHash::hash(second, QCryptographicHash::Md5).toHex() }));
        QCOMPARE(dongle->upgradesAccepted(), 2);
        // Known gap: nothing holds the dongle across its restart (it comes
        // back on a new node), so the second may take it before the first
        // reads back its identity; the first's read-back then comes last.
        // The second never starts before the first's package is whole.
        QVERIFY2(
            runs.size() == 2 || (runs.size() == 3 && runs.at(2).pid == pid1), qPrintable(QString::number(runs.size())));
        QCOMPARE(runs.at(0).pid, pid1);
        QCOMPARE(runs.at(1).pid, pid2);
    }
#endif
}

void TestSimBus::listNamesWhoHoldsADongle()
{
#ifndef FLUX_CLI_SIM
    QSKIP("the simulated fluxmender-cli is not built");
#else
    auto busy = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    auto free = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw1"), QStringLiteral("USB1")));
    auto closed = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw2"), QStringLiteral("USB2")));
    busy->setRestartAfterUpgrade(100, 300, "V2.0.0");
    busy->setPaceUs(5000); // about eight seconds of transfer: it stays held while list and info run
    busy->setSerialNumber("BUSY-7");
    free->setSerialNumber("FREE-1");
    free->setHardwareInfo("aa:bb:cc:dd:ee:ff", "V1.4.0");
    // Only the open is refused, so the interface is still listed and has to come with a reason of
    // its own, different from "in use".
    closed->setOpenError(EACCES);
    auto upgrade = startCli({ "--progress", "json", "--device", "/dev/hidraw0", "upgrade",
                                testfiles::placeFile(temp->filePath("fw.7z"), testfiles::packageBytes(1600 * 1000)) },
        "data");
    const qint64 upgradePid = upgrade->processId();
    QByteArray err;
    QVERIFY2(waitForStep(upgrade.get(), QStringLiteral("connected"), &err), err.constData());

    auto list = startCli({ "--json", "list" }, "data");
    QVERIFY(list->waitForFinished(30000));
    QCOMPARE(list->exitCode(), 0);
    const QJsonObject result = QJsonDocument::fromJson(list->readAllStandardOutput()).object();
    QCOMPARE(result.value("command").toString(), QStringLiteral("list"));
    // Indexed by path so that the checks don't depend on the order of the list.
    QMap<QString, QJsonObject> byPath;
    for (const QJsonValue &value : result.value("interfaces").toArray())
        byPath.insert(value.toObject().value("path").toString(), value.toObject());
    QCOMPARE(byPath.size(), 3);
    const QJsonObject held = byPath.value("/dev/hidraw0");
    // The default of true makes a missing "opened" fail here. For the free dongle below the plain
    // default of false does the same job.
    QCOMPARE(held.value("opened").toBool(true), false);
    QCOMPARE(
        held.value("reason").toString(), QStringLiteral("in use by process %1 (fluxmender-cli-sim)").arg(upgradePid));
    const QJsonObject opened = byPath.value("/dev/hidraw1");
    QCOMPARE(opened.value("opened").toBool(), true);
    // FREE-1 and V1.4.0 are set on the dongle and not on its interface, whose serial is USB1, so
    // list must have opened this dongle and asked it.
    QCOMPARE(opened.value("dongle").toObject().value("serialNumber").toString(), QStringLiteral("FREE-1"));
    QCOMPARE(opened.value("dongle").toObject().value("firmwareVersion").toString(), QStringLiteral("V1.4.0"));
    const QJsonObject refused = byPath.value("/dev/hidraw2");
    QCOMPARE(refused.value("reason").toString(), QStringLiteral("permission denied"));
    QVERIFY(refused.value("detail").toString().contains("Permission denied"));

    // A command for the held dongle, chosen by its path or by its own serial
    // number (which only asking it would tell), gives up naming the holder.
    const QString holder = QStringLiteral("in use by process %1 (fluxmender-cli-sim)").arg(upgradePid);
    for (const QStringList &choice :
        { QStringList { "--device", "/dev/hidraw0" }, QStringList { "--serial", "BUSY-7" } }) {
        // The upgrade still holds the dongle for seconds, so waiting one second is sure to run out
        // and gives exit code 4. BUSY-7 isn't the USB serial, which is USB0, and the answer must
        // still name the right path.
        auto info = startCli(QStringList { "--json", "--wait", "1", "info" } + choice, "data");
        QVERIFY(info->waitForFinished(30000));
        QCOMPARE(info->exitCode(), 4);
        const QJsonObject failure = QJsonDocument::fromJson(info->readAllStandardOutput()).object();
        QVERIFY2(failure.value("error").toString().contains(holder), qPrintable(failure.value("error").toString()));
        QCOMPARE(failure.value("path").toString(), QStringLiteral("/dev/hidraw0"));
    }

    QVERIFY(upgrade->waitForFinished(60000));
    QVERIFY2(upgrade->exitCode() == 0, (err + upgrade->readAllStandardError()).constData());
    // list never spoke to the dongle the upgrade held.
    const QVector<sim::WriterRun> runs = sim::writerRuns(busy->frames());
    // Also covers the two info commands: had one of them written to the busy dongle, there would
    // be another run with a different pid.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().pid, upgradePid);
#endif
}

void TestSimBus::upgradeAllOverTheBus()
{
#ifndef FLUX_CLI_SIM
    QSKIP("the simulated fluxmender-cli is not built");
#else
    std::vector<std::shared_ptr<sim::Dongle>> dongles;
    for (int i = 0; i < 3; ++i) {
        dongles.push_back(
            sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw%1").arg(i), QStringLiteral("USB%1").arg(i))));
        dongles.back()->setRestartAfterUpgrade(100, 300, "V2.0.0");
        dongles.back()->setPaceUs(200);
    }
    // The dongle in the middle takes the whole package and then answers with an error, so the
    // third shows whether the others are still completed after a failure.
    dongles.at(1)->setUpgradeAnswer(sim::UpgradeAnswer::Error);
    const QByteArray bytes = testfiles::packageBytes(250 * 1000);
    auto cli = startCli({ "--json", "upgrade", "--all", testfiles::placeFile(temp->filePath("fw.7z"), bytes) }, "data");
    QVERIFY(cli->waitForFinished(60000));
    QCOMPARE(cli->exitCode(), 1);
    const QJsonObject result = QJsonDocument::fromJson(cli->readAllStandardOutput()).object();
    QCOMPARE(result.value("command").toString(), QStringLiteral("upgrade"));
    QVERIFY2(result.value("error").toString().contains("1 of 3 dongles: /dev/hidraw1: "),
        qPrintable(result.value("error").toString()));
    QMap<QString, int> exitCodes;
    // A result without "exitCode" becomes -1, so it can't pass for the 0 of a success.
    for (const QJsonValue &value : result.value("results").toArray())
        exitCodes.insert(value.toObject().value("device").toString(), value.toObject().value("exitCode").toInt(-1));
    QCOMPARE(exitCodes, (QMap<QString, int> { { "/dev/hidraw0", 0 }, { "/dev/hidraw1", 1 }, { "/dev/hidraw2", 0 } }));

    QSet<qint64> writers;
    for (const auto &dongle : dongles) {
        // Each got the whole package, from one child of its own.
        QCOMPARE(dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z")).md5Hex,
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
        QCOMPARE(runs.size(), 1);
        writers.insert(runs.first().pid);
    }
    // Three different pids, none of them that of the process started here: each dongle was served
    // by a child process of its own.
    QCOMPARE(writers.size(), 3);
    QVERIFY(!writers.contains(cli->processId()));
    // Two and not three: the dongle that answers with an error received every byte but accepted no
    // upgrade.
    QCOMPARE(
        dongles.at(0)->upgradesAccepted() + dongles.at(1)->upgradesAccepted() + dongles.at(2)->upgradesAccepted(), 2);
#endif
}

// Three dongles served to the real CLI: it learns the chosen one's USB port
// from the bus (the test plugged it there) and resets adb's device at that
// port alone.
void TestSimBus::resetOneOfThreeOverTheBus()
{
#ifndef FLUX_CLI_SIM
    QSKIP("the simulated fluxmender-cli is not built");
#else
    // "1-3" is the beginning of "1-3.1", and the longer one is plugged in first. Choosing adb's
    // device by a mere prefix of the port would reset D1 instead of D2.
    const QStringList ports { QStringLiteral("1-2"), QStringLiteral("1-3.1"), QStringLiteral("1-3") };
    for (int i = 0; i < 3; ++i) {
        sim::Interface plugged = iface(QStringLiteral("/dev/hidraw%1").arg(i), QStringLiteral("USB%1").arg(i));
        plugged.usbPort = ports.at(i);
        sim::Bus::instance().plug(plugged);
    }
    QProcessEnvironment adb;
    adb.insert(QStringLiteral("FAKE_ADB_ROOT"), temp->filePath(QStringLiteral("adb-root")));
    adb.insert(QStringLiteral("FAKE_ADB_LOG"), temp->filePath(QStringLiteral("adb-calls.txt")));
    // Each entry is a serial and the port it sits at, in the same order as the dongles:
    // /dev/hidraw2 is at 1-3, and so is D2.
    adb.insert(QStringLiteral("FAKE_ADB_DEVICES"), QStringLiteral("D0@1-2,D1@1-3.1,D2@1-3"));

    // None chosen: refused, adb never started.
    auto refused = startCli({ "--yes", "reset" }, "data", QString(), adb);
    QVERIFY(refused->waitForFinished(30000));
    QCOMPARE(refused->exitCode(), 2);
    // The log file would exist after a single call, so its absence shows that the refusal came
    // before adb was started.
    QVERIFY(!QFileInfo::exists(temp->filePath(QStringLiteral("adb-calls.txt"))));

    auto cli = startCli({ "--json", "--yes", "--device", "/dev/hidraw2", "reset" }, "data", QString(), adb);
    QVERIFY(cli->waitForFinished(60000));
    // Reading empties the buffer, so the output is kept for both the failure message and the JSON
    // below.
    const QByteArray out = cli->readAllStandardOutput();
    QVERIFY2(cli->exitCode() == 0, (out + cli->readAllStandardError()).constData());
    const QJsonObject result = QJsonDocument::fromJson(out).object();
    QCOMPARE(result.value("device").toString(), QStringLiteral("/dev/hidraw2"));
    QCOMPARE(result.value("usbPort").toString(), QStringLiteral("1-3"));
    // The file must exist under D2 and be missing under D0 and D1, so a reset that reached too
    // many devices fails just like one that reached the wrong one.
    for (const char *serial : { "D0", "D1", "D2" })
        QCOMPARE(QFileInfo::exists(temp->filePath(
                     QStringLiteral("adb-root/%1/userdata/wifi/wpa_supplicant.config").arg(QLatin1String(serial)))),
            qstrcmp(serial, "D2") == 0);
    int named = 0;
    for (const QByteArray &line : testfiles::readFile(temp->filePath(QStringLiteral("adb-calls.txt"))).split('\n')) {
        // Listing the devices names no serial, so those calls are left out. The tabs on both sides
        // of D2 make it a whole argument, and a longer serial that begins with D2 wouldn't match.
        if (line.startsWith("run\t") && !line.endsWith("\tdevices\t-l")) {
            QVERIFY2(line.contains("\t-s\tD2\t"), line.constData());
            ++named;
        }
    }
    QCOMPARE(named, 8); // the script's seven lines and the read-back
#endif
}

void TestSimBus::standaloneServer()
{
    const QString scenario = temp->filePath(QStringLiteral("scenario.json"));
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"dongles":[{"path":"/dev/hidraw0","serial":"U0","serialNumber":"D0"},
                              {"path":"/dev/hidraw1","serial":"U1","serialNumber":"D1","openError":"EACCES"}]})");
    file.close();
    const QString stateFile = temp->filePath(QStringLiteral("state.json"));
    QProcess bus;
    bus.start(QStringLiteral(FLUX_SIMBUS_SERVER),
        { QStringLiteral("--scenario"), scenario, QStringLiteral("--state-at-exit"), stateFile });
    // The server prints the line with its socket once it can be reached, so the client isn't
    // started before there is something to connect to.
    QVERIFY(bus.waitForReadyRead(10000));
    const QByteArray line = bus.readLine().trimmed();
    QVERIFY2(line.startsWith("FLUX_SIM_BUS="), line.constData());
    const QString socket = QString::fromLocal8Bit(line.mid(int(qstrlen("FLUX_SIM_BUS="))));

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(sim::BusVariable), socket);
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(FLUX_SIMBUS_CLIENT), { "exchange", "/dev/hidraw0", "1", "3" });
    QVERIFY(client.waitForStarted(10000));
    // Saved now, because the same QProcess object is used again below and the digest needs the pid
    // of this first client.
    const qint64 clientPid = client.processId();
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.readAllStandardOutput(), QByteArray("done\n"));
    client.start(QStringLiteral(FLUX_SIMBUS_CLIENT), { "open", "/dev/hidraw1" });
    QVERIFY(client.waitForFinished(10000));
    QVERIFY(client.readAllStandardOutput().startsWith("refused 13 "));

    QProcess query;
    // Asks the running server for its state over the same socket, after both clients have ended.
    // The refused open wrote nothing, so it leaves no trace in the counts.
    query.start(QStringLiteral(FLUX_SIMBUS_SERVER), { QStringLiteral("--query"), socket });
    QVERIFY(query.waitForFinished(10000));
    QCOMPARE(query.exitCode(), 0);
    const QJsonArray dongles = QJsonDocument::fromJson(query.readAllStandardOutput()).object()["dongles"].toArray();
    QCOMPARE(dongles.size(), 2);
    QCOMPARE(dongles[0].toObject()["serialNumber"].toString(), QString("D0"));
    // One exchange with three data frames, 3 + 3 = 6 writes.
    QCOMPARE(dongles[0].toObject()["writeCount"].toInt(), 6);
    QCOMPARE(dongles[0].toObject()["files"].toArray()[0].toObject()["md5"].toString(),
        QString::fromLatin1(expectedMd5(clientPid, 0, 3)));
    // JSON numbers are doubles, and a pid is small enough to be held exactly, so comparing for
    // equality works.
    QCOMPARE(dongles[0].toObject()["writerRuns"].toArray()[0].toObject()["pid"].toDouble(), double(clientPid));
    // terminate() sends SIGTERM. The exit code 0, the state file and the missing socket together
    // show that the server handles the signal and tidies up, instead of just being ended by it.
    bus.terminate();
    QVERIFY(bus.waitForFinished(10000));
    QCOMPARE(bus.exitCode(), 0);
    QFile state(stateFile);
    QVERIFY(state.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(state.readAll()).object()["dongles"].toArray().size(), 2);
    QVERIFY(!QFileInfo::exists(socket));
}

QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_simbus.moc"
