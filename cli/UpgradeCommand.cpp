// upgrade PACKAGE: stage the package, send it, wait for the dongle's restart.

#include "CliCommands.h"
#include "CliOutput.h"
#include "Protocol.h"
#include "Staging.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace {

class UpgradeCommand : public CliCommand
{
public:
    UpgradeCommand(const CliOptions &options, CliOutput *output);
    void start() override;

protected:
    void dongleConnected() override;
    void workerStatus(int status) override;
    void workerProgress(qint64 total, qint64 sent) override;

private:
    enum class Phase { WaitDongle, Transfer, WaitGone, WaitBack };

    bool stage();
    void onRestartDeadline();
    void reportUpgraded();

    Phase phase = Phase::WaitDongle;
    QTimer restartDeadline;
    QString packagePath;
    QString previousVersion;
    qint64 bytesTotal = 0;
};

UpgradeCommand::UpgradeCommand(const CliOptions &options, CliOutput *output)
    : CliCommand(options, output)
{
    restartDeadline.setSingleShot(true);
    connect(&restartDeadline, &QTimer::timeout, this, &UpgradeCommand::onRestartDeadline);
}

void UpgradeCommand::start()
{
    if (!stage())
        return;
    processWorker()->updateOTAState(STATUS_DONGLE_UPDATE_START);
    waitForDongle();
}

bool UpgradeCommand::stage()
{
    packagePath = QFileInfo(options.package).absoluteFilePath();
    const StagingResult staged = Staging::stage(packagePath, updateFolder());
    if (!staged.ok()) {
        fail(EXIT_FAILED, staged.message);
        return false;
    }
    return true;
}

void UpgradeCommand::dongleConnected()
{
    previousVersion = worker()->getFirmwareVersion();
    phase = Phase::Transfer;
    output->line(QStringLiteral("Sending %1 to the dongle (firmware %2).")
                     .arg(QFileInfo(packagePath).fileName(),
                         previousVersion.isEmpty() ? QStringLiteral("unknown") : previousVersion));
}

void UpgradeCommand::workerStatus(int status)
{
    switch (phase) {
    case Phase::WaitDongle:
        return;
    case Phase::Transfer:
        if (status == STATUS_UPDATE_FW_SUCCESS) {
            output->endProgress();
            output->line(QStringLiteral("The dongle accepted the package; waiting for it to restart."));
            phase = Phase::WaitGone;
            restartDeadline.start(int(std::lround(options.waitSeconds * 1000)));
        } else if (status == STATUS_UPDATE_FW_FAIL) {
            const int errorCode = worker()->getErrorCode();
            QJsonObject extra;
            extra.insert(QStringLiteral("errorCode"), errorCode);
            fail(EXIT_FAILED, transferFailureSentence(errorCode), extra);
        }
        return;
    case Phase::WaitGone:
        if (status == STATUS_DONGLE_DISCONNECTED) {
            output->line(QStringLiteral("The dongle restarted; waiting for it to come back."));
            phase = Phase::WaitBack;
        }
        return;
    case Phase::WaitBack:
        if (status == STATUS_DONGLE_CONNECTED)
            reportUpgraded();
        return;
    }
}

void UpgradeCommand::workerProgress(qint64 total, qint64 sent)
{
    if (phase != Phase::Transfer)
        return;
    bytesTotal = total;
    output->progress(total, sent);
}

void UpgradeCommand::onRestartDeadline()
{
    // Back and being queried: its announcement follows.
    if (phase == Phase::WaitBack && worker()->isConnected())
        return;
    fail(EXIT_NO_DONGLE,
        QStringLiteral("The dongle accepted the package but did not restart and come back within %1.")
            .arg(secondsText(options.waitSeconds)));
}

void UpgradeCommand::reportUpgraded()
{
    restartDeadline.stop();
    const QString version = worker()->getFirmwareVersion();
    output->line(QStringLiteral("The dongle is back and runs firmware %1.")
                     .arg(version.isEmpty() ? QStringLiteral("unknown") : version));
    QJsonObject result;
    result.insert(QStringLiteral("package"), packagePath);
    result.insert(QStringLiteral("bytesSent"), double(bytesTotal));
    result.insert(QStringLiteral("previousVersion"), previousVersion);
    result.insert(QStringLiteral("firmwareVersion"), version);
    succeed(result);
}

} // namespace

QString transferFailureSentence(int errorCode)
{
    switch (errorCode) {
    case RESULT_OPEN_FILE_FAILED:
        return QStringLiteral("The upgrade failed: the staged update files could not be opened (error %1).")
            .arg(errorCode);
    case RESULT_WRITE_BEGIN_FAILED:
        return QStringLiteral("The upgrade failed: the dongle did not take the start of a file (error %1).")
            .arg(errorCode);
    case RESULT_WRITE_DATA_FAILED:
        return QStringLiteral("The upgrade failed: sending the package to the dongle broke off (error %1).")
            .arg(errorCode);
    case RESULT_WRITE_END_FAILED:
        return QStringLiteral("The upgrade failed: the dongle did not take the end of a file (error %1).")
            .arg(errorCode);
    case RESULT_SEND_FAILED:
        return QStringLiteral("The upgrade failed: the upgrade command could not be sent (error %1).").arg(errorCode);
    case RESULT_READ_FAILED:
        return QStringLiteral("The upgrade failed: the dongle did not answer the upgrade command (error %1).")
            .arg(errorCode);
    case REPLY_RESULT_ERROR:
        return QStringLiteral("The upgrade failed: the dongle refused the package (error %1).").arg(errorCode);
    default:
        return QStringLiteral("The upgrade failed with error %1.").arg(errorCode);
    }
}

std::unique_ptr<CliCommand> makeUpgradeCommand(const CliOptions &options, CliOutput *output)
{
    return std::make_unique<UpgradeCommand>(options, output);
}
