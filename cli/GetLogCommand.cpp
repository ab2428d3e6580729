// get-log [--output FILE]: fetch the dongle's log.

#include "CliCommands.h"
#include "CliOutput.h"
#include "CliText.h"
#include "FileTarget.h"
#include "OutsideText.h"
#include "PrivateFolder.h"
#include "UpdateThread.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

class GetLogCommand : public CliCommand
{
    Q_OBJECT
public:
    using CliCommand::CliCommand;
    ~GetLogCommand() override;
    void start() override;
    void removeTemporaryFiles() override { scratch.reset(); }

protected:
    void workerLogSaved(bool saved) override;

private slots:
    // Receives the worker's request to show the saved log's folder, which a
    // command line does not open. Runs on the worker thread.
    void showFolder(const QUrl &folder) { Q_UNUSED(folder) }

private:
    // With --output: the worker writes into this folder's "log" folder.
    QString outputPath;
    std::unique_ptr<QTemporaryDir> scratch;
};

GetLogCommand::~GetLogCommand()
{
    UpdateThread::setLogFolder(QString());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void GetLogCommand::start()
{
    if (!options.output.isEmpty()) {
        // The worker saves into the data folder's "log" folder, as the
        // window does; for another destination it saves into a scratch
        // folder first, so that a failed fetch leaves the destination as it
        // was.
        outputPath = QFileInfo(options.output).absoluteFilePath();
        const QFileInfo target(outputPath);
        const FileTargetCheck check = checkFileTarget(outputPath);
        if (check.kind == FileTargetCheck::Folder) {
            fail(EXIT_FAILED, cliText("The output '%1' is a folder, not a file.").arg(options.output));
            return;
        }
        if (!target.dir().exists()) {
            fail(EXIT_FAILED, cliText("The folder of the output '%1' does not exist.").arg(options.output));
            return;
        }
        // A device, a FIFO or a link is never written through or replaced.
        if (!check.ok()) {
            fail(EXIT_FAILED, cliText("The output '%1' is not a regular file.").arg(options.output));
            return;
        }
        // In the destination's own folder, so that the finished log takes the
        // destination's place in one rename.
        scratch = std::make_unique<QTemporaryDir>(target.dir().filePath(QStringLiteral(".fluxmender-log-XXXXXX")));
        if (!scratch->isValid()) {
            fail(EXIT_FAILED, cliText("No scratch folder could be made for the log."));
            return;
        }
        UpdateThread::setLogFolder(scratch->path() + QStringLiteral("/log/"));
    }
    const FolderCheck folder = PrivateFolder::ensure(UpdateThread::logFolder());
    if (!folder.ok()) {
        fail(EXIT_FAILED, folder.message);
        return;
    }
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "showFolder");
    processWorker()->sendGetLog();
    waitForDongle();
}

void GetLogCommand::workerLogSaved(bool saved)
{
    if (!saved) {
        const QString why = worker()->getLogFailure();
        fail(EXIT_FAILED,
            why.isEmpty() ? QStringLiteral("The dongle's log could not be fetched and saved.")
                          : QStringLiteral("The dongle's log could not be fetched and saved: %1.").arg(why));
        return;
    }
    const QString saveFile = UpdateThread::logFolder() + QStringLiteral("log.zip");
    QString path = saveFile;
    if (!outputPath.isEmpty()) {
        // rename() replaces the earlier file at once: until then it stays
        // whole, and a failure leaves it as it was.
        if (!checkFileTarget(outputPath).ok()) {
            fail(EXIT_FAILED, cliText("The output '%1' is not a regular file.").arg(options.output));
            return;
        }
        if (::rename(QFile::encodeName(saveFile).constData(), QFile::encodeName(outputPath).constData()) != 0) {
            fail(EXIT_FAILED, cliText("The log could not be saved as '%1'.").arg(options.output));
            return;
        }
        path = outputPath;
    }
    const qint64 size = QFileInfo(path).size();
    output->line(cliText("Saved the dongle's log to %1 (%2 bytes).").arg(escapedLine(path)).arg(size));
    QJsonObject result;
    result.insert(QStringLiteral("path"), path);
    result.insert(QStringLiteral("bytes"), double(size));
    succeed(result);
}

} // namespace

std::unique_ptr<CliCommand> makeGetLogCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<GetLogCommand>(options, output);
}

#include "GetLogCommand.moc"
