#include "FleetChild.h"

#include "CliText.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A QProcess whose child leaves the parent's process group and ends with
// the parent.
class GroupedProcess : public QProcess
{
public:
    GroupedProcess()
        : parentPid(::getpid())
    {
    }

protected:
    // In the child, between fork and exec: only async-signal-safe calls.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parentPid) // the parent died before the line above
            ::raise(SIGTERM);
    }

private:
    const pid_t parentPid;
};

} // namespace

bool ChildEnding::ok() const
{
    return exitCode == EXIT_OK && result.value(QStringLiteral("ok")).toBool();
}

QString ChildEnding::error() const
{
    if (ok())
        return {};
    const QString sentence = result.value(QStringLiteral("error")).toString();
    return sentence.isEmpty() ? cliText("it ended with exit code %1").arg(exitCode) : sentence;
}

FleetChild::FleetChild(QObject *parent)
    : QObject(parent)
{
}

FleetChild::~FleetChild()
{
    if (running()) {
        // Nobody hears of it any more.
        disconnect(this, nullptr, nullptr, nullptr);
        process->kill();
        process->waitForFinished(-1);
    }
}

void FleetChild::start(const QStringList &arguments)
{
    process = std::make_unique<GroupedProcess>();
    QProcess *p = process.get();
    connect(p, &QProcess::readyReadStandardError, this, &FleetChild::readSteps);
    connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this](int exitCode, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit)
                end(exitCode, cliText("the child process ended without a result"));
            else
                end(EXIT_FAILED, cliText("the child process was ended by a signal"));
        });
    connect(p, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            end(EXIT_FAILED, cliText("the child process could not be started"));
    });
    p->start(QCoreApplication::applicationFilePath(), arguments);
}

bool FleetChild::running() const
{
    return process && process->state() != QProcess::NotRunning;
}

void FleetChild::terminate()
{
    if (running())
        process->terminate();
}

void FleetChild::waitForEnd(int graceMs)
{
    if (!running())
        return;
    if (!process->waitForFinished(graceMs)) {
        process->kill();
        process->waitForFinished(-1);
    }
}

void FleetChild::readSteps()
{
    pending += process->readAllStandardError();
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        // Its error sentence is a line of text; the same text is in its JSON object.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty() && !done)
            emit step(object);
    }
}

void FleetChild::end(int exitCode, const QString &whyNoResult)
{
    if (done)
        return;
    readSteps();
    done = true;
    ChildEnding ending;
    ending.exitCode = exitCode;
    if (process)
        ending.result = QJsonDocument::fromJson(process->readAllStandardOutput()).object();
    if (ending.result.isEmpty()) {
        ending.result.insert(QStringLiteral("ok"), false);
        ending.result.insert(QStringLiteral("exitCode"), exitCode);
        ending.result.insert(QStringLiteral("error"), whyNoResult);
    }
    emit ended(ending);
}
