#pragma once

#include "CliOptions.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTimer>

class UpdateThread;

// Waits, within --wait, for the dongle the command acts on: the shared first
// step of every command that talks to one. It first chooses the dongle among
// the attached ones (--device, --serial, or the only one: with several and
// none chosen it refuses), restricts the link to it and emits chosen(), after
// which the caller starts the worker; then it waits for the worker to
// announce it. Ends with connected() or failed(), once. A dongle that is
// attached but cannot be opened ends the wait early (exit 4) once its opens
// have failed for a moment: long enough for a udev rule to give access to a
// node that has just appeared. A dongle another process is talking to (its
// conversation lock is held) is waited for within --wait, then the wait ends
// with exit 4 naming the holder.
class DongleWait : public QObject
{
    Q_OBJECT
public:
    DongleWait(const CliOptions &commandOptions, UpdateThread *dongleWorker, QObject *parent);

    void start();
    // Stops waiting without a result.
    void stop();

signals:
    // No dongle to act on at the start of the wait: sent once, before the
    // wait goes on for up to --wait.
    void searching();
    void chosen(const QString &path);
    void connected();
    // The chosen dongle is held by another process; sent once per wait.
    void busy(const QString &holder);
    void failed(int exitCode, const QString &sentence, const QJsonObject &extra);

private:
    void choose();
    void onStatus(int status);
    void onDeadline();
    void checkUsable();
    void failNotUsable();

    const CliOptions &options;
    UpdateThread *worker;
    QTimer deadline;
    QTimer poll; // choosing, then watching for a dongle that cannot be opened
    QElapsedTimer refusedFor; // since the worker's opens began to fail
    QSet<QString> probed; // paths whose own serial number was asked for --serial
    QMap<QString, QString> busyProbes; // paths that could not be asked for it: their holders
    QString choice;
    bool waiting = false;
    bool busyTold = false;
};

// The refusal of a command that acts on one dongle when several are attached
// and none is chosen (exit 2): the sentence, and its JSON with the paths.
QString severalDonglesSentence(const QStringList &paths);
QJsonObject severalDonglesExtra(const QStringList &paths);

// The sentence for a dongle that is attached but cannot be opened, with the
// HID library's reason and what to do about it.
QString notUsableSentence(const QString &path, int error, const QString &reason);
