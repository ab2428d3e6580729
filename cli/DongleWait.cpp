/*
 * Finds the dongle a command acts on and follows it until the worker announces it or the time runs
 * out. One poll timer drives two stages: while choice is empty it calls choose(), and afterwards
 * checkUsable() watches the worker's opens and its lock. A single-shot deadline decides which
 * failure is reported when neither stage has ended the wait. The caller has to start the worker on
 * chosen() and not before, because choose() may open dongles itself through the one shared handle.
 * Each ending calls stop() before it emits, so later events find waiting false.
 */
#include "DongleWait.h"

#include "CliCommand.h"
#include "CliText.h"
#include "DongleIdentity.h"
#include "DongleProbe.h"
#include "HidDevice.h"
#include "StatusCodes.h"
#include "UpdateThread.h"

#include <QJsonArray>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr int PollMs = 200;
// The clock starts at the first poll that sees a refusal, so with polls 200 ms apart the wait ends
// about 1600 ms later, at the first poll past 1500.
constexpr int RefusedGraceMs = 1500;

} // namespace

QString notUsableSentence(const QString &path, int error, const QString &reason)
{
    const QString why = openFailureReason(error, reason);
    QString advice;
    if (error == EACCES || error == EPERM)
        advice = cliText(" Install the udev rule of the package (or reinstall the package), then unplug and "
                         "replug the dongle; a remote session has no access to local devices.");
    else
        advice = cliText(" Unplug and replug the dongle; if that does not help, check that no other program "
                         "holds it.");
    // The three-argument arg() fills all places in one pass, so a percent sign in the path or
    // reason is not taken for a place.
    return cliText("A dongle is connected at %1 but cannot be opened (%2).%3").arg(path, why, advice);
}

QString severalDonglesSentence(const QStringList &paths)
{
    return cliText("%1 dongles are attached (%2); choose one with --device PATH or --serial SN.")
        .arg(paths.size())
        .arg(paths.join(QStringLiteral(", ")));
}

QJsonObject severalDonglesExtra(const QStringList &paths)
{
    QJsonArray dongles;
    for (const QString &each : paths)
        dongles.append(each);
    QJsonObject extra;
    extra.insert(QStringLiteral("dongles"), dongles);
    return extra;
}

// The options are held by reference and the worker by plain pointer: both have to outlive the
// wait.
DongleWait::DongleWait(const CliOptions &commandOptions, UpdateThread *dongleWorker, QObject *parent)
    : QObject(parent)
    , options(commandOptions)
    , worker(dongleWorker)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &DongleWait::onDeadline);
    poll.setInterval(PollMs);
    connect(&poll, &QTimer::timeout, this, [this] {
        if (choice.isEmpty())
            choose();
        else
            checkUsable();
    });
}

void DongleWait::start()
{
    waiting = true;
    connect(worker, &UpdateThread::statusChanged, this, &DongleWait::onStatus);
    // Rounded to whole milliseconds, so 0.5 s becomes 500. With 0 the timer fires on the return to
    // the event loop, after the choose() below has had a look.
    deadline.start(int(std::lround(options.waitSeconds * 1000)));
    poll.start();
    choose();
    // choose() may already have emitted chosen() or failed(), so both outcomes are ruled out
    // before searching() is sent.
    if (waiting && choice.isEmpty() && options.waitSeconds > 0)
        emit searching();
}

void DongleWait::stop()
{
    waiting = false;
    deadline.stop();
    poll.stop();
}

void DongleWait::choose()
{
    if (!waiting)
        return;
    const QList<DongleInterface> found = enumerateDongleInterfaces();
    const QStringList paths = donglePaths(found);
    QString path;
    if (!options.device.isEmpty()) {
        // A path that is not attached yet leaves path empty, and the next poll looks again.
        if (paths.contains(options.device))
            path = options.device;
    } else if (!options.serial.isEmpty()) {
        // The USB serial is compared first because it needs no open.
        for (const DongleInterface &item : found) {
            if (item.serialNumber.compare(options.serial, Qt::CaseInsensitive) == 0) {
                path = item.path;
                break;
            }
        }
        // Not a USB serial: ask each dongle not asked yet for its own.
        for (int i = 0; path.isEmpty() && i < paths.size(); ++i) {
            if (probed.contains(paths.at(i)))
                continue;
            const DongleProbe probe = probeDongle(paths.at(i));
            // Only a dongle that was opened and asked is remembered; a busy or refused one is
            // asked again at each poll until the deadline.
            if (probe.opened)
                probed.insert(paths.at(i));
            // The entry follows the latest probe, so a holder that has let go is not named at the
            // deadline.
            if (probe.holder.isEmpty())
                busyProbes.remove(paths.at(i));
            else
                busyProbes.insert(paths.at(i), probe.holder);
            if (probe.serialNumber.compare(options.serial, Qt::CaseInsensitive) == 0)
                path = paths.at(i);
        }
    } else if (paths.size() > 1) {
        stop();
        emit failed(EXIT_USAGE, severalDonglesSentence(paths), severalDonglesExtra(paths));
        return;
    } else if (paths.size() == 1) {
        path = paths.first();
    }
    if (path.isEmpty())
        return;
    choice = path;
    // Known by its identity from here on: its restart may bring it back on
    // another node.
    for (const DongleInterface &item : found) {
        if (item.path == path) {
            // Selected before chosen() goes out, since the worker started in answer to it opens
            // whatever is selected.
            HidDevice::instance()->select({ choiceOf(item, found), HidDevice::Following::TheDongle });
            break;
        }
    }
    emit chosen(path);
}

