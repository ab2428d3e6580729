#pragma once

#include "CliOptions.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

class UpdateThread;

// Waits, within --wait, for the worker to announce the dongle: the shared
// first step of every command that acts on one. Ends with connected() or
// failed(), once. A dongle that is attached but cannot be opened ends the
// wait early (exit 4) once its opens have failed for a moment: long enough
// for a udev rule to give access to a node that has just appeared.
class DongleWait : public QObject
{
    Q_OBJECT
public:
    DongleWait(const CliOptions &options, UpdateThread *worker, QObject *parent);

    // Starts waiting; the caller starts the worker right after.
    void start();
    // Stops waiting without a result.
    void stop();

signals:
    void connected();
    void failed(int exitCode, const QString &sentence, const QJsonObject &extra);

private:
    void onStatus(int status);
    void onDeadline();
    void checkUsable();
    void failNotUsable();

    const CliOptions &options;
    UpdateThread *worker;
    QTimer deadline;
    QTimer usableCheck;
    QElapsedTimer refusedFor; // since the worker's opens began to fail
    bool waiting = false;
};

// The sentence for a dongle that is attached but cannot be opened, with the
// HID library's reason and what to do about it.
QString notUsableSentence(const QString &path, int error, const QString &reason);
