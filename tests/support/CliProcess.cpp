/*
 * Runs an external program within time bounds and reports how it ended and what it printed. run()
 * chains start() and finish(); a failure in either kills the process and yields a default Result.
 */
#include "CliProcess.h"

namespace cliprocess {

namespace {

Result killed(QProcess &process)
{
    // Waiting after the kill reaps the process before its QProcess goes away.
    process.kill();
    process.waitForFinished();
    return {};
}

} // namespace

bool start(QProcess &process, const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, const QString &folder)
{
    process.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForStarted(StartMs);
}

Result finish(QProcess &process, int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs))
        return killed(process);
    Result result;
    result.finished = true;
    result.status = process.exitStatus();
    // QProcess::exitCode() is only valid after a normal exit.
    result.exitCode = result.status == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Result run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
    const QString &folder, int timeoutMs)
{
    QProcess process;
    if (!start(process, program, arguments, environment, folder))
        return killed(process);
    return finish(process, timeoutMs);
}

} // namespace cliprocess
