#include "UpdateThread.h"

#include "FluxLog.h"
#include "ResetFolder.h"
#include "ResetScript.h"
#include "SecretMask.h"
#include "StatusCodes.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QtConcurrent>

#include <atomic>

namespace {

constexpr int defaultAdbTimeoutMs = 30000;
// How often a waiting adb run looks at the stop flag.
constexpr int adbWaitSliceMs = 100;

std::atomic_int adbTimeout { defaultAdbTimeoutMs };

QMutex &adbSourceMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &adbSourceOverride()
{
    static QString path;
    return path;
}

// adb's output as text: UTF-8, up to the first NUL byte.
QString outputText(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
}

} // namespace

void UpdateThread::setAdbProgramSource(const QString &path)
{
    QMutexLocker lock(&adbSourceMutex());
    adbSourceOverride() = path;
}

QString UpdateThread::adbProgramSource()
{
    QMutexLocker lock(&adbSourceMutex());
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

void UpdateThread::requestResetUserData()
{
    resetUserDataRequested = true;
    QMutexLocker lock(&textMutex);
    resetResult.clear();
}

AdbResult UpdateThread::runAdb(const QString &command, const QStringList &arguments)
{
    // Outside a reset (a lone run) the program gets a folder of its own, gone afterwards.
    const bool ownFolder = !resetFolder.isValid();
    ResetFolder lone = ownFolder ? ResetFolder::create() : ResetFolder();
    ResetFolder &runFolder = ownFolder ? lone : resetFolder;
    const QString folder = runFolder.path();
    const QString program = runFolder.adbProgram(adbProgramSource());

    const QStringList argumentList = QStringList { command } + arguments;
    FLOG_INFO() << argumentList.join(QLatin1Char(' '));

    AdbResult result;
    QProcess process;
    const int bound = adbTimeoutMs();
    QElapsedTimer clock;
    clock.start();
    if (!folder.isEmpty() && !program.isEmpty()) {
        // Run from the private folder, never from the folder the tool was started in.
        process.setWorkingDirectory(folder);
        process.start(program, argumentList, QIODevice::ReadWrite);
    }
    if (!folder.isEmpty() && !program.isEmpty() && process.waitForStarted(bound)) {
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

    FLOG_INFO() << "adb result: " << (result.finished ? 1 : 0);
    if (result.finished) {
        result.output = outputText(process.readAllStandardOutput());
        FLOG_ERROR() << "adb success: " << FluxLog::maskSecrets(result.output);
    } else {
        result.output = outputText(process.readAllStandardError());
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
        FLOG_ERROR() << "UpdateThread::resetUserData"
                     << "no private folder for the reset files";
    }
    resetFolder.extractResetFiles();

    QByteArray script;
    if (resetFolder.isValid()) {
        QFile file(resetFolder.path() + QLatin1Char('/') + ResetFolder::scriptName());
        if (file.open(QIODevice::ReadOnly))
            script = file.readAll();
    }

    const QString nativeFolder = QDir::toNativeSeparators(resetFolder.path());
    QString collected;
    AdbResult last;
    for (const ResetScriptLine &line : parseResetScript(script, nativeFolder)) {
        if (stopping()) {
            last = {};
            break;
        }
        FLOG_INFO() << "running: " << line.text;
        if (!line.isRunnable()) {
            FLOG_WARN() << "skipped: " << line.text;
            continue;
        }
        last = runAdb(line.command, line.arguments);
        if (!last.output.isEmpty()) {
            QString output = last.output;
            output.remove(nativeFolder);
            collected += QStringLiteral("<br>") + output;
        }
    }

    QString result;
    if (last.finished && !stopping()) {
        const AdbResult readBack = runAdb(QStringLiteral("shell"),
            { QStringLiteral("cat"), QStringLiteral("/userdata/wifi/wpa_supplicant.config"), QStringLiteral("|"),
                QStringLiteral("grep ssid") });
        if (!readBack.output.isEmpty()) {
            FLOG_INFO() << "Output: " << FluxLog::maskSecrets(readBack.output);
        } else {
            FLOG_WARN() << "output is null";
        }
        result = collected + QStringLiteral("<br>") + readBack.output;
    } else {
        qDebug() << "Process execution failed:" << FluxLog::maskSecrets(last.output);
    }
    {
        QMutexLocker lock(&textMutex);
        resetResult = result;
    }

    resetUserDataRequested = false;
    emit statusChanged(STATUS_RESET_USERDATA_RESULT);

    // The folder is this reset's alone, so deleting it cannot disturb a newer reset.
    QtConcurrent::run(&ResetFolder::cleanupExtractedFiles, resetFolder.path(), resetFolder.extractedFiles());
    resetFolder = ResetFolder();
}
