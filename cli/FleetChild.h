#pragma once

#include "CliOptions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <memory>

class QProcess;

// How a child process ended.
struct ChildEnding
{
    int exitCode = EXIT_FAILED; // its exit code; EXIT_FAILED when it crashed or could not start
    // Its one JSON object; when it printed none, one with ok, exitCode and an
    // error saying so.
    QJsonObject result;

    // It exited with 0 and its object says it succeeded.
    bool ok() const;
    // Its error sentence; empty when it succeeded.
    QString error() const;
};

// One child process of this program that works on one dongle (an upgrade, or
// an info query that tells which dongle it is), asked for --json and
// --progress json. It runs in a process group of its own, so that a Ctrl-C
// on the terminal reaches only the parent, which decides what the children
// do; it gets SIGTERM when the parent dies. step() brings each progress line
// it writes; ended() comes once, also when it could not be started.
class FleetChild : public QObject
{
    Q_OBJECT
public:
    explicit FleetChild(QObject *parent = nullptr);
    // A child still running is killed.
    ~FleetChild() override;

    // Runs this program with `arguments`.
    void start(const QStringList &arguments);
    bool running() const;
    // Sends it SIGTERM, on which it ends as on any quit signal (its own files
    // removed).
    void terminate();
    // Waits up to `graceMs` for it to end, then kills it; ended() has come on
    // return.
    void waitForEnd(int graceMs);

signals:
    void step(const QJsonObject &step);
    void ended(const ChildEnding &ending);

private:
    void readSteps();
    void end(int exitCode, const QString &whyNoResult);

    std::unique_ptr<QProcess> process;
    QByteArray pending; // standard error after its last complete line
    bool done = false;
};
