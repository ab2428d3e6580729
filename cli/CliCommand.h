#pragma once

#include "StatusCodes.h"

#include "CliOptions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>

class CliOutput;
class DongleWait;
class UpdateThread;

// One command of fluxmender-cli. A command that acts on the dongle sets its
// requests on the worker (the same worker as the window's) before its loop
// starts and follows the loop's signals; finished() is emitted exactly once,
// with the exit code.
class CliCommand : public QObject
{
    Q_OBJECT
public:
    CliCommand(const CliOptions &commandOptions, CliOutput *commandOutput);
    ~CliCommand() override;

    // Runs the command; call it once the event loop runs.
    virtual void start() = 0;
    // Ends the command as failed with this exit code and sentence (a signal
    // arrived, standard output was closed).
    virtual void stop(int exitCode, const QString &sentence);
    // Removes what the command keeps in temporary places, for an exit that
    // does not run the destructors.
    virtual void removeTemporaryFiles() { }
    // The worker, once the command has started it; nullptr otherwise.
    UpdateThread *worker() const { return updateThread; }
    int exitCode() const { return code; }

signals:
    void finished(int exitCode);

protected:
    // The process's worker (created on the first call, never deleted: like
    // the window's, its thread ends with the process).
    UpdateThread *processWorker();
    // Chooses the dongle, starts the worker restricted to it and waits,
    // within --wait, for it to announce the dongle; then dongleConnected()
    // runs. The command's requests must be set on processWorker() before.
    void waitForDongle();
    virtual void dongleConnected() { }
    // Chooses the dongle as waitForDongle() does (--device or --serial within
    // --wait, else the only one) but starts no worker: dongleChosen() runs
    // with its path, for a command that reaches it another way (adb).
    void chooseDongle();
    virtual void dongleChosen(const QString &path) { Q_UNUSED(path) }
    // The worker's signals, delivered on the command's thread.
    virtual void workerStatus(DongleStatus status) { Q_UNUSED(status) }
    virtual void workerProgress(qint64 total, qint64 sent)
    {
        Q_UNUSED(total)
        Q_UNUSED(sent)
    }
    virtual void workerLogSaved(bool saved) { Q_UNUSED(saved) }
    // Starts the worker's loop with the signals above connected.
    void startWorker();
    // The worker's latest transfer progress. It is only stored as it comes
    // (on the worker thread, per chunk); the command reads it on a timer, so
    // that a fast transfer costs the command nothing per chunk.
    qint64 progressTotal() const { return latestTotal; }
    qint64 progressSent() const { return latestSent; }

    bool isDone() const { return done; }
    void succeed(QJsonObject result);
    void fail(int exitCode, const QString &sentence, QJsonObject extra = {});

    const CliOptions options;
    CliOutput *const output;

private:
    // The members every result has: the command, "ok" and "exitCode".
    QJsonObject resultObject(int exitCode) const;
    void tellSearching();

    std::atomic<qint64> latestTotal { 0 };
    std::atomic<qint64> latestSent { 0 };
    UpdateThread *updateThread = nullptr;
    DongleWait *dongleWait = nullptr;
    bool done = false;
    int code = EXIT_OK;
};

// "1 second", "0.4 seconds"
QString secondsText(double seconds);

// A text the dongle reported as a field of one line (escapedLine, so that it
// cannot forge a line), or "unknown" when it reported none.
QString shownOrUnknown(const QString &text);

// The non-empty lines of a text as a JSON array.
QJsonArray linesArray(const QString &text);
