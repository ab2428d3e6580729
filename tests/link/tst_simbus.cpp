// The shared simulated bus: this test owns the dongles and serves them; small
// client processes and the real fluxmender-cli (simulated build) reach them
// through their own hidapi calls.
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

#include <signal.h>
#include <sys/stat.h>

namespace {

constexpr int CommandBegin = 0x1009;
constexpr int CommandSerial = 0x2002;

struct Run
{
    int exitCode = -1;
    QByteArray out;
};

sim::Interface iface(const QString &path, const QString &serial)
{
    sim::Interface i;
    i.path = path;
    i.serialNumber = serial;
    return i;
}

QByteArray expectedMd5(qint64 pid, int exchange, int frames)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int j = 0; j < frames; ++j)
        md5.addData(QByteArray::number(pid) + '/' + QByteArray::number(exchange) + '/' + QByteArray::number(j));
    return md5.result().toHex();
}

} // namespace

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
    void standaloneServer();

private:
    std::unique_ptr<QProcess> startClient(const QStringList &args, bool useBus = true);
    Run runClient(const QStringList &args, bool useBus = true);

    sim::BusServer server;
    std::unique_ptr<QTemporaryDir> temp;
};

void TestSimBus::init()
{
    sim::Bus::instance().reset();
    temp = std::make_unique<QTemporaryDir>();
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
}

void TestSimBus::cleanup()
{
    server.stop();
    sim::Bus::instance().reset();
}

std::unique_ptr<QProcess> TestSimBus::startClient(const QStringList &args, bool useBus)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    p->setProcessEnvironment(useBus ? server.clientEnvironment(env) : env);
    p->start(QStringLiteral(FLUX_SIMBUS_CLIENT), args);
    p->waitForStarted(10000); // its pid is known from here on (and gone once it ends)
    return p;
}

Run TestSimBus::runClient(const QStringList &args, bool useBus)
{
    auto p = startClient(args, useBus);
    Run r;
    if (!p->waitForFinished(30000)) {
        p->kill();
        p->waitForFinished();
        return r;
    }
    r.exitCode = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    r.out = p->readAllStandardOutput();
    return r;
}

void TestSimBus::clientsSeeTheServedDongles()
{
    for (int i = 0; i < 3; ++i)
        sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw%1").arg(i), QStringLiteral("USB%1").arg(i)));
    const Run r = runClient({ QStringLiteral("enumerate") });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("/dev/hidraw0 USB0\n/dev/hidraw1 USB1\n/dev/hidraw2 USB2\n"));
    // An unplug is seen at the next enumeration, as on the device.
    sim::Bus::instance().unplug(QStringLiteral("/dev/hidraw1"));
    QCOMPARE(runClient({ QStringLiteral("enumerate") }).out, QByteArray("/dev/hidraw0 USB0\n/dev/hidraw2 USB2\n"));
}

void TestSimBus::withoutTheVariableAClientHasItsOwnBus()
{
    sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw0"), QStringLiteral("USB0")));
    const Run r = runClient({ QStringLiteral("enumerate") }, false);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray());
}

