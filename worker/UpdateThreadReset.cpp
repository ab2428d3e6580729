#include "UpdateThread.h"

#include "AdbDevices.h"
#include "FluxLog.h"
#include "ResetFolder.h"
#include "ResetScript.h"
#include "SecretMask.h"
#include "StatusCodes.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent>

#include <atomic>
#include <mutex>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

constexpr int defaultAdbTimeoutMs = 30000;
// How often a waiting adb run looks at the stop flag.
constexpr int adbWaitSliceMs = 100;

std::atomic_int adbTimeout { defaultAdbTimeoutMs };

std::mutex &adbSourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &adbSourceOverride()
{
    static QString path;
    return path;
}

// One output stream of an adb run, kept up to adbOutputLimit bytes: its
// first and its last half (adb's first complaint, and the end where a
// command's own answer lands), the middle left out and marked. Fed as QProcess
// reads (at most a pipe's worth at a time), so a flooding adb never piles up
// more than that in memory.
class BoundedOutput
{
public:
    void take(const QByteArray &chunk)
    {
        const int headRoom = qMax(0, part - head.size());
        head.append(chunk.constData(), qMin(headRoom, chunk.size()));
        if (chunk.size() <= headRoom)
            return;
        tail.append(chunk.constData() + headRoom, chunk.size() - headRoom);
        if (tail.size() > part) {
            tail.remove(0, tail.size() - part);
            cut = true;
        }
    }

    // As text: UTF-8 up to the first NUL byte, the cut marked.
    QString text() const
    {
        int nul = head.indexOf('\0');
        if (nul >= 0)
            return QString::fromUtf8(head.left(nul));
        QString text = QString::fromUtf8(head);
        if (cut)
            text += UpdateThread::adbOutputCutMark;
        nul = tail.indexOf('\0');
        return text + QString::fromUtf8(nul >= 0 ? tail.left(nul) : tail);
    }

private:
    static constexpr int part = UpdateThread::adbOutputLimit / 2;
    QByteArray head;
    QByteArray tail;
    bool cut = false;
};

// An adb run ends with the tool: one that a killed tool left behind would go on
// acting on the dongle with nobody to read its answers. The parent-death
// signal comes when the thread that started the child ends; runAdb waits for
// its adb on that thread, so this is the tool's end, or its thread's.
class AdbProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The tool may have died between the fork and the line above.
        if (::getppid() != parent)
            ::_exit(127);
#endif
    }

private:
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
#endif
};

// The Wi-Fi settings file as extracted for the push; empty when it cannot be read.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A run's output as a piece of the result text: ends with a line break.
QString resultPiece(const QString &output)
{
    return output.endsWith(QLatin1Char('\n')) ? output : output + QLatin1Char('\n');
}

} // namespace

void UpdateThread::setAdbProgramSource(const QString &path)
{
    std::lock_guard<std::mutex> lock(adbSourceMutex());
    adbSourceOverride() = path;
}

QString UpdateThread::adbProgramSource()
{
    std::lock_guard<std::mutex> lock(adbSourceMutex());
    if (!adbSourceOverride().isEmpty())
        return adbSourceOverride();
#ifdef Q_OS_WIN
    return QStringLiteral(":/res/adb.exe");
#else
    // The system program, by the absolute path found when the tool was built.
    return QStringLiteral(FLUX_SYSTEM_ADB);
#endif
}

void UpdateThread::setAdbTimeoutMs(int msecs)
{
    adbTimeout = msecs > 0 ? msecs : defaultAdbTimeoutMs;
}

int UpdateThread::adbTimeoutMs()
{
    return adbTimeout;
}

const QString UpdateThread::adbOutputCutMark = QStringLiteral("\n[… output cut …]\n");

QString AdbResult::firstErrorLine() const
{
    // When adb timed out, `output` already is its standard error.
    return adbErrorLine(errorOutput, output == errorOutput ? QString() : output);
}

const char *UpdateThread::resetFailureReason(ResetOutcome outcome)
{
    switch (outcome) {
    case ResetOutcome::Succeeded:
        return "";
    case ResetOutcome::FilesNotReady:
        return QT_TRANSLATE_NOOP("MainWindow", "the reset files could not be prepared");
    case ResetOutcome::AdbMissing:
        return QT_TRANSLATE_NOOP("MainWindow", "adb is not installed (install the adb package)");
    case ResetOutcome::AdbNotStarted:
        return QT_TRANSLATE_NOOP("MainWindow", "adb could not be started");
    case ResetOutcome::AdbTimedOut:
        return QT_TRANSLATE_NOOP("MainWindow", "adb did not finish in time");
    case ResetOutcome::AdbFailed:
        return QT_TRANSLATE_NOOP("MainWindow", "adb reported an error");
    case ResetOutcome::SettingsNotShown:
        return QT_TRANSLATE_NOOP("MainWindow", "the dongle does not show the new network settings");
    case ResetOutcome::Stopped:
        return QT_TRANSLATE_NOOP("MainWindow", "the tool was closed during the reset");
    case ResetOutcome::DongleNotListed:
        return QT_TRANSLATE_NOOP("MainWindow", "adb does not list the chosen dongle");
    }
    return "";
}

