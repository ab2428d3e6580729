/*
 * Upgrades several dongles side by side, each through a child process running the tool's own
 * upgrade command, with a limit on transfers per USB bus. upgrade() queues a dongle, schedule()
 * starts those whose bus has room, onStep() turns the child's progress into state, and onEnded()
 * passes the outcome to finish(). Giving back a bus slot calls schedule() again, which is how the
 * queue moves on. record() enters a dongle whose outcome is already known and goes straight to
 * finish(), so results leave by one path. The display is redrawn from the same entries.
 */
#include "Fleet.h"

#include "CliCommand.h"
#include "CliOutput.h"
#include "CliText.h"
#include "FleetReport.h"
#include "HidNode.h"

#include <QFileInfo>

namespace {

constexpr int RedrawMs = 100;
// How long a child may take to end on SIGTERM (it removes its staged files)
// before it is killed.
constexpr int ChildStopMs = 5000;

// Fields that are not known are left out rather than written empty, so onStep() never adds an
// empty serial number to a child's step.
QJsonObject stepNamed(const char *name, const FleetDongle &dongle)
{
    QJsonObject step;
    step.insert(QStringLiteral("step"), QLatin1String(name));
    step.insert(QStringLiteral("device"), dongle.path);
    if (!dongle.serialNumber.isEmpty())
        step.insert(QStringLiteral("serialNumber"), dongle.serialNumber);
    if (dongle.location.known())
        step.insert(QStringLiteral("bus"), dongle.location.bus);
    return step;
}

} // namespace

QString fleetResultWord(FleetResult result)
{
    switch (result) {
    case FleetResult::Upgraded:
        return QStringLiteral("upgraded");
    case FleetResult::Failed:
        return QStringLiteral("failed");
    case FleetResult::Skipped:
        return QStringLiteral("skipped");
    case FleetResult::NotStarted:
        return QStringLiteral("not started");
    }
    return {};
}

// Orders paths with digit runs compared as numbers, so /dev/hidraw2 comes before /dev/hidraw10
// although plain text order has it after. It never converts a run to an integer, so a long one
// cannot overflow. It is a strict order: equal paths give false, as a sort needs.
bool devicePathBefore(const QString &a, const QString &b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            // Without leading zeros the longer run is the larger number.
            const QStringRef runA = a.midRef(i, endA - i);
            const QStringRef runB = b.midRef(j, endB - j);
            int skipA = 0;
            int skipB = 0;
            // One digit is always kept, so "0" and "000" both come down to "0".
            while (skipA + 1 < runA.size() && runA.at(skipA) == QLatin1Char('0'))
                ++skipA;
            while (skipB + 1 < runB.size() && runB.at(skipB) == QLatin1Char('0'))
                ++skipB;
            const QStringRef numberA = runA.mid(skipA);
            const QStringRef numberB = runB.mid(skipB);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            const int order = numberA.compare(numberB);
            if (order != 0)
                return order < 0;
            // Equal numbers may differ in length, as 07 and 7 do, so each side moves past its own
            // run.
            i = endA;
            j = endB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    // Reached by equal paths and by ones that differ only in leading zeros: hidraw01 goes before
    // hidraw1, which keeps those two from counting as equal.
    return a < b;
}

FleetSetUp setUpFleet(const CliOptions &options)
{
    FleetSetUp setUp;
    const QFileInfo info(options.package);
    if (!info.exists()) {
        setUp.failure = cliText("The package '%1' does not exist.").arg(options.package);
        return setUp;
    }
    // Made absolute because it is handed to each child and written into the results.
    setUp.packagePath = info.absoluteFilePath();
    if (!options.report.isEmpty()) {
        FleetReport::Opening opening = FleetReport::open(options.report, setUp.packagePath);
        if (!opening.ok()) {
            setUp.failure = opening.message;
            return setUp;
        }
        setUp.report = std::move(opening.report);
    }
    return setUp;
}

