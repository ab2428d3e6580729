// upgrade --all PACKAGE: every attached dongle at once, one child process of
// this program per dongle (the dongle handle is one per process), each
// choosing its dongle with --device and reporting through --json and
// --progress json.

#include "CliCommands.h"
#include "CliOutput.h"
#include "DongleIdentity.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int PollMs = 200;
constexpr int RedrawMs = 100;
constexpr int ChildStopMs = 5000;

struct Child
{
    QString path;
    std::unique_ptr<QProcess> process;
    QByteArray errBuffer;
    QString state = QStringLiteral("waiting");
    int percent = 0;
    QString error; // its error sentence, when it failed
    QJsonObject result; // its one JSON object
    bool done = false;
};

class UpgradeAllCommand : public CliCommand
{
public:
    UpgradeAllCommand(const CliOptions &commandOptions, CliOutput *commandOutput);
    void start() override;
    void stop(int exitCode, const QString &sentence) override;

private:
    void findDongles();
    void startChild(const QString &path);
    void readProgress(Child &child);
    void childFinished(Child &child, int exitCode);
    void redraw();
    void finishAll();
    static QString lineOf(const Child &child);
    static QString failureClause(const QJsonObject &result);

    QTimer deadline;
    QTimer poll;
    QTimer redrawTimer;
    std::vector<std::unique_ptr<Child>> children;
    QString packagePath;
};

UpgradeAllCommand::UpgradeAllCommand(const CliOptions &commandOptions, CliOutput *commandOutput)
    : CliCommand(commandOptions, commandOutput)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        poll.stop();
        fail(EXIT_NO_DONGLE,
            QStringLiteral("No dongle was found within %1.").arg(secondsText(this->options.waitSeconds)));
    });
    poll.setInterval(PollMs);
    connect(&poll, &QTimer::timeout, this, &UpgradeAllCommand::findDongles);
    redrawTimer.setInterval(RedrawMs);
    connect(&redrawTimer, &QTimer::timeout, this, &UpgradeAllCommand::redraw);
}

void UpgradeAllCommand::start()
{
    // Each child checks and stages the package itself; a path that is not
    // there at all is refused once, here.
    const QFileInfo info(options.package);
    if (!info.exists()) {
        fail(EXIT_FAILED, QStringLiteral("The package '%1' does not exist.").arg(options.package));
        return;
    }
    packagePath = info.absoluteFilePath();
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
    output->status(
        QStringLiteral("Upgrading %1 dongle(s) with %2.").arg(paths.size()).arg(QFileInfo(packagePath).fileName()));
    for (const QString &path : paths)
        startChild(path);
    redrawTimer.start();
    redraw();
}

void UpgradeAllCommand::startChild(const QString &path)
{
    children.push_back(std::make_unique<Child>());
    Child &child = *children.back();
    child.path = path;
    child.process = std::make_unique<QProcess>();
    QProcess *process = child.process.get();
    connect(process, &QProcess::readyReadStandardError, this, [this, &child] { readProgress(child); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this, &child](int exitCode, QProcess::ExitStatus status) {
            childFinished(child, status == QProcess::NormalExit ? exitCode : EXIT_FAILED);
        });
    connect(process, &QProcess::errorOccurred, this, [this, &child](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            child.error = QStringLiteral("the child process could not be started");
            childFinished(child, EXIT_FAILED);
        }
    });
    const QStringList arguments { QStringLiteral("--device"), path, QStringLiteral("--json"),
        QStringLiteral("--progress"), QStringLiteral("json"), QStringLiteral("--wait"),
        QString::number(options.waitSeconds), QStringLiteral("--restart-wait"),
        QString::number(options.restartWaitSeconds), QStringLiteral("upgrade"), packagePath };
    process->start(QCoreApplication::applicationFilePath(), arguments);
}

