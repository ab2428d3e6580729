// upgrade PACKAGE: stage the package, send it, wait for the dongle's restart.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "OutsideText.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "Protocol.h"
#include "RunFolder.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// A little over the output's spacing of progress lines, so that no sample is dropped.
constexpr int ProgressSampleMs = 105;

// The staging's own sentence, except where it does not name the file: a
// script that upgrades many files must see which one was refused.
QString stagingFailureSentence(const StagingResult &staged, const QString &package)
{
    if (staged.error == StagingResult::NotFirmwarePackage)
        return cliText("'%1' is not a firmware package (.7z).").arg(package);
    return staged.message;
}

// Stages the package first, then follows the worker through the phases below in order, never going
// back. Worker statuses move it from Transfer onwards, while two timers run beside them: one
// samples the progress during the transfer, the other bounds the restart. Each way out ends in
// fail() or succeed().
class UpgradeCommand : public CliCommand
{
public:
    UpgradeCommand(const CliOptions &commandOptions, CliOutput *commandOutput);
    void start() override;

protected:
    void dongleConnected() override;
    void workerStatus(DongleStatus status) override;

private:
    // The phase decides which status counts. Connected matters only in WaitBack, after a
    // Disconnected was seen in WaitGone, so a dongle that has not yet left cannot be mistaken for
    // one that has come back.
    enum class Phase { WaitDongle, Transfer, WaitGone, WaitBack };

    bool stage();
    // rate: Often for a sample, LastOfOften for the one that ends the transfer.
    void showProgress(CliOutput::StepRate rate);
    void onRestartDeadline();
    void reportUpgraded();
    QJsonObject step(const char *name) const;

    Phase phase = Phase::WaitDongle;
    // One deadline covers both WaitGone and WaitBack: it starts when the package is accepted and
    // is not started afresh when the dongle disappears.
    QTimer restartDeadline;
    QTimer progressSample;
    QString packagePath;
    // Both previous values are read before the transfer, because after the restart the worker's
    // getters are read again for the dongle that came back. An empty previousSerial means there is
    // nothing to compare, and the identity checks are skipped.
    QString previousVersion;
    QString previousSerial;
    // Starts as the size of the staged files and gives way to the worker's own total at success,
    // if that is above zero. It ends up as "bytesSent" in the result.
    qint64 bytesTotal = 0;
    // This run's own staging folder (0700, under the data folder), removed
    // with the command at exit.
    std::unique_ptr<RunFolder> stagingScratch;
    // What this run staged there: handed to the worker as it is.
    StagedPackage stagedPackage;
};

UpgradeCommand::UpgradeCommand(const CliOptions &commandOptions, CliOutput *commandOutput)
    : CliCommand(commandOptions, commandOutput)
{
    restartDeadline.setSingleShot(true);
    connect(&restartDeadline, &QTimer::timeout, this, &UpgradeCommand::onRestartDeadline);
    progressSample.setInterval(ProgressSampleMs);
    // Qt's default coarse timer may be off by about 5%, here some 5 ms, so a 105 ms interval could
    // fire at about 100 ms and lose the margin it was given. The precise type keeps to the
    // millisecond.
    progressSample.setTimerType(Qt::PreciseTimer);
    connect(&progressSample, &QTimer::timeout, this, [this] { showProgress(CliOutput::StepRate::Often); });
}

// Base object for the progress steps: callers add their own fields to the copy they get. The
// device appears only when one was chosen in the options, so its absence means no choice was made,
// not that no dongle is there.
QJsonObject UpgradeCommand::step(const char *name) const
{
    QJsonObject object;
    object.insert(QStringLiteral("step"), QLatin1String(name));
    if (!options.device.isEmpty())
        object.insert(QStringLiteral("device"), options.device);
    return object;
}