void DongleWait::checkUsable()
{
    if (waiting && worker->isConnected() && !busyTold) {
        const LockAttempt lock = worker->getDongleLock();
        if (lock.outcome == LockAttempt::HeldElsewhere) {
            busyTold = true;
            emit busy(lock.holder.text());
        }
    }
    // Any poll without a refusal resets the clock, so only failures seen at consecutive polls add
    // up to the grace time.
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
    // The connection to the worker outlasts stop(), so a status arriving after the end is dropped
    // here.
    if (!waiting || dongleStatusOf(status) != DongleStatus::Connected)
        return;
    stop();
    emit connected();
}

void DongleWait::onDeadline()
{
    if (!waiting)
        return;
    if (worker->isConnected()) {
        const LockAttempt lock = worker->getDongleLock();
        if (lock.outcome == LockAttempt::HeldElsewhere) {
            // Open, but another process is talking to it.
            const QString holder = lock.holder.text();
            stop();
            QJsonObject extra;
            extra.insert(QStringLiteral("path"), choice);
            extra.insert(QStringLiteral("holder"), holder);
            emit failed(EXIT_NOT_USABLE,
                cliText("The dongle at %1 is in use by %2 and did not come free within %3.")
                    .arg(choice, holder, secondsText(options.waitSeconds)),
                extra);
            return;
        }
        if (lock.outcome == LockAttempt::Unusable) {
            // Nobody holds it, but it cannot be locked: said as it is, not "in use".
            stop();
            QJsonObject extra;
            extra.insert(QStringLiteral("path"), choice);
            extra.insert(QStringLiteral("reason"), lock.message);
            emit failed(EXIT_NOT_USABLE, lock.message, extra);
            return;
        }
        // Otherwise it is being queried and its announcement follows, or its
        // lock is about to be tried: look again shortly.
        deadline.start(PollMs);
        return;
    }
    // This goes before the plain open failures, which could name a dongle other than the one asked
    // for.
    if (choice.isEmpty() && !options.serial.isEmpty() && !busyProbes.isEmpty()) {
        // The one asked for may be a dongle that could not be asked.
        stop();
        QStringList notAsked;
        for (auto it = busyProbes.cbegin(); it != busyProbes.cend(); ++it)
            notAsked << cliText("%1 is in use by %2").arg(it.key(), it.value());
        for (const HidOpenFailure &failure : HidDevice::instance()->openFailures())
            notAsked << cliText("%1 cannot be opened (%2)").arg(failure.path, failure.message);
        QJsonObject extra;
        // The JSON names one dongle, the lowest path in the map's order; the sentence lists them
        // all.
        extra.insert(QStringLiteral("path"), busyProbes.firstKey());
        extra.insert(QStringLiteral("holder"), busyProbes.first());
        emit failed(EXIT_NOT_USABLE,
            cliText("No dongle with serial number %1 was found within %2, and not every dongle could be asked: "
                    "%3.")
                .arg(options.serial, secondsText(options.waitSeconds), notAsked.join(QStringLiteral("; "))),
            extra);
        return;
    }
    if (!HidDevice::instance()->openFailures().isEmpty()) {
        failNotUsable();
        return;
    }
    stop();
    const QString within = secondsText(options.waitSeconds);
    emit failed(EXIT_NO_DONGLE,
        !options.device.isEmpty() ? cliText("No dongle at %1 was found within %2.").arg(options.device, within)
            : !options.serial.isEmpty()
            ? cliText("No dongle with serial number %1 was found within %2.").arg(options.serial, within)
            : cliText("No dongle was found within %1.").arg(within),
        {});
}

void DongleWait::failNotUsable()
{
    const QList<HidOpenFailure> failures = HidDevice::instance()->openFailures();
    if (failures.isEmpty())
        return;
    stop();
    // With several failures the first speaks for them all, in both the sentence and the JSON.
    const HidOpenFailure &first = failures.first();
    QJsonObject extra;
    extra.insert(QStringLiteral("path"), first.path);
    extra.insert(QStringLiteral("reason"), first.message);
    emit failed(EXIT_NOT_USABLE, notUsableSentence(first.path, first.error, first.message), extra);
}