ResetOutcome UpdateThread::getResetOutcome()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return resetOutcome;
}

QString UpdateThread::getResetError()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return resetError;
}

void UpdateThread::requestResetUserData()
{
    requestResetUserDataOn(QString());
}

void UpdateThread::requestResetUserDataOn(const QString &usbPort)
{
    {
        // Before the flag: the worker reads the port once it sees the flag.
        std::lock_guard<std::mutex> lock(textMutex);
        resetResult.clear();
        resetError.clear();
        resetPort = usbPort;
    }
    resetUserDataRequested = true;
}

AdbResult UpdateThread::runAdb(const QString &command, const QStringList &arguments)
{
    // Outside a reset (a single adb run) the program gets a folder of its own, gone afterwards.
    const bool ownFolder = !resetFolder.isValid();
    ResetFolder singleRunFolder = ownFolder ? ResetFolder::create() : ResetFolder();
    if (ownFolder && !singleRunFolder.isValid()) {
        FLOG_ERROR() << FLOG_LABEL << singleRunFolder.folderCheck().message;
    }
    ResetFolder &runFolder = ownFolder ? singleRunFolder : resetFolder;
    const QString folder = runFolder.path();
    const QString program = runFolder.adbProgram(adbProgramSource());

    // The device is named before the command, where adb takes its options.
    const QStringList argumentList
        = (adbSerial.isEmpty() ? QStringList() : QStringList { QStringLiteral("-s"), adbSerial })
        + QStringList { command } + arguments;
    FLOG_INFO() << argumentList.join(QLatin1Char(' '));

    AdbResult result;
    // adb is only recommended by the package: say so when it is not there,
    // rather than that it "could not be started".
    const QString source = adbProgramSource();
    result.programMissing = source.isEmpty() || !QFileInfo::exists(source);
    if (result.programMissing) {
        FLOG_ERROR() << FLOG_LABEL << "no adb at "
                     << (source.isEmpty() ? QStringLiteral("(none found when the tool was built)") : source);
    }
    AdbProcess process;
    // Drained as QProcess reads, also inside its waits, so that only the
    // bounded part of a flood is ever held.
    BoundedOutput standardOutput;
    BoundedOutput standardError;
    QObject::connect(
        &process, &QProcess::readyReadStandardOutput, [&] { standardOutput.take(process.readAllStandardOutput()); });
    QObject::connect(
        &process, &QProcess::readyReadStandardError, [&] { standardError.take(process.readAllStandardError()); });
    const int bound = adbTimeoutMs();
    QElapsedTimer clock;
    clock.start();
    if (!folder.isEmpty() && !program.isEmpty()) {
        // Run from the private folder, never from the folder the tool was started in.
        process.setWorkingDirectory(folder);
        process.start(program, argumentList, QIODevice::ReadWrite);
    }
    result.started = !folder.isEmpty() && !program.isEmpty() && process.waitForStarted(bound);
    if (result.started) {
        // Waited for in slices, so that quitting the tool kills a hanging adb at once.
        for (;;) {
            const int left = bound - int(clock.elapsed());
            if (process.waitForFinished(qBound(1, left, adbWaitSliceMs))) {
                result.finished = true;
                break;
            }
            if (process.state() == QProcess::NotRunning) {
                // Its end was already seen during the last wait.
                result.finished = process.error() != QProcess::FailedToStart;
                break;
            }
            if (stopping() || clock.elapsed() >= bound)
                break;
        }
    }
    if (!result.finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    standardOutput.take(process.readAllStandardOutput());
    standardError.take(process.readAllStandardError());
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();

    result.errorOutput = standardError.text();
    FLOG_INFO() << "adb result: " << (result.finished ? 1 : 0);
    if (result.finished) {
        result.output = standardOutput.text();
        FLOG_ERROR() << "adb success: " << FluxLog::maskSecrets(result.output);
        if (result.exitCode != 0) {
            FLOG_ERROR() << "adb exit code: " << result.exitCode << " " << FluxLog::maskSecrets(result.errorOutput);
        }
    } else {
        result.output = result.errorOutput;
        FLOG_ERROR() << "adb error: " << FluxLog::maskSecrets(result.output);
    }

    if (ownFolder && !folder.isEmpty())
        QDir(folder).removeRecursively();
    return result;
}

void UpdateThread::resetUserData()
{
    resetFolder = ResetFolder::create();
    if (!resetFolder.isValid()) {
        FLOG_ERROR() << FLOG_LABEL << resetFolder.folderCheck().message;
    }
    const bool filesReady = resetFolder.extractResetFiles();

    QByteArray script;
    if (resetFolder.isValid()) {
        QFile file(resetFolder.path() + QLatin1Char('/') + ResetFolder::scriptName());
        if (file.open(QIODevice::ReadOnly))
            script = file.readAll();
    }

    const QString nativeFolder = QDir::toNativeSeparators(resetFolder.path());
    ResetOutcome outcome = filesReady ? ResetOutcome::Succeeded : ResetOutcome::FilesNotReady;
    QString errorLine;
    QString collected;
    // A run that failed is classed as the reset's failure; the rest of the
    // script is not run against a dongle that did not take the step before.
    const auto failedRun = [&](const AdbResult &run) {
        if (run.succeeded())
            return false;
        if (stopping())
            outcome = ResetOutcome::Stopped;
        else if (run.programMissing)
            outcome = ResetOutcome::AdbMissing;
        else if (!run.started)
            outcome = ResetOutcome::AdbNotStarted;
        else if (!run.finished)
            outcome = ResetOutcome::AdbTimedOut;
        else
            outcome = ResetOutcome::AdbFailed;
        errorLine = run.firstErrorLine();
        FLOG_ERROR() << FLOG_LABEL << " failed: " << QString::fromLatin1(resetFailureReason(outcome)) << " "
                     << errorLine;
        return true;
    };
    QString port;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        port = resetPort;
    }
    QString notListed;
    if (outcome == ResetOutcome::Succeeded && !port.isEmpty()) {
        // adb's own choice could be another device (a phone beside the
        // dongle, another dongle): find the one at the dongle's port.
        const AdbResult listed = runAdb(QStringLiteral("devices"), { QStringLiteral("-l") });
        if (!failedRun(listed)) {
            const QVector<AdbDevice> devices = parseAdbDevices(listed.output);
            const AdbLookup lookup = adbDeviceAtPort(devices, port);
            if (lookup.match == AdbMatch::Found) {
                adbSerial = lookup.device.serial;
                FLOG_INFO() << "UpdateThread::resetUserData on adb device " << adbSerial << " at usb:" << port;
            } else {
                outcome = ResetOutcome::DongleNotListed;
                notListed = lookup.match == AdbMatch::SeveralAtPort
                    ? QStringLiteral("adb lists more than one device at USB port %1").arg(port)
                    : QStringLiteral("adb lists no device at USB port %1 (it lists %2)")
                          .arg(port, adbDevicesText(devices));
                FLOG_ERROR() << "UpdateThread::resetUserData " << notListed;
            }
        }
    }
    int runs = 0;
    if (outcome == ResetOutcome::Succeeded) {
        for (const ResetScriptLine &line : parseResetScript(script, nativeFolder)) {
            if (stopping()) {
                outcome = ResetOutcome::Stopped;
                break;
            }
            FLOG_INFO() << "running: " << line.text;
            if (!line.isRunnable()) {
                FLOG_WARN() << "skipped: " << line.text;
                continue;
            }
            const AdbResult run = runAdb(line.command, line.arguments);
            ++runs;
            if (!run.output.isEmpty()) {
                QString output = run.output;
                output.remove(nativeFolder);
                collected += resultPiece(output);
            }
            if (failedRun(run))
                break;
        }
        if (outcome == ResetOutcome::Succeeded && runs == 0)
            outcome = ResetOutcome::FilesNotReady;
    }

    QString result;
    if (outcome == ResetOutcome::Succeeded) {
        const AdbResult readBack = runAdb(QStringLiteral("shell"),
            { QStringLiteral("cat"), QStringLiteral("/userdata/wifi/wpa_supplicant.config"), QStringLiteral("|"),
                QStringLiteral("grep ssid") });
        if (!readBack.output.isEmpty()) {
            FLOG_INFO() << "Output: " << FluxLog::maskSecrets(readBack.output);
        } else {
            FLOG_WARN() << "output is null";
        }
        if (!failedRun(readBack)) {
            const QByteArray pushed = fileBytes(resetFolder.path() + QStringLiteral("/wpa_supplicant.config"));
            if (readBackShowsPushed(pushed, readBack.output)) {
                result = collected + resultPiece(readBack.output);
            } else {
                outcome = ResetOutcome::SettingsNotShown;
                FLOG_ERROR() << FLOG_LABEL << " the read-back does not show the pushed settings";
            }
        }
    } else {
        qDebug() << "Process execution failed:" << FluxLog::maskSecrets(errorLine);
    }
    {
        std::lock_guard<std::mutex> lock(textMutex);
        resetResult = result;
        resetOutcome = outcome;
        // A folder that could not be used is named, as the log names it.
        resetError = outcome == ResetOutcome::AdbFailed ? errorLine
            : outcome == ResetOutcome::FilesNotReady    ? resetFolder.folderCheck().message
            : outcome == ResetOutcome::DongleNotListed  ? notListed
                                                        : QString();
        resetPort.clear();
    }
    adbSerial.clear();

    resetUserDataRequested = false;
    emitResult(DongleStatus::ResetResult);

    // The folder is this reset's alone, so deleting it cannot disturb a newer reset.
    // The task's copy holds the folder (and its lock) until it is removed.
    QtConcurrent::run(&ResetFolder::cleanupExtractedFiles, resetFolder);
    resetFolder = ResetFolder();
}

QString UpdateThread::getResetResult()
{
    std::lock_guard<std::mutex> lock(textMutex);
    return resetResult;
}