// Staging comes first, so a bad package is refused without waiting for a dongle. The worker gets
// the staged package before the wait begins. On a false return stage() has already called fail(),
// so nothing more may be reported here.
void UpgradeCommand::start()
{
    if (!stage())
        return;
    processWorker()->updateOTAState(updateStateCode(UpdateState::Start), stagedPackage);
    output->progressStep(step("waiting"));
    waitForDongle();
}

// Returns false only after calling fail() with the reason. The path is cleaned as text: with the
// current folder /home/u, "a/../fw.7z" becomes /home/u/fw.7z. That absolute form is what the
// messages and the JSON result show.
bool UpgradeCommand::stage()
{
    // Made absolute by its text alone: QFileInfo would turn the stray bytes of
    // a name that is not UTF-8 into another name (OutsideText.h).
    packagePath = QDir::cleanPath(QDir::isAbsolutePath(options.package)
            ? options.package
            : QDir::currentPath() + QLatin1Char('/') + options.package);
    // Staged into a private folder of this run, never shared with another
    // upgrade (the window's, another command's, a sibling of --all): what
    // the dongle receives is what this run wrote and digested.
    const FolderCheck data = PrivateFolder::ensure(dataFolder());
    // The data folder has to pass its check before the run's own folder is created inside it.
    if (!data.ok()) {
        fail(EXIT_FAILED, data.message);
        return false;
    }
    // A new name, mode 0700; what killed runs left behind goes first.
    stagingScratch = RunFolder::create(dataFolder(), QStringLiteral("cli-upgrade-"));
    if (!stagingScratch->folderCheck().ok()) {
        fail(EXIT_FAILED, stagingScratch->folderCheck().message);
        return false;
    }
    // The files are written into the folder that stagingScratch owns. It is a member, not a local,
    // because the worker needs the files long after this method has returned; releasing it earlier
    // would remove them under the transfer.
    const StagingResult staged = Staging::stage(packagePath, stagingScratch->path());
    if (!staged.ok()) {
        fail(EXIT_FAILED, stagingFailureSentence(staged, packagePath));
        return false;
    }
    stagedPackage = staged.package;
    return true;
}

// Records the state before the upgrade and opens the Transfer phase. Until the phase is set here,
// workerStatus() drops every status, including the results of a transfer.
void UpgradeCommand::dongleConnected()
{
    previousVersion = worker()->getFirmwareVersion();
    previousSerial = worker()->getSerialNumber();
    phase = Phase::Transfer;
    // Measured from the staged files, so that the first progress line has a total even before the
    // worker has reported one.
    bytesTotal = UpdateThread::totalFileSize(UpdateThread::updateFileList(stagedPackage));
    output->status(cliText("Sending %1 to the dongle (firmware %2).")
                       .arg(escapedLine(packagePath.section(QLatin1Char('/'), -1)), shownOrUnknown(previousVersion)));
    QJsonObject connected = step("connected");
    connected.insert(QStringLiteral("firmwareVersion"), previousVersion);
    connected.insert(QStringLiteral("serialNumber"), previousSerial);
    output->progressStep(connected);
    output->progress(bytesTotal, 0);
    progressSample.start();
}

void UpgradeCommand::showProgress(CliOutput::StepRate rate)
{
    const bool last = rate == CliOutput::StepRate::LastOfOften;
    // The worker's total wins once it is above zero; until then the size measured from the staged
    // files stands in.
    const qint64 total = progressTotal() > 0 ? progressTotal() : bytesTotal;
    // The last call reports the whole total instead of the counter, so the display ends full: with
    // a total of 1000 and a counter last seen at 960, it shows 1000 of 1000.
    const qint64 sent = last ? total : progressSent();
    output->progress(total, sent);
    QJsonObject transfer = step("transfer");
    // JSON numbers are doubles, which hold whole byte counts exactly up to 2^53.
    transfer.insert(QStringLiteral("sent"), double(sent));
    transfer.insert(QStringLiteral("total"), double(total));
    transfer.insert(QStringLiteral("percent"), percentOf(total, sent));
    output->progressStep(transfer, rate);
}

