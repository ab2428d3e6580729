// upgrade --watch PACKAGE: a bench station. It keeps looking for dongles and
// upgrades each one as it is plugged in (Fleet: a child process per dongle,
// at most --per-bus at once on one USB bus). Before that, a short info child
// asks the new dongle who it is: a dongle this run has upgraded already (by
// its serial number), or one that already runs the version the package gave
// the first, is skipped. A dongle is tried once per plug: one whose upgrade
// failed is tried again only once it has been unplugged and plugged back.
// A quit signal lets the upgrades in flight finish, then the run ends with a
// summary; a second one ends them too.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "DongleIdentity.h"
#include "Fleet.h"
#include "FleetChild.h"
#include "FleetReport.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int PollMs = 200;

class UpgradeWatchCommand : public CliCommand
{
public:
    UpgradeWatchCommand(const CliOptions &commandOptions, CliOutput *commandOutput);
    void start() override;
    void stop(int exitCode, const QString &sentence) override;

private:
    // A path where a dongle was found, while this run has to do with it.
    struct Spot
    {
        enum class State {
            Identifying, // its info child runs
            Upgrading, // the fleet has it
            Settled, // done with until it is unplugged
        };
        State state = State::Identifying;
        std::unique_ptr<FleetChild> query;
        bool gone = false; // it left while it was asked or upgraded
    };

    struct Interruption
    {
        int exitCode;
        QString sentence;
    };

    void look();
    static QStringList donglePathsNow();
    void identify(const QString &path, Spot &spot);
    void identified(const QString &path, const ChildEnding &ending);
    void dongleFinished(const FleetDongle &dongle);
    void endQuery(Spot &spot);
    bool identifying() const;
    void finishIfDone();
    void finishWatch();
    static QString finishedLine(const FleetDongle &dongle);

    QTimer poll;
    QString packagePath;
    std::unique_ptr<FleetReport> report;
    std::unique_ptr<Fleet> fleet;
    std::map<QString, std::unique_ptr<Spot>> spots;
    // The serial number of the dongle this run last had to do with at a path,
    // while that path stays plugged: told apart from a new dongle there.
    QMap<QString, QString> lastSerialAt;
    QSet<QString> upgradedSerials;
    QString targetVersion; // what the first upgrade gave its dongle
    bool draining = false;
    std::optional<Interruption> interruption; // the second signal's
};

UpgradeWatchCommand::UpgradeWatchCommand(const CliOptions &commandOptions, CliOutput *commandOutput)
    : CliCommand(commandOptions, commandOutput)
{
    poll.setInterval(PollMs);
    connect(&poll, &QTimer::timeout, this, &UpgradeWatchCommand::look);
}

void UpgradeWatchCommand::start()
{
    FleetSetUp setUp = setUpFleet(options);
    if (!setUp.ok()) {
        fail(EXIT_FAILED, setUp.failure);
        return;
    }
    packagePath = setUp.packagePath;
    report = std::move(setUp.report);
    fleet = std::make_unique<Fleet>(options, output, packagePath, report.get(), Fleet::FinishedLines::PrintedAbove);
    connect(fleet.get(), &Fleet::finished, this, &UpgradeWatchCommand::dongleFinished);
    output->line(cliText("Upgrading every dongle plugged in with %1, at most %2 at once on one USB bus; stop "
                         "with Ctrl-C.")
                     .arg(QFileInfo(packagePath).fileName())
                     .arg(fleet->transfersPerBus()));
    QJsonObject step;
    step.insert(QStringLiteral("step"), QStringLiteral("watching"));
    step.insert(QStringLiteral("transfersPerBus"), fleet->transfersPerBus());
    output->progressStep(step);
    poll.start();
    look();
}

void UpgradeWatchCommand::look()
{
    if (draining)
        return;
    const QStringList paths = donglePathsNow();
    const QSet<QString> present(paths.begin(), paths.end());
    for (auto it = spots.begin(); it != spots.end();) {
        Spot &spot = *it->second;
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (spot.state == Spot::State::Identifying) {
            // Its query ends on its own; what it says then is of no use.
            spot.gone = true;
            ++it;
        } else if (spot.state == Spot::State::Settled) {
            it = spots.erase(it);
        } else {
            // An upgrade rides out the restart; the fleet says when it ends.
            spot.gone = true;
            ++it;
        }
    }
    for (auto it = lastSerialAt.begin(); it != lastSerialAt.end();) {
        if (present.contains(it.key()) || fleet->holds(it.key()))
            ++it;
        else
            it = lastSerialAt.erase(it);
    }
    for (const QString &path : paths) {
        if (spots.count(path) || fleet->holds(path))
            continue;
        auto spot = std::make_unique<Spot>();
        Spot &added = *spot;
        spots.emplace(path, std::move(spot));
        identify(path, added);
    }
}

