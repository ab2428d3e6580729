// reset: the factory reset through adb, on the chosen dongle, asked first.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "DongleIdentity.h"
#include "DongleWait.h"
#include "HidDevice.h"
#include "HidNode.h"
#include "Places.h"
#include "PrivateFolder.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QRegularExpression>
#include <QSocketNotifier>

#include <memory>

#include <unistd.h>

namespace {

// Longest answer read to the question; a terminal hands over a line at a time.
constexpr int AnswerBytes = 256;

class ResetCommand : public CliCommand
{
public:
    using CliCommand::CliCommand;
    void start() override;

protected:
    void dongleChosen(const QString &path) override;
    void workerStatus(DongleStatus status) override;

private:
    // The dongle the reset is for: its path and USB port, both empty when
    // none is on the HID link (adb then acts on the one device it sees).
    struct Target
    {
        QString path;
        QString usbPort;
    };

    void aim(const Target &target);
    void ask();
    void readAnswer();
    void run();

    Target chosen;
    int attached = 0; // dongles on the HID link when the choice was made
    std::unique_ptr<QSocketNotifier> answer;
    QByteArray answerText;
};

// Only a person at a terminal can be asked; a script must say --yes.
bool canAsk(const CliOutput &output)
{
    return ::isatty(STDIN_FILENO) == 1 && output.statusTerminal();
}

void ResetCommand::start()
{
    if (!options.yes && !canAsk(*output)) {
        fail(EXIT_USAGE,
            cliText("The factory reset erases the dongle's user settings; without a terminal to ask on, "
                    "confirm it with --yes."));
        return;
    }
    // The reset's files (the adb it runs among them) go into a private folder
    // under the data folder: one that others could write to is refused.
    const FolderCheck data = PrivateFolder::ensure(dataFolder());
    if (!data.ok()) {
        fail(EXIT_FAILED, data.message);
        return;
    }
    if (options.selectsDongle()) {
        // The chosen one, within --wait.
        chooseDongle();
        return;
    }
    // Without a choice the reset does not wait: adb reaches a dongle with or
    // without the HID link. But adb would act on whichever device it sees, so
    // with several dongles one must be chosen.
    HidDevice::instance(); // initialises the HID library once, as the link does
    const QStringList paths = donglePaths(enumerateDongleInterfaces());
    attached = paths.size();
    if (paths.size() > 1) {
        fail(EXIT_USAGE, severalDonglesSentence(paths), severalDonglesExtra(paths));
        return;
    }
    aim(paths.isEmpty() ? Target() : Target { paths.first(), hidUsbLocation(paths.first()).port });
}

void ResetCommand::dongleChosen(const QString &path)
{
    attached = donglePaths(enumerateDongleInterfaces()).size();
    aim(Target { path, hidUsbLocation(path).port });
}

void ResetCommand::aim(const Target &target)
{
    // A dongle whose port cannot be told cannot be told apart among adb's
    // devices either; alone, it is the one adb sees.
    if (!target.path.isEmpty() && target.usbPort.isEmpty() && attached > 1) {
        QJsonObject extra;
        extra.insert(QStringLiteral("device"), target.path);
        fail(EXIT_FAILED,
            cliText("The USB port of the dongle at %1 cannot be told, so adb cannot be pointed at it alone; "
                    "unplug the other dongles and run the reset again.")
                .arg(target.path),
            extra);
        return;
    }
    chosen = target;
    if (options.yes)
        run();
    else
        ask();
}

void ResetCommand::ask()
{
    const QString which = chosen.path.isEmpty() ? cliText("the dongle adb sees")
        : chosen.usbPort.isEmpty()              ? cliText("the dongle at %1").arg(chosen.path)
                                   : cliText("the dongle at %1, USB port %2").arg(chosen.path, chosen.usbPort);
    output->ask(cliText("Factory reset erases the user settings of %1. Continue? [y/N] ").arg(which));
    // Read through the event loop, so that a signal still ends the command
    // while it waits for the answer.
    answer = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(answer.get(), &QSocketNotifier::activated, this, &ResetCommand::readAnswer);
}

void ResetCommand::readAnswer()
{
    char buffer[AnswerBytes];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count > 0 && answerText.size() < AnswerBytes)
        answerText.append(buffer, int(count));
    const bool ended = count <= 0; // end of input (Ctrl-D) or an error: no
    if (!ended && !answerText.contains('\n'))
        return;
    answer.reset();
    const QString reply = QString::fromUtf8(answerText.left(answerText.indexOf('\n'))).trimmed();
    if (ended)
        output->ask(QStringLiteral("\n"));
    if (!ended
        && (reply.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0
            || reply.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)) {
        run();
        return;
    }
    fail(EXIT_FAILED, cliText("The factory reset was not started; nothing was erased."));
}

void ResetCommand::run()
{
    // The reset runs through adb at the start of the loop's first pass, with
    // or without a dongle on the HID link, so there is nothing to wait for.
    if (chosen.usbPort.isEmpty())
        processWorker()->requestResetUserData();
    else
        processWorker()->requestResetUserDataOn(chosen.usbPort);
    startWorker();
}

void ResetCommand::workerStatus(DongleStatus status)
{
    if (status != DongleStatus::ResetResult)
        return;
    QJsonObject target;
    if (!chosen.path.isEmpty())
        target.insert(QStringLiteral("device"), chosen.path);
    if (!chosen.usbPort.isEmpty())
        target.insert(QStringLiteral("usbPort"), chosen.usbPort);
    const ResetOutcome outcome = worker()->getResetOutcome();
    if (outcome != ResetOutcome::Succeeded) {
        // adb's own first error line says most; else the worker's reason.
        const QString error = worker()->getResetError();
        // The worker's reason in the window's words for it, adb's line as adb printed it.
        const QString reason = error.isEmpty()
            ? QCoreApplication::translate("MainWindow", UpdateThread::resetFailureReason(outcome))
            : error;
        QJsonObject extra = target;
        extra.insert(QStringLiteral("reason"), reason);
        fail(EXIT_FAILED, cliText("The factory reset failed: %1").arg(reason), extra);
        return;
    }
    // adb's output as adb printed it: plain text, never taken as markup; the
    // output escapes its control characters.
    const QString text = worker()->getResetResult();
    output->line(QStringLiteral("Reset userdata result:"));
    if (!text.isEmpty())
        output->line(text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text);
    QJsonObject result = target;
    result.insert(QStringLiteral("result"), text);
    result.insert(QStringLiteral("lines"), linesArray(text));
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makeResetCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<ResetCommand>(options, output);
}
