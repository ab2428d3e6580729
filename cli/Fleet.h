#pragma once

#include "CliOptions.h"
#include "FleetChild.h"
#include "UsbLocation.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class CliOutput;
class FleetReport;

// What became of one dongle of upgrade --all or --watch.
enum class FleetResult {
    Upgraded,
    Failed, // its upgrade failed, or it could not be asked which dongle it is
    Skipped, // --watch: already upgraded by this run, or already at the version
    NotStarted, // still waiting for room on its bus when the run was stopped
};
// "upgraded", "failed", "skipped", "not started": the report's and JSON's word.
QString fleetResultWord(FleetResult result);

// Device paths in the order people read them: "/dev/hidraw2" before
// "/dev/hidraw10" (runs of digits compare as numbers), then as text.
bool devicePathBefore(const QString &a, const QString &b);

// One dongle of upgrade --all or --watch, from the moment it is known to its end.
// What --all and --watch need before their first child: the package's
// absolute path (each child checks and stages it itself) and the report, if
// one was asked for. `failure` is the sentence of the first that failed.
struct FleetSetUp
{
    QString packagePath;
    std::unique_ptr<FleetReport> report;
    QString failure;
    bool ok() const { return failure.isEmpty(); }
};
[[nodiscard]] FleetSetUp setUpFleet(const CliOptions &options);

struct FleetDongle
{
    enum class Phase {
        Queued, // waiting for room on its bus
        Started, // its child stages the package and waits for the dongle
        Sending,
        Restarting, // the dongle took the package and restarts
        Finished,
    };

    QString path;
    UsbLocation location;
    QString serialNumber; // the dongle's own; empty until it is known
    QString previousVersion;
    QString firmwareVersion; // once it is back
    Phase phase = Phase::Queued;
    QString state; // what its progress line says
    qint64 sent = 0;
    qint64 total = 0;
    bool holdsBusSlot = false;
    bool queuedTold = false;
    std::unique_ptr<FleetChild> child;
    QElapsedTimer clock; // from its child's start

    // Once finished:
    FleetResult result = FleetResult::Failed;
    QString reason; // why it failed, was skipped or not started; one sentence
    int exitCode = EXIT_OK;
    double seconds = 0;
    QDateTime finishedAt;
    QJsonObject object; // its object in the JSON result's `results`
};

// The dongles of one upgrade --all or --watch run: a child process of this
// program per dongle (the HID handle and the worker are one per process),
// started while its USB bus has room for one more transfer (--per-bus) and
// queued otherwise; one progress line per dongle on a terminal, the
// children's progress steps passed on with each dongle's path and serial
// number, one report line per dongle as it finishes.
class Fleet : public QObject
{
    Q_OBJECT
public:
    enum class FinishedLines {
        StayInBlock, // --all: a finished dongle keeps its line among the others
        PrintedAbove, // --watch: it leaves the block for a line of its own above
    };

    // `report` may be null; it outlives the fleet.
    Fleet(const CliOptions &options, CliOutput *output, const QString &packagePath, FleetReport *report,
        FinishedLines finishedLines);
    ~Fleet() override;

    // Queues an upgrade of the dongle at `path` (with what is already known of
    // it); it starts as soon as its bus has room.
    void upgrade(const QString &path, const QString &serialNumber = {}, const QString &version = {});
    // A dongle this run does not upgrade: finished now with that result.
    void record(const QString &path, FleetResult result, const QString &reason, const QString &serialNumber,
        const QString &version, int exitCode);
    // The queued dongles finish as not started.
    void dropQueued();
    // Ends every child as a quit signal would (SIGTERM), then waits for each
    // within a bound and kills what is left; no dongle starts any more.
    void stopAll();

    // Nothing queued and no child running.
    bool idle() const;
    // A dongle at `path` is queued or being upgraded.
    bool holds(const QString &path) const;
    // A dongle with this serial number is being upgraded.
    bool upgrading(const QString &serialNumber) const;
    // Every dongle so far, in the order they became known.
    const std::vector<std::unique_ptr<FleetDongle>> &dongles() const { return all; }
    int transfersPerBus() const { return perBus; }

    // A line for people that stays: printed above the progress block on a
    // terminal, as a plain line otherwise.
    void print(const QString &line);
    // Draws the progress block now (it is redrawn on a timer meanwhile).
    void redraw();

signals:
    // Once per dongle, as it finishes (its report line and progress step are out).
    void finished(const FleetDongle &dongle);

private:
    void schedule();
    void start(FleetDongle &dongle);
    void onStep(FleetDongle &dongle, QJsonObject step);
    void onEnded(FleetDongle &dongle, const ChildEnding &ending);
    void releaseBusSlot(FleetDongle &dongle);
    void finish(FleetDongle &dongle);
    QJsonObject reportLine(const FleetDongle &dongle) const;
    QString lineOf(const FleetDongle &dongle) const;
    int busOf(const FleetDongle &dongle) const;

    const CliOptions &options;
    CliOutput *const output;
    const QString packagePath;
    const qint64 packageBytes;
    FleetReport *const report;
    const FinishedLines finishedLines;
    const int perBus;
    std::vector<std::unique_ptr<FleetDongle>> all;
    QMap<int, int> transfersOn; // children holding a slot, by bus number
    QStringList settled; // lines to print above the block at its next drawing
    QTimer redrawTimer;
    bool changed = false;
    bool stopping = false;
    bool reportFailureTold = false;
};