// Runs the phases on the worker's statuses and ignores any that the current phase does not await.
// A Disconnected during Transfer changes nothing here: that phase ends only with UpgradeSucceeded
// or UpgradeFailed.
void UpgradeCommand::workerStatus(DongleStatus status)
{
    switch (phase) {
    case Phase::WaitDongle:
        return;
    case Phase::Transfer:
        if (status == DongleStatus::UpgradeSucceeded) {
            // Sampling stops before the closing progress is shown, so no later tick can draw a
            // transfer line after "accepted".
            progressSample.stop();
            if (progressTotal() > 0)
                bytesTotal = progressTotal();
            showProgress(CliOutput::StepRate::LastOfOften);
            output->endProgress();
            output->status(cliText("The dongle accepted the package; waiting for it to restart."));
            output->progressStep(step("accepted"));
            phase = Phase::WaitGone;
            // Rounded, not cut off: 1.005 seconds times 1000 is 1004.999... as a double, which a
            // plain conversion to int would make 1004 instead of 1005.
            restartDeadline.start(int(std::lround(options.restartWaitSeconds * 1000)));
        } else if (status == DongleStatus::UpgradeFailed) {
            progressSample.stop();
            const int errorCode = worker()->getErrorCode();
            const TransferFailure failure = transferFailure(errorCode);
            QJsonObject extra;
            // UpgradeAllCommand::failureClause() takes the presence of errorName as the sign of a
            // transfer failure and then builds its clause from errorCode, so the two keys belong
            // together. For a code outside the table the name is empty but still present.
            extra.insert(QStringLiteral("errorCode"), errorCode);
            extra.insert(QStringLiteral("errorName"), QLatin1String(failure.name));
            extra.insert(QStringLiteral("errorMeaning"), cliText(failure.meaning));
            extra.insert(QStringLiteral("reason"), transferFailureReason(errorCode));
            fail(EXIT_FAILED, transferFailureSentence(errorCode), extra);
        }
        return;
    case Phase::WaitGone:
        if (status == DongleStatus::Disconnected) {
            output->status(cliText("The dongle restarted; waiting for it to come back."));
            output->progressStep(step("restarting"));
            // The deadline keeps running, so the return has to fit into what is left of it: with
            // 60 seconds in all and 10 used before the dongle left, 50 remain.
            phase = Phase::WaitBack;
        }
        return;
    case Phase::WaitBack:
        if (status == DongleStatus::Connected)
            reportUpgraded();
        return;
    }
}

// Can fire only in WaitGone or WaitBack, as the timer is started on entering the first of them.
// The phase therefore tells whether the dongle was seen to leave, which picks the sentence and the
// "restarted" value.
void UpgradeCommand::onRestartDeadline()
{
    // Back and being queried: its announcement follows.
    if (phase == Phase::WaitBack && worker()->isConnected())
        return;
    // Once it has been seen to go, "did not restart" would contradict the
    // line printed then.
    const QString sentence = phase == Phase::WaitBack
        ? cliText("The dongle restarted but did not come back within %1.")
        : cliText("The dongle accepted the package but did not restart within %1.");
    QJsonObject extra;
    extra.insert(QStringLiteral("restarted"), phase == Phase::WaitBack);
    fail(EXIT_NOT_BACK, sentence.arg(secondsText(options.restartWaitSeconds)), extra);
}