// The report may be null; otherwise it is used until the last finish(), so it has to outlive the
// run. A perBus of 0 or less takes the default. The package size serves as each dongle's total
// until its child reports one.
Fleet::Fleet(const CliOptions &runOptions, CliOutput *runOutput, const QString &package, FleetReport *runReport,
    FinishedLines lines)
    : options(runOptions)
    , output(runOutput)
    , packagePath(package)
    , packageBytes(QFileInfo(package).size())
    , report(runReport)
    , finishedLines(lines)
    , perBus(runOptions.perBus > 0 ? runOptions.perBus : DefaultTransfersPerBus)
{
    redrawTimer.setInterval(RedrawMs);
    connect(&redrawTimer, &QTimer::timeout, this, [this] {
        if (changed)
            redraw();
    });
    redrawTimer.start();
}

Fleet::~Fleet() = default;

// 0 stands for an unknown bus, and schedule(), start() and releaseBusSlot() leave such a dongle
// out of the count.
int Fleet::busOf(const FleetDongle &dongle) const
{
    // A dongle whose bus is not known shares nothing that could be counted.
    return dongle.location.known() ? dongle.location.bus : 0;
}

void Fleet::upgrade(const QString &path, const QString &serialNumber, const QString &version)
{
    auto dongle = std::make_unique<FleetDongle>();
    dongle->path = path;
    dongle->location = hidUsbLocation(path);
    dongle->serialNumber = serialNumber;
    dongle->previousVersion = version;
    dongle->total = packageBytes;
    dongle->state = cliText("queued");
    // Each entry has its own allocation, so the references captured in start() stay good while the
    // container grows.
    all.push_back(std::move(dongle));
    changed = true;
    schedule();
}

// For a dongle that never gets a child: result, reason and exit code are set first because
// finish() builds the state text, the JSON and the report line from them.
void Fleet::record(const QString &path, FleetResult result, const QString &reason, const QString &serialNumber,
    const QString &version, int exitCode)
{
    auto dongle = std::make_unique<FleetDongle>();
    dongle->path = path;
    dongle->location = hidUsbLocation(path);
    dongle->serialNumber = serialNumber;
    dongle->previousVersion = version;
    // Not upgraded: it runs what it ran.
    dongle->firmwareVersion = result == FleetResult::Skipped ? version : QString();
    dongle->result = result;
    dongle->reason = reason;
    dongle->exitCode = exitCode;
    FleetDongle &recorded = *dongle;
    all.push_back(std::move(dongle));
    finish(recorded);
}

void Fleet::schedule()
{
    if (stopping)
        return;
    for (size_t i = 0; i < all.size(); ++i) {
        FleetDongle &dongle = *all[i];
        if (dongle.phase != FleetDongle::Phase::Queued)
            continue;
        const int bus = busOf(dongle);
        // The whole list is walked even past a full bus: with perBus 2 and two transfers on bus 1,
        // a third dongle there waits while a later one on bus 3 still starts.
        if (bus > 0 && transfersOn.value(bus) >= perBus) {
            dongle.state
                = cliText("waiting for room on bus %1 (%2 transfer(s) on it)").arg(bus).arg(transfersOn.value(bus));
            if (!dongle.queuedTold) {
                dongle.queuedTold = true;
                QJsonObject step = stepNamed("queued", dongle);
                step.insert(QStringLiteral("transfersOnBus"), transfersOn.value(bus));
                output->progressStep(step);
            }
            continue;
        }
        start(dongle);
    }
}

