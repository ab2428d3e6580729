// reset: the factory reset through adb.

#include "CliCommands.h"
#include "CliOutput.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

namespace {

class ResetCommand : public CliCommand
{
public:
    using CliCommand::CliCommand;
    void start() override;

protected:
    void workerStatus(DongleStatus status) override;
};

void ResetCommand::start()
{
    // The reset's files (the adb it runs among them) go into a private folder
    // under the data folder: one that others could write to is refused.
    const FolderCheck data = PrivateFolder::ensure(dataFolder());
    if (!data.ok()) {
        fail(EXIT_FAILED, data.message);
        return;
    }
    // The reset runs through adb at the start of the loop's first pass, with
    // or without a dongle on the HID link, so there is nothing to wait for.
    processWorker()->requestResetUserData();
    startWorker();
}

void ResetCommand::workerStatus(DongleStatus status)
{
    if (status != DongleStatus::ResetResult)
        return;
    const ResetOutcome outcome = worker()->getResetOutcome();
    if (outcome != ResetOutcome::Succeeded) {
        // adb's own first error line says most; else the worker's reason.
        const QString error = worker()->getResetError();
        const QString reason = error.isEmpty() ? QString::fromLatin1(UpdateThread::resetFailureReason(outcome)) : error;
        QJsonObject extra;
        extra.insert(QStringLiteral("reason"), reason);
        fail(EXIT_FAILED, QStringLiteral("The factory reset failed: %1").arg(reason), extra);
        return;
    }
    // adb's output as adb printed it: plain text, never taken as markup; the
    // output escapes its control characters.
    const QString text = worker()->getResetResult();
    output->line(QStringLiteral("Reset userdata result:"));
    if (!text.isEmpty())
        output->line(text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text);
    QJsonObject result;
    result.insert(QStringLiteral("result"), text);
    result.insert(QStringLiteral("lines"), linesArray(text));
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makeResetCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<ResetCommand>(options, output);
}
