#include "DongleWait.h"

#include "CliCommand.h"
#include "HidDevice.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <cerrno>
#include <cmath>
#include <cstring>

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
}

void DongleWait::start()
{
    waiting = true;
    connect(worker, &UpdateThread::statusChanged, this, &DongleWait::onStatus);
    deadline.start(int(std::lround(options.waitSeconds * 1000)));
}

void DongleWait::stop()
{
    waiting = false;
    deadline.stop();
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
    stop();
    const QList<HidOpenFailure> failures = HidDevice::instance()->openFailures();
    if (!failures.isEmpty()) {
        const HidOpenFailure &first = failures.first();
        QJsonObject extra;
        extra.insert(QStringLiteral("path"), first.path);
        extra.insert(QStringLiteral("reason"), first.message);
        emit failed(EXIT_NOT_USABLE, notUsableSentence(first.path, first.error, first.message), extra);
        return;
    }
    emit failed(
        EXIT_NO_DONGLE, QStringLiteral("No dongle was found within %1.").arg(secondsText(options.waitSeconds)), {});
}