void Fleet::start(FleetDongle &dongle)
{
    // The phase and the bus count change before the child is started, so another pass of
    // schedule() neither starts this dongle twice nor sees room that is taken.
    dongle.phase = FleetDongle::Phase::Started;
    dongle.state = cliText("waiting for the dongle");
    dongle.holdsBusSlot = true;
    if (const int bus = busOf(dongle))
        transfersOn[bus]++;
    dongle.clock.start();
    changed = true;
    dongle.child = std::make_unique<FleetChild>();
    FleetChild *child = dongle.child.get();
    connect(child, &FleetChild::step, this, [this, &dongle](const QJsonObject &step) { onStep(dongle, step); });
    connect(child, &FleetChild::ended, this, [this, &dongle](const ChildEnding &ending) { onEnded(dongle, ending); });
    // --device ties the child to its dongle; with several attached and none chosen, the child's
    // own wait would refuse with EXIT_USAGE. The JSON progress is what comes back through step().
    child->start({ QStringLiteral("--device"), dongle.path, QStringLiteral("--json"), QStringLiteral("--progress"),
        QStringLiteral("json"), QStringLiteral("--wait"), QString::number(options.waitSeconds),
        QStringLiteral("--restart-wait"), QString::number(options.restartWaitSeconds), QStringLiteral("upgrade"),
        packagePath });
}

void Fleet::onStep(FleetDongle &dongle, QJsonObject step)
{
    const QString name = step.value(QStringLiteral("step")).toString();
    if (name == QLatin1String("waiting")) {
        dongle.state = cliText("waiting for the dongle");
    } else if (name == QLatin1String("busy")) {
        dongle.state = QStringLiteral("waiting, in use by %1").arg(step.value(QStringLiteral("holder")).toString());
    } else if (name == QLatin1String("connected")) {
        dongle.phase = FleetDongle::Phase::Sending;
        dongle.previousVersion = step.value(QStringLiteral("firmwareVersion")).toString();
        const QString serial = step.value(QStringLiteral("serialNumber")).toString();
        if (!serial.isEmpty())
            dongle.serialNumber = serial;
        dongle.state = cliText("sending");
    } else if (name == QLatin1String("transfer")) {
        dongle.phase = FleetDongle::Phase::Sending;
        dongle.sent = qint64(step.value(QStringLiteral("sent")).toDouble());
        dongle.total = qint64(step.value(QStringLiteral("total")).toDouble());
        dongle.state = cliText("sending");
    } else if (name == QLatin1String("accepted")) {
        dongle.phase = FleetDongle::Phase::Restarting;
        dongle.sent = dongle.total;
        dongle.state = cliText("accepted, waiting for the restart");
    } else if (name == QLatin1String("restarting")) {
        dongle.state = cliText("restarting");
    } else if (name == QLatin1String("back")) {
        dongle.firmwareVersion = step.value(QStringLiteral("firmwareVersion")).toString();
        dongle.state = cliText("back, runs firmware %1").arg(shownOrUnknown(dongle.firmwareVersion));
    }
    changed = true;
    // Passed on whole, with what the parent knows of the dongle; each child
    // already keeps its transfer lines to ten a second.
    const QJsonObject known = stepNamed("", dongle);
    // The child's own values win; only missing keys such as the bus are added, and the empty step
    // name made here is left out.
    for (auto it = known.begin(); it != known.end(); ++it) {
        if (it.key() != QLatin1String("step") && !step.contains(it.key()))
            step.insert(it.key(), it.value());
    }
    output->progressStep(step);
    // The transfer is over: the restart does not use the bus.
    if (name == QLatin1String("accepted"))
        releaseBusSlot(dongle);
}

// Called at "accepted" and again when the child ends. The flag makes the second call do nothing: a
// bus count of 2 goes to 1 once and not to 0. A child that fails before acceptance gives its slot
// back at its end.
void Fleet::releaseBusSlot(FleetDongle &dongle)
{
    if (!dongle.holdsBusSlot)
        return;
    dongle.holdsBusSlot = false;
    if (const int bus = busOf(dongle))
        transfersOn[bus]--;
    schedule();
}