QStringList UpgradeWatchCommand::donglePathsNow()
{
    return donglePaths(enumerateDongleInterfaces());
}

void UpgradeWatchCommand::identify(const QString &path, Spot &spot)
{
    spot.state = Spot::State::Identifying;
    spot.query = std::make_unique<FleetChild>();
    connect(spot.query.get(), &FleetChild::ended, this,
        [this, path](const ChildEnding &ending) { identified(path, ending); });
    spot.query->start({ QStringLiteral("--device"), path, QStringLiteral("--json"), QStringLiteral("--wait"),
        QString::number(options.waitSeconds), QStringLiteral("info") });
}

void UpgradeWatchCommand::endQuery(Spot &spot)
{
    // Called from the child's own signal: it goes once that is over.
    if (spot.query)
        spot.query.release()->deleteLater();
}

void UpgradeWatchCommand::identified(const QString &path, const ChildEnding &ending)
{
    const auto found = spots.find(path);
    if (found == spots.end())
        return;
    Spot &spot = *found->second;
    endQuery(spot);
    if (draining || spot.gone || (!ending.ok() && ending.exitCode == EXIT_NO_DONGLE)) {
        // Gone, or the run is ending: the next look (if any) sees what is there.
        spots.erase(found);
        finishIfDone();
        return;
    }
    spot.state = Spot::State::Settled;
    if (!ending.ok()) {
        fleet->record(path, FleetResult::Failed,
            cliText("It could not be asked which dongle it is: %1").arg(ending.error()), {}, {}, ending.exitCode);
        return;
    }
    const QString serial = ending.result.value(QStringLiteral("serialNumber")).toString();
    const QString version = ending.result.value(QStringLiteral("firmwareVersion")).toString();
    const QString lastHere = lastSerialAt.value(path);
    lastSerialAt.insert(path, serial);
    if (!serial.isEmpty() && (serial == lastHere || fleet->upgrading(serial))) {
        // The dongle this run just had here, or the one being upgraded, back
        // from its restart on another node: nothing new.
        return;
    }
    if (!serial.isEmpty() && upgradedSerials.contains(serial)) {
        fleet->record(
            path, FleetResult::Skipped, cliText("It was upgraded earlier in this run."), serial, version, EXIT_OK);
        return;
    }
    if (!targetVersion.isEmpty() && version == targetVersion) {
        fleet->record(
            path, FleetResult::Skipped, cliText("It already runs firmware %1.").arg(version), serial, version, EXIT_OK);
        return;
    }
    spot.state = Spot::State::Upgrading;
    fleet->upgrade(path, serial, version);
}

void UpgradeWatchCommand::dongleFinished(const FleetDongle &dongle)
{
    if (dongle.result == FleetResult::Upgraded) {
        if (!dongle.serialNumber.isEmpty())
            upgradedSerials.insert(dongle.serialNumber);
        if (targetVersion.isEmpty())
            targetVersion = dongle.firmwareVersion;
    }
    if (dongle.result != FleetResult::NotStarted)
        fleet->print(finishedLine(dongle));
    const auto found = spots.find(dongle.path);
    if (found != spots.end() && found->second->state == Spot::State::Upgrading) {
        // Asked again at the next look if it is there: the same dongle is then
        // left alone (also when its upgrade failed: it is tried again once it
        // has been unplugged), another one in its place is upgraded.
        // A failed one that left meanwhile was plugged back by hand: it is
        // tried again. (An upgraded one left for its restart.)
        const bool presentNow = donglePathsNow().contains(dongle.path);
        const bool stayed = presentNow && !found->second->gone;
        spots.erase(found);
        const bool same = dongle.result == FleetResult::Upgraded ? presentNow : stayed;
        if (!dongle.serialNumber.isEmpty() && same)
            lastSerialAt.insert(dongle.path, dongle.serialNumber);
    }
    finishIfDone();
}