// Compares the dongle that came back with the values saved in dongleConnected(). The checks run
// from the least information to the most, and the first that does not hold ends the command, so
// the later ones can rely on a full set of answers and a known version.
void UpgradeCommand::reportUpgraded()
{
    // Stopped before any check, so that the deadline cannot report a second ending after this one.
    restartDeadline.stop();
    UpdateThread *dongle = worker();
    const QString version = dongle->getFirmwareVersion();
    const QString serial = dongle->getSerialNumber();
    const IdentityAnswers answers = dongle->getIdentityAnswers();
    // Only the dongle that took the package, saying which firmware it runs,
    // confirms the upgrade; anything less is not a success of it.
    const auto unconfirmed = [this](const QString &why) {
        // Only reports the failure; each caller must return right after it. EXIT_NOT_BACK sets
        // these doubtful endings apart from a refused transfer, which ends with EXIT_FAILED.
        fail(EXIT_NOT_BACK,
            QStringLiteral("The dongle accepted the package and a dongle came back, but %1: the upgrade is not "
                           "confirmed.")
                .arg(why));
    };
    if (answers.none()) {
        unconfirmed(QStringLiteral("it answers nothing"));
        return;
    }
    if (!answers.all()) {
        unconfirmed(QStringLiteral("it stopped answering (no answer for %1)").arg(answers.missing()));
        return;
    }
    if (version.isEmpty()) {
        unconfirmed(QStringLiteral("it did not report its firmware version"));
        return;
    }
    // This must come before the comparison below, which would otherwise call a missing serial
    // another dongle. With "A1" saved, an empty serial ends here, "B2" ends below and "A1" passes;
    // with nothing saved, both checks are skipped.
    if (!previousSerial.isEmpty() && serial.isEmpty()) {
        unconfirmed(QStringLiteral("it did not report its serial number, so it cannot be told from another dongle"));
        return;
    }
    // Another dongle that took the node while this one restarted is not a
    // success of this upgrade.
    if (!previousSerial.isEmpty() && serial != previousSerial) {
        fail(EXIT_NOT_BACK,
            cliText("The dongle accepted the package, but another dongle (serial number %1, not %2) came "
                    "back in its place.")
                .arg(serial, previousSerial));
        return;
    }
    // The same version as before is no failure, so sending a package again can succeed; the flag
    // only tells a script about it. If the version before was unknown (empty), any reported
    // version counts as changed.
    const bool versionChanged = version != previousVersion;
    output->line(versionChanged ? cliText("The dongle is back and runs firmware %1.").arg(shownOrUnknown(version))
                                : cliText("The dongle is back and still runs firmware %1: the version did not change.")
                                      .arg(shownOrUnknown(version)));
    QJsonObject back = step("back");
    back.insert(QStringLiteral("firmwareVersion"), version);
    back.insert(QStringLiteral("versionChanged"), versionChanged);
    output->progressStep(back);
    QJsonObject result;
    result.insert(QStringLiteral("package"), packagePath);
    result.insert(QStringLiteral("bytesSent"), double(bytesTotal));
    result.insert(QStringLiteral("previousVersion"), previousVersion);
    result.insert(QStringLiteral("firmwareVersion"), version);
    result.insert(QStringLiteral("versionChanged"), versionChanged);
    if (!options.device.isEmpty())
        result.insert(QStringLiteral("device"), options.device);
    // An exact text comparison: "1.2" does not match "1.2.0". It comes after the "back" step
    // because the dongle did return, and it passes the full result along, so a script still sees
    // which version runs.
    if (!options.expectVersion.isEmpty() && version != options.expectVersion) {
        fail(EXIT_FAILED,
            QStringLiteral("The dongle is back but runs firmware %1, not the expected %2.")
                .arg(version, options.expectVersion),
            result);
        return;
    }
    succeed(result);
}

} // namespace

