// upgrade --all PACKAGE: every dongle attached when it starts, each upgraded
// by a child process of this program (Fleet), at most --per-bus at once on
// one USB bus.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "DongleIdentity.h"
#include "Fleet.h"
#include "FleetReport.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

constexpr int PollMs = 200;

class UpgradeAllCommand : public CliCommand
{
public:
    UpgradeAllCommand(const CliOptions &commandOptions, CliOutput *commandOutput);
    void start() override;
    void stop(int exitCode, const QString &sentence) override;

private:
    struct Interruption
    {
        int exitCode;
        QString sentence;
    };

    void findDongles();
    void dongleFinished();
    void finishAll();
    static QString failureClause(const QJsonObject &result);

    QTimer deadline;
    QTimer poll;
    QString packagePath;
    std::unique_ptr<FleetReport> report;
    std::unique_ptr<Fleet> fleet;
    bool adding = false;
    // Set as a signal arrives, before the children are ended: their endings
    // must not decide the exit code.
    std::optional<Interruption> interruption;
};

UpgradeAllCommand::UpgradeAllCommand(const CliOptions &commandOptions, CliOutput *commandOutput)
    : CliCommand(commandOptions, commandOutput)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        poll.stop();
        fail(EXIT_NO_DONGLE, cliText("No dongle was found within %1.").arg(secondsText(this->options.waitSeconds)));
    });
    poll.setInterval(PollMs);
    connect(&poll, &QTimer::timeout, this, &UpgradeAllCommand::findDongles);
}

void UpgradeAllCommand::start()
{
    // Each child checks and stages the package itself; a path that is not
    // there at all is refused once, here.
    FleetSetUp setUp = setUpFleet(options);
    if (!setUp.ok()) {
        fail(EXIT_FAILED, setUp.failure);
        return;
    }
    packagePath = setUp.packagePath;
    report = std::move(setUp.report);
    fleet = std::make_unique<Fleet>(options, output, packagePath, report.get(), Fleet::FinishedLines::StayInBlock);
    connect(fleet.get(), &Fleet::finished, this, &UpgradeAllCommand::dongleFinished);
    deadline.start(int(std::lround(options.waitSeconds * 1000)));
    poll.start();
    findDongles();
}

void UpgradeAllCommand::findDongles()
{
    const QStringList paths = donglePaths(enumerateDongleInterfaces());
    if (paths.isEmpty())
        return;
    poll.stop();
    deadline.stop();
    output->status(cliText("Upgrading %1 dongle(s) with %2.").arg(paths.size()).arg(QFileInfo(packagePath).fileName()));
    // A child that cannot even start ends at once: the end waits for every dongle.
    adding = true;
    for (const QString &path : paths)
        fleet->upgrade(path);
    adding = false;
    fleet->redraw();
    dongleFinished();
}

void UpgradeAllCommand::dongleFinished()
{
    if (!adding && !interruption && fleet->idle())
        finishAll();
}

QString UpgradeAllCommand::failureClause(const QJsonObject &result)
{
    // In a line that lists several dongles, what went wrong is a clause: no
    // sentence's full stop, no brackets around a sentence that has its own.
    if (result.contains(QStringLiteral("errorName")))
        return transferFailureReason(result.value(QStringLiteral("errorCode")).toInt());
    QString sentence = result.value(QStringLiteral("error")).toString().trimmed();
    while (sentence.endsWith(QLatin1Char('.')))
        sentence.chop(1);
    // "The dongle ..." reads as "the dongle ..." after the dongle's path; a
    // word in capitals ("USB") stays as it is.
    const QString firstWord = sentence.section(QLatin1Char(' '), 0, 0);
    if (firstWord == QLatin1String("A")
        || (firstWord.size() > 1 && firstWord.at(0).isUpper() && firstWord.at(1).isLower()))
        sentence[0] = sentence.at(0).toLower();
    return sentence;
}

void UpgradeAllCommand::finishAll()
{
    fleet->redraw();
    output->endProgress();
    std::vector<const FleetDongle *> inOrder;
    for (const auto &dongle : fleet->dongles())
        inOrder.push_back(dongle.get());
    std::stable_sort(inOrder.begin(), inOrder.end(),
        [](const FleetDongle *a, const FleetDongle *b) { return devicePathBefore(a->path, b->path); });
    QJsonArray results;
    QStringList failures;
    for (const FleetDongle *dongle : inOrder) {
        results.append(dongle->object);
        if (dongle->result != FleetResult::Upgraded)
            failures << QStringLiteral("%1: %2").arg(dongle->path, failureClause(dongle->object));
        if (!output->terminal())
            output->line(QStringLiteral("%1: %2").arg(dongle->path, dongle->state));
    }
    QJsonObject extra;
    extra.insert(QStringLiteral("all"), true);
    extra.insert(QStringLiteral("results"), results);
    if (interruption) {
        fail(interruption->exitCode, interruption->sentence, extra);
        return;
    }
    if (!failures.isEmpty()) {
        fail(EXIT_FAILED,
            cliText("The upgrade failed on %1 of %2 dongles: %3.")
                .arg(failures.size())
                .arg(inOrder.size())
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

void UpgradeAllCommand::stop(int exitCode, const QString &sentence)
{
    if (isDone())
        return;
    interruption = Interruption { exitCode, sentence };
    poll.stop();
    deadline.stop();
    if (!fleet || fleet->dongles().empty()) {
        CliCommand::stop(exitCode, sentence);
        return;
    }
    // The children end as this process does: each removes its own files.
    fleet->dropQueued();
    fleet->stopAll();
    finishAll();
}

} // namespace

std::unique_ptr<CliCommand> makeUpgradeAllCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<UpgradeAllCommand>(options, output);
}