void Fleet::onEnded(FleetDongle &dongle, const ChildEnding &ending)
{
    dongle.exitCode = ending.exitCode;
    dongle.seconds = double(dongle.clock.elapsed()) / 1000.0;
    dongle.object = ending.result;
    if (ending.ok()) {
        dongle.result = FleetResult::Upgraded;
        dongle.firmwareVersion = ending.result.value(QStringLiteral("firmwareVersion")).toString();
    } else {
        dongle.result = FleetResult::Failed;
        dongle.reason = ending.error();
    }
    // finish() goes first so that this dongle's last step is written before the freed slot can
    // start another.
    finish(dongle);
    releaseBusSlot(dongle);
}

// The one end for upgraded, failed, skipped and not started dongles; the caller has set result,
// and reason where there is one. The phase changes first, so a receiver of finished() that asks
// idle(), holds() or upgrading() finds this dongle over.
void Fleet::finish(FleetDongle &dongle)
{
    dongle.phase = FleetDongle::Phase::Finished;
    dongle.finishedAt = QDateTime::currentDateTimeUtc();
    switch (dongle.result) {
    case FleetResult::Upgraded:
        dongle.state = cliText("upgraded, runs firmware %1").arg(shownOrUnknown(dongle.firmwareVersion));
        dongle.sent = dongle.total;
        break;
    case FleetResult::Failed:
        dongle.state = cliText("failed: %1").arg(dongle.reason);
        break;
    case FleetResult::Skipped:
        dongle.state = cliText("skipped: %1").arg(dongle.reason);
        break;
    case FleetResult::NotStarted:
        dongle.state = cliText("not started: %1").arg(dongle.reason);
        break;
    }
    // Every result object has what a successful one has, whatever ended the child.
    QJsonObject &object = dongle.object;
    // A child that left no result object, and a dongle that had no child, get the basic one here.
    if (object.isEmpty()) {
        object.insert(QStringLiteral("ok"), false);
        object.insert(QStringLiteral("exitCode"), dongle.exitCode);
        object.insert(QStringLiteral("error"), dongle.reason);
    }
    object.insert(QStringLiteral("device"), dongle.path);
    object.insert(QStringLiteral("result"), fleetResultWord(dongle.result));
    if (!object.contains(QStringLiteral("package")))
        object.insert(QStringLiteral("package"), packagePath);
    if (!object.contains(QStringLiteral("previousVersion")))
        object.insert(QStringLiteral("previousVersion"), dongle.previousVersion);
    if (!object.contains(QStringLiteral("serialNumber")))
        object.insert(QStringLiteral("serialNumber"), dongle.serialNumber);
    if (dongle.location.known()) {
        object.insert(QStringLiteral("bus"), dongle.location.bus);
        object.insert(QStringLiteral("usbPath"), dongle.location.port);
    }
    object.insert(QStringLiteral("seconds"), dongle.seconds);
    changed = true;

    // append() is tried for each dongle even after a failure; only the message is limited to once.
    if (report && !report->append(reportLine(dongle)) && !reportFailureTold) {
        reportFailureTold = true;
        output->error(report->failure());
    }
    QJsonObject step = stepNamed("finished", dongle);
    step.insert(QStringLiteral("result"), fleetResultWord(dongle.result));
    step.insert(QStringLiteral("exitCode"), dongle.exitCode);
    step.insert(QStringLiteral("previousVersion"), dongle.previousVersion);
    step.insert(QStringLiteral("firmwareVersion"), dongle.firmwareVersion);
    step.insert(QStringLiteral("seconds"), dongle.seconds);
    if (!dongle.reason.isEmpty())
        step.insert(QStringLiteral("reason"), dongle.reason);
    output->progressStep(step);
    emit finished(dongle);
}

