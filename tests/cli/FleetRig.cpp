/*
 * Runs the command line program against dongles that live in the test process. setUp() clears the
 * bus, makes a temporary folder and starts serving; plug() adds dongles, and start() launches the
 * program with the served bus in its environment. From then on read() drains both output streams
 * and sorts standard error into progress steps and other text, and waitFor(), waitForStep() and
 * finish() call it as they poll. The getters show what read() has collected up to then. tearDown()
 * ends the program before it stops the bus and removes the folder.
 */
#include "FleetRig.h"

#include "CliProcess.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <csignal>

#include <sys/types.h>

namespace {

constexpr int PollSliceMs = 20;
constexpr int QuickRestartGoneMs = 50;
constexpr int QuickRestartBackMs = 250;

} // namespace

bool FleetRig::setUp(QString *error)
{
    sim::Bus::instance().reset();
    temp = std::make_unique<QTemporaryDir>();
    if (!temp->isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir(temp->path()).mkdir(QStringLiteral("data"));
    QFile::setPermissions(
        path(QStringLiteral("data")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return server.start(error);
}

void FleetRig::tearDown()
{
    // The program goes first, while the bus it talks to and the folder it writes in still exist.
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
    process.reset();
    server.stop();
    sim::Bus::instance().reset();
    temp.reset();
}

std::shared_ptr<sim::Dongle> FleetRig::plug(
    const QString &devicePath, const QByteArray &serialNumber, int busNumber, int paceUs, const QByteArray &newVersion)
{
    sim::Interface iface;
    iface.path = devicePath;
    iface.serialNumber = QString::fromLatin1("USB-") + QString::fromLatin1(serialNumber);
    iface.busNumber = busNumber;
    // The port is the bus number and the path's last character, so "sim-3" on bus 2 gets "2-3";
    // two paths on one bus that end alike would share a port.
    iface.usbPort = QStringLiteral("%1-%2").arg(busNumber).arg(devicePath.right(1));
    auto dongle = std::make_shared<sim::Dongle>();
    dongle->setSerialNumber(serialNumber);
    dongle->setPaceUs(paceUs);
    dongle->setRestartAfterUpgrade(QuickRestartGoneMs, QuickRestartBackMs, newVersion);
    return sim::Bus::instance().plug(iface, dongle);
}

QString FleetRig::path(const QString &name) const
{
    return temp->filePath(name);
}

QString FleetRig::writePackage(const QString &name, qint64 size, quint32 seed)
{
    const QString file = path(name);
    return testfiles::writeFile(file, testfiles::packageBytes(size, seed)) ? file : QString();
}

void FleetRig::startCli(const QStringList &arguments)
{
    start(QStringLiteral(FLUX_CLI_SIM), arguments);
}

void FleetRig::startCliOnTerminal(const QStringList &arguments)
{
    // The command goes through a shell, so each word is put in single quotes; an argument must not
    // hold such a quote itself.
    QString command = QStringLiteral("'%1'").arg(QStringLiteral(FLUX_CLI_SIM));
    for (const QString &argument : arguments)
        command += QStringLiteral(" '%1'").arg(argument);
    start(QStringLiteral("script"), { QStringLiteral("-qec"), command, QStringLiteral("/dev/null") });
}

void FleetRig::start(const QString &program, const QStringList &arguments)
{
    standardOutput.clear();
    otherError.clear();
    errBuffer.clear();
    progress.clear();
    process = std::make_unique<QProcess>();
    QProcessEnvironment env = server.clientEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.remove(QStringLiteral("FLUX_SIM_SCENARIO"));
    if (!cliprocess::start(*process, program, arguments, env, temp->path()))
        qWarning("%s did not start", qPrintable(program));
}

void FleetRig::read()
{
    if (!process)
        return;
    standardOutput += process->readAllStandardOutput();
    errBuffer += process->readAllStandardError();
    int end;
    // A read can end in the middle of a line: whatever follows the last newline waits in errBuffer
    // for the next read.
    while ((end = errBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = errBuffer.left(end);
        errBuffer.remove(0, end + 1);
        const QJsonObject step = QJsonDocument::fromJson(line).object();
        if (step.isEmpty())
            otherError += line + '\n';
        else
            progress << step;
    }
}

bool FleetRig::waitFor(const std::function<bool(const QList<QJsonObject> &)> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        read();
        if (done(progress))
            return true;
        // Checked after `done`, so a step that has been read counts even when the program has
        // ended.
        if (process->state() == QProcess::NotRunning || clock.elapsed() > timeoutMs)
            return false;
        process->waitForReadyRead(PollSliceMs);
    }
}

bool FleetRig::waitForStep(const QString &step, const QString &device, int timeoutMs)
{
    // Looks through all steps since the start, so one that came before the call ends the wait at
    // once.
    return waitFor([&](const QList<QJsonObject> &) { return !stepsNamed(step, device).isEmpty(); }, timeoutMs);
}

QList<QJsonObject> FleetRig::stepsNamed(const QString &step, const QString &device) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &each : progress) {
        if (each.value(QStringLiteral("step")).toString() == step
            && (device.isEmpty() || each.value(QStringLiteral("device")).toString() == device))
            found << each;
    }
    return found;
}

int FleetRig::finish(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (process->state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
        read();
        process->waitForFinished(PollSliceMs);
    }
    read();
    // On a timeout the program is left running, for tearDown() to kill; an end by a signal gives
    // -1 as well.
    if (process->state() != QProcess::NotRunning)
        return -1;
    read();
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

// The program must be running: processId() is 0 otherwise, and kill() with 0 goes to the test's
// own process group.
void FleetRig::signal(int number)
{
    ::kill(pid_t(process->processId()), number);
}

QJsonObject FleetRig::result() const
{
    return QJsonDocument::fromJson(standardOutput).object();
}

QStringList FleetRig::leftStagingFolders() const
{
    return QDir(path(QStringLiteral("data")) + QStringLiteral("/Fluxmender"))
        .entryList({ QStringLiteral("cli-upgrade-*") }, QDir::AllEntries | QDir::Hidden);
}