void TestSimBus::refusedOpenCrossesTheBus()
{
    auto dongle = sim::Bus::instance().plug(iface(QStringLiteral("/dev/hidraw4"), QStringLiteral("USB4")));
    dongle->setOpenError(EACCES);
    Run r = runClient({ QStringLiteral("open"), QStringLiteral("/dev/hidraw4") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("refused 13 Failed to open a device with path '/dev/hidraw4': Permission denied\n"));
    r = runClient({ QStringLiteral("open"), QStringLiteral("/dev/hidraw9") });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.startsWith("refused 2 "), r.out.constData());
    dongle->setOpenError(0);
    QCOMPARE(runClient({ QStringLiteral("open"), QStringLiteral("/dev/hidraw4") }).out, QByteArray("opened\n"));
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
    QVERIFY(pa->waitForFinished(30000) && pb->waitForFinished(30000));
    QCOMPARE(pa->readAllStandardOutput(), QByteArray("done\n"));
    QCOMPARE(pb->readAllStandardOutput(), QByteArray("done\n"));
    for (const auto &[dongle, pid] : { std::make_pair(a, pidA), std::make_pair(b, pidB) }) {
        const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
        QCOMPARE(runs.size(), 1); // only its own client wrote to it
        QCOMPARE(runs.first().pid, pid);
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
    for (const sim::WriterRun &run : sim::writerRuns(dongle->frames())) {
        // Whole exchanges only: a run starts with a file's begin, ends with
        // the query that closes an exchange, and holds a whole number of them.
        QCOMPARE(run.firstCommand, CommandBegin);
        QCOMPARE(run.lastCommand, CommandSerial);
        QCOMPARE(run.frames % perExchange, 0);
        framesOf[run.pid] += run.frames;
    }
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
    QVERIFY(holder->waitForReadyRead(10000));
    QCOMPARE(holder->readLine(), QByteArray("begun\n"));
    const Run other = runClient({ QStringLiteral("exchange"), QStringLiteral("/dev/hidraw0"), "1", "2" });
    QCOMPARE(other.exitCode, 0);
    holder->write("\n");
    QVERIFY(holder->waitForFinished(10000));
    QCOMPARE(holder->exitCode(), 0);
    const QVector<sim::WriterRun> runs = sim::writerRuns(dongle->frames());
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
    QCOMPARE(lstat(QFile::encodeName(socket.absolutePath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    // A folder others may enter is refused.
    QVERIFY(QDir(temp->path()).mkdir(QStringLiteral("open")));
    const QString open = temp->filePath(QStringLiteral("open"));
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
    dongle->setRestartAfterUpgrade(100, 500, "V2.0.0"); // gone longer than a pass of the worker
    const QByteArray package = testfiles::packageBytes(300 * 1000);
    QFile file(temp->filePath(QStringLiteral("fw.7z")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();
    QVERIFY(QDir(temp->path()).mkpath(QStringLiteral("data")));

    QProcess cli;
    QProcessEnvironment env = server.clientEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), temp->filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(temp->path());
    cli.start(QStringLiteral(FLUX_CLI_SIM),
        { QStringLiteral("--wait"), QStringLiteral("20"), QStringLiteral("upgrade"), file.fileName() });
    QVERIFY(cli.waitForStarted(10000));
    const qint64 cliPid = cli.processId();
    QVERIFY(cli.waitForFinished(60000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QVERIFY(dongle->hardwareInfo().contains("V2.0.0"));
    const sim::ReceivedFile received = dongle->receivedFile(QStringLiteral("/tmp/rk1126_update.7z"));
    QCOMPARE(received.md5Hex, QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    QCOMPARE(dongle->upgradesAccepted(), 1);
    for (const sim::WriterRun &run : sim::writerRuns(dongle->frames()))
        QCOMPARE(run.pid, cliPid);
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
    const qint64 clientPid = client.processId();
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.readAllStandardOutput(), QByteArray("done\n"));
    client.start(QStringLiteral(FLUX_SIMBUS_CLIENT), { "open", "/dev/hidraw1" });
    QVERIFY(client.waitForFinished(10000));
    QVERIFY(client.readAllStandardOutput().startsWith("refused 13 "));

    QProcess query;
    query.start(QStringLiteral(FLUX_SIMBUS_SERVER), { QStringLiteral("--query"), socket });
    QVERIFY(query.waitForFinished(10000));
    QCOMPARE(query.exitCode(), 0);
    const QJsonArray dongles = QJsonDocument::fromJson(query.readAllStandardOutput()).object()["dongles"].toArray();
    QCOMPARE(dongles.size(), 2);
    QCOMPARE(dongles[0].toObject()["serialNumber"].toString(), QString("D0"));
    QCOMPARE(dongles[0].toObject()["writeCount"].toInt(), 6);
    QCOMPARE(dongles[0].toObject()["files"].toArray()[0].toObject()["md5"].toString(),
        QString::fromLatin1(expectedMd5(clientPid, 0, 3)));
    QCOMPARE(dongles[0].toObject()["writerRuns"].toArray()[0].toObject()["pid"].toDouble(), double(clientPid));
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