void UpgradeAllCommand::readProgress(Child &child)
{
    child.errBuffer += child.process->readAllStandardError();
    int end;
    while ((end = child.errBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = child.errBuffer.left(end);
        child.errBuffer.remove(0, end + 1);
        const QJsonObject step = QJsonDocument::fromJson(line).object();
        if (step.isEmpty()) {
            // Its error sentence (the same text is in its JSON object).
            continue;
        }
        const QString name = step.value(QStringLiteral("step")).toString();
        if (name == QLatin1String("transfer")) {
            child.state = QStringLiteral("sending");
            child.percent = step.value(QStringLiteral("percent")).toInt();
        } else if (name == QLatin1String("busy")) {
            child.state = QStringLiteral("waiting, in use by %1").arg(step.value(QStringLiteral("holder")).toString());
        } else if (name == QLatin1String("connected")) {
            child.state = QStringLiteral("sending");
        } else if (name == QLatin1String("accepted")) {
            child.state = QStringLiteral("accepted, waiting for the restart");
            child.percent = 100;
        } else if (name == QLatin1String("restarting")) {
            child.state = QStringLiteral("restarting");
        }
    }
}

void UpgradeAllCommand::childFinished(Child &child, int exitCode)
{
    if (child.done)
        return;
    child.done = true;
    if (child.process)
        child.result = QJsonDocument::fromJson(child.process->readAllStandardOutput()).object();
    if (child.result.isEmpty()) {
        child.result.insert(QStringLiteral("ok"), false);
        child.result.insert(QStringLiteral("exitCode"), exitCode);
        child.result.insert(QStringLiteral("error"),
            child.error.isEmpty() ? QStringLiteral("the child process ended without a result") : child.error);
    }
    child.result.insert(QStringLiteral("device"), child.path);
    if (exitCode == EXIT_OK) {
        child.state = QStringLiteral("upgraded, runs firmware %1")
                          .arg(child.result.value(QStringLiteral("firmwareVersion")).toString());
        child.percent = 100;
    } else {
        child.error = child.result.value(QStringLiteral("error")).toString();
        child.state = QStringLiteral("failed: %1").arg(child.error);
    }
    for (const auto &each : children) {
        if (!each->done)
            return;
    }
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
    if (sentence.size() > 1 && sentence.at(0).isUpper() && sentence.at(1).isLower())
        sentence[0] = sentence.at(0).toLower();
    return sentence;
}

QString UpgradeAllCommand::lineOf(const Child &child)
{
    return QStringLiteral("%1  %2  %3").arg(child.path, CliOutput::progressBar(100, child.percent, 20), child.state);
}

void UpgradeAllCommand::redraw()
{
    QStringList lines;
    for (const auto &child : children)
        lines << lineOf(*child);
    output->progressBlock(lines);
}

void UpgradeAllCommand::finishAll()
{
    redrawTimer.stop();
    redraw();
    output->endProgress();
    QJsonArray results;
    QStringList failures;
    for (const auto &child : children) {
        results.append(child->result);
        if (child->result.value(QStringLiteral("exitCode")).toInt(EXIT_FAILED) != EXIT_OK)
            failures << QStringLiteral("%1: %2").arg(child->path, failureClause(child->result));
        if (!output->terminal())
            output->line(QStringLiteral("%1: %2").arg(child->path, child->state));
    }
    QJsonObject extra;
    extra.insert(QStringLiteral("all"), true);
    extra.insert(QStringLiteral("results"), results);
    if (failures.isEmpty()) {
        succeed(extra);
        return;
    }
    fail(EXIT_FAILED,
        QStringLiteral("The upgrade failed on %1 of %2 dongles: %3.")
            .arg(failures.size())
            .arg(children.size())
            .arg(failures.join(QStringLiteral("; "))),
        extra);
}

void UpgradeAllCommand::stop(int exitCode, const QString &sentence)
{
    // The children end as this process does: each removes its own files.
    for (const auto &child : children) {
        if (child->process && child->process->state() != QProcess::NotRunning)
            child->process->terminate();
    }
    for (const auto &child : children) {
        if (child->process && !child->process->waitForFinished(ChildStopMs))
            child->process->kill();
    }
    CliCommand::stop(exitCode, sentence);
}

} // namespace

std::unique_ptr<CliCommand> makeUpgradeAllCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<UpgradeAllCommand>(options, output);
}
