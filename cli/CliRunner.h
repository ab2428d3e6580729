#pragma once

#include "CliOptions.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class CliOutput;
class QTemporaryDir;
class QUrl;
class UpdateThread;

// Runs one command of fluxmender-cli on the same worker as the window: it
// sets the worker's request before starting its loop and then follows the
// loop's signals. finished() is emitted exactly once, with the exit code.
class CliRunner : public QObject
{
    Q_OBJECT
public:
    CliRunner(const CliOptions &options, CliOutput *output, QObject *parent = nullptr);
    ~CliRunner() override;

    // Runs the command; call it once the event loop runs.
    void start();
    // Ends the command as failed (Ctrl+C, SIGTERM).
    void interrupt();
    // The worker, once a command has started it; nullptr otherwise.
    UpdateThread *worker() const { return updateThread; }
    int exitCode() const { return code; }

signals:
    void finished(int exitCode);

private slots:
    // Receives the worker's request to show the saved log's folder, which a
    // command line does not open. Runs on the worker thread.
    void showFolder(const QUrl &folder);

private:
    enum class Phase { Idle, WaitDongle, Transfer, WaitGone, WaitBack, WaitResult, Done };

    void runList();
    void runInfo();
    void runUpgrade();
    void runGetLog();
    void runPairInfo();
    void runReset();

    void startWorker();
    void armDeadline();
    void onDeadline();
    void onStatus(int status);
    void onProgress(qint64 total, qint64 sent);
    void onLogSaved(bool saved);

    void reportInfo();
    void reportUpgraded();
    void reportLog(bool saved);
    void reportPairInfo();
    void reportReset();

    QJsonObject resultObject(bool ok, int exitCode) const;
    void succeed(QJsonObject result);
    void fail(int exitCode, const QString &sentence, QJsonObject extra = {});
    QString waitText() const;

    CliOptions options;
    CliOutput *output;
    UpdateThread *updateThread = nullptr;
    Phase phase = Phase::Idle;
    QTimer deadline;
    int code = EXIT_OK;

    // upgrade
    QString packagePath;
    QString previousVersion;
    qint64 bytesTotal = 0;
    // get-log with --output: the worker writes into this folder's "log" folder
    QString outputPath;
    std::unique_ptr<QTemporaryDir> logScratch;
};

// The reset result text with its HTML line breaks turned into lines, other
// tags removed and entities decoded; blank lines are dropped.
QString plainResetText(const QString &html);

// The sentence for a failed firmware transfer with the given error code.
QString transferFailureSentence(int errorCode);