// Needs a report, as it reads the package's MD5 from it; finish() checks for one first. Unlike a
// progress step, a line carries the same keys for every dongle, whether or not their values are
// known.
QJsonObject Fleet::reportLine(const FleetDongle &dongle) const
{
    QJsonObject line;
    line.insert(QStringLiteral("time"), dongle.finishedAt.toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("serialNumber"), dongle.serialNumber);
    line.insert(QStringLiteral("device"), dongle.path);
    line.insert(QStringLiteral("usbPath"), dongle.location.port);
    line.insert(QStringLiteral("bus"), dongle.location.bus);
    line.insert(QStringLiteral("previousVersion"), dongle.previousVersion);
    line.insert(QStringLiteral("firmwareVersion"), dongle.firmwareVersion);
    line.insert(QStringLiteral("result"), fleetResultWord(dongle.result));
    line.insert(QStringLiteral("reason"), dongle.reason);
    line.insert(QStringLiteral("exitCode"), dongle.exitCode);
    // Rounded to milliseconds: 12.3456 becomes 12346 and then 12.346.
    line.insert(QStringLiteral("seconds"), double(qRound64(dongle.seconds * 1000)) / 1000.0);
    line.insert(QStringLiteral("package"), packagePath);
    line.insert(QStringLiteral("packageMd5"), report->packageMd5());
    return line;
}

void Fleet::dropQueued()
{
    // Goes by index because finish() emits finished(), and a receiver that queues another dongle
    // would invalidate iterators.
    for (size_t i = 0; i < all.size(); ++i) {
        FleetDongle &dongle = *all[i];
        if (dongle.phase != FleetDongle::Phase::Queued)
            continue;
        dongle.result = FleetResult::NotStarted;
        dongle.reason = cliText("The run was stopped before its bus had room for it.");
        finish(dongle);
    }
}

void Fleet::stopAll()
{
    // Set before the children are told: each ending child gives back its slot, and schedule()
    // would otherwise start the next queued dongle.
    stopping = true;
    // Every child hears of it first, then each is waited for: they end side by side.
    for (const auto &dongle : all) {
        if (dongle->child)
            dongle->child->terminate();
    }
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->child)
            all[i]->child->waitForEnd(ChildStopMs);
    }
}

bool Fleet::idle() const
{
    for (const auto &dongle : all) {
        if (dongle->phase != FleetDongle::Phase::Finished)
            return false;
    }
    return true;
}

// A finished entry no longer holds its path, so a dongle attached there later can be queued.
bool Fleet::holds(const QString &path) const
{
    for (const auto &dongle : all) {
        if (dongle->path == path && dongle->phase != FleetDongle::Phase::Finished)
            return true;
    }
    return false;
}

bool Fleet::upgrading(const QString &serialNumber) const
{
    // Unknown serial numbers must not match each other, or one dongle without a number would stand
    // for all of them.
    if (serialNumber.isEmpty())
        return false;
    for (const auto &dongle : all) {
        if (dongle->phase != FleetDongle::Phase::Finished && dongle->serialNumber == serialNumber)
            return true;
    }
    return false;
}

QString Fleet::lineOf(const FleetDongle &dongle) const
{
    const QString serial = dongle.serialNumber.isEmpty() ? QString() : cliText("SN %1  ").arg(dongle.serialNumber);
    if (dongle.phase == FleetDongle::Phase::Queued)
        return QStringLiteral("%1  %2%3").arg(dongle.path, serial, dongle.state);
    return QStringLiteral("%1  %2  %3%4")
        .arg(dongle.path, CliOutput::progressBar(dongle.total, dongle.sent, 20), serial, dongle.state);
}

void Fleet::print(const QString &line)
{
    // On a terminal the line waits in settled, so that it is written together with the redrawn
    // block instead of into it.
    if (output->terminal() && !output->mode().json && !output->mode().quiet) {
        settled << line;
        redraw();
    } else {
        output->line(line);
    }
}

void Fleet::redraw()
{
    changed = false;
    QStringList lines;
    for (const auto &dongle : all) {
        if (finishedLines == FinishedLines::PrintedAbove && dongle->phase == FleetDongle::Phase::Finished)
            continue;
        lines << lineOf(*dongle);
    }
    output->progressBlock(lines, settled);
    // Cleared once handed over, so each settled line is given out only once.
    settled.clear();
}
