#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A command-line program that a test runs as a separate process (the
// simulated fluxmender-cli, a client of the shared simulated bus, a shell
// line around them) and how it ended.
namespace cliprocess {

// How long a program may take to start.
constexpr int StartMs = 10000;

struct Result
{
    // Started and ended within its bound. One that did not was killed, and
    // leaves exitCode -1 and no output.
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1; // its exit code; -2 when a signal ended it
    QByteArray out; // standard output
    QByteArray err; // standard error
};

// Starts `program` in `folder` (the test's own when empty) with exactly
// `environment`. False when it has not started within StartMs.
[[nodiscard]] bool start(QProcess &process, const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, const QString &folder = QString());

// Waits up to `timeoutMs` for a started program to end and takes its output.
Result finish(QProcess &process, int timeoutMs);

// start(), then finish().
Result run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
    const QString &folder, int timeoutMs);

} // namespace cliprocess