namespace {

// What each transfer error code means: the clause tells what went wrong, the
// meaning what the code stands for, the hint what to try.
const TransferFailure transferFailures[] = {
    { transferCode(TransferResult::OpenFileFailed), "RESULT_OPEN_FILE_FAILED",
        QT_TRANSLATE_NOOP("CommandLine", "the staged update files could not be opened"),
        QT_TRANSLATE_NOOP("CommandLine", "a file staged in the data folder could not be opened for reading"),
        QT_TRANSLATE_NOOP("CommandLine", "check the free space and the permissions of the data folder") },
    { transferCode(TransferResult::WriteBeginFailed), "RESULT_WRITE_BEGIN_FAILED",
        QT_TRANSLATE_NOOP("CommandLine", "the dongle did not take the start of a file"),
        QT_TRANSLATE_NOOP("CommandLine", "the frame that begins a file could not be written to the dongle"),
        QT_TRANSLATE_NOOP("CommandLine", "unplug and replug the dongle, then try again") },
    { transferCode(TransferResult::WriteDataFailed), "RESULT_WRITE_DATA_FAILED",
        QT_TRANSLATE_NOOP("CommandLine", "sending the package to the dongle broke off"),
        QT_TRANSLATE_NOOP("CommandLine", "a frame of the package could not be written to the dongle"),
        QT_TRANSLATE_NOOP("CommandLine", "check the cable, unplug and replug the dongle, then try again") },
    { transferCode(TransferResult::WriteEndFailed), "RESULT_WRITE_END_FAILED",
        QT_TRANSLATE_NOOP("CommandLine", "the dongle did not take the end of a file"),
        QT_TRANSLATE_NOOP("CommandLine", "the frame that ends a file could not be written to the dongle"),
        QT_TRANSLATE_NOOP("CommandLine", "unplug and replug the dongle, then try again") },
    { transferCode(TransferResult::UpgradeNotSent), "RESULT_SEND_FAILED",
        QT_TRANSLATE_NOOP("CommandLine", "the upgrade command could not be sent"),
        QT_TRANSLATE_NOOP("CommandLine", "the frame that starts the upgrade could not be written to the dongle"),
        QT_TRANSLATE_NOOP("CommandLine", "unplug and replug the dongle, then try again") },
    { transferCode(TransferResult::UpgradeNotAnswered), "RESULT_READ_FAILED",
        QT_TRANSLATE_NOOP("CommandLine", "the dongle did not answer the upgrade command"),
        QT_TRANSLATE_NOOP("CommandLine", "no answer came within the time limit"),
        QT_TRANSLATE_NOOP("CommandLine", "unplug and replug the dongle, then try again") },
    { transferCode(TransferResult::UpgradeRefused), "REPLY_RESULT_ERROR",
        QT_TRANSLATE_NOOP("CommandLine", "the dongle refused the package"),
        QT_TRANSLATE_NOOP(
            "CommandLine", "it received the files but answered the upgrade command with REPLY_RESULT_ERROR"),
        QT_TRANSLATE_NOOP("CommandLine", "check that the package is meant for this dongle") },
};

} // namespace

// Looks the code up in the table above. The texts come back untranslated, only marked for
// translation, so callers pass them through cliText() before showing them.
TransferFailure transferFailure(int errorCode)
{
    for (const TransferFailure &failure : transferFailures) {
        if (failure.code == errorCode)
            return failure;
    }
    // Empty strings, not null pointers: the callers test for an unknown code by reading the first
    // character of the clause.
    return { errorCode, "", "", "", "" };
}

// The short form, for places that add their own context: a clause without a capital or a full
// stop, such as "the dongle refused the package, error N". UpgradeAllCommand joins several of
// these into one line.
QString transferFailureReason(int errorCode)
{
    const TransferFailure failure = transferFailure(errorCode);
    if (!*failure.clause)
        return cliText("unknown error %1").arg(errorCode);
    return cliText("%1, error %2").arg(cliText(failure.clause)).arg(errorCode);
}

QString transferFailureSentence(int errorCode)
{
    const TransferFailure failure = transferFailure(errorCode);
    if (!*failure.clause)
        return cliText("The upgrade failed with the unknown error %1.").arg(errorCode);
    // Each arg() fills the lowest numbered places still open: the clause takes %1, the code %2,
    // and the last call fills %3 with the meaning and %4 with the hint together. A translation may
    // reorder the places, but the order of the calls must stay.
    return cliText("The upgrade failed: %1 (error %2); %3; %4.")
        .arg(cliText(failure.clause))
        .arg(errorCode)
        .arg(cliText(failure.meaning), cliText(failure.hint));
}

std::unique_ptr<CliCommand> makeUpgradeCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<UpgradeCommand>(options, output);
}
