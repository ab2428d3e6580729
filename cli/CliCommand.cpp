#include "CliCommand.h"

#include "StatusCodes.h"

#include "CliOutput.h"
#include "CliText.h"
#include "DongleWait.h"
#include "FluxLog.h"
#include "OutsideText.h"
#include "UpdateThread.h"

namespace {

// The process's one worker, made by the first command that needs it and
// never deleted, so that it stays reachable after main() has returned.
UpdateThread *processWideWorker = nullptr;

} // namespace

QJsonArray linesArray(const QString &text)
{
    QJsonArray lines;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.append(line);
    return lines;
}

CliCommand::CliCommand(const CliOptions &commandOptions, CliOutput *commandOutput)
    : options(commandOptions)
    , output(commandOutput)
{
}

CliCommand::~CliCommand() = default;

UpdateThread *CliCommand::processWorker()
{
    if (!processWideWorker) {
        processWideWorker = new UpdateThread;
        // A command's exchanges, the restart after an upgrade included, are
        // one conversation: no other process gets the dongle in between.
        processWideWorker->setKeepConversation(true);
    }
    updateThread = processWideWorker;
    return processWideWorker;
}

void CliCommand::startWorker()
{
    UpdateThread *worker = processWorker();
    connect(worker, &UpdateThread::statusChanged, this, [this](int statusNumber) {
        const std::optional<DongleStatus> status = dongleStatusOf(statusNumber);
        if (!done && status)
            workerStatus(*status);
    });
    connect(
        worker, &UpdateThread::updateDongleProcess, this,
        [this](qint64 total, qint64 sent) {
            latestTotal = total;
            latestSent = sent;
        },
        Qt::DirectConnection);
    connect(worker, &UpdateThread::signalLogSaveStatus, this, [this](bool saved) {
        if (!done)
            workerLogSaved(saved);
    });
    worker->startThread();
}

void CliCommand::waitForDongle()
{
    dongleWait = new DongleWait(options, processWorker(), this);
    // The worker starts once the dongle is chosen, restricted to it.
    connect(dongleWait, &DongleWait::chosen, this, [this] {
        if (!done)
            startWorker();
    });
    connect(dongleWait, &DongleWait::connected, this, [this] {
        if (!done)
            dongleConnected();
    });
    connect(dongleWait, &DongleWait::searching, this, &CliCommand::tellSearching);
    connect(dongleWait, &DongleWait::busy, this, [this](const QString &holder) {
        output->status(cliText("The dongle is in use by %1; waiting up to %2 for it.")
                           .arg(escapedLine(holder), secondsText(options.waitSeconds)));
        QJsonObject step;
        step.insert(QStringLiteral("step"), QStringLiteral("busy"));
        step.insert(QStringLiteral("holder"), holder);
        output->progressStep(step);
    });
    connect(dongleWait, &DongleWait::failed, this,
        [this](int exitCode, const QString &sentence, const QJsonObject &extra) { fail(exitCode, sentence, extra); });
    // Connected before the command's own slots: the command hears of the
    // dongle before anything the worker does with it.
    dongleWait->start();
}

void CliCommand::tellSearching()
{
    // Only a person at a terminal needs telling why nothing happens yet.
    if (output->statusTerminal())
        output->status(cliText("Waiting up to %1 s for a dongle…").arg(options.waitSeconds));
}

void CliCommand::chooseDongle()
{
    dongleWait = new DongleWait(options, processWorker(), this);
    connect(dongleWait, &DongleWait::searching, this, &CliCommand::tellSearching);
    connect(dongleWait, &DongleWait::chosen, this, [this](const QString &path) {
        dongleWait->stop();
        if (!done)
            dongleChosen(path);
    });
    connect(dongleWait, &DongleWait::failed, this,
        [this](int exitCode, const QString &sentence, const QJsonObject &extra) { fail(exitCode, sentence, extra); });
    dongleWait->start();
}

void CliCommand::stop(int exitCode, const QString &sentence)
{
    fail(exitCode, sentence);
}

QString secondsText(double seconds)
{
    return seconds == 1 ? cliText("1 second") : cliText("%1 seconds").arg(seconds);
}

QString shownOrUnknown(const QString &text)
{
    return text.isEmpty() ? cliText("unknown") : escapedLine(text);
}

QJsonObject CliCommand::resultObject(int exitCode) const
{
    QJsonObject object;
    object.insert(QStringLiteral("command"), options.command);
    object.insert(QStringLiteral("ok"), exitCode == EXIT_OK);
    object.insert(QStringLiteral("exitCode"), exitCode);
    return object;
}

void CliCommand::succeed(QJsonObject result)
{
    if (done)
        return;
    done = true;
    if (dongleWait)
        dongleWait->stop();
    code = EXIT_OK;
    const QJsonObject base = resultObject(EXIT_OK);
    for (auto it = base.begin(); it != base.end(); ++it)
        result.insert(it.key(), it.value());
    output->result(result);
    emit finished(code);
}

void CliCommand::fail(int exitCode, const QString &sentence, QJsonObject extra)
{
    if (done)
        return;
    done = true;
    if (dongleWait)
        dongleWait->stop();
    code = exitCode;
    // The log says why too: a refused folder, say, is found there later.
    FLOG_ERROR() << "fluxmender-cli failed (exit " << exitCode << "): " << sentence;
    output->error(sentence);
    QJsonObject result = resultObject(exitCode);
    result.insert(QStringLiteral("error"), sentence);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        result.insert(it.key(), it.value());
    output->result(result);
    emit finished(code);
}
