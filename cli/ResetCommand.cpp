// reset: the factory reset through adb.

#include "CliCommands.h"
#include "CliOutput.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QRegularExpression>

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
    const QString html = worker()->getResetResult();
    const QString text = plainResetText(html);
    output->line(QStringLiteral("Reset userdata result:"));
    if (!text.isEmpty())
        output->line(text);
    QJsonObject result;
    result.insert(QStringLiteral("result"), text);
    result.insert(QStringLiteral("lines"), linesArray(text));
    succeed(result);
}

} // namespace

QString plainResetText(const QString &html)
{
    QString text = html;
    text.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption),
        QStringLiteral("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines.join(QLatin1Char('\n'));
}

std::unique_ptr<CliCommand> makeResetCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<ResetCommand>(options, output);
}
