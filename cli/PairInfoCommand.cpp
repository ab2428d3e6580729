// pair-info: the dongle's pairing settings.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

namespace {

// Queues a pairing query on the worker and ends the command by whichever status comes first: the
// result, which report() prints and turns into JSON, or a disconnection, which fails it. Other
// statuses are ignored, so the command keeps waiting through them.
class PairInfoCommand : public CliCommand
{
public:
    using CliCommand::CliCommand;
    void start() override;

protected:
    void workerStatus(DongleStatus status) override;

private:
    void report();
};

void PairInfoCommand::start()
{
    processWorker()->requestPairInfo();
    waitForDongle();
}

void PairInfoCommand::workerStatus(DongleStatus status)
{
    if (status == DongleStatus::PairInfoResult)
        report();
    else if (status == DongleStatus::Disconnected)
        fail(EXIT_FAILED, cliText("The dongle was disconnected before it answered."));
}

void PairInfoCommand::report()
{
    const QString text = worker()->getPairInfo();
    if (text.isEmpty()) {
        fail(EXIT_FAILED, cliText("The dongle returned no pairing information."));
        return;
    }
    QJsonObject settings;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        // Splits at the first colon only, so "a:b:c" gives the name "a" and the value "b:c",
        // untrimmed. A line with no colon or nothing before it is still printed and kept in
        // "lines", but gets no entry in "settings"; a repeated name keeps its last value.
        if (colon > 0)
            settings.insert(line.left(colon), line.mid(colon + 1));
        output->line(line);
    }
    QJsonObject result;
    result.insert(QStringLiteral("lines"), linesArray(text));
    result.insert(QStringLiteral("settings"), settings);
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makePairInfoCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<PairInfoCommand>(options, output);
}
