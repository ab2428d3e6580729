#include "DongleWait.h"

#include "CliCommand.h"
#include "HidDevice.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr int UsableCheckMs = 200;
constexpr int RefusedGraceMs = 1500;

} // namespace

QString notUsableSentence(const QString &path, int error, const QString &reason)
{
    QString why = reason;
    if (why.isEmpty() || why == QLatin1String("Success"))
        why = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("unknown error");
    QString advice;
    if (error == EACCES || error == EPERM)
        advice = QStringLiteral(" Install the udev rule of the package (or reinstall the package), then unplug and "
                                "replug the dongle; a remote session has no access to local devices.");
    else
        advice = QStringLiteral(" Unplug and replug the dongle; if that does not help, check that no other program "
                                "holds it.");
    return QStringLiteral("A dongle is connected at %1 but cannot be opened (%2).%3").arg(path, why, advice);
}

DongleWait::DongleWait(const CliOptions &options, UpdateThread *worker, QObject *parent)
    : QObject(parent)
    , options(options)
    , worker(worker)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &DongleWait::onDeadline);
    usableCheck.setInterval(UsableCheckMs);
    connect(&usableCheck, &QTimer::timeout, this, &DongleWait::checkUsable);
}

void DongleWait::start()
{
    waiting = true;
    connect(worker, &UpdateThread::statusChanged, this, &DongleWait::onStatus);
    deadline.start(int(std::lround(options.waitSeconds * 1000)));
    usableCheck.start();
}

void DongleWait::stop()
{
    waiting = false;
    deadline.stop();
    usableCheck.stop();
}

void DongleWait::checkUsable()
{
    if (!waiting || worker->isConnected() || HidDevice::instance()->openFailures().isEmpty()) {
        refusedFor.invalidate();
        return;
    }
    if (!refusedFor.isValid())
        refusedFor.start();
    else if (refusedFor.elapsed() >= RefusedGraceMs)
        failNotUsable();
}

void DongleWait::onStatus(int status)
{
    if (!waiting || status != STATUS_DONGLE_CONNECTED)
        return;
    stop();
    emit connected();
}

void DongleWait::onDeadline()
{
    if (!waiting)
        return;
    // An open dongle is being queried; its announcement follows.
    if (worker->isConnected())
        return;
    if (!HidDevice::instance()->openFailures().isEmpty()) {
        failNotUsable();
        return;
    }
    stop();
    emit failed(
        EXIT_NO_DONGLE, QStringLiteral("No dongle was found within %1.").arg(secondsText(options.waitSeconds)), {});
}

void DongleWait::failNotUsable()
{
    const QList<HidOpenFailure> failures = HidDevice::instance()->openFailures();
    if (failures.isEmpty())
        return;
    stop();
    const HidOpenFailure &first = failures.first();
    QJsonObject extra;
    extra.insert(QStringLiteral("path"), first.path);
    extra.insert(QStringLiteral("reason"), first.message);
    emit failed(EXIT_NOT_USABLE, notUsableSentence(first.path, first.error, first.message), extra);
}