QString UpgradeWatchCommand::finishedLine(const FleetDongle &dongle)
{
    // The clock time for people at the desk; the report has it in UTC.
    QString line = QStringLiteral("%1  %2  %3 -> %4  %5  %6 s  %7")
                       .arg(dongle.finishedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss")),
                           shownOrUnknown(dongle.serialNumber), shownOrUnknown(dongle.previousVersion),
                           shownOrUnknown(
                               dongle.result == FleetResult::Skipped ? dongle.previousVersion : dongle.firmwareVersion),
                           fleetResultWord(dongle.result), QString::number(dongle.seconds, 'f', 1), dongle.path);
    if (!dongle.reason.isEmpty())
        line += QStringLiteral(": ") + dongle.reason;
    return line;
}

bool UpgradeWatchCommand::identifying() const
{
    for (const auto &spot : spots) {
        if (spot.second->state == Spot::State::Identifying)
            return true;
    }
    return false;
}

void UpgradeWatchCommand::finishIfDone()
{
    if (draining && !isDone() && !identifying() && fleet->idle())
        finishWatch();
}

void UpgradeWatchCommand::finishWatch()
{
    if (isDone())
        return;
    fleet->redraw();
    int upgraded = 0;
    int failed = 0;
    int skipped = 0;
    int notStarted = 0;
    QJsonArray results;
    QStringList failures;
    for (const auto &dongle : fleet->dongles()) {
        results.append(dongle->object);
        switch (dongle->result) {
        case FleetResult::Upgraded:
            ++upgraded;
            break;
        case FleetResult::Failed:
            ++failed;
            failures << QStringLiteral("%1 at %2 (%3)")
                            .arg(shownOrUnknown(dongle->serialNumber), dongle->path, dongle->reason);
            break;
        case FleetResult::Skipped:
            ++skipped;
            break;
        case FleetResult::NotStarted:
            ++notStarted;
            break;
        }
    }
    QString summary = cliText("Upgraded %1, failed %2, skipped %3.").arg(upgraded).arg(failed).arg(skipped);
    if (notStarted > 0)
        summary += cliText(" %1 dongle(s) waiting for room on their bus were not started.").arg(notStarted);
    output->line(summary);
    QJsonObject extra;
    extra.insert(QStringLiteral("watch"), true);
    extra.insert(QStringLiteral("results"), results);
    extra.insert(QStringLiteral("upgraded"), upgraded);
    extra.insert(QStringLiteral("failed"), failed);
    extra.insert(QStringLiteral("skipped"), skipped);
    extra.insert(QStringLiteral("notStarted"), notStarted);
    if (interruption) {
        fail(interruption->exitCode, interruption->sentence, extra);
        return;
    }
    if (failed > 0) {
        fail(EXIT_FAILED,
            cliText("The upgrade failed on %1 of the %2 dongles this run started: %3.")
                .arg(failed)
                .arg(upgraded + failed)
                .arg(failures.join(QStringLiteral("; "))),
            extra);
        return;
    }
    if (report && !report->failure().isEmpty()) {
        fail(EXIT_FAILED, report->failure(), extra);
        return;
    }
    succeed(extra);
}

void UpgradeWatchCommand::stop(int exitCode, const QString &sentence)
{
    if (isDone())
        return;
    if (!fleet) {
        CliCommand::stop(exitCode, sentence);
        return;
    }
    for (auto &spot : spots) {
        if (spot.second->query)
            spot.second->query->terminate(); // only a question; it ends at once
    }
    if (!draining) {
        // The transfers in flight finish: a dongle cut off mid-package has to
        // be upgraded again anyway.
        draining = true;
        poll.stop();
        fleet->dropQueued();
        int inFlight = 0;
        for (const auto &dongle : fleet->dongles())
            inFlight += dongle->phase != FleetDongle::Phase::Finished ? 1 : 0;
        if (inFlight > 0)
            fleet->print(cliText("Stopping once the %1 upgrade(s) in flight are done; a second interrupt ends "
                                 "them at once.")
                             .arg(inFlight));
        QJsonObject step;
        step.insert(QStringLiteral("step"), QStringLiteral("stopping"));
        step.insert(QStringLiteral("inFlight"), inFlight);
        output->progressStep(step);
        finishIfDone();
        return;
    }
    interruption = Interruption { exitCode, sentence };
    fleet->stopAll();
    // Their endings remove their spots: the children are gathered first.
    std::vector<QPointer<FleetChild>> queries;
    for (auto &spot : spots) {
        if (spot.second->query)
            queries.emplace_back(spot.second->query.get());
    }
    for (const QPointer<FleetChild> &query : queries) {
        if (query)
            query->waitForEnd(0);
    }
    finishWatch();
}

} // namespace

std::unique_ptr<CliCommand> makeUpgradeWatchCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<UpgradeWatchCommand>(options, output);
}
