// fluxmender-cli: the dongle's services from a terminal or a script, on the
// same link and worker code as the window, without widgets.

#include "BuildInfo.h"
#include "CliCommands.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "CliPlatform.h"
#include "CliText.h"
#include "FluxLog.h"
#include "Language.h"
#include "OutsideText.h"
#include "ProgramLog.h"
#include "QuitOnSignals.h"
#include "Recorder.h"
#include "ResetFolder.h"
#include "StandardDescriptors.h"
#include "UpdateThread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Bound on the wait for the reset folder's removal at exit (its task waits a
// second before it deletes).
constexpr int ResetCleanupWaitMs = 5000;
// How often a run looks whether the reader of its standard output has gone.
constexpr int ReaderWatchMs = 250;

// Qt's own debug and info messages (some operations write to that channel)
// would mix with the command's output; warnings still reach standard error.
void quietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    openMissingStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Fluxmender"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLUX_VERSION));
    qInstallMessageHandler(quietQtMessages);
    // The window's catalogue, for the interface language: the sentences and
    // labels in it, never the command words or the JSON keys. Not Qt's own:
    // the option parser's errors are read in English to be said our way.
    QTranslator catalogue;
    catalogue.load(catalogueForLanguage(userInterfaceLanguage()));
    QCoreApplication::installTranslator(&catalogue);

    // From here on SIGTERM, SIGINT and SIGHUP end the command through the
    // event loop (exit 128 + the signal's number), so that the worker is
    // stopped, temporary files are removed and the log is complete; SIGPIPE
    // is ignored.
    std::unique_ptr<CliCommand> command;
    callOnQuitSignals(&app, [&command](int signal) {
        const int exitCode = 128 + signal;
        if (!command) {
            QCoreApplication::exit(exitCode);
            return;
        }
        command->stop(exitCode, cliText("The command was interrupted (%1).").arg(signalName(signal)));
    });

    // The arguments as the bytes the system gave: a package's name need not
    // be UTF-8 (QCoreApplication::arguments() would change such a name).
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << localPathFromBytes(QByteArray(argv[i]));
    CliOptions options;
    const QString usageError = parseCliOptions(arguments, &options);
    CliOutputMode mode;
    mode.command = options.command;
    mode.json = options.json;
    mode.quiet = options.quiet;
    mode.progressJson = options.progressJson;
    const std::unique_ptr<CliOutput> output(CliOutput::captureStandardOutput(mode));
    // A failure before any command runs: its sentence and its JSON object.
    auto failEarly = [&output](int exitCode, const QString &sentence) {
        output->error(sentence);
        QJsonObject result;
        result.insert(QStringLiteral("ok"), false);
        result.insert(QStringLiteral("exitCode"), exitCode);
        result.insert(QStringLiteral("error"), sentence);
        output->result(result);
        return exitCode;
    };
    if (!usageError.isEmpty())
        return failEarly(EXIT_USAGE, usageError);
    if (options.help || options.version) {
        // A build with the example deployment settings says so (as its package does).
        const QString text = options.help
            ? cliUsageText()
            : QStringLiteral("fluxmender-cli %1\n%2").arg(buildVersion(), exampleSettingsNotice());
        output->line(text.trimmed());
        QJsonObject result;
        result.insert(QStringLiteral("ok"), true);
        result.insert(QStringLiteral("exitCode"), EXIT_OK);
        result.insert(options.help ? QStringLiteral("usage") : QStringLiteral("version"),
            options.help ? cliUsageText() : QStringLiteral(FLUX_VERSION));
        if (options.version)
            result.insert(QStringLiteral("exampleSettings"), builtWithExampleSettings());
        output->result(result);
        return EXIT_OK;
    }

    // A rotating log file of its own beside the window's (one writer per
    // file), without the debugger-output destination: on a command line that
    // would be standard error.
    const ProgramLogFile logFile = addProgramLogFile(ProgramLogName::CommandLine);
    // Runs beyond the numbered files are said once to keep no log; a data
    // folder that is refused is said by the commands that need it.
    if (logFile.outcome == ProgramLogFile::Outcome::AllInUse)
        output->warning(logFile.sentence);
    cliPlatformSetUp();
    // A reset folder a killed run left behind holds the network's secrets.
    ResetFolder::removeAbandoned();
    FLOG_DEBUG() << "**********************Application start**********************";
    FLOG_INFO() << "fluxmender-cli command" << arguments.join(QLatin1Char(' '));

    if (!options.record.isEmpty()) {
        // The header names the program without its folder: a recording handed
        // over says nothing of where the tool was installed.
        const QStringList commandLine
            = QStringList { QFileInfo(QCoreApplication::arguments().constFirst()).fileName() } + arguments;
        const Recorder::Start recording = Recorder::start(
            options.record, options.recordSecrets ? Recorder::Secrets::Kept : Recorder::Secrets::Masked, commandLine);
        if (!recording.ok())
            return failEarly(EXIT_FAILED, recording.message);
        output->note(options.recordSecrets
                ? cliText("Recording the dongle's reports to %1, with the pairing secrets.").arg(options.record)
                : cliText("Recording the dongle's reports to %1; the pairing secrets are masked.").arg(options.record));
        // Whether the recording is whole is known only once it has stopped.
        output->holdResult();
    }

    command = makeCliCommand(options, output.get());
    // A reader that went away ends the command as cleanly as a signal does.
    output->setClosedHandler([&command]() {
        QMetaObject::invokeMethod(
            command.get(),
            [&command]() { command->stop(EXIT_FAILED, cliText("Standard output was closed; the command stopped.")); },
            Qt::QueuedConnection);
    });
    QTimer readerWatch;
    readerWatch.setInterval(ReaderWatchMs);
    QObject::connect(&readerWatch, &QTimer::timeout, [&output] { output->checkReader(); });
    readerWatch.start();
    QObject::connect(command.get(), &CliCommand::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    QTimer::singleShot(0, command.get(), &CliCommand::start);
    int exitCode = app.exec();

    bool stopped = true;
    if (UpdateThread *worker = command->worker())
        stopped = worker->stopThread(2000);
    // What the recorder still holds goes to its file before the process ends
    // (also on the _Exit path below, which skips the exit hook). A recording
    // cut short (a full disk) fails the run, whatever the command did.
    const Recorder::Stop recording = Recorder::stop();
    if (!recording.ok()) {
        FLOG_ERROR() << "fluxmender-cli " << recording.message;
        output->error(recording.message);
        if (exitCode == EXIT_OK)
            exitCode = EXIT_FAILED;
    }
    output->printHeldResult([&recording, exitCode](QJsonObject &result) {
        if (recording.ok())
            return;
        result.insert(QStringLiteral("recordingError"), recording.message);
        if (result.value(QStringLiteral("ok")).toBool()) {
            result.insert(QStringLiteral("ok"), false);
            result.insert(QStringLiteral("exitCode"), exitCode);
            result.insert(QStringLiteral("error"), recording.message);
        }
    });
    // The factory reset's folder is removed by a background task: it holds
    // the network passphrase and must not outlive the process.
    QThreadPool::globalInstance()->waitForDone(ResetCleanupWaitMs);
    FluxLog::Logger::instance().flush(5000);
    std::fflush(nullptr);
    if (!stopped) {
        // A worker that did not stop (an adb run that ignores the stop) must not
        // be torn down under its own feet.
        command->removeTemporaryFiles();
        std::_Exit(exitCode);
    }
    command.reset();
    return exitCode;
}
