#pragma once

// What the tests of upgrade --all and --watch share: this test process owns
// the simulated dongles and serves them on the shared bus (SimBus.h), so it
// can plug, unplug and inspect them while the real simulated fluxmender-cli
// and its children reach them from processes of their own.

#include "SimBus.h"
#include "SimDongle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class FleetRig
{
public:
    // The bus served, the temporary folder made. False (and why) otherwise.
    bool setUp(QString *error);
    // Everything unplugged, the bus stopped.
    void tearDown();

    // A dongle at `path` on USB bus `busNumber`, restarting after an accepted
    // upgrade as `newVersion` (quickly), taking one report per `paceUs`.
    std::shared_ptr<sim::Dongle> plug(const QString &path, const QByteArray &serialNumber, int busNumber = 1,
        int paceUs = 0, const QByteArray &newVersion = "V2.0.0");

    // A package of `size` bytes in the test's folder; its path.
    QString writePackage(const QString &name, qint64 size, quint32 seed = 1);
    QString path(const QString &name) const;

    // fluxmender-cli-sim started as a client of the bus with its own data folder.
    void startCli(const QStringList &arguments);
    // The same on a terminal of its own (script(1)), whose output is out().
    void startCliOnTerminal(const QStringList &arguments);
    QProcess &cli() { return *process; }
    // Reads what the CLI wrote so far: its --progress json lines (standard
    // error) and its standard output.
    void read();
    // Polls until `done` holds for the steps read so far, or the CLI ended,
    // or `timeoutMs` passed; whether `done` holds.
    bool waitFor(const std::function<bool(const QList<QJsonObject> &steps)> &done, int timeoutMs = 60000);
    // Waits for a step named `step` whose `device` is `device` (any when empty).
    bool waitForStep(const QString &step, const QString &device = {}, int timeoutMs = 60000);
    // Waits for the CLI to end; its exit code (-1 when it did not).
    int finish(int timeoutMs = 120000);
    void signal(int number);

    const QList<QJsonObject> &steps() const { return progress; }
    // The steps named `step` (of `device`, when given).
    QList<QJsonObject> stepsNamed(const QString &step, const QString &device = {}) const;
    const QByteArray &out() const { return standardOutput; }
    const QByteArray &errorText() const { return otherError; }
    // The single JSON object of a --json run, once it ended.
    QJsonObject result() const;
    // The folders of staged packages the CLI and its children left in the data folder.
    QStringList leftStagingFolders() const;

private:
    void start(const QString &program, const QStringList &arguments);

    sim::BusServer server;
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<QProcess> process;
    QByteArray errBuffer;
    QByteArray standardOutput;
    QByteArray otherError; // lines of standard error that are not progress steps
    QList<QJsonObject> progress;
};
